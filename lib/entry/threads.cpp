// Worker threads: started for one run_tasks call and joined before it returns, so nothing
// outlives the conversion that asked for them.
#include "entry/threads.h"

#include <atomic>
#include <cstdlib>

#if defined(_WIN32)
#include <windows.h>
#else
#include <pthread.h>
#include <sched.h>
#include <unistd.h>
#endif

namespace vandrel {

namespace {

struct task_queue {
    void (*task)(void*, int32_t);
    void* context;
    int32_t count;
    std::atomic<int32_t> next;
};

void work_through(task_queue* q) {
    for (;;) {
        int32_t k = q->next.fetch_add(1, std::memory_order_relaxed);
        if (k >= q->count) return;
        q->task(q->context, k);
    }
}

#if defined(_WIN32)
DWORD WINAPI thread_main(LPVOID p) {
    work_through(static_cast<task_queue*>(p));
    return 0;
}
using thread_handle = HANDLE;
bool start_thread(thread_handle* h, task_queue* s) {
    // A small reserve: the tasks keep their large data on the heap.
    *h = CreateThread(nullptr, 256 * 1024, thread_main, s, STACK_SIZE_PARAM_IS_A_RESERVATION,
                      nullptr);
    return *h != nullptr;
}
void join_thread(thread_handle h) {
    WaitForSingleObject(h, INFINITE);
    CloseHandle(h);
}
#else
void* thread_main(void* p) {
    work_through(static_cast<task_queue*>(p));
    return nullptr;
}
using thread_handle = pthread_t;
bool start_thread(thread_handle* h, task_queue* s) {
    return pthread_create(h, nullptr, thread_main, s) == 0;
}
void join_thread(thread_handle h) { pthread_join(h, nullptr); }
#endif

constexpr int32_t most_threads = 64;

} // namespace

void run_tasks(int32_t count, int32_t workers, void (*task)(void*, int32_t), void* context) {
    task_queue q{task, context, count, {0}};
    if (workers > count) workers = count;
    if (workers > most_threads) workers = most_threads;
    thread_handle handles[most_threads];
    int32_t started = 0;
    for (int32_t k = 1; k < workers; ++k)
        if (start_thread(&handles[started], &q)) ++started;
    work_through(&q); // the calling thread takes its share, and every task no thread took
    for (int32_t k = 0; k < started; ++k) join_thread(handles[k]);
}

int32_t processor_count() {
#if defined(_WIN32)
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    int32_t n = static_cast<int32_t>(info.dwNumberOfProcessors);
#elif defined(__linux__)
    cpu_set_t set;
    int32_t n = sched_getaffinity(0, sizeof set, &set) == 0
                    ? static_cast<int32_t>(CPU_COUNT(&set))
                    : static_cast<int32_t>(sysconf(_SC_NPROCESSORS_ONLN));
#else
    int32_t n = static_cast<int32_t>(sysconf(_SC_NPROCESSORS_ONLN));
#endif
    return n < 1 ? 1 : n;
}

} // namespace vandrel
