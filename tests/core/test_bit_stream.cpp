#include <gtest/gtest.h>
#include "bits/bit_stream.h"
using namespace vandrel;
TEST(BitStream, Smoke) { uint8_t b[4]; bits_start_write(b); put_bits(0xB, 8); put_bits(0x5A, 0x80); flush_bits_zero(); EXPECT_EQ(b[0], 0xB5); EXPECT_EQ(b[1], 0xA0); }
