// The vandrel command-line tool: compresses, decompresses, tests and lists files and streams
// of any size (streams.cpp, over the library's incremental calls); the kept-prefix, lead-in
// and image conversions go through the library's in-memory conversion, a whole input of at
// most 4 MiB at a time.
//
// Per input: look at the path (a link needs -f, a directory needs -r, FIFOs are streams),
// choose the output (FILE.vdr, FILE without .vdr, -o, or standard output), refuse an existing
// output without -f (or ask on a terminal), stream the input through the conversion into a
// temporary file, give it the input's metadata and rename it over the target and, with --rm,
// remove the input once the result decodes back to it. A failure prints one line naming the
// file and the cause and the tool goes on with the next file; the exit status is 1 when any
// file failed, else 2 when a warning was given, else 0.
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
#include "streams.h"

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
    uint8_t* in = nullptr;   // vandrel::buffer_size: input, converted in place
    uint8_t* work = nullptr; // vandrel::work_buffer_size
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

std::string describe_errno(int err) {
    switch (err) {
    case io_too_large:
        return "too large: this conversion takes whole inputs of at most 4,194,304 bytes";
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
        return compressing(m) ? "too large: the result of this conversion must fit 4 MiB"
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

// The progress line: on a terminal, for an input that takes more than a second, bytes done,
// the percentage of a known size and the speed, redrawn at most five times a second and
// erased when the file is done.
struct progress_line {
    bool enabled = false;
    std::string name;
    uint64_t total = 0; // 0: unknown
    std::chrono::steady_clock::time_point started, last;
    bool shown = false;

    void start(bool on, const std::string& shown_name, uint64_t size) {
        enabled = on;
        name = shown_name;
        total = size;
        started = last = std::chrono::steady_clock::now();
        shown = false;
    }
    void update(uint64_t done) {
        if (!enabled) return;
        auto now = std::chrono::steady_clock::now();
        double secs = std::chrono::duration<double>(now - started).count();
        if (secs < 1.0 || (shown && now - last < std::chrono::milliseconds(200))) return;
        last = now;
        char text[160];
        double mib = static_cast<double>(done) / 1048576.0;
        if (total > 0)
            std::snprintf(text, sizeof text, "\r%s: %.1f MiB (%.0f%%), %.1f MiB/s ", name.c_str(),
                          mib, 100.0 * static_cast<double>(done) / static_cast<double>(total),
                          mib / secs);
        else
            std::snprintf(text, sizeof text, "\r%s: %.1f MiB, %.1f MiB/s ", name.c_str(), mib,
                          mib / secs);
        print_error_text(text);
        shown = true;
        note_progress_line(true);
    }
    void finish() {
        if (shown) print_error_text("\r\033[K");
        note_progress_line(false);
        shown = false;
        enabled = false;
    }
};

progress_line progress;

bool progress_wanted(const tool_options& o) {
    return o.progress && o.verbosity > 0 && is_terminal(2);
}

byte_source source_of(input_stream* in) {
    return [in](uint8_t* buf, size_t cap, size_t* got) { return read_full(in, buf, cap, got); };
}

// Opens an input for a stream conversion, reporting a failure under the shown name.
bool open_for_reading(run_state* run, const std::string& name, const std::string& shown,
                      input_stream* in) {
    int err = open_input(name, in);
    if (err != 0) fail(run, shown, describe_errno(err));
    return err == 0;
}

// Reports the outcome of a decoding that went wrong; true when there was nothing to report.
bool decoded_well(run_state* run, const std::string& shown, const stream_result& r) {
    if (r.read_error != 0) {
        fail(run, shown, describe_errno(r.read_error));
        return false;
    }
    if (r.status != vandrel::status_ok) {
        fail(run, shown,
             r.damage.empty() ? describe_status(r.status, tool_mode::decompress, "?") : r.damage);
        return false;
    }
    return true;
}

decompress_settings decoding_settings(const tool_options& o) {
    decompress_settings d;
    d.bare_selector = o.selector_given ? o.selector : -1;
    return d;
}

std::string codec_of(const stream_result& r) {
    if (r.has_j4r9 && r.has_mo7k) return "both";
    return r.has_j4r9 ? "j4r9" : r.has_mo7k ? "mo7k" : "-";
}

std::string space_saved(uint64_t compressed, uint64_t uncompressed) {
    char text[32];
    double saved = uncompressed == 0
                       ? 0.0
                       : 100.0 *
                             (static_cast<double>(uncompressed) - static_cast<double>(compressed)) /
                             static_cast<double>(uncompressed);
    std::snprintf(text, sizeof text, "%.1f%%", saved);
    return text;
}

void list_one(run_state* run, const std::string& name, bool from_stdin) {
    const tool_options& o = *run->opts;
    const std::string shown = from_stdin ? stdin_name : name;
    input_stream in;
    if (!open_for_reading(run, name, shown, &in)) return;
    decompress_settings d = decoding_settings(o);
    d.bare_selector = -1;
    stream_result r;
    decompress_stream(
        source_of(&in), [](const uint8_t*, size_t) { return 0; }, d, nullptr, &r);
    close_input(&in);
    if (!decoded_well(run, shown, r)) return;
    bool verbose = o.verbosity > 1;
    if (run->listed == 0)
        print_output(
            verbose ? "codec members  mo7k parameters (first member)                 compressed  "
                      "uncompressed  ratio  name\n"
                    : "codec   compressed  uncompressed  ratio  name\n");
    char row[256];
    if (verbose) {
        char params[96] = "-";
        if (r.mo7k_params_known)
            std::snprintf(params, sizeof params, "mask=%#x bias=%d variant=%d lit=%d match=%d",
                          r.dist_mask, r.len_bias, r.len_variant, r.lit_run_param,
                          r.match_run_param);
        std::snprintf(row, sizeof row, "%-5s %7llu  %-44s %12llu  %12llu %6s  ",
                      codec_of(r).c_str(), static_cast<unsigned long long>(r.members), params,
                      static_cast<unsigned long long>(r.in_bytes),
                      static_cast<unsigned long long>(r.out_bytes),
                      space_saved(r.in_bytes, r.out_bytes).c_str());
    } else {
        std::snprintf(row, sizeof row, "%-5s %12llu  %12llu %6s  ", codec_of(r).c_str(),
                      static_cast<unsigned long long>(r.in_bytes),
                      static_cast<unsigned long long>(r.out_bytes),
                      space_saved(r.in_bytes, r.out_bytes).c_str());
    }
    print_output(row + shown + "\n");
    if (r.trailing_garbage) warn(run, shown, "trailing garbage ignored");
    ++run->listed;
    run->total_compressed += r.in_bytes;
    run->total_uncompressed += r.out_bytes;
}

void print_list_total(const run_state& run) {
    if (run.listed == 0) return;
    bool verbose = run.opts->verbosity > 1;
    char row[256];
    std::snprintf(row, sizeof row, "%-5s %s%12llu  %12llu %6s  (total, %d file%s)\n", "",
                  verbose ? std::string(54, ' ').c_str() : "",
                  static_cast<unsigned long long>(run.total_compressed),
                  static_cast<unsigned long long>(run.total_uncompressed),
                  space_saved(run.total_compressed, run.total_uncompressed).c_str(), run.listed,
                  run.listed == 1 ? "" : "s");
    print_output(row);
    if (verbose)
        print_output("(the format holds no checksum: -t checks each member's length, fill bits "
                     "and end)\n");
}

void test_one(run_state* run, const std::string& name, bool from_stdin, uint64_t size) {
    const tool_options& o = *run->opts;
    const std::string shown = from_stdin ? stdin_name : name;
    input_stream in;
    if (!open_for_reading(run, name, shown, &in)) return;
    decompress_settings d = decoding_settings(o);
    d.size_hint = size;
    stream_result r;
    progress.start(progress_wanted(o), shown, size);
    decompress_stream(
        source_of(&in), [](const uint8_t*, size_t) { return 0; }, d,
        [](uint64_t done) { progress.update(done); }, &r);
    progress.finish();
    close_input(&in);
    if (!decoded_well(run, shown, r)) return;
    if (r.trailing_garbage) return warn(run, shown, "trailing garbage ignored");
    if (o.verbosity > 1) print_error_line(shown + ": OK");
}

// Reads a whole input of at most 4 MiB into buf for the conversions that work on whole
// files (kept prefix, lead-in, images).
int read_whole(const std::string& name, uint8_t* buf, size_t cap, size_t* len) {
    input_stream in;
    int err = open_input(name, &in);
    if (err != 0) return err;
    err = read_full(&in, buf, cap, len);
    if (err == 0 && *len == cap) {
        uint8_t extra;
        size_t more = 0;
        if (read_full(&in, &extra, 1, &more) == 0 && more != 0) err = io_too_large;
    }
    close_input(&in);
    return err;
}

// Decodes the file just written and compares it with the input, both read again: the check
// before --rm removes an input.
bool round_trip_holds(const std::string& input, const std::string& output, const tool_options& o) {
    input_stream packed, orig;
    if (open_input(output, &packed) != 0) return false;
    if (open_input(input, &orig) != 0) {
        close_input(&packed);
        return false;
    }
    std::vector<uint8_t> chunk;
    bool same = true;
    decompress_settings d = decoding_settings(o);
    d.bare_selector = -1;
    stream_result r;
    decompress_stream(
        source_of(&packed),
        [&](const uint8_t* data, size_t len) {
            chunk.resize(len);
            size_t got = 0;
            if (read_full(&orig, chunk.data(), len, &got) != 0 || got != len ||
                std::memcmp(chunk.data(), data, len) != 0)
                same = false;
            return same ? 0 : EIO;
        },
        d, nullptr, &r);
    uint8_t extra;
    size_t more = 0;
    bool orig_done = read_full(&orig, &extra, 1, &more) == 0 && more == 0;
    close_input(&packed);
    close_input(&orig);
    return same && orig_done && r.status == vandrel::status_ok && !r.trailing_garbage;
}

void convert_one(run_state* run, const std::string& name, bool from_stdin, uint64_t size) {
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
    if (output_exists && existing.directory)
        return fail(run, shown, "output " + out + " is a directory");
    if (output_exists && !o.force) {
        // On a terminal the question; elsewhere a refusal a script can see.
        if (!from_stdin && is_terminal(0) && o.verbosity > 0) {
            if (!ask_yes_no("vandrel: " + out + " already exists; overwrite (y/n)? "))
                return warn(run, shown, "not overwritten");
        } else {
            return fail(run, shown, "output " + out + " exists (use -f to overwrite)");
        }
    }
    // Writing onto the input itself replaces it; --rm must then leave the result alone.
    bool replaces_input = output_exists && !from_stdin && same_file(name, out);
    file_meta meta;
    if (!from_stdin) read_meta(name, &meta);

    output_stream sink_file;
    output_kind kind = to_stdout                            ? output_kind::standard_output
                       : output_exists && !existing.regular ? output_kind::direct
                                                            : output_kind::replacing;
    auto cannot_write = [&](int err) {
        fail(run, shown, "cannot write " + out + ": " + describe_errno(err));
    };
    stream_result r;
    if (o.mode == tool_mode::compress || o.mode == tool_mode::decompress) {
        input_stream in;
        if (!open_for_reading(run, name, shown, &in)) return;
        int err = open_output(out, kind, &sink_file);
        if (err != 0) {
            close_input(&in);
            return cannot_write(err);
        }
        byte_sink sink = [&](const uint8_t* data, size_t len) {
            return write_output(&sink_file, data, len);
        };
        progress.start(progress_wanted(o), shown, size);
        progress_report report = [](uint64_t done) { progress.update(done); };
        if (o.mode == tool_mode::compress) {
            compress_settings c;
            c.selector = o.selector;
            c.level = o.level;
            c.threads = thread_count(o, processor_count());
            compress_stream(source_of(&in), sink, c, report, &r);
        } else {
            decompress_settings d = decoding_settings(o);
            d.size_hint = size;
            // -df on standard output (-c, or standard input) copies plain data (zcat -f).
            d.pass_through = o.force && to_stdout && !o.selector_given;
            decompress_stream(source_of(&in), sink, d, report, &r);
        }
        progress.finish();
        close_input(&in);
        if (r.write_error != 0) {
            abandon_output(&sink_file);
            return cannot_write(r.write_error);
        }
        if (r.read_error != 0 || r.status != vandrel::status_ok) {
            abandon_output(&sink_file);
            if (o.mode == tool_mode::decompress) {
                decoded_well(run, shown, r);
                return;
            }
            if (r.read_error != 0) return fail(run, shown, describe_errno(r.read_error));
            return fail(run, shown, describe_status(r.status, o.mode, selector_name(o.selector)));
        }
        if (r.trailing_garbage) warn(run, shown, "trailing garbage ignored");
    } else {
        // Whole-file conversions: the input and its result fit the 4 MiB buffers, obtained at
        // the first of them (the stream conversions have buffers of their own).
        if (run->buf.in == nullptr) {
            run->buf.in = static_cast<uint8_t*>(std::malloc(vandrel::buffer_size));
            run->buf.work = static_cast<uint8_t*>(std::malloc(vandrel::work_buffer_size));
        }
        if (run->buf.in == nullptr || run->buf.work == nullptr) {
            std::free(run->buf.work);
            std::free(run->buf.in);
            run->buf = buffers();
            return fail(
                run, shown,
                describe_status(vandrel::status_no_memory, o.mode, selector_name(o.selector)));
        }
        size_t len = 0;
        int err = read_whole(name, run->buf.in, vandrel::buffer_size, &len);
        if (err != 0) return fail(run, shown, describe_errno(err));
        int32_t out_len = 0;
        int status = vandrel::convert_level_threads(run->buf.in, len, run->buf.work, o.selector,
                                                    operation_of(o.mode), o.level,
                                                    thread_count(o, processor_count()), &out_len);
        if (status != vandrel::status_ok)
            return fail(run, shown, describe_status(status, o.mode, selector_name(o.selector)));
        err = open_output(out, kind, &sink_file);
        if (err == 0) err = write_output(&sink_file, run->buf.in, static_cast<size_t>(out_len));
        if (err != 0) {
            abandon_output(&sink_file);
            return cannot_write(err);
        }
        r.in_bytes = len;
        r.out_bytes = static_cast<uint64_t>(out_len);
    }
    int err = finish_output(&sink_file, meta.known && !to_stdout ? &meta : nullptr);
    if (err != 0) return cannot_write(err);
    if (o.remove_input && o.mode == tool_mode::compress && !from_stdin && !to_stdout &&
        !replaces_input && !round_trip_holds(name, out, o)) {
        remove_path(out);
        return fail(run, shown, "the result does not decode to the input; nothing written");
    }

    if (o.verbosity > 1) {
        double ms =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started)
                .count();
        uint64_t packed = compressing(o.mode) ? r.out_bytes : r.in_bytes;
        uint64_t plain = compressing(o.mode) ? r.in_bytes : r.out_bytes;
        char figures[160];
        std::snprintf(figures, sizeof figures, ": %llu -> %llu bytes (%s saved), %.1f ms -> ",
                      static_cast<unsigned long long>(r.in_bytes),
                      static_cast<unsigned long long>(r.out_bytes),
                      space_saved(packed, plain).c_str(), ms);
        print_error_line(shown + figures + out);
    }
    if (o.remove_input && !from_stdin && !to_stdout && !replaces_input) {
        int rm = remove_path(name);
        if (rm != 0) warn(run, name, "cannot remove the input: " + describe_errno(rm));
    }
}

// Whether -r takes a file found in a directory: compressing skips .vdr files, decompressing
// and testing take only them.
bool recursion_takes(const tool_options& o, const std::string& name) {
    bool vdr = ends_with(name, suffix);
    return compressing(o.mode) ? !vdr : vdr;
}

void process_one(run_state* run, const std::string& name, bool in_walk) {
    const tool_options& o = *run->opts;
    bool from_stdin = name == "-" && !in_walk;
    path_info info;
    if (!from_stdin) {
        path_info link;
        int err = inspect_path(name, &link, false);
        if (err != 0) return fail(run, name, describe_errno(err));
        // A link to a pipe is how a shell passes <(...): read it. Other links need -f.
        path_info target;
        bool to_pipe = link.symlink && inspect_path(name, &target) == 0 && target.fifo;
        if (link.symlink && !o.force && !to_pipe) {
            if (in_walk) return; // a tree's links are not followed
            return fail(run, name, "is a symbolic link (use -f to follow it)");
        }
        err = inspect_path(name, &info);
        if (err != 0) return fail(run, name, describe_errno(err));
        if (info.directory) {
            if (!o.recursive) return warn(run, name, "is a directory, skipped");
            std::vector<std::string> entries;
            err = list_directory(name, &entries);
            if (err != 0) return fail(run, name, describe_errno(err));
            for (const std::string& e : entries) process_one(run, e, true);
            return;
        }
        if (in_walk && (!info.regular || !recursion_takes(o, name))) return;
        // FIFOs (a shell's <(...) included) are read as streams of unknown length.
        if (!info.regular && !info.fifo) return warn(run, name, "not a regular file, skipped");
    }
    uint64_t size = info.regular ? info.size : 0;
    switch (o.mode) {
    case tool_mode::list:
        return list_one(run, name, from_stdin);
    case tool_mode::test:
        return test_one(run, name, from_stdin, size);
    default:
        return convert_one(run, name, from_stdin, size);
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
    install_signal_cleanup();
    for (const std::string& f : opts.files) process_one(&run, f, false);
    if (opts.mode == tool_mode::list) print_list_total(run);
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
