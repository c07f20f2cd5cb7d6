// File access of the vandrel tool, the one place that knows the platform: paths are UTF-8
// strings throughout the tool and become wide strings only here on Windows. Every call
// reports a failure as the C library's errno value so that the caller can name the cause.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace vandrel_cli {

// errno-style results with values of their own: the input holds more than the buffer; a
// write failed for a cause the system did not name.
inline constexpr int io_too_large = -1;
inline constexpr int io_write_failed = -2;

struct path_info {
    bool regular = false;
    bool directory = false;
    uint64_t size = 0;
};

// Looks at path (following links). Returns 0 and fills *info, or the errno value.
int inspect_path(const std::string& path, path_info* info);

// True when both paths name one existing file (so writing one replaces the other).
bool same_file(const std::string& a, const std::string& b);

// The file an output path names: a symbolic link is followed to its target, so that the
// target is replaced and the link (say /dev/stdout) stays. Other paths come back unchanged.
std::string resolve_output_path(const std::string& path);

// Reads all of path into buf (room for cap bytes): 0 and *len, io_too_large when the file
// holds more than cap bytes, or the errno value.
int read_path(const std::string& path, uint8_t* buf, size_t cap, size_t* len);

// Reads standard input to its end, like read_path.
int read_standard_input(uint8_t* buf, size_t cap, size_t* len);

// Reads at most cap bytes from the start of path: 0 and *len, or the errno value.
int read_path_head(const std::string& path, uint8_t* buf, size_t cap, size_t* len);

// Writes the file whole through a temporary file beside it and a rename: 0, or the errno
// value (an unnamed cause comes back as io_write_failed).
int write_path_replacing(const std::string& path, const uint8_t* data, size_t len);

// Writes data into an existing file that is not a regular one (a device, a FIFO): renaming
// over it would replace the device node itself. 0 or the errno value.
int write_path_direct(const std::string& path, const uint8_t* data, size_t len);

// Writes data to standard output and flushes it: 0 or the errno value.
int write_standard_output(const uint8_t* data, size_t len);

// Removes the file: 0 or the errno value.
int remove_path(const std::string& path);

// True when standard input (fd 0) or standard output (fd 1) is a terminal.
bool is_terminal(int fd);

// Puts standard input and output into binary mode where the platform distinguishes it.
void set_binary_stdio();

// Writes one line (a newline is added) to standard error, readable on a Windows console too.
void print_error_line(const std::string& line);

// Writes text to standard output as it stands.
void print_output(const std::string& text);

} // namespace vandrel_cli
