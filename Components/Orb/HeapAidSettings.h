// The manager's heap-integrity aids as far as this platform carries them: their settings
// (DWORD values of HKLM Software\VORQUEN\Kelvo Communications Suite\CurrentVersion\ORB,
// all 0 by default), the one hook set chosen from them at start, the size of the
// delayed-free buffer, and the watcher's rule of which corrupt heap it reports when.
//
// The hooks themselves patch another platform's heap routines in place and have no
// counterpart here: glibc checks its heap's structure as it allocates and frees, and ends
// the process on the corruption it finds.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace KELvo::Orb {

struct HeapAidSettings {
    std::uint32_t heapFreeDelay = 0;
    std::uint32_t heapFreeBufferSize = 0;
    std::uint32_t attachDebugger = 0;
    std::uint32_t checkDoubleFree = 0;
    std::uint32_t traceHeapAlloc = 0;
    std::uint32_t hookHeapAlloc = 0; // read only when neither trace nor delayed free is on
};

// Reads the values in the order HeapFreeDelay, HeapFreeBufferSize, AttachDebugger,
// CheckDoubleFree, TraceHeapAlloc, then HookHeapAlloc when still needed; a value that is
// missing or not a DWORD is written as 0 (the key is created), or read as 0 when the key
// cannot be written.
HeapAidSettings ReadHeapAidSettings();

// At most one hook set, chosen once: trace before delayed free before serialisation.
enum class HeapHookSet { None, Trace, DelayedFree, Serialisation };
HeapHookSet SelectHeapHooks(const HeapAidSettings& settings);

// The delayed-free buffer in bytes: 0 counts as 1; below 0x20000 the value is megabytes,
// at most 64; from 0x20000 on it is bytes. It holds one 28-byte record per pending free.
std::size_t DelayedFreeBufferBytes(std::uint32_t setting);
constexpr std::size_t kPendingFreeRecordSize = 28;
inline std::size_t DelayedFreeCapacity(std::uint32_t setting) { return DelayedFreeBufferBytes(setting) / kPendingFreeRecordSize; }

// The watcher's reports: a heap that fails its check is reported once, one heap a pass
// (the first new failure still present when the pass ends), and again only after it has
// passed a check in between. At most 128 heaps are remembered as reported.
class CHeapWatchReports {
public:
    using Heap = std::uintptr_t;
    struct Check {
        Heap heap;
        bool valid;
    };
    // One pass: the checks of every heap, and the heaps present when the pass ends. The heap
    // to report this pass, if any.
    std::optional<Heap> Pass(const std::vector<Check>& checks, const std::vector<Heap>& presentAtEnd);

private:
    std::vector<Heap> reported_;
};

} // namespace KELvo::Orb
