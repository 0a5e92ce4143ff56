// The process-wide thread pool. One pool of worker threads serves every module of a
// server process; modules queue short jobs on it instead of starting threads of their own.
//
//   Kelvo_RegisterWorkItemSource();              // when the queueing object is built
//   if (!Kelvo_QueueWorkItem(&Work, context))    // any number of times
//       ... errno holds the Win32 error code, 0 when there is none
//   Kelvo_UnregisterWorkItemSource();            // when it goes, after its jobs have run
//
// The library exports these four functions and nothing else.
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
// was refused never runs, so the caller may free its context at once. Never raises.
KELVO_CREW_API Platform::BOOL Kelvo_QueueWorkItem(LPTHREAD_START_ROUTINE _pProc, void* context);

// Counts one more work-item source; the pool keeps more threads in reserve the more
// sources there are, and watches for saturation while any is registered. Returns 0.
// A failure to start the watcher raises a ComError with HRESULT_FROM_WIN32 of the error.
KELVO_CREW_API Platform::BOOL Kelvo_RegisterWorkItemSource();

// Counts one source less; the last one stops the watcher. Returns 1.
KELVO_CREW_API Platform::BOOL Kelvo_UnregisterWorkItemSource();

// The number of pool threads, those being created included.
KELVO_CREW_API std::uint32_t Kelvo_GetCrewSize();

} // extern "C"
