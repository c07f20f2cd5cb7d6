// Fuzz target: the mo7k decoder on arbitrary streams (the property is in decoder_check.h).
#include "decoder_check.h"
#include "mo7k/mo7k.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return check_decoder(data, size, vandrel::mo7k_decode);
}
