// Placeholder until the executable image conversion lands.
#include "entry/convert.h"

namespace vandrel {

int convert_image(uint8_t*, int32_t, uint8_t*, int32_t, int32_t* out_len) {
    *out_len = 0;
    return status_bad_args;
}

} // namespace vandrel
