// Executable image conversion.
//
// The input is a 32-bit x86 program with a small header of little-endian words:
//   0 size word A, 4 size word B (A + B is the block offset), 12 data length n,
//   16 data offset, 20 stack top, 24 entry offset.
// The output starts itself: the header is replaced by a stub carrying the signature
// "PLOVEN00", the bytes from the stub's end up to the block offset pass unchanged, and the
// data block follows at the block offset, either as a codec stream (the decompressing form,
// when the stream is shorter than the block) or byte for byte (the copying form).
//
// The header words are untrusted: every offset is checked against the input before anything
// is read or written, and a copying form whose upward byte copy would read bytes it has
// already written is refused.
#include <cstring>

#include "bits/bit_stream.h"
#include "entry/byte_order.h"
#include "entry/convert.h"
#include "j4r9/j4r9.h"
#include "match/match_finder.h"
#include "mo7k/mo7k.h"

namespace vandrel {

namespace {

constexpr int32_t stub_size = 72;
constexpr int32_t copy_stub_size = 64;

// Decompressing stub, offsets 0 to 71 (patched fields 0, type byte 0x81).
//  0  mov esp, cs:[edx+20h]   stack top from offset 32 (edx: base the loader provides)
//  4  mov edi, esp            destination of the data block
//  6  jmp 40
//  8  "PLOVEN00"; 16 memory size; 20, 24 zero; 32 stack top; 36 data length
// 40  push -1 / push cs / push block offset / push dword cs:[edx+24h] (data length)
// 52  push type byte (sign-extended) / push 4 / mov ebx, esp (the six values: parameters)
// 58  push edi / call far 00C7h:0 (the system's decompression service)
// 65  pop esp / jmp entry (displacement at 68 counts from 72)
constexpr uint8_t decompress_stub[stub_size] = {
    0x2E, 0x8B, 0x62, 0x20, 0x8B, 0xFC, 0xEB, 0x20, 'P',  'L',  'O',  'V',  'E',  'N',  '0',
    '0',  0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x6A, 0xFF, 0x0E, 0x68, 0x00,
    0x00, 0x00, 0x00, 0x2E, 0xFF, 0x72, 0x24, 0x6A, 0x81, 0x6A, 0x04, 0x8B, 0xDC, 0x57, 0x9A,
    0x00, 0x00, 0x00, 0x00, 0xC7, 0x00, 0x5C, 0xE9, 0x00, 0x00, 0x00, 0x00};

// Copying stub, offsets 0 to 63; the same first 40 bytes, then
// 40  mov ecx, cs:[edx+24h] (data length) / mov esi, block offset
// 49  loop: mov al, cs:[esi] / inc esi / mov [edi], al / inc edi / dec ecx / jnz loop
// 59  jmp entry (displacement at 60 counts from 64)
constexpr uint8_t copy_stub[copy_stub_size] = {
    0x2E, 0x8B, 0x62, 0x20, 0x8B, 0xFC, 0xEB, 0x20, 'P',  'L',  'O',  'V',  'E',  'N',  '0',  '0',
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x2E, 0x8B, 0x4A, 0x24, 0xBE, 0x00, 0x00, 0x00,
    0x00, 0x2E, 0x8A, 0x06, 0x46, 0x88, 0x07, 0x47, 0x49, 0x75, 0xF6, 0xE9, 0x00, 0x00, 0x00, 0x00};

struct image_header {
    uint32_t block_offset, data_length, data_offset, stack_top, entry_offset, memory_size;
};

} // namespace

int convert_image(uint8_t* in, int32_t len, uint8_t* work, int32_t selector, int32_t* out_len) {
    *out_len = 0;
    // Selectors 0 and 3 and above have no codec: they would write a decompressing form
    // with an empty stream.
    if (selector == 0 || selector >= 3) return status_bad_args;
    if (len < stub_size) return status_malformed;

    image_header h;
    h.block_offset = load_le32(in) + load_le32(in + 4);
    h.data_length = load_le32(in + 12);
    h.data_offset = load_le32(in + 16);
    h.stack_top = load_le32(in + 20);
    h.entry_offset = load_le32(in + 24);
    h.memory_size = (h.data_length + h.stack_top + 0x8FFF) & ~0xFFFu;

    uint64_t ulen = static_cast<uint64_t>(len);
    if (h.block_offset < stub_size || h.block_offset > ulen) return status_malformed;
    if (h.data_offset < stub_size || static_cast<uint64_t>(h.data_offset) + h.data_length > ulen)
        return status_malformed;
    const int32_t block = static_cast<int32_t>(h.block_offset);
    const int32_t n = static_cast<int32_t>(h.data_length);
    const int32_t data_at = static_cast<int32_t>(h.data_offset);

    if (selector >= 1) {
        std::memcpy(in, decompress_stub, stub_size);
        store_le32(in + 16, h.memory_size);
        store_le32(in + 32, h.stack_top);
        store_le32(in + 68, h.entry_offset - 72);
        store_le32(in + 20, 0);
        store_le32(in + 36, h.data_length);
        store_le32(in + 44, h.block_offset);

        bit_state state;
        bit_state* bs = &state;
        bits_start_write(bs, work);
        int status = status_ok;
        bool fits = true;
        if (selector == sel_j4r9) {
            j4r9_encode(bs, in + data_at, n, 0, j4r9_output_limit, match_window);
        } else {
            in[53] = type_mo7k;
            mo7k_encode(bs, match_length_weight, in + data_at, n, 0, j4r9_output_limit,
                        match_window, buffer_size, &status);
            if (status == status_too_large)
                fits = false; // far longer than the block
            else if (status != status_ok)
                return status;
        }
        int32_t m = bs->pos;
        if (fits && m < n) {
            if (m > buffer_size - block) return status_too_large;
            std::memcpy(in + block, work, static_cast<size_t>(m));
            *out_len = block + m;
            return status_ok;
        }
    }

    // Copying form. The byte-by-byte upward copy would repeat bytes when the block offset
    // lies inside the data block above its start.
    if (block > data_at && block < data_at + n) return status_malformed;
    if (n > buffer_size - block) return status_too_large;
    std::memcpy(in, copy_stub, copy_stub_size);
    store_le32(in + 20, 0);
    store_le32(in + 16, h.memory_size);
    store_le32(in + 32, h.stack_top);
    store_le32(in + 45, h.block_offset);
    store_le32(in + 60, h.entry_offset - 64);
    store_le32(in + 36, h.data_length);
    for (int32_t k = 0; k < n; ++k) in[block + k] = in[data_at + k];
    *out_len = block + n;
    return status_ok;
}

} // namespace vandrel
