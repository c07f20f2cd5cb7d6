// The library's one export. Everything crosses by value; nothing allocated here outlives
// the call.
#include "vandrel1.h"

#include "entry/file_io.h"

#if defined(_WIN32)
#include <windows.h>
#endif

extern "C" VANDREL_API int32_t VANDREL_CALL cmp_main(const char* input_path,
                                                     const char* output_path, int32_t selector,
                                                     int32_t operation) {
    return vandrel::convert_file(input_path, output_path, selector, operation);
}

#if defined(_WIN32)
// The library keeps no per-thread state: it asks not to be told of thread starts and ends.
extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) DisableThreadLibraryCalls(instance);
    return TRUE;
}
#endif
