#include "Components/CallAssistant/LineGate/LineGateClient.h"
#include "Components/CallAssistant/LineGate/LineGateEvents.h"
#include "Components/CallAssistant/LineGate/WatchSinks.h"
#include "Components/Common/Module/ComErrors.h"
#include "Components/Common/Module/ModuleClock.h"
#include "Components/Common/Module/ModuleLock.h"
#include "Components/Common/Module/StringHelpers.h"
#include "Components/Common/Security/SerialTaskQueue.h"
#include "Components/Locus/KELvoLocus.h"
#include "Components/ProfileStore/ProfileStore.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/VarCmp.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

namespace KELvo::LineGate {

namespace {

using Platform::IUnknown;
using Platform::S_OK;

constexpr HRESULT kRetryLater = KELVO_HR(0x8001010A); // RPC_E_SERVERCALL_RETRYLATER
constexpr std::uint32_t kNotificationDropped = 0x8004031Au;
constexpr std::int32_t kLineKindInternal = 1;
constexpr std::int32_t kLineKindDialAssistant = 10;
constexpr std::int32_t kPickupFromGroupLocal = 128;

// Line ids in the order of the locator's comparison, letter case counting.
struct LineIdLess {
    bool operator()(const Bstr& a, const Bstr& b) const { return Platform::VarBstrCmp(a, b, 0, 0) == Platform::VARCMP_LT; }
};

struct LineEntry {
    Bstr displayName;
    Bstr dialableAddress;
    bool phoneSet = false;
    bool isDefault = false;
    bool pickupGroup = false;
    std::int32_t kind = 0;
    ComPtr<ISwitchboardLine> line;
    ComPtr<ISinkDetach> sink;
    std::int32_t order = 0;
};

class CTaskFn final : public CTask {
public:
    explicit CTaskFn(std::function<void()> body) : m_body(std::move(body)) {}
    void Run() override { m_body(); }

private:
    std::function<void()> m_body;
};

// The object's state, shared by the COM object the desktop holds and by the tasks and sinks
// that may outlive it: a task that runs after the desktop let go finds the state inactive
// and does nothing, and nothing reaches the desktop any more.
class CClientState final : public std::enable_shared_from_this<CClientState>,
                           private ISwitchboardWatchOwner,
                           private ILocatorWatchOwner,
                           private ILineWatchOwner {
public:
    CClientState() : m_intake(std::make_unique<CSerialTaskQueue>()) {}

    // The queues may be ended from a task of their own: another pool thread deletes them
    // once their running task is over.
    ~CClientState()
    {
        struct CDeleteQueues final : CTask {
            std::unique_ptr<CSerialTaskQueue> intake, delivery;
            void Run() override {}
        };
        auto job = std::make_unique<CDeleteQueues>();
        job->intake = std::move(m_intake);
        job->delivery = std::move(m_delivery);
        try {
            QueueJob(job.release());
        } catch (...) {
        }
    }

    void Start(const ClientStartRecord& start)
    {
        // Virtual PBX.
        try {
            if (!start.pbx) ThrowComError(LG_E_ORB_NOT_RUNNING);
            m_pbx = start.pbx;
            m_pbxSink = CreateSwitchboardWatchSink(this, m_pbx.Get());
        } catch (const ComError& e) {
            if (e.Error() == LG_E_ORB_NOT_RUNNING) {
                ReportLineGateEvent(static_cast<std::uint32_t>(LG_E_ORB_NOT_RUNNING));
                ThrowComErrorMessage(LG_E_ORB_NOT_RUNNING);
            }
            ReportLineGateEvent(static_cast<std::uint32_t>(LG_E_CONNECT_FAILED), {FailureInsert(e.Error())});
            ThrowComErrorMessage(LG_E_CONNECT_FAILED, FailureInsert(e.Error()));
        }
        // User properties and the locator.
        m_propertyManager = start.propertyManager;
        if (start.locator) {
            start.locator->QueryInterface(IID_ILocationManager, m_locator.PutVoid());
        } else {
            CheckComResult(Platform::CoCreateInstance(CLSID_LocationManager, nullptr, 0x17, IID_ILocationManager,
                                                      m_locator.PutVoid()));
        }
        if (!m_locator) ThrowComError(Platform::E_NOINTERFACE);
        // The desktop's sinks: all three or none.
        if (start.sink) {
            HRESULT hr = start.sink->QueryInterface(IID_ISwitchboardClientLinesSink, m_linesSink.PutVoid());
            if (Platform::SUCCEEDED(hr)) hr = start.sink->QueryInterface(IID_ISwitchboardClientCallSink, m_callSink.PutVoid());
            if (Platform::SUCCEEDED(hr)) hr = start.sink->QueryInterface(IID_ISwitchboardClientUserSink, m_userSink.PutVoid());
            if (Platform::FAILED(hr)) {
                auto known = [](const Bstr& s) { return s.IsNull() || s.View().empty() ? std::string("<unknown>") : s.Utf8(); };
                const std::string insert = FailureInsert(hr), machine = known(start.machineID), user = known(start.userID);
                ReportLineGateEvent(static_cast<std::uint32_t>(LG_E_SINK_QUERY_FAILED), {insert, machine, user});
                ThrowComErrorMessage(LG_E_SINK_QUERY_FAILED, insert, machine, user);
            }
        }
        m_userID = start.userID;
        m_machineID = start.machineID;
        {
            std::lock_guard g(m_lock);
            LoadLines();
            BindLines();
        }
        m_delivery = std::make_unique<CSerialTaskQueue>();
        m_locatorSink = CreateLocatorWatchSink(this, m_locator.Get());
        // A line that cannot be watched stays in the set without its events; the client is
        // still served.
        std::lock_guard g(m_lock);
        for (auto& [id, entry] : m_lines) {
            if (entry.sink) continue;
            try {
                entry.sink = CreateLineWatchSink(this, id, entry.line.Get());
            } catch (const ComError& e) {
                ReportLineGateEvent(static_cast<std::uint32_t>(LG_E_ADVISE_FAILED), {FailureInsert(e.Error())});
                break;
            }
        }
    }

    HRESULT SetEventFilter(std::int32_t mask)
    {
        std::lock_guard g(m_lock);
        if ((mask & LGEM_LINE_EVENTS && !m_linesSink) || (mask & LGEM_CALL_EVENTS && !m_callSink) ||
            (mask & LGEM_DATA_EVENTS) || (mask & LGEM_USER_EVENTS && !m_userSink))
            return Platform::E_INVALIDARG;
        const bool lines = (mask & LGEM_LINE_EVENTS) && !(m_mask & LGEM_LINE_EVENTS);
        const bool calls = (mask & LGEM_CALL_EVENTS) && !(m_mask & LGEM_CALL_EVENTS);
        m_mask = mask;
        return Platform::ComBoundary([&] {
            if (lines)
                for (const auto& [id, entry] : m_lines) FireLineAdded(id, entry);
            if (calls) FireAllCallsRemoved();
        });
    }

    HRESULT PutDoNotDisturb(Platform::VARIANT_BOOL dnd)
    {
        return Platform::ComBoundary([&] {
            ComPtr<IPropertyManager> manager;
            {
                std::lock_guard g(m_lock);
                if (m_propertyManager) m_propertyManager->QueryInterface(IID_IPropertyManager, manager.PutVoid());
            }
            if (!manager) ThrowComErrorDescription(Platform::E_FAIL, "Assertion failed - spZOZ");
            ComPtr<IPropertyGroup> group;
            CheckComResult(manager->GetPropertyGroup(m_adGuid, group.Put()));
            if (!group) ThrowComErrorDescription(Platform::E_FAIL, "Assertion failed - propGroup");
            Platform::Variant value;
            value.SetBool(dnd != 0);
            CheckComResult(group->PutPropertyValue(Bstr(u""), Bstr(u"DndMode"), value));
        });
    }

    // The desktop let go: nothing reaches it any more.
    void Close()
    {
        {
            std::lock_guard g(m_usageLock);
            m_active = false;
        }
        std::unique_lock g(m_lock);
        m_linesSink = nullptr;
        m_callSink = nullptr;
        m_userSink = nullptr;
        DetachEverything(g);
        if (m_delivery) m_delivery->DiscardPending();
    }

    bool Active()
    {
        std::lock_guard g(m_usageLock);
        return m_active;
    }

private:
    // ---- Line set ----------------------------------------------------------------------

    void LoadLines()
    {
        ComPtr<ILmUserInfo> user;
        CheckComResult(m_locator->get_UserInfoByLogonName(m_userID, user.Put()));
        if (!user) ThrowComError(Platform::E_FAIL);
        CheckComResult(user->get_AdGuid(&m_adGuid));
        CheckComResult(user->get_DialableAddress(&m_dialableAddress));
        std::int32_t order = 1;
        ComPtr<ILmLines> lines;
        CheckComResult(user->get_VirtualLines(lines.Put()));
        std::int32_t count = 0;
        if (lines) CheckComResult(lines->get_Count(&count));
        for (std::int32_t i = 0; i < count; ++i) {
            ComPtr<ILmLineInfo> line;
            CheckComResult(lines->get_Item(i, line.Put()));
            if (!line) ThrowComError(Platform::E_POINTER);
            LM_LINEKIND kind{};
            CheckComResult(line->get_Kind(&kind));
            if (kind == kLineKindDialAssistant) {
                CheckComResult(line->get_DialableNumber(&m_dialAssistantNumber));
                CheckComResult(line->get_LineId(&m_dialAssistantLine));
            }
            AddLoadedLine(line.Get(), false, order);
        }
        ComPtr<ILmLineInfo> phoneSet;
        CheckComResult(user->get_CurrentPhoneset(phoneSet.Put()));
        if (phoneSet) {
            CheckComResult(phoneSet->get_LineId(&m_defaultLine));
            order = 0;
            AddLoadedLine(phoneSet.Get(), true, order);
        }
    }

    void AddLoadedLine(ILmLineInfo* info, bool phoneSet, std::int32_t& order)
    {
        Bstr id;
        LineEntry entry;
        LM_LINEKIND kind{};
        CheckComResult(info->get_LineId(&id));
        CheckComResult(info->get_Description(&entry.displayName));
        CheckComResult(info->get_Kind(&kind));
        entry.kind = static_cast<std::int32_t>(kind);
        entry.order = ++order;
        entry.phoneSet = entry.isDefault = phoneSet;
        m_lines.emplace(std::move(id), std::move(entry));
    }

    void BindLines()
    {
        for (auto& [id, entry] : m_lines) {
            if (!m_pbx) ThrowComErrorDescription(Platform::E_FAIL, "Assertion failed - m_pbx.p");
            entry.line = nullptr;
            HRESULT hr = m_pbx->FindLineByName(id, entry.line.Put());
            if (Platform::SUCCEEDED(hr) && !entry.line) hr = Platform::E_FAIL;
            if (Platform::SUCCEEDED(hr)) hr = ReadLine(entry);
            if (Platform::FAILED(hr)) ThrowComError(hr);
        }
    }

    static HRESULT ReadLine(LineEntry& entry)
    {
        entry.dialableAddress = Bstr();
        if (HRESULT hr = entry.line->get_DialableAddress(&entry.dialableAddress); Platform::FAILED(hr)) return hr;
        SwitchboardLineCapabilities caps{};
        if (HRESULT hr = entry.line->get_Capabilities(&caps); Platform::FAILED(hr)) return hr;
        entry.pickupGroup = (caps.lOperations & kPickupFromGroupLocal) != 0;
        return S_OK;
    }

    static ClientLineInfo InfoOf(const LineEntry& entry)
    {
        ClientLineInfo info;
        info.lineDisplayName = entry.displayName;
        info.DialableAddress = entry.dialableAddress;
        info.lineProperties = (entry.phoneSet ? LGLP_PHONESET : LGLP_VIRTUAL) | (entry.isDefault ? LGLP_DEFAULT : 0) |
                              (entry.pickupGroup ? LGLP_OPERATION_PICKUP_GROUP : 0);
        info.lineKind = entry.kind;
        return info;
    }

    // ---- Intake ------------------------------------------------------------------------

    void PostIntake(std::function<void(CClientState&)> body)
    {
        std::weak_ptr<CClientState> weak = weak_from_this();
        m_intake->Post(new CTaskFn([weak, body = std::move(body)] {
            auto self = weak.lock();
            if (!self) return;
            std::unique_lock g(self->m_lock);
            // Detaching ends the sinks, but not the tasks they posted before it: an event
            // already queued (the virtual PBX and its lines report their shutdown in no
            // fixed order; a line made just before) must neither tell the client again
            // that its lines went nor give a detached client a line.
            if (self->m_detached) return;
            try {
                body(*self);
            } catch (const ComError&) {
            }
        }));
    }

    void HandleSwitchboardShutdown() override
    {
        try {
            PostIntake([](CClientState& self) {
                try {
                    self.FireAllCallsRemoved();
                } catch (const ComError&) {
                }
                try {
                    self.FireAllLinesRemoved();
                } catch (const ComError&) {
                }
                std::unique_lock g(self.m_lock, std::adopt_lock);
                self.DetachEverything(g);
                g.release();
            });
        } catch (const ComError&) {
        }
    }
    // A line the virtual PBX made joins when the locator names this user its owner.
    void HandleLineCreated(ISwitchboardLine* line) override
    {
        ComPtr<ISwitchboardLine> held(line);
        try {
            PostIntake([held](CClientState& self) {
                Bstr id;
                CheckComResult(held->get_Name(&id));
                if (self.m_lines.count(id)) return;
                if (!self.m_locator)
                    CheckComResult(Platform::CoCreateInstance(CLSID_LocationManager, nullptr, 0x17, IID_ILocationManager,
                                                              self.m_locator.PutVoid()));
                ComPtr<ILmLineInfo> info;
                CheckComResult(self.m_locator->get_LineInfo(id, info.Put()));
                if (!info) return;
                self.AddLine(info.Get(), held.Get());
            });
        } catch (const ComError&) {
        }
    }

    // A configured line joins when the virtual PBX knows it; its deletion changes nothing,
    // since a line leaves only when its virtual PBX line shuts down.
    void HandleLocatorLineAdded(ILmLineInfo* line) override
    {
        ComPtr<ILmLineInfo> held(line);
        try {
            PostIntake([held](CClientState& self) {
                if (!held) return;
                Bstr id;
                CheckComResult(held->get_LineId(&id));
                if (self.m_lines.count(id)) return;
                if (!self.m_pbx) ThrowComErrorDescription(Platform::E_FAIL, "Assertion failed - m_pbx.p");
                ComPtr<ISwitchboardLine> pbxLine;
                CheckComResult(self.m_pbx->FindLineByName(id, pbxLine.Put()));
                if (!pbxLine) return;
                self.AddLine(held.Get(), pbxLine.Get());
            });
        } catch (const ComError&) {
        }
    }
    void HandleLocatorLineDeleted(ILmLineInfo*) override {}

    void HandleLineShutdown(const Bstr& lineID) override
    {
        try {
            PostIntake([lineID](CClientState& self) {
                auto it = self.m_lines.find(lineID);
                if (it != self.m_lines.end()) {
                    // The sink ended its own subscription; the entry only lets it go.
                    ComPtr<ISinkDetach> sink = std::move(it->second.sink);
                    self.m_lines.erase(it);
                    if (sink) sink->Detach();
                }
                auto swallow = [](auto fire) {
                    try {
                        fire();
                    } catch (const ComError&) {
                    }
                };
                swallow([&] { self.FireLineRemoved(lineID); });
                if (!self.m_lines.empty()) return;
                swallow([&] { self.FireAllCallsRemoved(); });
                swallow([&] { self.FireAllLinesRemoved(); });
                std::unique_lock g(self.m_lock, std::adopt_lock);
                self.DetachEverything(g);
                g.release();
            });
        } catch (const ComError&) {
        }
    }

    // Called under the object lock for a line whose owner may be this user.
    void AddLine(ILmLineInfo* info, ISwitchboardLine* pbxLine)
    {
        Bstr owner;
        CheckComResult(info->get_CurrentOwner(&owner));
        if (owner.IsNull() || owner.View().empty() || !BstrEqualsNoCase(owner, m_adGuid)) return;
        Bstr id;
        LineEntry entry;
        LM_LINEKIND kind{};
        CheckComResult(info->get_LineId(&id));
        CheckComResult(info->get_Description(&entry.displayName));
        CheckComResult(info->get_Kind(&kind));
        entry.kind = static_cast<std::int32_t>(kind);
        entry.phoneSet = entry.isDefault = entry.kind == kLineKindInternal;
        entry.order = entry.phoneSet ? 100 : 0;
        auto [it, inserted] = m_lines.emplace(id, std::move(entry));
        LineEntry& kept = it->second;
        if (inserted) {
            kept.line = pbxLine;
            CheckComResult(ReadLine(kept));
        }
        if (!kept.sink) {
            try {
                kept.sink = CreateLineWatchSink(this, id, kept.line.Get());
            } catch (const ComError& e) {
                ReportLineGateEvent(static_cast<std::uint32_t>(LG_E_ADVISE_FAILED), {FailureInsert(e.Error())});
            }
        }
        FireLineAdded(id, kept);
    }

    // Called with the object lock held (by lock); leaves it around each sink's Detach,
    // since a sink's event thread may be waiting for it.
    void DetachEverything(std::unique_lock<std::recursive_mutex>& lock)
    {
        for (ComPtr<ISinkDetach>* owned : {&m_pbxSink, &m_locatorSink}) {
            if (auto sink = std::move(*owned)) {
                lock.unlock();
                sink->Detach();
                lock.lock();
            }
        }
        m_propertyManager = nullptr;
        while (!m_lines.empty()) {
            ComPtr<ISinkDetach> sink = m_lines.begin()->second.sink;
            m_lines.erase(m_lines.begin());
            if (sink) {
                lock.unlock();
                sink->Detach();
                lock.lock();
            }
        }
        m_pbx = nullptr;
        m_detached = true;
    }

    // ---- Delivery ----------------------------------------------------------------------

    template <class Sink>
    void Deliver(std::int32_t bit, ComPtr<Sink> CClientState::*which, std::function<HRESULT(Sink*)> call)
    {
        if (!(m_mask & bit) || !m_delivery) return;
        std::weak_ptr<CClientState> weak = weak_from_this();
        m_delivery->Post(new CTaskFn([weak, which, call = std::move(call)] {
            for (unsigned attempt = 1;; ++attempt) {
                auto self = weak.lock();
                if (!self || !self->Active()) return;
                ComPtr<Sink> sink;
                {
                    std::lock_guard g(self->m_lock);
                    sink = (*self).*which;
                }
                if (!sink) return;
                const Bstr user = self->m_userID, machine = self->m_machineID;
                self.reset();
                if (call(sink.Get()) != kRetryLater) return;
                // A desktop that stays busy would hold its whole queue for ever.
                if (attempt > kRetryLimit) {
                    ReportLineGateEvent(kNotificationDropped, {user.Utf8(), machine.Utf8()});
                    return;
                }
                WaitRetryInterval();
            }
        }));
    }

    static void WaitRetryInterval()
    {
        auto& clock = ModuleClock();
        std::mutex m;
        std::condition_variable cv;
        clock.attach(m, cv);
        {
            std::unique_lock g(m);
            const auto deadline = clock.now() + std::chrono::milliseconds(kRetryIntervalMs);
            while (clock.now() < deadline) clock.waitUntil(g, cv, deadline);
        }
        clock.detach(m, cv);
    }

    void FireLineAdded(const Bstr& id, const LineEntry& entry)
    {
        Deliver<ISwitchboardClientLinesSink>(LGEM_LINE_EVENTS, &CClientState::m_linesSink,
                                             [id, info = InfoOf(entry)](ISwitchboardClientLinesSink* s) {
                                                 return s->OnLineAdded(id, &info);
                                             });
    }
    void FireLineRemoved(const Bstr& id)
    {
        Deliver<ISwitchboardClientLinesSink>(LGEM_LINE_EVENTS, &CClientState::m_linesSink,
                                             [id](ISwitchboardClientLinesSink* s) { return s->OnLineRemoved(id); });
    }
    void FireAllLinesRemoved()
    {
        Deliver<ISwitchboardClientLinesSink>(LGEM_LINE_EVENTS, &CClientState::m_linesSink,
                                             [](ISwitchboardClientLinesSink* s) { return s->OnAllLinesRemoved(); });
    }
    void FireAllCallsRemoved()
    {
        Deliver<ISwitchboardClientCallSink>(LGEM_CALL_EVENTS, &CClientState::m_callSink,
                                            [](ISwitchboardClientCallSink* s) { return s->OnAllCallsRemoved(); });
    }

    std::recursive_mutex m_lock; // the object lock
    std::mutex m_usageLock;
    bool m_active = true;
    std::unique_ptr<CSerialTaskQueue> m_intake;
    std::unique_ptr<CSerialTaskQueue> m_delivery;
    bool m_detached = false; // for good: nothing reconnects the object
    std::int32_t m_mask = LGEM_CALL_EVENTS;
    ComPtr<ISwitchboardClientLinesSink> m_linesSink;
    ComPtr<ISwitchboardClientCallSink> m_callSink;
    ComPtr<ISwitchboardClientUserSink> m_userSink;
    ComPtr<IVirtualPBX> m_pbx;
    ComPtr<ISinkDetach> m_pbxSink;
    ComPtr<ISinkDetach> m_locatorSink;
    ComPtr<IUnknown> m_propertyManager;
    ComPtr<ILocationManager> m_locator;
    Bstr m_userID, m_machineID, m_adGuid, m_dialableAddress, m_dialAssistantNumber, m_dialAssistantLine, m_defaultLine;
    std::map<Bstr, LineEntry, LineIdLess> m_lines;
};

class CLineGateClient final
    : public Platform::ComObject<CLineGateClient, Platform::DispatchImpl<ILineGate>,
                                 Platform::Via<Platform::IDispatch, Platform::DispatchImpl<ILineGate>>,
                                 Platform::ISupportErrorInfo> {
public:
    static constexpr bool aggregatable = false;

    CLineGateClient() : m_state(std::make_shared<CClientState>()) {}
    ~CLineGateClient() override { m_state->Close(); }

    void Start(const ClientStartRecord& start) { m_state->Start(start); }

    HRESULT SetEventFilter(std::int32_t mask) override { return m_state->SetEventFilter(mask); }
    HRESULT put_DoNotDisturb(Platform::VARIANT_BOOL dnd) override { return m_state->PutDoNotDisturb(dnd); }

    // The data channel carries nothing: every argument is accepted and nothing is kept.
    HRESULT PutUserData(const Bstr&, IPropertyList*) override { return S_OK; }
    HRESULT PutSessionData(const Bstr&, IPropertyList*) override { return S_OK; }

    // Call control comes with the call table.
    HRESULT MakeCall(const Bstr&, const Bstr&, const Bstr&, const Bstr&) override { return Platform::E_NOTIMPL; }
    HRESULT MakeCall2(const Bstr&, const Bstr&, const Bstr&, const Bstr&, Bstr*) override { return Platform::E_NOTIMPL; }
    HRESULT DisconnectCall(const Bstr&) override { return Platform::E_NOTIMPL; }
    HRESULT BlindTransfer(const Bstr&, const Bstr&) override { return Platform::E_NOTIMPL; }
    HRESULT CompleteTransfer(const Bstr&, const Bstr&) override { return Platform::E_NOTIMPL; }
    HRESULT AddToConference(const Bstr&, const Bstr&) override { return Platform::E_NOTIMPL; }
    HRESULT HoldCall(const Bstr&) override { return Platform::E_NOTIMPL; }
    HRESULT UnholdCall(const Bstr&) override { return Platform::E_NOTIMPL; }
    HRESULT GenerateDigits(const Bstr&, const Bstr&, SGN_MODE) override { return Platform::E_NOTIMPL; }
    HRESULT MuteCall(const Bstr&, Platform::VARIANT_BOOL) override { return Platform::E_NOTIMPL; }

    HRESULT InterfaceSupportsErrorInfo(Platform::REFIID riid) override
    {
        return riid == IID_ILineGate || riid == Platform::IID_IDispatch ? S_OK : Platform::S_FALSE;
    }

private:
    CModuleLock m_moduleLock;
    std::shared_ptr<CClientState> m_state;
};

} // namespace

HRESULT CreateLineGateClient(const ClientStartRecord& start, ILineGate** client)
{
    if (!client) return Platform::E_POINTER;
    *client = nullptr;
    return Platform::ComBoundary([&] {
        ComPtr<CLineGateClient> object = CLineGateClient::Make();
        object->Start(start);
        CheckComResult(object->QueryInterface(IID_ILineGate, reinterpret_cast<void**>(client)));
    });
}

} // namespace KELvo::LineGate
