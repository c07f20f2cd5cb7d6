// The working buffers of a whole-input conversion and how they meet the page allocator.
//
// A conversion of a large input fills megabytes of fresh memory, and on Linux every 4 KiB
// page of it costs a page fault when first touched (about a thousand for a 4 MiB output).
// Buffers from conversion_buffer_alloc are aligned to 2 MiB, so that conversion_buffer_expect
// can ask for huge pages on exactly the blocks a conversion is about to fill: one fault per
// 2 MiB. Small conversions ask for nothing and keep small pages (a huge page costs zeroing
// 2 MiB, more than a small input's whole conversion is worth), also on systems that give
// huge pages to every aligned block unasked; only the match index, whose pages lie scattered
// over 1.3 MiB, asks from a buffer of 12 KiB on (match_finder.h). Elsewhere both are plain malloc
// and nothing.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vandrel {

// size bytes, or nullptr when memory runs out. Release with conversion_buffer_free.
uint8_t* conversion_buffer_alloc(size_t size);
void conversion_buffer_free(uint8_t* p);

// buf[0, used) of the size bytes at buf is about to be filled: the whole 2 MiB blocks of the
// buffer that lie at least half inside it are advised for huge pages. Blocks already touched
// keep their pages; contents never change. Works on any buffer (only its aligned blocks count).
void conversion_buffer_expect(uint8_t* buf, size_t size, size_t used);

} // namespace vandrel
