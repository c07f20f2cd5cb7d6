// Worker threads over the platform's own calls (see threads.h).
#include "entry/threads.h"

#include <new>

#if defined(_WIN32)
#include <windows.h>
#else
#include <pthread.h>
#include <unistd.h>
#endif

namespace vandrel {

namespace {
struct start_record {
    void (*fn)(void*);
    void* arg;
};
} // namespace

#if defined(_WIN32)

static DWORD WINAPI thread_entry(LPVOID p) {
    start_record r = *static_cast<start_record*>(p);
    delete static_cast<start_record*>(p);
    r.fn(r.arg);
    return 0;
}

bool worker_start(worker_thread* thread, void (*fn)(void*), void* arg) {
    auto* r = new (std::nothrow) start_record{fn, arg};
    if (!r) return false;
    HANDLE h = CreateThread(nullptr, 0, thread_entry, r, 0, nullptr);
    if (!h) {
        delete r;
        return false;
    }
    thread->handle = h;
    return true;
}

void worker_join(worker_thread* thread) {
    WaitForSingleObject(static_cast<HANDLE>(thread->handle), INFINITE);
    CloseHandle(static_cast<HANDLE>(thread->handle));
}

int processor_count() {
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    return info.dwNumberOfProcessors > 0 ? static_cast<int>(info.dwNumberOfProcessors) : 1;
}

#else

static void* thread_entry(void* p) {
    start_record r = *static_cast<start_record*>(p);
    delete static_cast<start_record*>(p);
    r.fn(r.arg);
    return nullptr;
}

bool worker_start(worker_thread* thread, void (*fn)(void*), void* arg) {
    auto* r = new (std::nothrow) start_record{fn, arg};
    if (!r) return false;
    auto* t = new (std::nothrow) pthread_t;
    if (!t || pthread_create(t, nullptr, thread_entry, r) != 0) {
        delete t;
        delete r;
        return false;
    }
    thread->handle = t;
    return true;
}

void worker_join(worker_thread* thread) {
    auto* t = static_cast<pthread_t*>(thread->handle);
    pthread_join(*t, nullptr);
    delete t;
}

int processor_count() {
    long n = sysconf(_SC_NPROCESSORS_ONLN);
    return n > 0 ? static_cast<int>(n) : 1;
}

#endif

} // namespace vandrel
