// File access and the whole of cmp_main.
//
// The output is never written in place: the result goes to a temporary file in the target's
// directory, every write and the close are checked, and only then does the temporary file
// replace the target in one step. A failure removes the temporary file and leaves an existing
// target untouched, so converting a file onto itself cannot destroy it.
#include "entry/file_io.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "entry/buffers.h"
#include "entry/convert.h"

#if defined(_WIN32)
#include <cwchar>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#endif

namespace vandrel {

int read_whole_file(const char* path, uint8_t* buf, size_t cap, size_t* len) {
    *len = 0;
    if (path == nullptr) return status_input_failed;
    FILE* f = std::fopen(path, "rb");
    if (f == nullptr) return status_input_failed;
#if !defined(_WIN32)
    // A large file fills fresh memory as it is read: huge pages for it before the first byte.
    struct stat st;
    if (fstat(fileno(f), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0)
        conversion_buffer_expect(buf, cap, static_cast<size_t>(st.st_size));
#endif
    size_t got = std::fread(buf, 1, cap, f);
    int status = status_ok;
    if (std::ferror(f))
        status = status_input_failed; // a directory, or a read error: nothing trustworthy
    else if (got == cap && std::fgetc(f) != EOF)
        status = status_too_large; // longer than the buffer: refuse rather than cut
    std::fclose(f);
    if (status == status_ok) *len = got;
    return status;
}

#if defined(_WIN32)

// The ANSI path as the wide calls take it; the rest is the wide variant's.
int write_file_replacing(const char* path, const uint8_t* data, size_t len) {
    if (path == nullptr || path[0] == '\0') return status_output_failed;
    int n = MultiByteToWideChar(CP_ACP, 0, path, -1, nullptr, 0);
    if (n <= 0) return status_output_failed;
    wchar_t* wide = static_cast<wchar_t*>(std::malloc(static_cast<size_t>(n) * sizeof(wchar_t)));
    if (wide == nullptr) return status_no_memory;
    MultiByteToWideChar(CP_ACP, 0, path, -1, wide, n);
    int status = write_file_replacing_wide(wide, data, len);
    std::free(wide);
    return status;
}

int write_file_replacing_wide(const wchar_t* path, const uint8_t* data, size_t len) {
    if (path == nullptr || path[0] == L'\0') return status_output_failed;
    // The temporary name sits in the target's directory and has a fixed length, so every
    // target name the file system accepts leaves room for it.
    size_t dir_len = 0;
    for (size_t i = 0; path[i] != L'\0'; ++i)
        if (path[i] == L'\\' || path[i] == L'/' || path[i] == L':') dir_len = i + 1;
    const size_t room = dir_len + 40;
    wchar_t* tmp = static_cast<wchar_t*>(std::malloc(room * sizeof(wchar_t)));
    if (tmp == nullptr) return status_no_memory;
    int fd = -1;
    for (unsigned attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        std::wmemcpy(tmp, path, dir_len);
        std::swprintf(tmp + dir_len, room - dir_len, L".vdr-%lx-%lx-%u.tmp", GetCurrentProcessId(),
                      GetCurrentThreadId(), attempt);
        fd = _wopen(tmp, _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) {
        std::free(tmp);
        return status_output_failed;
    }
    bool ok = true;
    size_t done = 0;
    while (ok && done < len) {
        unsigned chunk = len - done > 0x100000 ? 0x100000u : static_cast<unsigned>(len - done);
        int w = _write(fd, data + done, chunk);
        if (w <= 0)
            ok = false;
        else
            done += static_cast<size_t>(w);
    }
    if (ok && _commit(fd) != 0) ok = false; // on the disk before it replaces the original
    if (_close(fd) != 0) ok = false;
    if (ok && !MoveFileExW(tmp, path, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        ok = false;
    if (!ok) DeleteFileW(tmp);
    std::free(tmp);
    return ok ? status_ok : status_output_failed;
}

#else

bool write_all(int fd, const uint8_t* data, size_t len) {
    size_t done = 0;
    while (done < len) {
        ssize_t w = write(fd, data + done, len - done);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        done += static_cast<size_t>(w);
    }
    return true;
}

// Where the temporary file goes: the target's directory ("." for a bare name), and the
// length of that prefix in path (up to and including the last '/').
static size_t directory_part(const char* path) {
    const char* slash = std::strrchr(path, '/');
    return slash == nullptr ? 0 : static_cast<size_t>(slash - path) + 1;
}

// A temporary name beside the target, of a fixed length whatever the target's name: any
// name the file system accepts for the target leaves room for it. tmp has room for the
// directory part plus temp_name_room bytes.
constexpr size_t temp_name_room = 32;

static void make_temp_name(char* tmp, const char* path, size_t dir_len, unsigned attempt) {
    // Unique enough to make clashes rare (O_EXCL settles the rest): the time, the process,
    // this call's own stack (distinct for threads converting at once) and the attempt.
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    unsigned long v = static_cast<unsigned long>(now.tv_nsec) ^
                      (static_cast<unsigned long>(getpid()) << 12) ^
                      (reinterpret_cast<uintptr_t>(&now) >> 4) ^ (attempt * 0x9E3779B9ul);
    std::memcpy(tmp, path, dir_len);
    std::snprintf(tmp + dir_len, temp_name_room, ".vdr-%08lx.tmp", v & 0xFFFFFFFFul);
}

#if defined(O_TMPFILE)
// An unnamed file in the target's directory: nothing of it remains if the process dies
// before it is complete. -1 where the file system does not support it.
static int open_unnamed(const char* path, size_t dir_len, mode_t mode) {
    char* dir = static_cast<char*>(std::malloc(dir_len + 2));
    if (dir == nullptr) return -1;
    if (dir_len == 0) {
        std::strcpy(dir, ".");
    } else {
        std::memcpy(dir, path, dir_len);
        dir[dir_len] = '\0';
    }
    int fd = open(dir, O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
    std::free(dir);
    return fd;
}

// Gives the complete unnamed file the name `name`, which must not exist yet.
static bool link_unnamed(int fd, const char* name) {
    char proc[64];
    std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
    if (linkat(AT_FDCWD, proc, AT_FDCWD, name, AT_SYMLINK_FOLLOW) == 0) return true;
    if (errno == EEXIST) return false;
    return linkat(fd, "", AT_FDCWD, name, AT_EMPTY_PATH) == 0; // without /proc
}
#endif

static int replace_file(const char* path, const uint8_t* data, size_t len) {
    if (path == nullptr || path[0] == '\0') return status_output_failed;
    // An existing target keeps its permissions, as it would when truncated and rewritten,
    // and one the caller may not write is refused rather than replaced behind its back.
    struct stat existing;
    bool replacing = stat(path, &existing) == 0 && S_ISREG(existing.st_mode);
    if (replacing && access(path, W_OK) != 0) return status_output_failed;
    size_t dir_len = directory_part(path);
    char* tmp = static_cast<char*>(std::malloc(dir_len + temp_name_room));
    if (tmp == nullptr) return status_no_memory;
    // A new file is created as a plain create makes it (0666 less the umask, or the
    // directory's default ACL); reading the umask would mean changing it for the whole
    // process for a moment. A file that replaces another starts private and takes that file's
    // permission bits at the end.
    mode_t mode = replacing ? 0600 : 0666;
    bool unnamed = false;
    int fd = -1;
#if defined(O_TMPFILE)
    fd = open_unnamed(path, dir_len, mode);
    unnamed = fd >= 0;
#endif
    // Elsewhere a named temporary file; names are tried until one is free.
    for (unsigned attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        make_temp_name(tmp, path, dir_len, attempt);
        fd = open(tmp, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) {
        std::free(tmp);
        return status_output_failed;
    }
    bool ok = write_all(fd, data, len);
    if (replacing) {
        // Changing the owner is not permitted for another's file; it then belongs to the
        // caller. Set-user-ID and set-group-ID bits are not carried over to the new content.
        if (fchown(fd, existing.st_uid, existing.st_gid) != 0) errno = 0;
        if (ok && fchmod(fd, existing.st_mode & 0777) != 0) ok = false;
    }
    // The data must be on the disk before it replaces the original; some write errors
    // surface only here.
    if (ok && fsync(fd) != 0) ok = false;
    bool named = !unnamed;
#if defined(O_TMPFILE)
    if (ok && unnamed) {
        // A new target gets the complete file's name directly; an existing one is replaced
        // through a named temporary link, renamed over it at once.
        if (!replacing && link_unnamed(fd, path)) {
            close(fd);
            std::free(tmp);
            return status_ok;
        }
        for (unsigned attempt = 0; attempt < 100 && !named; ++attempt) {
            make_temp_name(tmp, path, dir_len, attempt);
            named = link_unnamed(fd, tmp);
            if (!named && errno != EEXIST) break;
        }
        ok = named;
    }
#endif
    if (close(fd) != 0) ok = false;
    if (ok && rename(tmp, path) != 0) ok = false;
    if (!ok && named) unlink(tmp);
    std::free(tmp);
    return ok ? status_ok : status_output_failed;
}

// A dangling link's target is created, the link kept.
char* follow_links(const char* path) {
    char* cur = strdup(path);
    for (int hops = 0; cur != nullptr && hops < 40; ++hops) {
        struct stat st;
        if (lstat(cur, &st) != 0 || !S_ISLNK(st.st_mode)) return cur;
        size_t room = static_cast<size_t>(st.st_size > 0 ? st.st_size : 4095) + 1;
        size_t dir_len = directory_part(cur);
        char* next = static_cast<char*>(std::malloc(dir_len + room));
        ssize_t n = next == nullptr ? -1 : readlink(cur, next + dir_len, room);
        if (n < 0 || static_cast<size_t>(n) >= room) {
            std::free(next);
            break;
        }
        next[dir_len + static_cast<size_t>(n)] = '\0';
        if (next[dir_len] == '/')
            std::memmove(next, next + dir_len, static_cast<size_t>(n) + 1); // absolute
        else
            std::memcpy(next, cur, dir_len); // relative to the link's directory
        std::free(cur);
        cur = next;
    }
    std::free(cur);
    return nullptr;
}

// A device or FIFO (say /dev/null) is written into like a plain "wb" open would: renaming a
// file over it would destroy the node.
static int write_into(const char* path, const uint8_t* data, size_t len) {
    int fd = open(path, O_WRONLY);
    if (fd < 0) return status_output_failed;
    bool ok = write_all(fd, data, len);
    if (close(fd) != 0) ok = false;
    return ok ? status_ok : status_output_failed;
}

int write_file_replacing(const char* path, const uint8_t* data, size_t len) {
    if (path == nullptr || path[0] == '\0') return status_output_failed;
    struct stat target;
    if (stat(path, &target) == 0 && !S_ISREG(target.st_mode) && !S_ISDIR(target.st_mode))
        return write_into(path, data, len);
    // A symbolic link keeps pointing where it did: the file it names is replaced, or created
    // when it does not exist yet.
    struct stat link;
    if (lstat(path, &link) != 0 || !S_ISLNK(link.st_mode)) return replace_file(path, data, len);
    char* resolved = follow_links(path);
    if (resolved == nullptr) return status_output_failed;
    int status = replace_file(resolved, data, len);
    std::free(resolved);
    return status;
}

#endif

int convert_file(const char* input_path, const char* output_path, int32_t selector,
                 int32_t operation) {
    uint8_t* in = conversion_buffer_alloc(buffer_size);
    uint8_t* work = conversion_buffer_alloc(work_buffer_size);
    int status = status_no_memory;
    if (in != nullptr && work != nullptr) {
        size_t len = 0;
        int32_t out_len = 0;
        if (operation == op_decompress) {
            // Read where the decoder reads: no copy of the stream between the buffers.
            status = read_whole_file(input_path, work, buffer_size, &len);
            if (status == status_ok) status = decompress_into(work, len, in, selector, &out_len);
        } else {
            status = read_whole_file(input_path, in, buffer_size, &len);
            if (status == status_ok) status = convert(in, len, work, selector, operation, &out_len);
        }
        if (status == status_ok)
            status = write_file_replacing(output_path, in, static_cast<size_t>(out_len));
    }
    conversion_buffer_free(work);
    conversion_buffer_free(in);
    return status;
}

} // namespace vandrel
