// Command-line options of the vandrel tool: the mode, the codec and the switches, parsed from
// the argument vector (UTF-8 strings) with no file access. Short options may be grouped
// ("-dc"), an option's value may follow it or be attached ("-m j4r9", "-mj4r9",
// "--method=j4r9"), "--" ends the options and a lone "-" names standard input. "-o -" names
// standard output.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vandrel_cli {

enum class tool_mode {
    compress,     // compressed-file form (operation 5)
    decompress,   // operation 3
    test,         // decode and check the header's uncompressed size
    list,         // header figures per file
    kept_prefix,  // operation 4
    drop_lead_in, // operation 1
    image,        // executable image conversion
};

struct tool_options {
    tool_mode mode = tool_mode::compress;
    int32_t selector = 2;           // 1 j4r9, 2 mo7k, -1 no codec
    bool selector_given = false;    // -m seen: decompression then decodes bare streams too
    bool to_stdout = false;         // -c
    bool force = false;             // -f
    bool remove_input = false;      // --rm
    int verbosity = 1;              // 0 quiet (-q), 1 normal, 2 and more verbose (-v)
    bool output_given = false;      // -o
    std::string output;             // -o value
    bool show_help = false;         // -h, --help
    bool show_version = false;      // -V, --version
    int level = 6;                  // -1 (--fast) ... -9 (--best); passed to the encoders
    int threads = 0;                // -T N; 0 means all cores (the default: at most 8)
    bool threads_given = false;     // -T seen
    bool recursive = false;         // -r
    bool progress = true;           // --no-progress turns it off
    std::vector<std::string> files; // "-" is standard input; empty means standard input
};

// Parses args (without the program name) into *opts. Returns true on success; on a usage
// error returns false and sets *error to a one-line description.
bool parse_options(const std::vector<std::string>& args, tool_options* opts, std::string* error);

// The number of threads -T asks for: N, all cores for 0, all cores but at most 8 without -T.
int thread_count(const tool_options& opts, int cores);

// The codec's name for a selector ("j4r9", "mo7k", "none").
const char* selector_name(int32_t selector);

// The text printed by --help.
const char* usage_text();

} // namespace vandrel_cli
