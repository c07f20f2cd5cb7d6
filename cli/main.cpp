// The vandrel command-line tool: compresses, decompresses, tests and lists files through the
// library's in-memory conversion (vandrel::convert), one whole file at a time.
//
// Per input: look at the path (skip what is not a regular file), choose the output (FILE.vdr,
// FILE without .vdr, -o, or standard output), refuse an existing output without -f, read the
// whole input into the 4 MiB input buffer, convert in place, check the result, write it
// whole (temporary file and rename) and, with --rm, remove the input. A failure prints one
// line naming the file and the cause and the tool goes on with the next file; the exit status
// is 1 when any file failed, else 2 when a warning was given, else 0.
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "entry/convert.h"
#include "file_ops.h"
#include "options.h"

#if defined(_WIN32)
#include <windows.h>
#endif

#ifndef VANDREL_VERSION
#define VANDREL_VERSION "0"
#endif

namespace vandrel_cli {

namespace {

const char* const suffix = ".vdr";
const char* const stdin_name = "(stdin)";
const char* const stdout_name = "(stdout)";
const int32_t image_operation = 0; // any code other than 1, 3, 4 and 5

struct buffers {
    uint8_t* in = nullptr;    // vandrel::buffer_size: input, converted in place
    uint8_t* work = nullptr;  // vandrel::work_buffer_size
    uint8_t* orig = nullptr;  // with --rm: a copy of the input, for the round trip check
    uint8_t* check = nullptr; // with --rm: the result decoded again
};

struct run_state {
    const tool_options* opts;
    buffers buf;
    int exit_code = 0;
    // -l totals
    int listed = 0;
    uint64_t total_compressed = 0;
    uint64_t total_uncompressed = 0;
};

// The compressed-file header as far as the tool needs it.
enum class header_kind { none, cut, known, unknown_type };

struct header_view {
    header_kind kind = header_kind::none;
    const char* codec = "?";
    uint32_t uncompressed = 0;
};

header_view look_at_header(const uint8_t* p, size_t len) {
    header_view h;
    size_t sig = sizeof vandrel::container_signature;
    size_t supplied = len == 0 ? 0 : (len - 1 < sig ? len - 1 : sig);
    if (supplied == 0 || std::memcmp(p + 1, vandrel::container_signature, supplied) != 0) return h;
    if (len < static_cast<size_t>(vandrel::header_size)) {
        h.kind = header_kind::cut;
        return h;
    }
    h.uncompressed = p[16] | (p[17] << 8) | (p[18] << 16) | (static_cast<uint32_t>(p[19]) << 24);
    if (p[0] == vandrel::type_j4r9)
        h.codec = "j4r9";
    else if (p[0] == vandrel::type_mo7k)
        h.codec = "mo7k";
    h.kind = p[0] == vandrel::type_j4r9 || p[0] == vandrel::type_mo7k ? header_kind::known
                                                                      : header_kind::unknown_type;
    return h;
}

std::string describe_errno(int err) {
    switch (err) {
    case io_too_large:
        return "too large for the 4 MiB limit";
    case ENOENT:
        return "not found";
    case EACCES:
    case EPERM:
        return "permission denied";
    case ENOSPC:
        return "no space left on the device";
    case EROFS:
        return "read-only file system";
    case EISDIR:
        return "is a directory";
    case ENOTDIR:
        return "a part of the path is not a directory";
    case ENAMETOOLONG:
        return "file name too long";
    default:
        break;
    }
    std::string s = std::strerror(err);
    if (!s.empty() && s[0] >= 'A' && s[0] <= 'Z') s[0] = static_cast<char>(s[0] - 'A' + 'a');
    return s;
}

bool compressing(tool_mode m) {
    return m == tool_mode::compress || m == tool_mode::kept_prefix ||
           m == tool_mode::drop_lead_in || m == tool_mode::image;
}

int32_t operation_of(tool_mode m) {
    switch (m) {
    case tool_mode::decompress:
        return vandrel::op_decompress;
    case tool_mode::kept_prefix:
        return vandrel::op_kept_prefix;
    case tool_mode::drop_lead_in:
        return vandrel::op_drop_lead_in;
    case tool_mode::image:
        return image_operation;
    default:
        return vandrel::op_compress;
    }
}

std::string describe_status(int status, tool_mode m, const char* codec) {
    switch (status) {
    case vandrel::status_too_large:
        return compressing(m) ? "too large for the 4 MiB limit"
                              : "damaged data (decodes to more than 4 MiB)";
    case vandrel::status_malformed:
        if (m == tool_mode::kept_prefix)
            return "malformed input (its last 4 bytes must give a kept-prefix length within the "
                   "file)";
        if (m == tool_mode::drop_lead_in)
            return "malformed input (needs a 512-byte lead-in and a kept-prefix length within "
                   "the file)";
        if (m == tool_mode::image) return "not an executable image that can be converted";
        return "damaged data";
    case vandrel::status_no_memory:
        return "out of memory";
    case vandrel::status_bad_args:
        return std::string("not supported with codec ") + codec + " in this build";
    default:
        return "conversion failed with status " + std::to_string(status);
    }
}

void fail(run_state* run, const std::string& name, const std::string& cause) {
    print_error_line("vandrel: " + name + ": " + cause);
    run->exit_code = 1;
}

void warn(run_state* run, const std::string& name, const std::string& cause) {
    if (run->opts->verbosity > 0) print_error_line("vandrel: " + name + ": " + cause);
    if (run->exit_code == 0) run->exit_code = 2;
}

bool ends_with(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

std::string percent(uint64_t part, uint64_t whole) {
    if (whole == 0) return "-";
    char text[32];
    std::snprintf(text, sizeof text, "%.1f%%",
                  100.0 * static_cast<double>(part) / static_cast<double>(whole));
    return text;
}

// Reads the whole input (a file or standard input) into run->buf.in.
bool read_input(run_state* run, const std::string& name, bool from_stdin, size_t* len) {
    int err = from_stdin ? read_standard_input(run->buf.in, vandrel::buffer_size, len)
                         : read_path(name, run->buf.in, vandrel::buffer_size, len);
    if (err != 0) {
        fail(run, from_stdin ? stdin_name : name, describe_errno(err));
        return false;
    }
    return true;
}

void list_one(run_state* run, const std::string& name, bool from_stdin, uint64_t file_size) {
    const std::string shown = from_stdin ? stdin_name : name;
    size_t len = 0;
    int err = from_stdin ? read_standard_input(run->buf.in, vandrel::buffer_size, &len)
                         : read_path_head(name, run->buf.in, vandrel::header_size, &len);
    if (err != 0) {
        fail(run, shown, describe_errno(err));
        return;
    }
    if (from_stdin) file_size = len;
    header_view h = look_at_header(run->buf.in, len);
    if (h.kind == header_kind::none) return fail(run, shown, "not a compressed file");
    if (h.kind == header_kind::cut) return fail(run, shown, "damaged data (cut header)");
    if (run->listed == 0) print_output("codec   compressed  uncompressed   ratio  name\n");
    char row[96];
    std::snprintf(row, sizeof row, "%-5s %12llu  %12llu  %6s  ", h.codec,
                  static_cast<unsigned long long>(file_size),
                  static_cast<unsigned long long>(h.uncompressed),
                  percent(file_size, h.uncompressed).c_str());
    print_output(row + shown + "\n");
    ++run->listed;
    run->total_compressed += file_size;
    run->total_uncompressed += h.uncompressed;
}

void print_list_total(const run_state& run) {
    if (run.listed == 0) return;
    char row[128];
    std::snprintf(row, sizeof row, "%-5s %12llu  %12llu  %6s  (total, %d file%s)\n", "",
                  static_cast<unsigned long long>(run.total_compressed),
                  static_cast<unsigned long long>(run.total_uncompressed),
                  percent(run.total_compressed, run.total_uncompressed).c_str(), run.listed,
                  run.listed == 1 ? "" : "s");
    print_output(row);
}

void test_one(run_state* run, const std::string& name, bool from_stdin) {
    const std::string shown = from_stdin ? stdin_name : name;
    size_t len = 0;
    if (!read_input(run, name, from_stdin, &len)) return;
    header_view h = look_at_header(run->buf.in, len);
    if (h.kind == header_kind::none) return fail(run, shown, "not a compressed file");
    if (h.kind == header_kind::cut) return fail(run, shown, "damaged data (cut header)");
    if (h.kind == header_kind::unknown_type)
        return fail(run, shown, "damaged data (unknown codec type in the header)");
    int32_t out_len = 0;
    int status = vandrel::convert(run->buf.in, len, run->buf.work, vandrel::sel_store,
                                  vandrel::op_decompress, &out_len);
    if (status != vandrel::status_ok)
        return fail(run, shown, describe_status(status, tool_mode::test, h.codec));
    if (static_cast<uint32_t>(out_len) != h.uncompressed)
        return fail(run, shown,
                    "damaged data (decodes to " + std::to_string(out_len) +
                        " bytes, the header says " + std::to_string(h.uncompressed) + ")");
    if (run->opts->verbosity > 1) print_error_line(shown + ": OK");
}

// Decodes the compressed-file form in data[0, len) again and compares it with the input that
// was compressed: the check before --rm removes an input.
bool round_trip_holds(run_state* run, size_t len, size_t orig_len) {
    std::memcpy(run->buf.check, run->buf.in, len);
    int32_t back = 0;
    int status = vandrel::convert(run->buf.check, len, run->buf.work, vandrel::sel_store,
                                  vandrel::op_decompress, &back);
    return status == vandrel::status_ok && static_cast<size_t>(back) == orig_len &&
           std::memcmp(run->buf.check, run->buf.orig, orig_len) == 0;
}

void convert_one(run_state* run, const std::string& name, bool from_stdin) {
    const tool_options& o = *run->opts;
    const std::string shown = from_stdin ? stdin_name : name;
    auto started = std::chrono::steady_clock::now();

    // Where the result goes.
    bool to_stdout = o.to_stdout || (from_stdin && !o.output_given);
    std::string out;
    if (to_stdout)
        out = stdout_name;
    else if (o.output_given)
        out = o.output;
    else if (compressing(o.mode)) {
        if (ends_with(name, suffix)) return warn(run, name, "already has the .vdr suffix, skipped");
        out = name + suffix;
    } else {
        std::string base = name.substr(0, name.size() - (ends_with(name, suffix) ? 4 : 0));
        if (!ends_with(name, suffix) || base.empty() || base.back() == '/' || base.back() == '\\')
            return warn(run, name, "unknown suffix (not .vdr), skipped; use -o or -c");
        out = base;
    }
    path_info existing;
    bool output_exists = !to_stdout && inspect_path(out, &existing) == 0;
    if (output_exists && !o.force)
        return fail(run, shown, "output " + out + " exists (use -f to overwrite)");
    if (output_exists && existing.directory)
        return fail(run, shown, "output " + out + " is a directory");
    // Writing onto the input itself replaces it; --rm must then leave the result alone.
    bool replaces_input = output_exists && !from_stdin && same_file(name, out);

    size_t len = 0;
    if (!read_input(run, name, from_stdin, &len)) return;

    int32_t selector = o.selector;
    header_view h;
    if (o.mode == tool_mode::decompress) {
        h = look_at_header(run->buf.in, len);
        if (h.kind == header_kind::cut) return fail(run, shown, "damaged data (cut header)");
        if (!o.selector_given) {
            if (h.kind == header_kind::none)
                return fail(run, shown, "not a compressed file (a bare stream needs -m)");
            if (h.kind == header_kind::unknown_type)
                return fail(run, shown, "damaged data (unknown codec type in the header)");
            selector = vandrel::sel_store; // the header's type byte chooses the codec
        }
    }
    bool verify = o.remove_input && o.mode == tool_mode::compress && !from_stdin && !to_stdout;
    if (verify) std::memcpy(run->buf.orig, run->buf.in, len);

    int32_t out_len = 0;
    int status =
        vandrel::convert(run->buf.in, len, run->buf.work, selector, operation_of(o.mode), &out_len);
    const char* codec = h.kind == header_kind::known ? h.codec : selector_name(selector);
    if (status != vandrel::status_ok)
        return fail(run, shown, describe_status(status, o.mode, codec));
    if (o.mode == tool_mode::decompress && h.kind == header_kind::known &&
        static_cast<uint32_t>(out_len) != h.uncompressed)
        return fail(run, shown,
                    "damaged data (decodes to " + std::to_string(out_len) +
                        " bytes, the header says " + std::to_string(h.uncompressed) + ")");
    if (verify && !round_trip_holds(run, static_cast<size_t>(out_len), len))
        return fail(run, shown, "the result does not decode to the input; nothing written");

    size_t n = static_cast<size_t>(out_len);
    std::string target = to_stdout ? out : resolve_output_path(out);
    int err = to_stdout                            ? write_standard_output(run->buf.in, n)
              : output_exists && !existing.regular ? write_path_direct(target, run->buf.in, n)
                                                   : write_path_replacing(target, run->buf.in, n);
    if (err != 0) return fail(run, shown, "cannot write " + out + ": " + describe_errno(err));

    if (o.verbosity > 1) {
        double ms =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started)
                .count();
        uint64_t packed = compressing(o.mode) ? static_cast<uint64_t>(out_len) : len;
        uint64_t plain = compressing(o.mode) ? len : static_cast<uint64_t>(out_len);
        char figures[128];
        std::snprintf(figures, sizeof figures, ": %zu -> %d bytes (%s), %.1f ms -> ", len, out_len,
                      percent(packed, plain).c_str(), ms);
        print_error_line(shown + figures + out);
    }
    if (o.remove_input && !from_stdin && !to_stdout && !replaces_input) {
        int rm = remove_path(name);
        if (rm != 0) warn(run, name, "cannot remove the input: " + describe_errno(rm));
    }
}

void process_one(run_state* run, const std::string& name) {
    bool from_stdin = name == "-";
    path_info info;
    if (!from_stdin) {
        int err = inspect_path(name, &info);
        if (err != 0) return fail(run, name, describe_errno(err));
        if (info.directory) return warn(run, name, "is a directory, skipped");
        if (!info.regular) return warn(run, name, "not a regular file, skipped");
    }
    switch (run->opts->mode) {
    case tool_mode::list:
        return list_one(run, name, from_stdin, info.size);
    case tool_mode::test:
        return test_one(run, name, from_stdin);
    default:
        return convert_one(run, name, from_stdin);
    }
}

bool uses_stdin(const tool_options& o) {
    for (const std::string& f : o.files)
        if (f == "-") return true;
    return false;
}

} // namespace

int run_tool(const std::vector<std::string>& args) {
    tool_options opts;
    std::string error;
    if (!parse_options(args, &opts, &error)) {
        print_error_line("vandrel: " + error);
        print_error_line("Try 'vandrel --help' for more information.");
        return 1;
    }
    if (opts.show_help) {
        print_output(usage_text());
        return 0;
    }
    if (opts.show_version) {
        print_output("vandrel " VANDREL_VERSION "\n");
        return 0;
    }
    if (opts.files.empty()) opts.files.push_back("-");
    set_binary_stdio();

    // Compressed data is neither written to nor read from a terminal unless forced.
    bool writes_stdout = opts.to_stdout || (uses_stdin(opts) && !opts.output_given);
    if (compressing(opts.mode) && writes_stdout && !opts.force && is_terminal(1)) {
        print_error_line("vandrel: compressed data not written to a terminal (use -f to force)");
        return 1;
    }
    if (!compressing(opts.mode) && uses_stdin(opts) && !opts.force && is_terminal(0)) {
        print_error_line("vandrel: compressed data not read from a terminal (use -f to force)");
        return 1;
    }

    run_state run;
    run.opts = &opts;
    bool needs_copies = opts.remove_input && opts.mode == tool_mode::compress;
    run.buf.in = static_cast<uint8_t*>(std::malloc(vandrel::buffer_size));
    run.buf.work = static_cast<uint8_t*>(std::malloc(vandrel::work_buffer_size));
    if (needs_copies) {
        run.buf.orig = static_cast<uint8_t*>(std::malloc(vandrel::buffer_size));
        run.buf.check = static_cast<uint8_t*>(std::malloc(vandrel::buffer_size));
    }
    if (run.buf.in == nullptr || run.buf.work == nullptr ||
        (needs_copies && (run.buf.orig == nullptr || run.buf.check == nullptr))) {
        print_error_line("vandrel: out of memory");
        run.exit_code = 1;
    } else {
        for (const std::string& f : opts.files) process_one(&run, f);
        if (opts.mode == tool_mode::list) print_list_total(run);
    }
    std::free(run.buf.check);
    std::free(run.buf.orig);
    std::free(run.buf.work);
    std::free(run.buf.in);
    if (std::fflush(stdout) != 0 && run.exit_code != 1) {
        print_error_line(std::string("vandrel: ") + stdout_name + ": " + describe_errno(errno));
        run.exit_code = 1;
    }
    return run.exit_code;
}

} // namespace vandrel_cli

#if defined(_WIN32)
// Wide arguments, so that names outside the ANSI code page arrive intact; the tool works in
// UTF-8 from here on.
int wmain(int argc, wchar_t** argv) {
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) {
        int n = WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, nullptr, 0, nullptr, nullptr);
        std::string s(n > 0 ? static_cast<size_t>(n) : 1, '\0');
        WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, s.data(), n, nullptr, nullptr);
        s.resize(std::strlen(s.c_str()));
        args.push_back(s);
    }
    return vandrel_cli::run_tool(args);
}
#else
int main(int argc, char** argv) {
    return vandrel_cli::run_tool(std::vector<std::string>(argv + 1, argv + argc));
}
#endif
