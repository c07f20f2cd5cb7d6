// File access of the conversion library: whole-file read into a fixed buffer and an output
// step that never leaves a partial or damaged file behind.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vandrel {

// Reads the file at path into buf (room for cap bytes). Returns 0 and sets *len, 1 when the
// file cannot be opened, or 3 when it holds more than cap bytes.
int read_whole_file(const char* path, uint8_t* buf, size_t cap, size_t* len);

// Writes data to a temporary file beside path, checks every write, the flush to disk and the
// close, then replaces path in one step. The file that appears has the permissions a plain
// create gives, or those of the file it replaces (less set-ID bits); a file the caller may
// not write is not replaced. On any failure the temporary file is removed, an existing file
// at path is left untouched, and 2 is returned (5 when memory for the temporary name runs
// out); 0 on success.
int write_file_replacing(const char* path, const uint8_t* data, size_t len);

#if defined(_WIN32)
// The same for a UTF-16 path (names outside the ANSI code page).
int write_file_replacing_wide(const wchar_t* path, const uint8_t* data, size_t len);
#endif

#if !defined(_WIN32)
// Writes all of data to fd, retrying after interruptions and short writes.
bool write_all(int fd, const uint8_t* data, size_t len);
// The file a symbolic link finally names, followed link by link, whether or not it exists;
// path itself when it is no link. A malloc'd string, or nullptr when the chain is too long or
// memory runs out.
char* follow_links(const char* path);
#endif

// The whole of cmp_main: buffers, read, convert, write. Returns the status byte.
int convert_file(const char* input_path, const char* output_path, int32_t selector,
                 int32_t operation);

} // namespace vandrel
