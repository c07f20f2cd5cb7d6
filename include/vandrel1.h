/* vandrel1: the conversion library's one exported function.
 *
 * cmp_main(input, output, selector, operation) reads the input file, converts it and
 * writes the output file. Paths are null-terminated strings in the system's ANSI code
 * page. The low byte of the result is the status:
 *   0 success             1 the input could not be opened   2 the output could not be written
 *   3 does not fit        4 malformed input                  5 out of memory
 *   6 invalid arguments
 * Selector: 1 j4r9, 2 mo7k, -1 no codec. Operation: 3 decompress, 5 compress into the
 * compressed-file form, 4 compress behind a kept prefix, 1 drop a 512-byte lead-in and
 * then as 4, any other value converts an executable image.
 * Calls may overlap: each call keeps all of its state to itself, so any number of threads
 * may convert at once. */
#ifndef VANDREL1_H
#define VANDREL1_H

#include <stdint.h>

#if defined(_WIN32)
#define VANDREL_CALL __stdcall
#if defined(VANDREL_BUILDING_DLL)
#define VANDREL_API __declspec(dllexport)
#else
#define VANDREL_API __declspec(dllimport)
#endif
#else
#define VANDREL_CALL
#if defined(VANDREL_BUILDING_DLL)
#define VANDREL_API __attribute__((visibility("default")))
#else
#define VANDREL_API
#endif
#endif

#ifdef __cplusplus
extern "C" {
#endif

VANDREL_API int32_t VANDREL_CALL cmp_main(const char* input_path, const char* output_path,
                                          int32_t selector, int32_t operation);

#ifdef __cplusplus
}
#endif

#endif
