// The supervisors' counters control. A client narrows the counters it wants with
// SetMonitoredCounters (none named: every queue, agent and system counter), subscribes and
// then hears, once per "CountersUpdateInterval" milliseconds (1000 unless the CCPortal key
// holds another DWORD, read anew every round), one OnCountersChanged batch with the last
// value of every watched counter that changed; its first batch carries the last known value
// of every counter it watches. Counters of agent and customer sessions never travel.
//
// All controls of a process share one counter monitor, made with the first and ended with
// the last: it follows the distributor's counter announcements through a supervisor session,
// keeps every counter's last value and numbers parent ids and counter names with handles
// that stay the same for the monitor's life.
//
// Locks, in this order: a counter sink's lock, the registry's lock, the monitor lock (the
// control list, the current values, every control's pending changes and the handles), a
// control's list lock. Batches leave on each control's serial queue, outside every lock.
#pragma once
#include "Components/Acd/CCPortal/CCPortal.h"
#include "Components/Acd/CCPortal/ControlSupport.h"
#include "Platform/Com/CoClassInfo.h"
#include "Platform/Com/Dispatch.h"
#include "Platform/Com/ErrorInfo.h"
#include "Platform/Com/Object.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace KELvo {
class CSerialTaskQueue;
}

namespace KELvo::Acd::Portal {

using Platform::HRESULT;

inline constexpr Platform::CoClassInfo ClassInfo_CountersControlClass{
    Platform::MakeGuid("{EE9A83D3-8055-446B-93B2-D3A6D25278C6}"), u"KELvo.ACD.CountersControl.1",
    u"KELvo.ACD.CountersControl", u"ACD CountersControl", nullptr, 0};

// A counter as a batch names it: parent and name as handles, and the parent's type.
struct CounterHandles {
    std::int32_t parent = 0;
    std::int32_t type = 0;
    std::int32_t name = 0;
    friend auto operator<=>(const CounterHandles&, const CounterHandles&) = default;
};

struct CounterValue {
    Platform::DATE mark = 0;
    double rate = 0;
    Platform::Variant value;
};

class CCountersControl final
    : public Platform::ComObject<CCountersControl, Platform::DispatchImpl<ICountersControl>,
                                 Platform::Via<Platform::IDispatch, ICountersControl>, CSinglePointContainer,
                                 Platform::ISupportErrorInfo> {
public:
    static HRESULT Create(Platform::IUnknown* outer, Platform::REFIID riid, void** ppv)
    {
        return CreateInstance(outer, riid, ppv);
    }
    // Takes a use of the process's monitor.
    CCountersControl();
    ~CCountersControl() override;

    HRESULT SetMonitoredCounters(const Platform::Bstr& Data) override;
    HRESULT InterfaceSupportsErrorInfo(const Platform::IID& riid) override;

    // The monitor's side, under the monitor lock. Whether the list lets the counter through.
    bool Watches(std::int32_t type, std::u16string_view name);
    std::map<CounterHandles, CounterValue>& Pending() { return pending_; }
    // Posts the batch onto the control's queue.
    void Post(Platform::Variant names, Platform::Variant parents, Platform::Variant values);

private:
    class CBatchTask;
    void Advised();

    std::mutex listLock_;
    std::vector<std::pair<std::int32_t, std::u16string>> list_;
    std::map<CounterHandles, CounterValue> pending_; // the monitor lock
    std::mutex objectLock_;
    bool registered_ = false;
    std::unique_ptr<CSerialTaskQueue> queue_;
    class CMonitorUse;
    std::unique_ptr<CMonitorUse> monitor_;
};

// For tests: whether a counter monitor exists in the process, and how many counters it has
// subscribed to.
bool CountersMonitorExists();

} // namespace KELvo::Acd::Portal
