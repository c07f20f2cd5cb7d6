// File access of the vandrel tool. Whole files are read into the caller's fixed buffer and
// refused when longer; outputs go through the library's write_file_replacing (temporary file
// beside the target, checked writes, one rename), so a failure never leaves a partial file.
// On Windows every path is converted from UTF-8 to UTF-16 and the wide calls are used, so
// names outside the ANSI code page work.
#include "file_ops.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "entry/file_io.h"

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace vandrel_cli {

namespace {

int errno_or(int fallback) { return errno != 0 ? errno : fallback; }

// Reads f to its end into buf; io_too_large when more than cap bytes are there.
int read_stream(FILE* f, uint8_t* buf, size_t cap, size_t* len) {
    *len = 0;
    errno = 0;
    size_t got = std::fread(buf, 1, cap, f);
    if (std::ferror(f)) return errno_or(EIO);
    if (got == cap && std::fgetc(f) != EOF) return io_too_large;
    if (std::ferror(f)) return errno_or(EIO);
    *len = got;
    return 0;
}

#if defined(_WIN32)

std::wstring widen(const std::string& s) {
    if (s.empty()) return std::wstring();
    int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
    std::wstring w(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
    return w;
}

FILE* open_read(const std::string& path) { return _wfopen(widen(path).c_str(), L"rb"); }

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
    }
}

#else

FILE* open_read(const std::string& path) { return std::fopen(path.c_str(), "rb"); }

#endif

} // namespace

int inspect_path(const std::string& path, path_info* info) {
#if defined(_WIN32)
    struct _stat64 st;
    if (_wstat64(widen(path).c_str(), &st) != 0) return errno_or(ENOENT);
    info->regular = (st.st_mode & _S_IFMT) == _S_IFREG;
    info->directory = (st.st_mode & _S_IFMT) == _S_IFDIR;
#else
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return errno_or(ENOENT);
    info->regular = S_ISREG(st.st_mode);
    info->directory = S_ISDIR(st.st_mode);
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

std::string resolve_output_path(const std::string& path) {
#if defined(_WIN32)
    return path;
#else
    struct stat st;
    if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
    char* target = realpath(path.c_str(), nullptr);
    if (target == nullptr) return path; // a dangling link: replaced like a missing file
    std::string resolved = target;
    std::free(target);
    return resolved;
#endif
}

int read_path(const std::string& path, uint8_t* buf, size_t cap, size_t* len) {
    *len = 0;
    errno = 0;
    FILE* f = open_read(path);
    if (f == nullptr) return errno_or(EIO);
    int result = read_stream(f, buf, cap, len);
    std::fclose(f);
    return result;
}

int read_standard_input(uint8_t* buf, size_t cap, size_t* len) {
    return read_stream(stdin, buf, cap, len);
}

int read_path_head(const std::string& path, uint8_t* buf, size_t cap, size_t* len) {
    *len = 0;
    errno = 0;
    FILE* f = open_read(path);
    if (f == nullptr) return errno_or(EIO);
    size_t got = std::fread(buf, 1, cap, f);
    int result = std::ferror(f) ? errno_or(EIO) : 0;
    std::fclose(f);
    if (result == 0) *len = got;
    return result;
}

int write_path_replacing(const std::string& path, const uint8_t* data, size_t len) {
    errno = 0;
#if defined(_WIN32)
    int status = vandrel::write_file_replacing_wide(widen(path).c_str(), data, len);
#else
    int status = vandrel::write_file_replacing(path.c_str(), data, len);
#endif
    return status == 0 ? 0 : errno_or(io_write_failed);
}

int write_path_direct(const std::string& path, const uint8_t* data, size_t len) {
    errno = 0;
#if defined(_WIN32)
    FILE* f = _wfopen(widen(path).c_str(), L"wb");
#else
    FILE* f = std::fopen(path.c_str(), "wb");
#endif
    if (f == nullptr) return errno_or(io_write_failed);
    bool ok = std::fwrite(data, 1, len, f) == len && std::fflush(f) == 0;
    int err = ok ? 0 : errno_or(io_write_failed);
    if (std::fclose(f) != 0 && err == 0) err = errno_or(io_write_failed);
    return err;
}

int write_standard_output(const uint8_t* data, size_t len) {
    errno = 0;
    if (std::fwrite(data, 1, len, stdout) != len) return errno_or(EIO);
    if (std::fflush(stdout) != 0) return errno_or(EIO);
    return 0;
}

int remove_path(const std::string& path) {
    errno = 0;
#if defined(_WIN32)
    if (_wunlink(widen(path).c_str()) != 0) return errno_or(EIO);
#else
    if (unlink(path.c_str()) != 0) return errno_or(EIO);
#endif
    return 0;
}

bool is_terminal(int fd) {
#if defined(_WIN32)
    return _isatty(fd) != 0;
#else
    return isatty(fd) != 0;
#endif
}

void set_binary_stdio() {
#if defined(_WIN32)
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
#endif
}

void print_error_line(const std::string& line) {
#if defined(_WIN32)
    write_text(stderr, STD_ERROR_HANDLE, line + "\n");
#else
    std::string text = line + "\n";
    std::fwrite(text.data(), 1, text.size(), stderr);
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
