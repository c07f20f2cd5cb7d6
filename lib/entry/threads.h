// Worker threads: start a function on a thread of its own and wait for it, or run a set of
// tasks on several threads at once. POSIX threads on Linux; on Windows the system's own thread
// calls, so the DLLs need no threading library beside KERNEL32. A thread that cannot be
// started is not a failure: the caller runs the work itself.
#pragma once

#include <cstdint>

namespace vandrel {

// The thread reads fn and arg from here, so the record must stay until worker_join: a thread
// that touches no heap memory of its own costs no allocator arena of its own (whose setting up
// and trimming change the address space while the other threads run).
struct worker_thread {
    void* handle;
    void (*fn)(void*);
    void* arg;
};

// Starts fn(arg) on a new thread. Returns false (and starts nothing) when no thread can be had.
bool worker_start(worker_thread* thread, void (*fn)(void*), void* arg);
// Waits for a started thread to end and releases it.
void worker_join(worker_thread* thread);
// Processors the system offers this process (on Linux: those it may run on), at least 1.
int processor_count();

// Runs task(context, k) for k = 0 .. count - 1 and returns when all have finished, on the
// calling thread and up to workers - 1 threads of its own, each taking the next task not yet
// taken (in increasing k) until none is left. A thread that cannot be started only means
// fewer threads.
void run_tasks(int32_t count, int32_t workers, void (*task)(void* context, int32_t k),
               void* context);

// Threads kept for all the rounds of tasks of one conversion, instead of started and joined
// for each round: between rounds they wait, blocked, for the next. A record per conversion;
// nothing is shared between conversions.
struct worker_crew {
    int32_t size;   // threads started besides the caller's (0: the caller alone)
    void* platform; // the crew's threads, signals and round, owned
};

// Starts up to workers - 1 threads; a thread that cannot be started only makes the crew
// smaller (down to the caller alone).
void crew_start(worker_crew* crew, int32_t workers);
// run_tasks with the crew's threads: the caller and up to workers - 1 of them. A null crew
// (or one of the caller alone when workers > 1) runs run_tasks itself.
void crew_run(worker_crew* crew, int32_t count, int32_t workers,
              void (*task)(void* context, int32_t k), void* context);
// Ends and joins the crew's threads.
void crew_stop(worker_crew* crew);

} // namespace vandrel
