// File access of the vandrel tool. Inputs are read through stdio in large blocks; outputs are
// written to a temporary file in the target's directory and renamed over the target once
// every write, the flush to the disk and the close have succeeded, so a failure or a signal
// never leaves a partial file and an existing target stays untouched until the last step.
//
// The temporary file: on Linux an unnamed O_TMPFILE file that gets a name only just before
// the rename; elsewhere (or where the file system lacks it) a file ".vdr-XXXXXXXX.tmp" in the
// target's directory, whose name does not grow with the target's. Either is created with
// mode 0600 and takes its final mode, times and owner before it is renamed, so a private
// input is never readable by others through its output, not even for a moment. The signal
// handlers remove the named temporary file, if there is one, and end the process.
//
// On Windows every path is converted from UTF-8 to UTF-16 and the wide calls are used, so
// names outside the ANSI code page work.
#include "file_ops.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>

#if defined(_WIN32)
#include <cwchar>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <sys/utime.h>
#include <windows.h>
#else
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "entry/file_io.h"

namespace vandrel_cli {

namespace {

int errno_or(int fallback) { return errno != 0 ? errno : fallback; }

// The named temporary file of the output being written, for the signal handlers. Written
// only while no signal can see it half-made: the flag is cleared before the name changes.
#if defined(_WIN32)
wchar_t cleanup_name[32768];
#else
char cleanup_name[4096 + 64];
#endif
volatile std::sig_atomic_t cleanup_armed = 0;
volatile std::sig_atomic_t progress_on_screen = 0; // a signal erases the progress line

std::string directory_of(const std::string& path) {
    size_t slash = path.find_last_of(
#if defined(_WIN32)
        "/\\:"
#else
        "/"
#endif
    );
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
#if defined(_WIN32)
    if (path[slash] == ':') return path.substr(0, slash + 1);
#endif
    return path.substr(0, slash);
}

unsigned long temp_serial() {
    static unsigned long serial = 0;
    unsigned long v = static_cast<unsigned long>(std::time(nullptr)) * 2654435761ul;
    v ^= static_cast<unsigned long>(std::clock()) << 7;
#if defined(_WIN32)
    v ^= static_cast<unsigned long>(GetCurrentProcessId()) << 12;
#else
    v ^= static_cast<unsigned long>(getpid()) << 12;
#endif
    return (v ^ (++serial * 0x9E3779B9ul)) & 0xFFFFFFFFul;
}

std::string temp_name_in(const std::string& dir) {
    char leaf[32];
    std::snprintf(leaf, sizeof leaf, ".vdr-%08lx.tmp", temp_serial());
    return dir + "/" + leaf;
}

#if defined(_WIN32)

std::wstring widen(const std::string& s) {
    if (s.empty()) return std::wstring();
    int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
    std::wstring w(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
    return w;
}

std::string narrow(const wchar_t* w) {
    int n = WideCharToMultiByte(CP_UTF8, 0, w, -1, nullptr, 0, nullptr, nullptr);
    std::string s(n > 0 ? static_cast<size_t>(n) : 1, '\0');
    WideCharToMultiByte(CP_UTF8, 0, w, -1, s.data(), n, nullptr, nullptr);
    s.resize(std::strlen(s.c_str()));
    return s;
}

// Console output takes UTF-16; redirected output gets the UTF-8 bytes.
void write_text(FILE* f, DWORD handle_id, const std::string& text) {
    HANDLE h = GetStdHandle(handle_id);
    DWORD console_mode = 0;
    if (h != INVALID_HANDLE_VALUE && GetConsoleMode(h, &console_mode)) {
        std::fflush(f);
        std::wstring w = widen(text);
        DWORD written = 0;
        WriteConsoleW(h, w.data(), static_cast<DWORD>(w.size()), &written, nullptr);
    } else {
        std::fwrite(text.data(), 1, text.size(), f);
        std::fflush(f);
    }
}

void arm_cleanup(const std::string& path) {
    cleanup_armed = 0;
    std::wstring w = widen(path);
    size_t n = std::min(w.size(), sizeof cleanup_name / sizeof cleanup_name[0] - 1);
    std::wmemcpy(cleanup_name, w.data(), n);
    cleanup_name[n] = L'\0';
    cleanup_armed = 1;
}

void on_signal(int sig) {
    if (cleanup_armed) _wunlink(cleanup_name);
    if (progress_on_screen) _write(2, "\r\033[K", 4);
    _exit(128 + sig);
}

bool write_all(int fd, const uint8_t* data, size_t len) {
    size_t done = 0;
    while (done < len) {
        unsigned chunk = len - done > 0x100000 ? 0x100000u : static_cast<unsigned>(len - done);
        int w = _write(fd, data + done, chunk);
        if (w <= 0) return false;
        done += static_cast<size_t>(w);
    }
    return true;
}

#else

void arm_cleanup(const std::string& path) {
    cleanup_armed = 0;
    size_t n = std::min(path.size(), sizeof cleanup_name - 1);
    std::memcpy(cleanup_name, path.data(), n);
    cleanup_name[n] = '\0';
    cleanup_armed = 1;
}

void on_signal(int sig) {
    if (cleanup_armed) unlink(cleanup_name);
    if (progress_on_screen) {
        ssize_t ignored = write(2, "\r\033[K", 4);
        (void)ignored;
    }
    _exit(128 + sig);
}

using vandrel::write_all;

mode_t process_umask() {
    static mode_t mask = [] {
        mode_t m = umask(022);
        umask(m);
        return m;
    }();
    return mask;
}

#endif

} // namespace

int inspect_path(const std::string& path, path_info* info, bool follow) {
    *info = path_info();
#if defined(_WIN32)
    (void)follow;
    struct _stat64 st;
    if (_wstat64(widen(path).c_str(), &st) != 0) return errno_or(ENOENT);
    info->regular = (st.st_mode & _S_IFMT) == _S_IFREG;
    info->directory = (st.st_mode & _S_IFMT) == _S_IFDIR;
#else
    struct stat st;
    if ((follow ? stat(path.c_str(), &st) : lstat(path.c_str(), &st)) != 0) return errno_or(ENOENT);
    info->regular = S_ISREG(st.st_mode);
    info->directory = S_ISDIR(st.st_mode);
    info->fifo = S_ISFIFO(st.st_mode);
    info->symlink = S_ISLNK(st.st_mode);
#endif
    info->size = static_cast<uint64_t>(st.st_size);
    return 0;
}

bool same_file(const std::string& a, const std::string& b) {
#if defined(_WIN32)
    BY_HANDLE_FILE_INFORMATION fa, fb;
    bool got = true;
    for (int i = 0; i < 2; ++i) {
        HANDLE h = CreateFileW(widen(i == 0 ? a : b).c_str(), FILE_READ_ATTRIBUTES,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        if (h == INVALID_HANDLE_VALUE) return false;
        if (!GetFileInformationByHandle(h, i == 0 ? &fa : &fb)) got = false;
        CloseHandle(h);
    }
    return got && fa.dwVolumeSerialNumber == fb.dwVolumeSerialNumber &&
           fa.nFileIndexHigh == fb.nFileIndexHigh && fa.nFileIndexLow == fb.nFileIndexLow;
#else
    struct stat sa, sb;
    return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
#endif
}

int list_directory(const std::string& dir, std::vector<std::string>* names) {
    names->clear();
    std::string base = dir;
    while (base.size() > 1 && (base.back() == '/' || base.back() == '\\')) base.pop_back();
#if defined(_WIN32)
    WIN32_FIND_DATAW fd;
    HANDLE h = FindFirstFileW(widen(base + "\\*").c_str(), &fd);
    if (h == INVALID_HANDLE_VALUE) return EACCES;
    do {
        std::string n = narrow(fd.cFileName);
        if (n != "." && n != "..") names->push_back(n);
    } while (FindNextFileW(h, &fd));
    FindClose(h);
    const char* sep = "\\";
#else
    errno = 0;
    DIR* d = opendir(base.c_str());
    if (d == nullptr) return errno_or(EACCES);
    while (dirent* e = readdir(d)) {
        std::string n = e->d_name;
        if (n != "." && n != "..") names->push_back(n);
    }
    closedir(d);
    const char* sep = "/";
#endif
    std::sort(names->begin(), names->end());
    for (std::string& n : *names) n = (base == "/" ? base : base + sep) + n;
    return 0;
}

int read_meta(const std::string& path, file_meta* meta) {
    *meta = file_meta();
#if defined(_WIN32)
    struct _stat64 st;
    if (_wstat64(widen(path).c_str(), &st) != 0) return errno_or(ENOENT);
    meta->atime_sec = st.st_atime;
    meta->mtime_sec = st.st_mtime;
#else
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return errno_or(ENOENT);
    meta->atime_sec = st.st_atim.tv_sec;
    meta->atime_nsec = st.st_atim.tv_nsec;
    meta->mtime_sec = st.st_mtim.tv_sec;
    meta->mtime_nsec = st.st_mtim.tv_nsec;
    meta->uid = st.st_uid;
    meta->gid = st.st_gid;
#endif
    meta->mode = static_cast<uint32_t>(st.st_mode) & 0777;
    meta->known = true;
    return 0;
}

int open_input(const std::string& path, input_stream* in) {
    *in = input_stream();
    if (path == "-") {
        in->f = stdin;
        in->is_stdin = true;
        return 0;
    }
    errno = 0;
#if defined(_WIN32)
    in->f = _wfopen(widen(path).c_str(), L"rb");
#else
    in->f = std::fopen(path.c_str(), "rb");
#endif
    if (in->f == nullptr) return errno_or(EIO);
    // Large blocks: the tool reads megabytes at a time anyway.
    std::setvbuf(in->f, nullptr, _IONBF, 0);
    return 0;
}

int read_full(input_stream* in, uint8_t* buf, size_t cap, size_t* got) {
    *got = 0;
    while (*got < cap) {
        errno = 0;
        size_t n = std::fread(buf + *got, 1, cap - *got, in->f);
        *got += n;
        if (n == 0) {
            if (std::ferror(in->f)) {
                if (errno == EINTR) {
                    std::clearerr(in->f);
                    continue;
                }
                return errno_or(EIO);
            }
            break; // end of input
        }
    }
    return 0;
}

void close_input(input_stream* in) {
    if (in->f != nullptr && !in->is_stdin) std::fclose(in->f);
    in->f = nullptr;
}

int open_output(const std::string& path, output_kind kind, output_stream* out) {
    *out = output_stream();
    out->kind = kind;
    errno = 0;
    if (kind == output_kind::standard_output) {
        out->fd = 1;
        return 0;
    }
#if defined(_WIN32)
    out->target = path;
    if (kind == output_kind::direct) {
        out->fd = _wopen(widen(path).c_str(), _O_WRONLY | _O_BINARY);
        return out->fd < 0 ? errno_or(io_write_failed) : 0;
    }
    struct _stat64 st;
    out->replaces = _wstat64(widen(path).c_str(), &st) == 0;
    for (int attempt = 0; attempt < 100 && out->fd < 0; ++attempt) {
        std::string tmp = temp_name_in(directory_of(path));
        arm_cleanup(tmp);
        out->fd = _wopen(widen(tmp).c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY,
                         _S_IREAD | _S_IWRITE);
        if (out->fd >= 0) out->temp = tmp;
        if (out->fd < 0 && errno != EEXIST) break;
    }
    if (out->fd < 0) {
        cleanup_armed = 0;
        return errno_or(io_write_failed);
    }
    return 0;
#else
    // A symbolic link keeps pointing where it did: the file it names is replaced. A dangling
    // link gets its target created.
    out->target = path;
    struct stat lst;
    if (kind == output_kind::replacing && lstat(path.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode)) {
        char* resolved = vandrel::follow_links(path.c_str());
        if (resolved != nullptr) out->target = resolved;
        std::free(resolved);
    }
    if (kind == output_kind::direct) {
        out->fd = open(out->target.c_str(), O_WRONLY | O_CLOEXEC);
        return out->fd < 0 ? errno_or(io_write_failed) : 0;
    }
    // An existing target keeps its permissions when nothing else is given, as it would when
    // truncated and rewritten, and one the caller may not write is refused rather than
    // replaced behind its back.
    struct stat existing;
    if (stat(out->target.c_str(), &existing) == 0 && S_ISREG(existing.st_mode)) {
        if (access(out->target.c_str(), W_OK) != 0) return errno_or(EACCES);
        out->replaces = true;
        out->old_mode = existing.st_mode & 0777;
        out->old_uid = existing.st_uid;
        out->old_gid = existing.st_gid;
    }
    std::string dir = directory_of(out->target);
    cleanup_armed = 0;
#if defined(O_TMPFILE)
    out->fd = open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (out->fd >= 0) return 0;
#endif
    for (int attempt = 0; attempt < 100 && out->fd < 0; ++attempt) {
        std::string tmp = temp_name_in(dir);
        arm_cleanup(tmp); // before it exists: a signal in between finds nothing to remove
        out->fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (out->fd >= 0) out->temp = tmp;
        if (out->fd < 0 && errno != EEXIST) break;
    }
    if (out->fd < 0) {
        cleanup_armed = 0;
        return errno_or(io_write_failed);
    }
    return 0;
#endif
}

int write_output(output_stream* out, const uint8_t* data, size_t len) {
    errno = 0;
    if (len == 0) return 0;
    return write_all(out->fd, data, len) ? 0 : errno_or(io_write_failed);
}

int finish_output(output_stream* out, const file_meta* meta) {
    errno = 0;
    if (out->kind == output_kind::standard_output) return 0;
    if (out->kind == output_kind::direct) {
#if defined(_WIN32)
        int err = _close(out->fd) == 0 ? 0 : errno_or(io_write_failed);
#else
        int err = close(out->fd) == 0 ? 0 : errno_or(io_write_failed);
#endif
        out->fd = -1;
        return err;
    }
#if defined(_WIN32)
    bool ok = _commit(out->fd) == 0; // on the disk before it replaces the original
    int err = ok ? 0 : errno_or(io_write_failed);
    if (_close(out->fd) != 0 && err == 0) err = errno_or(io_write_failed);
    out->fd = -1;
    std::wstring tmp = widen(out->temp);
    if (err == 0 && meta != nullptr && meta->known) {
        struct __utimbuf64 times;
        times.actime = meta->atime_sec;
        times.modtime = meta->mtime_sec;
        _wutime64(tmp.c_str(), &times);
    }
    if (err == 0 && !MoveFileExW(tmp.c_str(), widen(out->target).c_str(),
                                 MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        err = EACCES;
    if (err != 0) _wunlink(tmp.c_str());
    cleanup_armed = 0;
    return err;
#else
    int err = 0;
    uint32_t mode = out->replaces ? out->old_mode : (0666 & ~process_umask());
    if (meta != nullptr && meta->known) {
        mode = meta->mode;
        // Owner and group where permitted: as root both, else the group when the caller
        // belongs to it; otherwise the file stays the caller's.
        if (fchown(out->fd, meta->uid, meta->gid) != 0 && fchown(out->fd, -1, meta->gid) != 0)
            errno = 0;
    } else if (out->replaces && fchown(out->fd, out->old_uid, out->old_gid) != 0) {
        errno = 0;
    }
    if (fchmod(out->fd, mode) != 0) err = errno_or(EIO);
    if (err == 0 && meta != nullptr && meta->known) {
        timespec times[2] = {
            {static_cast<time_t>(meta->atime_sec), static_cast<long>(meta->atime_nsec)},
            {static_cast<time_t>(meta->mtime_sec), static_cast<long>(meta->mtime_nsec)}};
        if (futimens(out->fd, times) != 0) err = errno_or(EIO);
    }
    // Some write errors surface only at the flush to the disk or the close.
    if (err == 0 && fsync(out->fd) != 0) err = errno_or(io_write_failed);
    if (err == 0 && out->temp.empty()) {
        // The unnamed file gets a name beside the target, then replaces it: through /proc,
        // or without it by the descriptor itself (which needs privilege).
        std::string fdpath = "/proc/self/fd/" + std::to_string(out->fd);
        std::string dir = directory_of(out->target);
        for (int attempt = 0; attempt < 100; ++attempt) {
            std::string tmp = temp_name_in(dir);
            arm_cleanup(tmp);
            if (linkat(AT_FDCWD, fdpath.c_str(), AT_FDCWD, tmp.c_str(), AT_SYMLINK_FOLLOW) == 0 ||
                (errno == ENOENT &&
                 linkat(out->fd, "", AT_FDCWD, tmp.c_str(), AT_EMPTY_PATH) == 0)) {
                out->temp = tmp;
                break;
            }
            if (errno != EEXIST) break;
        }
        if (out->temp.empty()) err = errno_or(io_write_failed);
    }
    if (close(out->fd) != 0 && err == 0) err = errno_or(io_write_failed);
    out->fd = -1;
    if (err == 0 && rename(out->temp.c_str(), out->target.c_str()) != 0)
        err = errno_or(io_write_failed);
    if (err != 0 && !out->temp.empty()) unlink(out->temp.c_str());
    cleanup_armed = 0;
    return err;
#endif
}

void abandon_output(output_stream* out) {
    if (out->kind == output_kind::standard_output) return;
    if (out->fd >= 0) {
#if defined(_WIN32)
        _close(out->fd);
#else
        close(out->fd);
#endif
    }
    out->fd = -1;
    if (out->kind == output_kind::replacing && !out->temp.empty()) {
#if defined(_WIN32)
        _wunlink(widen(out->temp).c_str());
#else
        unlink(out->temp.c_str());
#endif
    }
    cleanup_armed = 0;
}

void install_signal_cleanup() {
#if defined(_WIN32)
    std::signal(SIGINT, on_signal);
    std::signal(SIGTERM, on_signal);
#else
    process_umask(); // read once, before any thread could race the momentary change
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) sigaddset(&sa.sa_mask, sig);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) {
        // A signal the caller chose to ignore (nohup, a shell's background job) stays ignored.
        struct sigaction old;
        if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
        sigaction(sig, &sa, nullptr);
    }
#endif
}

void note_progress_line(bool shown) { progress_on_screen = shown ? 1 : 0; }

int remove_path(const std::string& path) {
    errno = 0;
#if defined(_WIN32)
    if (_wunlink(widen(path).c_str()) != 0) return errno_or(EIO);
#else
    if (unlink(path.c_str()) != 0) return errno_or(EIO);
#endif
    return 0;
}

int processor_count() {
#if defined(_WIN32)
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    int n = static_cast<int>(info.dwNumberOfProcessors);
#else
    long n = sysconf(_SC_NPROCESSORS_ONLN);
#endif
    return n < 1 ? 1 : static_cast<int>(n);
}

bool is_terminal(int fd) {
#if defined(_WIN32)
    return _isatty(fd) != 0;
#else
    return isatty(fd) != 0;
#endif
}

bool ask_yes_no(const std::string& question) {
    print_error_text(question);
    char line[64];
    if (std::fgets(line, sizeof line, stdin) == nullptr) return false;
    return line[0] == 'y' || line[0] == 'Y';
}

void set_binary_stdio() {
#if defined(_WIN32)
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
#endif
}

void print_error_line(const std::string& line) { print_error_text(line + "\n"); }

void print_error_text(const std::string& text) {
#if defined(_WIN32)
    write_text(stderr, STD_ERROR_HANDLE, text);
#else
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
#endif
}

void print_output(const std::string& text) {
#if defined(_WIN32)
    write_text(stdout, STD_OUTPUT_HANDLE, text);
#else
    std::fwrite(text.data(), 1, text.size(), stdout);
#endif
}

} // namespace vandrel_cli
