// Worker threads for the member functions: start a function on a thread of its own and wait
// for it. POSIX threads on Linux; on Windows the system's own thread calls, so the DLLs need
// no threading library beside KERNEL32. A thread that cannot be started is not a failure: the
// caller runs the work itself.
#pragma once

namespace vandrel {

struct worker_thread {
    void* handle;
};

// Starts fn(arg) on a new thread. Returns false (and starts nothing) when no thread can be had.
bool worker_start(worker_thread* thread, void (*fn)(void*), void* arg);
// Waits for a started thread to end and releases it.
void worker_join(worker_thread* thread);
// Processors the system offers this process, at least 1.
int processor_count();

} // namespace vandrel
