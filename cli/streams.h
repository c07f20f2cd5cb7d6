// The tool's conversions of whole streams, over the library's incremental encoder and
// decoder (vandrel.h): compression into consecutive members and the strict decoding of a run
// of members, both in bounded memory whatever the input's length. They see no files: bytes
// come from a source and go to a sink, so the same code serves files, pipes, standard input
// and output, -t, -l and the check before --rm.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace vandrel_cli {

// Fills buf with up to cap bytes: 0 and *got (less than cap only at the end), or an errno
// value.
using byte_source = std::function<int(uint8_t* buf, size_t cap, size_t* got)>;
// Takes len bytes: 0, or an errno value that ends the conversion.
using byte_sink = std::function<int(const uint8_t* data, size_t len)>;
// Told how many input bytes have been consumed so far.
using progress_report = std::function<void(uint64_t done)>;

// The most input bytes one member covers: the compressed-file form's limit.
inline constexpr size_t member_limit = 4194280;

struct stream_result {
    int status = 0;      // a library status code (0 when the data was fine)
    int read_error = 0;  // errno of a failed read
    int write_error = 0; // errno of a failed write (from the sink)
    std::string damage;  // what is wrong with damaged data, when status says so
    uint64_t in_bytes = 0;
    uint64_t out_bytes = 0;
    uint64_t members = 0;
    bool trailing_garbage = false; // bytes after the last member that are not a header
    bool passed_through = false;   // data without a header copied unchanged
    // What the decoded members held, for -l -v.
    bool has_j4r9 = false, has_mo7k = false;
    bool mo7k_params_known = false;
    uint32_t dist_mask = 0;
    int len_bias = 0, len_variant = 0, lit_run_param = 0, match_run_param = 0;
};

struct compress_settings {
    int32_t selector = 2;
    int level = 6;
    int threads = 1;
};

// Compresses everything the source gives into consecutive members (one for an input of at
// most member_limit bytes, byte-identical to the compressed-file form; an empty input is one
// member of size 0). With threads > 1 several members are compressed at once and written in
// order. Returns result->status.
int compress_stream(const byte_source& source, const byte_sink& sink,
                    const compress_settings& settings, const progress_report& progress,
                    stream_result* result);

struct decompress_settings {
    int32_t bare_selector = -1; // a codec for data without a header (-m); -1: none
    bool pass_through = false;  // data without a header is copied unchanged (-dcf)
    // The input's length when known (a regular file), else 0. The first read into the
    // decoder asks for no more, so that a small input is not given a huge page.
    uint64_t size_hint = 0;
};

// Decodes the members the source gives one after another into the sink, each checked
// strictly (its header's size, the fill bits, nothing left over). Returns result->status: 0
// (also with trailing garbage, which result notes), status_malformed for damaged data or data
// that is not a compressed file (result->damage says which), or another library status.
int decompress_stream(const byte_source& source, const byte_sink& sink,
                      const decompress_settings& settings, const progress_report& progress,
                      stream_result* result);

} // namespace vandrel_cli
