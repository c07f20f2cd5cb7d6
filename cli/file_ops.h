// File access of the vandrel tool, the one place that knows the platform: paths are UTF-8
// strings throughout the tool and become wide strings only here on Windows. Every call
// reports a failure as the C library's errno value so that the caller can name the cause.
//
// Inputs are read as streams (regular files, FIFOs, standard input alike); outputs are
// written as streams into a temporary file that replaces the target only once it is whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace vandrel_cli {

// errno-style results with values of their own: the input holds more than the buffer; a
// write failed for a cause the system did not name.
inline constexpr int io_too_large = -1;
inline constexpr int io_write_failed = -2;

struct path_info {
    bool regular = false;
    bool directory = false;
    bool fifo = false;
    bool symlink = false; // only when looked at without following links
    uint64_t size = 0;
};

// Looks at path, following a final symbolic link or not. Returns 0 and fills *info, or the
// errno value.
int inspect_path(const std::string& path, path_info* info, bool follow = true);

// True when both paths name one existing file (so writing one replaces the other).
bool same_file(const std::string& a, const std::string& b);

// The names in a directory (without "." and ".."), sorted, each joined to dir: 0 or errno.
int list_directory(const std::string& dir, std::vector<std::string>* names);

// What an output takes over from its input: permission bits, access and modification
// times, owner and group.
struct file_meta {
    bool known = false;
    uint32_t mode = 0;
    int64_t atime_sec = 0, atime_nsec = 0;
    int64_t mtime_sec = 0, mtime_nsec = 0;
    uint32_t uid = 0, gid = 0;
};

// The metadata of the file at path (following links): 0 or the errno value.
int read_meta(const std::string& path, file_meta* meta);

// An input opened for reading: a file or standard input.
struct input_stream {
    FILE* f = nullptr;
    bool is_stdin = false;
};

int open_input(const std::string& path, input_stream* in); // "-" is standard input
// Reads until cap bytes are there or the input ends: 0 and *got (less than cap only at the
// end), or the errno value.
int read_full(input_stream* in, uint8_t* buf, size_t cap, size_t* got);
void close_input(input_stream* in);

enum class output_kind {
    standard_output,
    direct,    // an existing file that is not a regular one (a device, a FIFO): written into
    replacing, // a temporary file beside the target, renamed over it when complete
};

struct output_stream {
    output_kind kind = output_kind::replacing;
    std::string target;    // the file replaced (a symbolic link's target)
    std::string temp;      // the temporary file's name once it has one
    int fd = -1;           // replacing and direct outputs
    bool replaces = false; // an existing regular file is replaced
    uint32_t old_mode = 0, old_uid = 0, old_gid = 0;
};

// Opens an output. For replacing outputs the temporary file is created with no access for
// others. 0 or the errno value.
int open_output(const std::string& path, output_kind kind, output_stream* out);
// Writes all of data: 0 or the errno value.
int write_output(output_stream* out, const uint8_t* data, size_t len);
// Completes the output: for a replacing one, gives the temporary file meta (or, without it,
// the replaced file's mode and owner, or a new file's default mode), flushes it to the disk
// and renames it over the target. On failure the temporary file is removed. 0 or errno.
int finish_output(output_stream* out, const file_meta* meta);
// Drops an unfinished output: its temporary file is removed, the target stays as it was.
void abandon_output(output_stream* out);

// SIGINT, SIGTERM, SIGHUP and SIGPIPE remove the temporary file of the output being written
// and end the process with 128 + the signal's number.
void install_signal_cleanup();

// Tells the signal handlers whether a progress line stands on standard error (they erase it).
void note_progress_line(bool shown);

// Removes the file: 0 or the errno value.
int remove_path(const std::string& path);

// The number of processors the system offers (at least 1).
int processor_count();

// True when the file descriptor (0, 1 or 2) is a terminal.
bool is_terminal(int fd);

// Asks a yes/no question on standard error and reads the answer from standard input: true
// for an answer that starts with y or Y.
bool ask_yes_no(const std::string& question);

// Puts standard input and output into binary mode where the platform distinguishes it.
void set_binary_stdio();

// Writes one line (a newline is added) to standard error, readable on a Windows console too.
void print_error_line(const std::string& line);

// Writes text to standard error without a newline (the progress line), unbuffered.
void print_error_text(const std::string& text);

// Writes text to standard output as it stands.
void print_output(const std::string& text);

} // namespace vandrel_cli
