// The process-wide thread pool. One pool of worker threads serves every module of a
// server process; modules queue short jobs on it instead of starting threads of their own.
//
//   if (Kelvo_RegisterWorkItemSource() != 0)     // when the queueing object is built
//       ... errno holds the Win32 error code
//   if (!Kelvo_QueueWorkItem(&Work, context))    // any number of times
//       ... errno holds the Win32 error code, 0 when there is none
//   Kelvo_UnregisterWorkItemSource();            // when it goes, after its jobs have run
//
// The library exports these four functions and nothing else. None of them raises: a C
// caller cannot take an exception, so every failure, running out of memory included, is the
// function's failure value with errno set. errno then holds the Win32 error code
// (ERROR_NOT_ENOUGH_MEMORY when memory ran out), or the HRESULT itself for a failure that
// has no Win32 code; HRESULT_FROM_WIN32 gives the HRESULT in either case.
#pragma once
#include "Platform/Base/Hresult.h"

#include <cstdint>

// A job: called once on a pool thread with the context it was queued with. Its result
// is ignored; the pool never owns or frees the context.
typedef std::uint32_t (*LPTHREAD_START_ROUTINE)(void* context);

#define KELVO_CREW_API __attribute__((visibility("default")))

extern "C" {

// Queues function(context) to run later on a pool thread. 1 when the job was queued; 0
// when the function is null (errno is then 0) or the pool could not take the job (errno is
// then the Win32 error code; turn it into an HRESULT with HRESULT_FROM_WIN32). A job that
// was refused never runs, so the caller may free its context at once.
KELVO_CREW_API Platform::BOOL Kelvo_QueueWorkItem(LPTHREAD_START_ROUTINE _pProc, void* context) noexcept;

// Counts one more work-item source; the pool keeps more threads in reserve the more
// sources there are, and watches for saturation while any is registered. Returns 0.
// When the source cannot be registered (there is no pool, the watcher cannot start) it is
// not counted, the result is 1 and errno holds the error; the caller then does not
// unregister it.
KELVO_CREW_API Platform::BOOL Kelvo_RegisterWorkItemSource() noexcept;

// Counts one source less; the last one stops the watcher. Returns 1; 0 (errno holding the
// error) when the pool failed on the way, the source being uncounted all the same.
KELVO_CREW_API Platform::BOOL Kelvo_UnregisterWorkItemSource() noexcept;

// The number of pool threads, those being created included; 0 without a pool.
KELVO_CREW_API std::uint32_t Kelvo_GetCrewSize() noexcept;

} // extern "C"
