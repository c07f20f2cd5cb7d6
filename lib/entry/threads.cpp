// Worker threads over the platform's own calls (see threads.h).
#include "entry/threads.h"

#include <atomic>
#include <new>

#if defined(_WIN32)
#include <windows.h>
#else
#include <pthread.h>
#include <sched.h>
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
#if defined(__linux__)
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
        return CPU_COUNT(&set); // a process limited to some processors uses those
#endif
    long n = sysconf(_SC_NPROCESSORS_ONLN);
    return n > 0 ? static_cast<int>(n) : 1;
}

#endif

namespace {

struct task_queue {
    void (*task)(void*, int32_t);
    void* context;
    int32_t count;
    std::atomic<int32_t> next;
};

void work_through(void* p) {
    auto* q = static_cast<task_queue*>(p);
    for (;;) {
        int32_t k = q->next.fetch_add(1, std::memory_order_relaxed);
        if (k >= q->count) return;
        q->task(q->context, k);
    }
}

constexpr int32_t most_threads = 64;

} // namespace

void run_tasks(int32_t count, int32_t workers, void (*task)(void*, int32_t), void* context) {
    task_queue q{task, context, count, {0}};
    if (workers > count) workers = count;
    if (workers > most_threads) workers = most_threads;
    worker_thread threads[most_threads];
    int32_t started = 0;
    for (int32_t k = 1; k < workers; ++k)
        if (worker_start(&threads[started], work_through, &q)) ++started;
    work_through(&q); // the calling thread takes its share, and every task no thread took
    for (int32_t k = 0; k < started; ++k) worker_join(&threads[k]);
}

} // namespace vandrel
