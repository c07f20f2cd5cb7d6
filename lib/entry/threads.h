// Worker threads for one conversion: a task run over several indices at once, and the
// number of processors the process may use. POSIX threads, or the Win32 thread API on
// Windows (so the DLL imports nothing beyond KERNEL32 and the C runtime).
#pragma once

#include <cstdint>

namespace vandrel {

// Runs task(context, k) for k = 0 .. count - 1 and returns when all have finished, on the
// calling thread and up to workers - 1 threads of its own, each taking the next task not yet
// taken (in increasing k) until none is left. A thread that cannot be started only means
// fewer threads.
void run_tasks(int32_t count, int32_t workers, void (*task)(void* context, int32_t k),
               void* context);

// The processors this process may run on (at least 1).
int32_t processor_count();

} // namespace vandrel
