// Argument parsing of the vandrel tool. One pass over the arguments: each option is looked up
// by its short letter or long name in one table; an option that takes a value reads it from
// the rest of its argument or from the next one. Later mode options override earlier ones.
#include "options.h"

#include <cstring>

namespace vandrel_cli {

namespace {

// Turns the tool's arguments into a tool_options and holds the help text and small lookups that go
// with it. parse_options walks the arguments, gets an opt_entry from find_long or find_short,
// settles the option's value and passes both to apply, which writes the matching field. Checks
// that involve several options wait until the walk is over, so the order on the command line does
// not affect them. thread_count and selector_name later interpret the stored fields.
enum class opt_id {
    compress,
    decompress,
    test,
    list,
    kept_prefix,
    drop_lead_in,
    image,
    to_stdout,
    output,
    force,
    keep,
    remove_input,
    method,
    verbose,
    quiet,
    help,
    version,
    level,
    fast,
    best,
    threads,
    recursive,
    no_progress,
};

struct opt_entry {
    char short_name; // 0 when there is none
    const char* long_name;
    // Decides in parse_options whether the next argument may be consumed, so a wrong flag here
    // would swallow a file name or leave a value behind as a file.
    bool takes_value;
    opt_id id;
};

// Two rows may share an id, which makes them aliases, as with stdout and to-stdout. A new row with
// a new id also needs a case in apply, whose switch has no default and would otherwise accept the
// option and do nothing. The help text is kept separately.
const opt_entry option_table[] = {
    {'z', "compress", false, opt_id::compress},
    {'d', "decompress", false, opt_id::decompress},
    {0, "uncompress", false, opt_id::decompress},
    {'t', "test", false, opt_id::test},
    {'l', "list", false, opt_id::list},
    {0, "kept-prefix", false, opt_id::kept_prefix},
    {0, "drop-lead-in", false, opt_id::drop_lead_in},
    {0, "image", false, opt_id::image},
    {'c', "stdout", false, opt_id::to_stdout},
    {0, "to-stdout", false, opt_id::to_stdout},
    {'o', "output", true, opt_id::output},
    {'f', "force", false, opt_id::force},
    {'k', "keep", false, opt_id::keep},
    {0, "rm", false, opt_id::remove_input},
    {'m', "method", true, opt_id::method},
    {'v', "verbose", false, opt_id::verbose},
    {'q', "quiet", false, opt_id::quiet},
    {'h', "help", false, opt_id::help},
    {'V', "version", false, opt_id::version},
    {0, "fast", false, opt_id::fast},
    {0, "best", false, opt_id::best},
    {'T', "threads", true, opt_id::threads},
    {'r', "recursive", false, opt_id::recursive},
    {0, "no-progress", false, opt_id::no_progress},
};

// -1 ... -9: the level's digit is the option letter.
const opt_entry level_entry = {'0', "level", false, opt_id::level};

// The digits 1 to 9 share level_entry, which is outside the table, so "--level" is not a known
// long option and neither is "-0".
const opt_entry* find_short(char c) {
    if (c >= '1' && c <= '9') return &level_entry;
    for (const opt_entry& e : option_table)
        if (e.short_name == c) return &e;
    return nullptr;
}

// Names must match in full; an abbreviation such as "--decomp" is not found.
const opt_entry* find_long(const std::string& name) {
    for (const opt_entry& e : option_table)
        if (name == e.long_name) return &e;
    return nullptr;
}

// letter matters only for the level digits, and value is empty for options that take none. On
// false, *error is set and the field for this option is unchanged, though earlier options have
// already been stored.
bool apply(const opt_entry& e, char letter, const std::string& value, tool_options* o,
           std::string* error) {
    switch (e.id) {
    case opt_id::level:
        // The digit's distance from '0' is the level: '7' gives 7. In a group such as "-19" each
        // digit is applied in turn, so 9 remains.
        o->level = letter - '0';
        break;
    case opt_id::fast:
        o->level = 1;
        break;
    case opt_id::best:
        o->level = 9;
        break;
    case opt_id::threads: {
        // Six digits at most keep std::stoi within int, with 999999 as the largest value, so it
        // cannot throw. An empty value, as from "--threads=", and a sign are both refused.
        bool digits = !value.empty() && value.size() <= 6;
        for (char c : value)
            if (c < '0' || c > '9') digits = false;
        if (!digits) {
            *error = "-T needs a number of threads (0 for all cores), not '" + value + "'";
            return false;
        }
        o->threads = std::stoi(value);
        // Needed because threads is 0 by default too; thread_count uses this flag to tell "-T 0"
        // from no -T.
        o->threads_given = true;
        break;
    }
    case opt_id::recursive:
        o->recursive = true;
        break;
    case opt_id::no_progress:
        o->progress = false;
        break;
    case opt_id::compress:
        o->mode = tool_mode::compress;
        break;
    case opt_id::decompress:
        o->mode = tool_mode::decompress;
        break;
    case opt_id::test:
        o->mode = tool_mode::test;
        break;
    case opt_id::list:
        o->mode = tool_mode::list;
        break;
    case opt_id::kept_prefix:
        o->mode = tool_mode::kept_prefix;
        break;
    case opt_id::drop_lead_in:
        o->mode = tool_mode::drop_lead_in;
        break;
    case opt_id::image:
        o->mode = tool_mode::image;
        break;
    case opt_id::to_stdout:
        o->to_stdout = true;
        break;
    case opt_id::output:
        if (value.empty()) {
            *error = "option -o needs a file name";
            return false;
        }
        o->output = value;
        o->output_given = true;
        break;
    case opt_id::force:
        o->force = true;
        break;
    case opt_id::keep:
        // Shares one field with --rm, so whichever comes last wins.
        o->remove_input = false;
        break;
    case opt_id::remove_input:
        o->remove_input = true;
        break;
    case opt_id::method:
        if (value == "j4r9")
            o->selector = 1;
        else if (value == "mo7k")
            o->selector = 2;
        else if (value == "none")
            o->selector = -1;
        else {
            *error = "unknown codec '" + value + "' (use j4r9, mo7k or none)";
            return false;
        }
        o->selector_given = true;
        break;
    case opt_id::verbose:
        // The first -v jumps to 2 even after -q, and each further one adds 1: "-vv" gives 3, "-q
        // -v" gives 2. A later -q resets it to 0.
        o->verbosity = o->verbosity < 1 ? 2 : o->verbosity + 1;
        break;
    case opt_id::quiet:
        o->verbosity = 0;
        break;
    case opt_id::help:
        o->show_help = true;
        break;
    case opt_id::version:
        o->show_version = true;
        break;
    }
    return true;
}

} // namespace

// Fields without a matching option keep what the caller put in *o, and files are appended, so a
// fresh tool_options is expected. After a false return *o may be partly filled.
bool parse_options(const std::vector<std::string>& args, tool_options* o, std::string* error) {
    bool options_done = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // The size test sends a lone "-" and an empty argument to the files. Options are still
        // recognised after a file name, until "--" is seen.
        if (options_done || a.size() < 2 || a[0] != '-') {
            o->files.push_back(a);
            continue;
        }
        if (a == "--") {
            options_done = true;
            continue;
        }
        if (a[1] == '-') {
            size_t eq = a.find('=');
            // Only the first '=' splits: "--output=a=b" has eq at 8, giving the name "output" of 6
            // characters and the value "a=b".
            std::string name = a.substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
            const opt_entry* e = find_long(name);
            if (e == nullptr) {
                *error = "unknown option '--" + name + "'";
                return false;
            }
            std::string value;
            if (e->takes_value) {
                // An attached value wins, even an empty one. Otherwise the next argument is taken
                // whatever it looks like, so "-o -d" names a file "-d".
                if (eq != std::string::npos)
                    value = a.substr(eq + 1);
                else if (i + 1 < args.size())
                    value = args[++i];
                else {
                    *error = "option '--" + name + "' needs a value";
                    return false;
                }
            } else if (eq != std::string::npos) {
                *error = "option '--" + name + "' takes no value";
                return false;
            }
            // No row of the table has the level id, so the zero letter is never turned into a
            // level.
            if (!apply(*e, 0, value, o, error)) return false;
            continue;
        }
        for (size_t j = 1; j < a.size(); ++j) {
            const opt_entry* e = find_short(a[j]);
            if (e == nullptr) {
                *error = std::string("unknown option '-") + a[j] + "'";
                return false;
            }
            std::string value;
            if (e->takes_value) {
                // In "-dco" the letters d and c are applied first, then o takes the next argument;
                // in "-mj4r9" the value is "j4r9". An '=' after a short option would become part
                // of the value.
                if (j + 1 < a.size())
                    value = a.substr(j + 1);
                else if (i + 1 < args.size())
                    value = args[++i];
                else {
                    *error = std::string("option '-") + a[j] + "' needs a value";
                    return false;
                }
                // This also ends the loop over the letters. The a[j] below then reads the
                // terminating null character, which std::string allows at index size(), and apply
                // ignores it for these options.
                j = a.size(); // the value took the rest of this argument
            }
            if (!apply(*e, a[j], value, o, error)) return false;
        }
    }
    // Runs before the other -o checks, so "-o -" may be combined with -c, -r or several files.
    // Only the last -o counts.
    if (o->output_given && o->output == "-") { // -o - is standard output
        o->output_given = false;
        o->output.clear();
        o->to_stdout = true;
    } else if (o->output_given && o->to_stdout) {
        *error = "-o and -c exclude each other";
        return false;
    }
    if (o->output_given && o->recursive) {
        *error = "-o cannot be used with -r";
        return false;
    }
    if (o->output_given && o->files.size() > 1) {
        *error = "-o takes a single input file";
        return false;
    }
    // Checked last because the mode may follow -m: "-m none --image" passes, while "-m none" alone
    // fails since compress is the default mode.
    if (o->mode == tool_mode::compress && o->selector == -1) {
        *error = "the compressed-file form needs a codec: -m j4r9 or -m mo7k";
        return false;
    }
    return true;
}

