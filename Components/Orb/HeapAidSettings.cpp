#include "Components/Orb/HeapAidSettings.h"

#include "Platform/Registry/Key.h"

#include <algorithm>

namespace KELvo::Orb {

namespace Reg = Platform::Registry;

namespace {

constexpr const char* kManagerKeyPath = "Software\\VORQUEN\\Kelvo Communications Suite\\CurrentVersion\\ORB";
constexpr std::size_t kMaxHeaps = 128;

// The manager's settings reader: one DWORD with the default 0.
class CManagerSettings {
public:
    CManagerSettings()
    {
        writable_ = Reg::Key::Root(Reg::RootKey::LocalMachine).Create(kManagerKeyPath, key_) == 0;
        if (!writable_) Reg::Key::Root(Reg::RootKey::LocalMachine).Open(kManagerKeyPath, key_, Reg::KEY_READ);
    }
    std::uint32_t Read(const char* name) const
    {
        std::uint32_t value = 0;
        if (writable_) return key_.QueryOrCreateDword(name, 0, value) == 0 ? value : 0;
        return key_.QueryDword(name, value) == 0 ? value : 0;
    }

private:
    Reg::Key key_;
    bool writable_ = false;
};

} // namespace

HeapAidSettings ReadHeapAidSettings()
{
    const CManagerSettings settings;
    HeapAidSettings s;
    s.heapFreeDelay = settings.Read("HeapFreeDelay");
    s.heapFreeBufferSize = settings.Read("HeapFreeBufferSize");
    s.attachDebugger = settings.Read("AttachDebugger");
    s.checkDoubleFree = settings.Read("CheckDoubleFree");
    s.traceHeapAlloc = settings.Read("TraceHeapAlloc");
    if (s.traceHeapAlloc == 0 && s.heapFreeDelay == 0) s.hookHeapAlloc = settings.Read("HookHeapAlloc");
    return s;
}

HeapHookSet SelectHeapHooks(const HeapAidSettings& s)
{
    if (s.traceHeapAlloc != 0) return HeapHookSet::Trace;
    if (s.heapFreeDelay != 0) return HeapHookSet::DelayedFree;
    if (s.hookHeapAlloc != 0) return HeapHookSet::Serialisation;
    return HeapHookSet::None;
}

std::size_t DelayedFreeBufferBytes(std::uint32_t setting)
{
    if (setting == 0) setting = 1;
    if (setting < 0x20000) return std::size_t(std::min<std::uint32_t>(setting, 64)) << 20;
    return setting;
}

std::optional<CHeapWatchReports::Heap> CHeapWatchReports::Pass(const std::vector<Check>& checks,
                                                               const std::vector<Heap>& presentAtEnd)
{
    std::vector<Heap> failures;
    for (const Check& check : checks) {
        const auto known = std::find(reported_.begin(), reported_.end(), check.heap);
        if (check.valid) {
            if (known != reported_.end()) reported_.erase(known);
        } else if (known == reported_.end()) {
            failures.push_back(check.heap);
        }
    }
    for (Heap heap : failures) {
        if (std::find(presentAtEnd.begin(), presentAtEnd.end(), heap) == presentAtEnd.end()) continue;
        if (reported_.size() < kMaxHeaps) reported_.push_back(heap);
        return heap;
    }
    return std::nullopt;
}

} // namespace KELvo::Orb
