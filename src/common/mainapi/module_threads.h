// The thread layer under the C++ runtime of each shipped library (velmor.dll and
// the component DLLs), made so that a library gives back at unload everything it
// took while loaded. Hosts such as script engines load and free a library for
// each call, thousands of times in one process.
//
// The statically linked runtime (libstdc++, libgcc, and the POSIX thread library
// under them) reaches threads through a handful of POSIX operations: once-only
// initialisation, mutexes, condition variables and thread-specific keys. The
// thread library that comes with the compiler registers every calling thread on
// first use: one TLS slot per library image, and per thread an event, a
// duplicated thread handle and a heap block, none of them given back when the
// library is freed. Its first use comes at load already, when the runtime
// registers the library's exception-unwinding tables. module_threads.cpp defines
// those operations in the library itself, on in-place SRW locks, condition
// variables and fiber-local slots: nothing is allocated at load, no handle is
// ever opened, and the slots are freed at unload.
//
// Linked into the shipped DLLs of the self-contained build only: programs keep
// the full thread library (they start threads), and the shared-runtime build
// shares one runtime with its caller, which it must leave alone.
#pragma once

namespace velmor {

// Called from DllMain on DLL_PROCESS_DETACH when the library is freed (not at
// process exit, when other threads may have died holding the heap lock): frees
// the thread-specific keys (running their destructors for every thread's value,
// so no per-thread runtime data outlives the library) and the exception
// runtime's emergency buffer.
void ReleaseModuleThreads();

}  // namespace velmor
