// Placeholder until the mo7k codec lands: every call refuses with status 6.
#include "mo7k/mo7k.h"

namespace vandrel {

int32_t mo7k_encode(int32_t, const uint8_t*, int32_t end, int32_t, int32_t, int32_t, int32_t,
                    int* status) {
    *status = 6;
    return end;
}

int32_t mo7k_decode(uint8_t*, int32_t, int* status) {
    *status = 6;
    return 0;
}

} // namespace vandrel
