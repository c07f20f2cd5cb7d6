// Worker threads over the platform's own calls (see threads.h).
#include "entry/threads.h"

#include <atomic>
#include <new>

#if defined(_WIN32)
#include <windows.h>
#else
#include <errno.h>
#include <pthread.h>
#include <sched.h>
#include <semaphore.h>
#include <unistd.h>
#endif

namespace vandrel {

#if defined(_WIN32)

// The system requires this signature, so it unpacks the caller's worker_thread record, which is
// passed by pointer and not copied.
static DWORD WINAPI thread_entry(LPVOID p) {
    auto* t = static_cast<worker_thread*>(p);
    t->fn(t->arg);
    return 0;
}

bool worker_start(worker_thread* thread, void (*fn)(void*), void* arg) {
    thread->fn = fn;
    thread->arg = arg;
    HANDLE h = CreateThread(nullptr, 0, thread_entry, thread, 0, nullptr);
    if (!h) return false;
    // The new thread may already be running here. This late write is harmless because thread_entry
    // reads only fn and arg, both set before the thread was created.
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
    auto* t = static_cast<worker_thread*>(p);
    t->fn(t->arg);
    return nullptr;
}

bool worker_start(worker_thread* thread, void (*fn)(void*), void* arg) {
    thread->fn = fn;
    thread->arg = arg;
    // pthread_t is an opaque type that need not fit in a void*, so it lives on the heap. The
    // record owns it from a successful start until worker_join deletes it.
    auto* t = new (std::nothrow) pthread_t;
    if (!t || pthread_create(t, nullptr, thread_entry, thread) != 0) {
        delete t;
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

// One round of tasks, shared by its threads. Only next changes while the round runs.
struct task_queue {
    void (*task)(void*, int32_t);
    void* context;
    int32_t count;
    std::atomic<int32_t> next;
};

void work_through(void* p) {
    auto* q = static_cast<task_queue*>(p);
    for (;;) {
        // The atomic add hands each index to exactly one thread. Relaxed order is enough because
        // the caller sees the tasks' results through the later join or done signal. Each thread
        // overshoots once: 5 tasks on 3 threads leave next at 8.
        int32_t k = q->next.fetch_add(1, std::memory_order_relaxed);
        if (k >= q->count) return;
        q->task(q->context, k);
    }
}

constexpr int32_t most_threads = 64;

} // namespace

void run_tasks(int32_t count, int32_t workers, void (*task)(void*, int32_t), void* context) {
    // The queue and the thread records live in this stack frame, so every started thread must be
    // joined before returning.
    task_queue q{task, context, count, {0}};
    if (workers > count) workers = count;
    if (workers > most_threads) workers = most_threads;
    worker_thread threads[most_threads];
    int32_t started = 0;
    // Counting starts at 1 because the caller is one of the workers. A failed start leaves its
    // slot for the next attempt, so threads[0, started) has no gaps for the join loop.
    for (int32_t k = 1; k < workers; ++k)
        if (worker_start(&threads[started], work_through, &q)) ++started;
    work_through(&q); // the calling thread takes its share, and every task no thread took
    for (int32_t k = 0; k < started; ++k) worker_join(&threads[k]);
}

namespace {

// A counting signal: post adds one, wait takes one, blocking until there is one.
#if defined(_WIN32)
struct crew_signal {
    HANDLE h;
};
bool signal_open(crew_signal* s) {
    s->h = CreateSemaphoreW(nullptr, 0, 0x7FFFFFFF, nullptr);
    return s->h != nullptr;
}
void signal_post(crew_signal* s, int32_t n) { ReleaseSemaphore(s->h, n, nullptr); }
void signal_wait(crew_signal* s) { WaitForSingleObject(s->h, INFINITE); }
void signal_close(crew_signal* s) { CloseHandle(s->h); }
#else
struct crew_signal {
    sem_t sem;
};
bool signal_open(crew_signal* s) { return sem_init(&s->sem, 0, 0) == 0; }
void signal_post(crew_signal* s, int32_t n) {
    for (int32_t k = 0; k < n; ++k) sem_post(&s->sem);
}
void signal_wait(crew_signal* s) {
    // A signal handler can interrupt the wait without a post having been taken. Returning then
    // would let a thread enter a round not yet written.
    while (sem_wait(&s->sem) != 0 && errno == EINTR) {
    }
}
void signal_close(crew_signal* s) { sem_destroy(&s->sem); }
#endif

struct crew_state {
    worker_thread threads[most_threads];
    crew_signal go;   // one post per thread that is to take part in a round (or to end)
    crew_signal done; // one post per thread that finished its part of the round
    task_queue round;
    bool quit;
};

// Posts are not addressed to particular threads: a quick member may take two in one round, find no
// task left and still post done. Each go post is thus answered by one done post.
void crew_member(void* p) {
    auto* c = static_cast<crew_state*>(p);
    for (;;) {
        signal_wait(&c->go);
        if (c->quit) return;
        work_through(&c->round);
        signal_post(&c->done, 1);
    }
}

} // namespace

void crew_start(worker_crew* crew, int32_t workers) {
    crew->size = 0;
    crew->platform = nullptr;
    if (workers > most_threads) workers = most_threads;
    if (workers < 2) return;
    auto* c = new (std::nothrow) crew_state();
    if (c == nullptr) return;
    if (!signal_open(&c->go)) {
        delete c;
        return;
    }
    if (!signal_open(&c->done)) {
        signal_close(&c->go);
        delete c;
        return;
    }
    c->quit = false;
    crew->platform = c;
    // If every start fails, size stays 0 but platform is set, so crew_stop is still needed to free
    // the state.
    for (int32_t k = 1; k < workers; ++k)
        if (worker_start(&c->threads[crew->size], crew_member, c)) ++crew->size;
}

void crew_run(worker_crew* crew, int32_t count, int32_t workers,
              void (*task)(void* context, int32_t k), void* context) {
    if (crew == nullptr || (crew->size == 0 && workers > 1 && count > 1)) {
        run_tasks(count, workers, task, context);
        return;
    }
    auto* c = static_cast<crew_state*>(crew->platform);
    // The caller is one of the workers, hence the minus 1. With 8 workers, 5 tasks and a crew of
    // 3, 4 helpers are cut to 3; a count of 0 gives -1, raised to 0.
    int32_t helpers = (workers < count ? workers : count) - 1;
    if (helpers > crew->size) helpers = crew->size;
    if (helpers < 0) helpers = 0;
    if (helpers > 0) {
        // The round is written before the posts that wake the threads, and read by them only
        // after their wait: the signals order it.
        c->round.task = task;
        c->round.context = context;
        c->round.count = count;
        c->round.next.store(0, std::memory_order_relaxed);
        signal_post(&c->go, helpers);
        work_through(&c->round);
        // Once all done posts are in, no go post is left over and no member still reads the round,
        // so the next call may overwrite it.
        for (int32_t k = 0; k < helpers; ++k) signal_wait(&c->done);
    } else {
        for (int32_t k = 0; k < count; ++k) task(context, k);
    }
}

void crew_stop(worker_crew* crew) {
    auto* c = static_cast<crew_state*>(crew->platform);
    if (c == nullptr) return;
    // Set before the posts, so each woken member sees it and returns after taking exactly one. The
    // joins must come before the signals are closed and the state is deleted.
    c->quit = true;
    signal_post(&c->go, crew->size);
    for (int32_t k = 0; k < crew->size; ++k) worker_join(&c->threads[k]);
    signal_close(&c->go);
    signal_close(&c->done);
    delete c;
    crew->platform = nullptr;
    crew->size = 0;
}

} // namespace vandrel
