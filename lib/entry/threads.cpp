// Worker threads: started for one run_tasks call and joined before it returns, so nothing
// outlives the conversion that asked for them.
#include "entry/threads.h"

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

struct task_start {
    void (*task)(void*, int32_t);
    void* context;
    int32_t k;
};

#if defined(_WIN32)
DWORD WINAPI thread_main(LPVOID p) {
    auto* s = static_cast<task_start*>(p);
    s->task(s->context, s->k);
    return 0;
}
using thread_handle = HANDLE;
bool start_thread(thread_handle* h, task_start* s) {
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
    auto* s = static_cast<task_start*>(p);
    s->task(s->context, s->k);
    return nullptr;
}
using thread_handle = pthread_t;
bool start_thread(thread_handle* h, task_start* s) {
    return pthread_create(h, nullptr, thread_main, s) == 0;
}
void join_thread(thread_handle h) { pthread_join(h, nullptr); }
#endif

constexpr int32_t most_tasks = 64;

} // namespace

void run_tasks(int32_t count, void (*task)(void*, int32_t), void* context) {
    // Callers ask for a handful; tasks beyond most_tasks run on the calling thread.
    int32_t threads = count < most_tasks ? count : most_tasks;
    task_start starts[most_tasks];
    thread_handle handles[most_tasks];
    bool started[most_tasks] = {};
    for (int32_t k = 1; k < threads; ++k) {
        starts[k] = {task, context, k};
        started[k] = start_thread(&handles[k], &starts[k]);
    }
    task(context, 0);
    for (int32_t k = 1; k < count; ++k)
        if (k >= threads || !started[k]) task(context, k);
    for (int32_t k = 1; k < threads; ++k)
        if (started[k]) join_thread(handles[k]);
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
