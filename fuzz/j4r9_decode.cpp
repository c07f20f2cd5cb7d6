// Fuzz target: the j4r9 decoder on arbitrary streams (the property is in decoder_check.h).
#include "decoder_check.h"
#include "j4r9/j4r9.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return check_decoder(data, size, vandrel::j4r9_decode);
}