// An explicit N is not capped by the cores: "-T 64" on 4 cores gives 64. On 16 cores "-T 0" gives
// 16 and no -T gives 8. A core count below 1 is treated as 1.
int thread_count(const tool_options& o, int cores) {
    if (cores < 1) cores = 1;
    if (o.threads_given) return o.threads == 0 ? cores : o.threads;
    return cores < 8 ? cores : 8;
}

// Any value other than 1 or 2 reads as "none", including the -1 that "-m none" stores.
const char* selector_name(int32_t selector) {
    switch (selector) {
    case 1:
        return "j4r9";
    case 2:
        return "mo7k";
    default:
        return "none";
    }
}

// The pieces join into one string literal that lives for the whole run, so callers must not free
// it. Defaults quoted in it, such as the limit of 8 threads, repeat values set in code and must be
// changed together with them.
const char* usage_text() {
    return "Usage: vandrel [OPTION]... [FILE]...\n"
           "Compress or decompress FILEs of any size with the mo7k or j4r9 codec.\n"
           "With no FILE, or when FILE is -, read standard input.\n"
           "\n"
           "Modes:\n"
           "  -z, --compress      compress into FILE.vdr (the default)\n"
           "  -d, --decompress    decompress FILE.vdr into FILE\n"
           "  -t, --test          decode each file and check every member strictly\n"
           "  -l, --list          list codec, sizes and space saved of each file, a total\n"
           "      --kept-prefix   compress behind the kept prefix the last 4 bytes give\n"
           "      --drop-lead-in  drop the first 512 bytes, then as --kept-prefix\n"
           "      --image         convert an executable image\n"
           "  (the last three work on whole inputs of at most 4 MiB)\n"
           "\n"
           "Options:\n"
           "  -m, --method=CODEC  mo7k (default), j4r9, or none (no codec, where the mode\n"
           "                      allows it); when decompressing, the header names the codec\n"
           "                      and -m is needed only for a bare stream\n"
           "  -1 ... -9           compression level; --fast is -1, --best is -9; -7 to -9\n"
           "      --fast, --best  search longer for smaller output in the same format\n"
           "  -T, --threads=N     compress N members at once (0: all cores; default: all\n"
           "                      cores, at most 8)\n"
           "  -c, --stdout        write to standard output, keep the input files\n"
           "  -o, --output=FILE   write to FILE (a single input only); -o - is -c\n"
           "  -f, --force         overwrite existing output; write binary data to a\n"
           "                      terminal; follow a symbolic link given as input; with\n"
           "                      -dc, copy data that is not compressed unchanged\n"
           "  -k, --keep          keep the input files (the default)\n"
           "      --rm            remove each input file after a verified success\n"
           "  -r, --recursive     go into directories: compress their files except .vdr\n"
           "                      ones, decompress and test only .vdr ones\n"
           "      --no-progress   no progress line on a terminal\n"
           "  -v, --verbose       report sizes, ratio and time per file; with -l, members\n"
           "                      and codec parameters\n"
           "  -q, --quiet         suppress warnings and the progress line\n"
           "  -h, --help          show this help and exit\n"
           "  -V, --version       show the version and exit\n"
           "\n"
           "Inputs over 4,194,280 bytes, and streams, become consecutive members, each a\n"
           "compressed file of its own; joined compressed files decompress to the joined\n"
           "inputs. The format holds no checksum.\n"
           "Exit status: 0 success, 1 when any file failed, 2 when there were warnings only.\n";
}

} // namespace vandrel_cli
