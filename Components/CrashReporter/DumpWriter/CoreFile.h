// The ELF core of a held process, as a debugger opens it beside the program: per thread
// NT_PRSTATUS and NT_PRFPREG, then NT_PRPSINFO, NT_AUXV and NT_FILE, and one load segment
// per mapping. A full core holds every readable mapping (those marked not to dump left
// out, as the kernel's cores leave them); a small one only each thread's stack from its
// stack pointer up, at most kSmallStackBytes of it, and the kernel's code page (the
// unwinding data of signal frames), the other mappings listed empty.
#pragma once
#include "Components/CrashReporter/DumpWriter/AttachedProcess.h"
#include "Components/CrashReporter/DumpWriter/ProcessMaps.h"

#include <string>

namespace KELvo::CrashReport {

enum class CoreKind { Small, Full };

constexpr std::uint64_t kSmallStackBytes = 1024 * 1024;

// One load segment: its addresses and how much of it the file holds.
struct CoreSegment {
    std::uint64_t address = 0;
    std::uint64_t size = 0;
    bool dumped = false;
    std::uint32_t flags = 0; // PF_R, PF_W, PF_X
};

// The segments of a core of that kind, in address order.
std::vector<CoreSegment> PlanSegments(const std::vector<Mapping>& mappings,
                                      const std::vector<ThreadState>& threads, CoreKind kind);

// Writes the core of the held process at path (replacing a file of that name).
HRESULT WriteCore(const CAttachedProcess& process, const std::string& path, CoreKind kind);

} // namespace KELvo::CrashReport
