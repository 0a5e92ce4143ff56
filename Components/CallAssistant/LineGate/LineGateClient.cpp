/*
 * Gives a desktop client its view of the lines, calls and followed users of a virtual PBX, and
 * lets it control those calls. Events from the PBX, locator, line and hub sinks become tasks of
 * one serial intake queue; run under the object lock, they update the tables and raise
 * notifications, which a delivery queue hands to the desktop's sinks. Reports of the user monitor
 * skip the intake and take the followed users' lock instead. Call commands look an identifier up
 * under the lock and then call the PBX without it. CLineGateClient is a thin COM face over the
 * shared CClientState, which Start must fill first.
 */
#include "Components/CallAssistant/LineGate/LineGateClient.h"
#include "Components/CallAssistant/LineGate/LineGateEvents.h"
#include "Components/CallAssistant/LineGate/UserMonitor.h"
#include "Components/CallAssistant/LineGate/WatchSinks.h"
#include "Components/Common/Delivery/DeliveryQueue.h"
#include "Components/Common/Module/ComErrors.h"
#include "Components/Common/Module/ModuleLock.h"
#include "Components/Common/Module/StringHelpers.h"
#include "Components/Crew/SerialTaskQueue.h"
#include "Components/Locus/KELvoLocus.h"
#include "Components/ProfileStore/ProfileStore.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/TaskMemory.h"
#include "Platform/Com/VarCmp.h"

#include <algorithm>
#include <atomic>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

namespace KELvo::LineGate {

namespace {

using Platform::IUnknown;
using Platform::S_OK;

constexpr std::uint32_t kNotificationDropped = 0x8004031Au;
constexpr std::int32_t kLineKindInternal = 1;
constexpr std::int32_t kLineKindDialAssistant = 10;
// A bit of a line's lOperations; ReadLine tests it to decide whether the line is shown to the
// client as able to pick up calls from its group.
constexpr std::int32_t kPickupFromGroupLocal = 128;

// Line ids in the order of the locator's comparison, letter case counting.
struct LineIdLess {
    bool operator()(const Bstr& a, const Bstr& b) const { return Platform::VarBstrCmp(a, b, 0, 0) == Platform::VARCMP_LT; }
};

// What the client's set holds for one line. The names and flags come from the locator, the address
// and the pickup flag from the PBX line. The sink is null while the line is not watched, and
// whoever removes the entry has to detach it.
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

// The largest 32-bit value, so that a line outside the set compares as less preferred than any
// line in it. A smaller order means a more preferred line.
constexpr std::int32_t kNotMyLine = 0x7FFFFFFF;
constexpr const char* kNoCallText = "No call with this ID. Call could have been disconnected.";
// StartRecording files the recording leg under this key and StopRecording finds it there, so both
// have to use the same one.
constexpr const char16_t* kRecordingKey = u"{F6477794-D53B-44a2-A0C1-58C870E76828}";
constexpr const char16_t* kInterventionRight = u"{C6A2371B-E4AF-47C4-93B8-F12EEEAEBACD}";
constexpr const char16_t* kRedialFolder = u"DASettings_______15148CA3_E4F8_48BE_A718_82DD5186D741";
constexpr HRESULT LG_E_NO_RECORD_LINE = KELVO_HR(0xC0040303);
constexpr HRESULT LG_E_CALL_TO_YOURSELF = KELVO_HR(0xC0040316);
constexpr HRESULT LG_E_TRANSFER_TO_YOURSELF = KELVO_HR(0xC0040317);
constexpr HRESULT LG_E_NO_LINE = KELVO_HR(0xC0040318);
constexpr std::int32_t kCallPropMine = 1;    // CCP_MYCALL
constexpr std::int32_t kCallPropPrimary = 4; // CCP_PRIMARY

// One leg of a client call, as the client is told of it.
struct PartyRecord {
    Bstr partyId, partyCreatorId, lineId, thisId, thisIdName;
    Platform::DATE start = 0;
    // The order of the leg's line when the leg joined. It is a copy: a line that leaves the set
    // later does not change it, and RemoveParty decides by this stored value.
    std::int32_t lineOrder = kNotMyLine;
    bool primary = false;
    bool myCall = false;
    bool muted = false;
    CCR_STATE state{};
    std::int32_t origin = 0;
    SwitchboardLineKind lineKind{};
    std::int32_t operations = 0;
    std::int32_t applicationKind = 0;
};

// One call hub that touches a line of the client.
struct CallRecord {
    // The leg that the call's identifier stands for. From AddClientCall until the hub reports that
    // leg, it names a party that is not yet in the parties list.
    Bstr primaryPartyId;
    std::int32_t primaryLineOrder = kNotMyLine;
    ComPtr<ISinkDetach> hubSink;
    std::vector<PartyRecord> parties;
};

// Copies a party into the structure the client receives. The strings are copied too, so a
// notification waiting in the delivery queue keeps the values of the moment it was raised,
// whatever happens to the record meanwhile.
ClientPartyInfo PartyInfoOf(const PartyRecord& party)
{
    ClientPartyInfo info{};
    info.partyID = party.partyId;
    info.partyCreatorID = party.partyCreatorId;
    info.muted = party.muted ? Platform::VARIANT_TRUE : Platform::VARIANT_FALSE;
    info.lineID = party.lineId;
    info.start = party.start;
    info.state = party.state;
    info.thisID = party.thisId;
    info.thisIDName = party.thisIdName;
    // The two flags are independent bits: the primary leg on a line of the client gives 4 | 1 = 5,
    // another leg of the client gives 1, and a stranger's leg that is not primary gives 0.
    info.callProperties = (party.primary ? kCallPropPrimary : 0) | (party.myCall ? kCallPropMine : 0);
    info.callOrigin = party.origin;
    info.lineKind = party.lineKind;
    info.lOperations = party.operations;
    info.lTelephoneApplicationKind = party.applicationKind;
    return info;
}

Bstr GuidOf(ISwitchboardCall* call)
{
    Bstr id;
    CheckComResult(call->get_Guid(&id));
    return id;
}

Bstr GuidOf(ISwitchboardCallHub* hub)
{
    Bstr id;
    CheckComResult(hub->get_Guid(&id));
    return id;
}

// Lets a lambda run as a queue task. What the lambda captures lives as long as the task, which is
// how the event handlers keep calls, hubs and lines referenced until their turn comes.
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
                           private ILineWatchOwner,
                           private ICallHubWatchOwner,
                           private IUserStateTarget {
public:
    CClientState() : m_intake(std::make_unique<CSerialTaskQueue>()) {}

    // The intake queue may be ended from a task of its own: another pool thread deletes it
    // once its running task is over. The delivery queue never waits as it goes.
    ~CClientState()
    {
        // The job does no work in Run; deleting the job is what destroys the queue. This matters
        // because a task of the queue may hold the last reference to this state, and the queue
        // would then be destroyed from within itself.
        struct CDeleteQueue final : CTask {
            std::unique_ptr<CSerialTaskQueue> intake;
            void Run() override {}
        };
        auto job = std::make_unique<CDeleteQueue>();
        job->intake = std::move(m_intake);
        try {
            QueueJob(job.release());
        } catch (...) {
        }
    }

    // Connects the state to its sources and loads the lines. The order counts: the monitor's
    // cookie and the locator must exist before LoadLines, the PBX before BindLines, and the user
    // and machine names before StartDelivery, which copies them. A throw leaves a half-connected
    // state, which the owning object takes down through Close when it is released.
    void Start(const ClientStartRecord& start)
    {
        // Virtual PBX.
        try {
            if (!start.pbx) ThrowComError(LG_E_ORB_NOT_RUNNING);
            m_pbx = start.pbx;
            // The sink is given a plain pointer to this object and not a shared one.
            // DetachEverything must therefore have detached it before the state is destroyed; the
            // client object's destructor sees to that through Close. From here on PBX events may
            // already post intake tasks.
            m_pbxSink = CreateSwitchboardWatchSink(this, m_pbx.Get());
        } catch (const ComError& e) {
            if (e.Error() == LG_E_ORB_NOT_RUNNING) {
                ReportLineGateEvent(static_cast<std::uint32_t>(LG_E_ORB_NOT_RUNNING));
                ThrowComErrorMessage(LG_E_ORB_NOT_RUNNING);
            }
            ReportLineGateEvent(static_cast<std::uint32_t>(LG_E_CONNECT_FAILED), {FailureInsert(e.Error())});
            ThrowComErrorMessage(LG_E_CONNECT_FAILED, FailureInsert(e.Error()));
        }
        // The presence of followed users, through a forwarder that the monitor may keep
        // after this object went.
        m_userMonitor = GetUserMonitor(m_pbx.Get());
        m_userForwarder = CreateUserEventsForwarder(this);
        if (!m_userForwarder) ThrowComErrorDescription(Platform::E_FAIL, "Assertion failed - m_UserMonitorSink");
        ComPtr<IUserMonitorEvents> events;
        m_userForwarder->QueryInterface(IID_IUserMonitorEvents, events.PutVoid());
        if (!events) ThrowComErrorDescription(Platform::E_FAIL, "Assertion failed - spUserEvents");
        // The cookie names this client in later AddUser, RemoveUser and Unadvise calls, so no user
        // can be followed before this has succeeded.
        CheckComResult(m_userMonitor->Advise(events.Get(), &m_userCookie));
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
            // The queries run one after another and stop at the first failure, whose code is then
            // reported. Without a sink object the three pointers stay null, and SetEventFilter
            // will refuse the events that need them.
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
            // The PBX sink is live already, so a line created at this moment may have a task
            // waiting. Holding the lock makes such a task see either no set at all or the loaded
            // and bound one.
            std::lock_guard g(m_lock);
            LoadLines();
            BindLines();
        }
        // Without a sink object there is no delivery queue, and Deliver drops whatever is raised.
        if (start.sink) StartDelivery(start.sink);
        m_locatorSink = CreateLocatorWatchSink(this, m_locator.Get());
        // A line that cannot be watched stays in the set without its events; the client is
        // still served.
        std::lock_guard g(m_lock);
        for (auto& [id, entry] : m_lines) {
            // The lock was free for a while, so an intake task may have added a line together with
            // its sink. A second sink would report that line's events twice.
            if (entry.sink) continue;
            try {
                entry.sink = CreateLineWatchSink(this, id, entry.line.Get());
            } catch (const ComError& e) {
                ReportLineGateEvent(static_cast<std::uint32_t>(LG_E_ADVISE_FAILED), {FailureInsert(e.Error())});
                break;
            }
        }
    }

    // Replaces the set of events the client wants. A class of events is refused when its sink is
    // missing, data events are refused outright, and a refused mask leaves the old one in force.
    HRESULT SetEventFilter(std::int32_t mask)
    {
        std::lock_guard g(m_lock);
        if ((mask & LGEM_LINE_EVENTS && !m_linesSink) || (mask & LGEM_CALL_EVENTS && !m_callSink) ||
            (mask & LGEM_DATA_EVENTS) || (mask & LGEM_USER_EVENTS && !m_userSink))
            return Platform::E_INVALIDARG;
        // Only classes that are newly switched on get a starting notification. Going from call
        // events to line and call events sends OnLineAdded for the lines of the set, but does not
        // tell the client again that its calls are gone.
        const bool lines = (mask & LGEM_LINE_EVENTS) && !(m_mask & LGEM_LINE_EVENTS);
        const bool calls = (mask & LGEM_CALL_EVENTS) && !(m_mask & LGEM_CALL_EVENTS);
        // Stored before anything is raised, because Deliver tests the mask and would drop the
        // notifications below under the old one.
        m_mask = mask;
        return Platform::ComBoundary([&] {
            if (lines)
                for (const auto& [id, entry] : m_lines) FireLineAdded(id, entry);
            if (calls) FireAllCallsRemoved();
        });
    }

    // Writes the flag into the user's property group. Any non-zero value counts as true. Once the
    // object has been detached the property manager is gone and the call fails with the assertion
    // text.
    HRESULT PutDoNotDisturb(Platform::VARIANT_BOOL dnd)
    {
        return Platform::ComBoundary([&] {
            ComPtr<IPropertyManager> manager;
            {
                // The pointer is copied under the lock and used after it is released, so the
                // object lock is not held during the calls into the property manager.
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
            // Cleared first, under its own small lock. Deliveries and call events test this flag
            // without the object lock, so they stop at once even while this thread still waits for
            // m_lock below.
            std::lock_guard g(m_usageLock);
            m_active = false;
        }
        std::unique_lock g(m_lock);
        m_linesSink = nullptr;
        m_callSink = nullptr;
        m_userSink = nullptr;
        // This releases and retakes the lock around the detaching, so the sinks were cleared
        // beforehand: a notification delivered in such a gap finds a null sink and ends quietly.
        DetachEverything(g);
        if (m_delivery) m_delivery->Close();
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
        // Asks the locator for the user and fills m_lines with the lines the user owns, not yet
        // joined to their PBX lines. A user the locator does not know makes the start fail, while
        // a user without virtual lines or without a phone set is accepted.
        ComPtr<ILmUserInfo> user;
        CheckComResult(m_locator->get_UserInfoByLogonName(m_userID, user.Put()));
        if (!user) ThrowComError(Platform::E_FAIL);
        CheckComResult(user->get_AdGuid(&m_adGuid));
        CheckComResult(user->get_DialableAddress(&m_dialableAddress));
        CheckComResult(m_userMonitor->AddUser(m_userCookie, m_adGuid));
        // AddLoadedLine adds one before it stores the value, so the virtual lines get the orders
        // 2, 3, 4 and so on. Order 1 is left free for the phone set.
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
            // The dial assistant's line is remembered by identifier as well, because
            // DisconnectDialAssistantCalls needs it after a call is placed. It still joins the set
            // like the other lines.
            if (kind == kLineKindDialAssistant) {
                CheckComResult(line->get_DialableNumber(&m_dialAssistantNumber));
                CheckComResult(line->get_LineId(&m_dialAssistantLine));
            }
            AddLoadedLine(line.Get(), false, order);
        }
        ComPtr<ILmLineInfo> phoneSet;
        CheckComResult(user->get_CurrentPhoneset(phoneSet.Put()));
        if (phoneSet) {
            // The phone set is the default line: LookUpClientLine uses it when the client names
            // none. Setting the order back to 0 gives it order 1, ahead of the virtual lines, so
            // its leg is preferred as the primary one of a call.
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
        // emplace keeps an entry that is already there. Should the locator name one identifier
        // twice, the first reading stays, with its order and flags.
        m_lines.emplace(std::move(id), std::move(entry));
    }

    // Finds the PBX line behind each loaded entry and reads its address and abilities. One line
    // that the PBX does not know, or that cannot be read, fails the whole start. A success code
    // with a null line is turned into E_FAIL, so that ReadLine can rely on the pointer.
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

    // Reads what the PBX knows of a line. It returns the failure and does not throw, leaving that
    // to BindLines and AddLine. The entry must already hold its PBX line.
    static HRESULT ReadLine(LineEntry& entry)
    {
        entry.dialableAddress = Bstr();
        if (HRESULT hr = entry.line->get_DialableAddress(&entry.dialableAddress); Platform::FAILED(hr)) return hr;
        SwitchboardLineCapabilities caps{};
        if (HRESULT hr = entry.line->get_Capabilities(&caps); Platform::FAILED(hr)) return hr;
        // An lOperations value of 0x81 has bit 128 set and gives true; 0x7F gives false.
        entry.pickupGroup = (caps.lOperations & kPickupFromGroupLocal) != 0;
        return S_OK;
    }

    static ClientLineInfo InfoOf(const LineEntry& entry)
    {
        ClientLineInfo info;
        info.lineDisplayName = entry.displayName;
        info.DialableAddress = entry.dialableAddress;
        // Exactly one of the phone set and virtual bits is set; the default and pickup bits are
        // added on top when they apply.
        info.lineProperties = (entry.phoneSet ? LGLP_PHONESET : LGLP_VIRTUAL) | (entry.isDefault ? LGLP_DEFAULT : 0) |
                              (entry.pickupGroup ? LGLP_OPERATION_PICKUP_GROUP : 0);
        info.lineKind = entry.kind;
        return info;
    }

    // ---- Intake ------------------------------------------------------------------------

    void PostIntake(std::function<void(CClientState&)> body)
    {
        // Tasks hold the state weakly, so a queue full of events does not keep alive an object its
        // desktop has released. The weak pointer exists because the state is made with
        // make_shared; an instance made otherwise could not post.
        std::weak_ptr<CClientState> weak = weak_from_this();
        m_intake->Post(new CTaskFn([weak, body = std::move(body)] {
            // Declared before the lock guard and so destroyed after it: if this is the last
            // reference, the mutex is unlocked before the state that contains it goes away.
            auto self = weak.lock();
            if (!self) return;
            std::unique_lock g(self->m_lock);
            // Detaching ends the sinks, but not the tasks they posted before it: an event
            // already queued (the virtual PBX and its lines report their shutdown in no
            // fixed order; a line made just before) must neither tell the client again
            // that its lines went nor give a detached client a line.
            if (self->m_detached) return;
            try {
                // The body runs with the lock held exactly once. Bodies that release it around a
                // Detach count on that, since the mutex is recursive and one unlock would not free
                // it if it were held twice. A ComError ends this event alone; later tasks still
                // run.
                body(*self);
            } catch (const ComError&) {
            }
        }));
    }

    void HandleSwitchboardShutdown() override
    {
        try {
            PostIntake([](CClientState& self) {
                // The two notifications are guarded one by one, so that a failure to raise the
                // first prevents neither the second nor the detaching.
                try {
                    self.FireAllCallsRemoved();
                } catch (const ComError&) {
                }
                try {
                    self.FireAllLinesRemoved();
                } catch (const ComError&) {
                }
                // Takes over the lock that PostIntake already holds, as DetachEverything needs a
                // unique_lock it can open and close. The release afterwards hands the held lock
                // back; without it the mutex would be unlocked here and once more by PostIntake.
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
        // The reference is captured by the task, so the line stays valid until the task has run,
        // however long the queue is.
        ComPtr<ISwitchboardLine> held(line);
        try {
            PostIntake([held](CClientState& self) {
                Bstr id;
                CheckComResult(held->get_Name(&id));
                // The PBX and the locator may both announce one new line. Whichever task runs
                // second finds the identifier in the set and stops, so the client hears of the
                // line once.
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
                // The counterpart of the check in HandleLineCreated. If the PBX does not know the
                // line yet, this task adds nothing, and the PBX's own report of the line can still
                // bring it in later.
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
                // Raised even if the line was not in the set, and guarded separately so that the
                // steps after it still happen.
                swallow([&] { self.FireLineRemoved(lineID); });
                // When the last line is gone the object has nothing left to serve: it reports
                // calls and lines as removed and detaches for good. A line created afterwards is
                // not taken up, since m_detached stops its task.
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

    // ---- Followed users ------------------------------------------------------------------

    struct UserFlags {
        // What is known of a followed user before the monitor reports: idle, reachable, not
        // ringing and with a line. Reports change one flag at a time, and the client is sent the
        // four together.
        bool busy = false, dnd = false, ringing = false, hasLine = true;
    };

    // Applies a report to a followed user and tells the client. Users missing from the table are
    // passed over, so a late report about a user no longer followed has no effect. The lock covers
    // both the change and the raising, so notifications are queued in the order of the changes.
    template <class F>
    void ChangeUser(const Bstr& userID, F&& change)
    {
        std::lock_guard g(m_usersLock);
        auto it = m_users.find(userID);
        if (it == m_users.end()) return;
        change(it->second);
        try {
            FireUserInfoChanged(userID, it->second);
        } catch (const ComError&) {
        }
    }
    void OnUserHasNoLine(const Bstr& userID) override
    {
        ChangeUser(userID, [](UserFlags& f) { f.hasLine = false; });
    }
    void OnUserBusyChanged(const Bstr& userID, Platform::VARIANT_BOOL busy) override
    {
        ChangeUser(userID, [&](UserFlags& f) { f.busy = busy != 0; });
    }
    void OnUserDoNotDisturbChanged(const Bstr& userID, Platform::VARIANT_BOOL dnd) override
    {
        ChangeUser(userID, [&](UserFlags& f) {
            f.dnd = dnd != 0;
            if (BstrEqualsNoCase(userID, m_adGuid)) {
                try {
                    FireDoNotDisturbChanged(f.dnd);
                } catch (const ComError&) {
                }
            }
        });
    }
    void OnUserRingModeChanged(const Bstr& userID, std::int32_t mode) override
    {
        ChangeUser(userID, [&](UserFlags& f) { f.ringing = mode != 0; });
    }

    // Takes back the monitoring of the followed users except the object's own, which
    // DetachEverything removes separately. The monitor is a parameter because DetachEverything has
    // by then moved it out of the member.
    void RemoveAllUsersMonitor(IUserMonitor* monitor)
    {
        std::vector<Bstr> users;
        {
            // The identifiers are copied first and the lock is released before the monitor is
            // called, so a report arriving meanwhile on another thread can still take this lock.
            std::lock_guard g(m_usersLock);
            for (const auto& [id, flags] : m_users)
                if (!BstrEqualsNoCase(id, m_adGuid)) users.push_back(id);
        }
        if (monitor)
            for (const auto& id : users) monitor->RemoveUser(m_userCookie, id);
    }

public:
    void FollowUser(const Bstr& userID)
    {
        {
            std::lock_guard g(m_usersLock);
            // Entered before the monitor is asked, because ChangeUser ignores users it does not
            // know and a first report may come at once. Following a user twice keeps the flags
            // gathered so far.
            m_users.emplace(userID, UserFlags{});
        }
        if (!m_userMonitor) ThrowComErrorDescription(Platform::E_FAIL, "Assertion failed - m_spUserMonitor");
        CheckComResult(m_userMonitor->AddUser(m_userCookie, userID));
    }

    HRESULT AddUserMonitor(const Bstr& userID)
    {
        std::lock_guard g(m_lock);
        return Platform::ComBoundary([&] { FollowUser(userID); });
    }

    // Follows the users of an array in turn. The first element that is not a string ends the call
    // with DISP_E_TYPEMISMATCH, and the users before it stay followed: of a string, a number and a
    // string, the first is followed and the third is not reached.
    HRESULT AddUsersMonitor(const Platform::Variant& userIDs)
    {
        if (!userIDs.IsArray()) return Platform::E_INVALIDARG;
        std::lock_guard g(m_lock);
        return Platform::ComBoundary([&] {
            for (const auto& element : userIDs.Array()->Elements()) {
                if (element.Type() != Platform::VT_BSTR) ThrowComError(Platform::DISP_E_TYPEMISMATCH);
                FollowUser(element.Str());
            }
        });
    }

    HRESULT RemoveUserMonitor(const Bstr& userID)
    {
        std::lock_guard g(m_lock);
        {
            // The entry goes before the monitor is told, so a report on its way is already
            // ignored. Unfollowing an unknown user is no error; the result is S_OK either way.
            std::lock_guard u(m_usersLock);
            m_users.erase(userID);
        }
        if (m_userMonitor) m_userMonitor->RemoveUser(m_userCookie, userID);
        return S_OK;
    }

    HRESULT RemoveAllUsersMonitor()
    {
        std::lock_guard g(m_lock);
        RemoveAllUsersMonitor(m_userMonitor.Get());
        return S_OK;
    }

private:

    // ---- Calls and parties ---------------------------------------------------------------

    // Posts a task for a call event unless the desktop has let go.
    void PostCallTask(std::function<void(CClientState&)> body)
    {
        {
            // Once the desktop has let go, queueing further call events would be wasted work. The
            // lock is released before posting, so m_usageLock is not held while the queue is used.
            std::lock_guard g(m_usageLock);
            if (!m_active) return;
        }
        try {
            PostIntake(std::move(body));
        } catch (const ComError&) {
        }
    }

    // The client's own lines report to the client as the monitor would for their owner.
    void HandleRingMode(const Bstr& lineID, std::int32_t mode) override
    {
        // The state of a line is reported under the identifier of its current owner. If that owner
        // is not followed, ChangeUser drops the report.
        PostCallTask([lineID, mode](CClientState& self) {
            const Bstr owner = self.OwnerOf(lineID);
            self.OnUserRingModeChanged(owner, mode);
        });
    }
    void HandleLineBusy(const Bstr& lineID, Platform::VARIANT_BOOL busy) override
    {
        PostCallTask([lineID, busy](CClientState& self) {
            const Bstr owner = self.OwnerOf(lineID);
            self.OnUserBusyChanged(owner, busy);
        });
    }
    Bstr OwnerOf(const Bstr& lineID)
    {
        if (!m_locator) ThrowComError(Platform::E_FAIL);
        ComPtr<ILmLineInfo> info;
        CheckComResult(m_locator->get_LineInfo(lineID, info.Put()));
        if (!info) ThrowComError(Platform::E_FAIL);
        Bstr owner;
        CheckComResult(info->get_CurrentOwner(&owner));
        return owner;
    }
    void HandleHubOfCall(ISwitchboardCallHub* hub, ISwitchboardCall* call) override
    {
        PostCallTask([hub = ComPtr<ISwitchboardCallHub>(hub), call = ComPtr<ISwitchboardCall>(call)](CClientState& self) {
            self.AddClientCall(hub.Get(), call.Get());
        });
    }
    void HandleCallCreated(ISwitchboardCall* call) override
    {
        PostCallTask([call = ComPtr<ISwitchboardCall>(call)](CClientState& self) {
            // Holds a reference from the call's creation to its deletion, filed under its GUID.
            // These calls do not answer the client's look-ups; m_parties does that.
            self.m_keptCalls.emplace(GuidOf(call.Get()), call);
        });
    }
    void HandleMuteChanged(ISwitchboardCall* call, Platform::VARIANT_BOOL mute) override
    {
        PostCallTask([call = ComPtr<ISwitchboardCall>(call), mute](CClientState& self) {
            self.UpdatePartyMute(call.Get(), mute);
        });
    }
    void HandleCallDeleted(ISwitchboardCall* call) override
    {
        PostCallTask([call = ComPtr<ISwitchboardCall>(call)](CClientState& self) {
            self.m_keptCalls.erase(GuidOf(call.Get()));
        });
    }
    void HandleHubCallAdded(const Bstr& callID, ISwitchboardCall* call) override
    {
        PostCallTask([callID, call = ComPtr<ISwitchboardCall>(call)](CClientState& self) {
            self.AddParty(callID, call.Get());
        });
    }
    void HandleHubCallState(const Bstr& callID, ISwitchboardCall* call, CCR_STATE state) override
    {
        PostCallTask([callID, call = ComPtr<ISwitchboardCall>(call), state](CClientState& self) {
            self.UpdatePartyState(callID, call.Get(), state);
        });
    }
    void HandleHubCallRemoved(const Bstr& callID, ISwitchboardCall* call) override
    {
        PostCallTask([callID, call = ComPtr<ISwitchboardCall>(call)](CClientState& self) {
            self.RemoveParty(callID, call.Get());
        });
    }
    void HandleHubIdle(const Bstr& callID) override
    {
        PostCallTask([callID](CClientState& self) { self.RemoveClientCall(callID); });
    }

    // Gives the rank of a line for choosing a call's primary leg: 1 for the phone set loaded at
    // start, higher for less preferred lines, and kNotMyLine for a line outside the set.
    std::int32_t LineOrderOf(const Bstr& lineID) const
    {
        auto it = m_lines.find(lineID);
        return it == m_lines.end() ? kNotMyLine : it->second.order;
    }

    // A line of the client reports a call in a hub: the hub becomes a client call, standing
    // for that call until a leg on a preferred line joins.
    void AddClientCall(ISwitchboardCallHub* hub, ISwitchboardCall* call)
    {
        const Bstr callID = GuidOf(hub);
        const Bstr partyID = GuidOf(call);
        // Two lines of the client can report the same hub, for example when one calls the other.
        // The second report is ignored; its leg arrives through the hub's sink instead.
        if (m_calls.count(callID)) return;
        FireCallAdded(callID);
        ComPtr<ISwitchboardLine> line;
        CheckComResult(call->get_Parent(line.Put()));
        Bstr lineID;
        if (line) CheckComResult(line->get_Name(&lineID));
        CallRecord record;
        record.primaryPartyId = partyID;
        // The rank of the reporting line is the mark that later legs must reach to take over. With
        // a virtual line of order 2 here, a leg on the phone set of order 1 becomes primary and
        // one on a line of order 3 does not.
        record.primaryLineOrder = line ? LineOrderOf(lineID) : kNotMyLine;
        // The hub reports the calls already in it (or its idleness) to the new sink, on
        // this thread or another: those events become tasks that run after this one.
        record.hubSink = CreateCallHubWatchSink(this, callID, hub);
        m_calls.emplace(callID, std::move(record));
    }

    // Adds a leg to a known call and tells the client. Everything that can fail is read before the
    // record is touched, so a failing query leaves the call as it was. A leg of an unknown or
    // already removed call is ignored.
    void AddParty(const Bstr& callID, ISwitchboardCall* call)
    {
        auto it = m_calls.find(callID);
        if (it == m_calls.end()) return;
        CallRecord& record = it->second;
        std::int32_t duration = 0;
        CheckComResult(call->get_Duration(&duration));
        // The PBX gives the seconds a call has lasted, while a DATE counts days. A leg 5400
        // seconds old starts 5400 / 86400 = 0.0625 days before now.
        const Platform::DATE start = UtcNow() - duration / 86400.0;
        SwitchboardCallInfo info{};
        CheckComResult(call->get_Info(&info));
        ComPtr<ISwitchboardLine> line;
        CheckComResult(call->get_Parent(line.Put()));
        if (!line) ThrowComError(Platform::E_POINTER);
        Bstr lineID;
        CheckComResult(line->get_Name(&lineID));
        SwitchboardLineKind lineKind{};
        CheckComResult(line->get_Kind(&lineKind));
        const std::int32_t order = LineOrderOf(lineID);
        // An equal rank takes over too, so a newer leg on the same line replaces the older one as
        // primary. A stranger's leg has the highest possible order and is kept out by the first
        // test.
        if (order != kNotMyLine && order <= record.primaryLineOrder) {
            record.primaryPartyId = info.strGuid;
            record.primaryLineOrder = order;
        } else if (order == kNotMyLine && record.primaryLineOrder == kNotMyLine && !(m_mask & LGEM_DEPARTEDCALLS)) {
            // Neither this leg nor the call's primary belongs to the client any more, and it did
            // not ask to go on seeing departed calls. The call removal destroys the record that
            // the reference above points to, so the method has to return right here.
            RemoveClientCall(callID);
            return;
        }
        PartyRecord party;
        party.partyId = info.strGuid;
        party.partyCreatorId = info.strCreatorGuid;
        party.lineId = lineID;
        party.thisId = info.strThisID;
        party.thisIdName = info.strThisIDName;
        party.start = start;
        party.lineOrder = order;
        party.primary = party.partyId.View() == record.primaryPartyId.View();
        party.myCall = order != kNotMyLine;
        party.muted = info.bMute != 0;
        party.state = info.State;
        party.origin = info.lOrigin;
        party.lineKind = lineKind;
        party.operations = info.lOperations;
        party.applicationKind = ApplicationKindOf(lineID);
        record.parties.push_back(party);
        // Makes the leg reachable for the client's commands, by its own identifier and, if it is
        // the primary one, by the identifier of the call.
        m_parties[party.partyId] = ComPtr<ISwitchboardCall>(call);
        FirePartyInfo(true, callID, party);
    }

    // The locator's kind of the line; 0 when the locator cannot tell.
    std::int32_t ApplicationKindOf(const Bstr& lineID)
    {
        if (!m_locator) return 0;
        ComPtr<ILmLineInfo> info;
        if (Platform::FAILED(m_locator->get_LineInfo(lineID, info.Put())) || !info) return 0;
        LM_LINEKIND kind{};
        if (Platform::FAILED(info->get_Kind(&kind))) return 0;
        return static_cast<std::int32_t>(kind);
    }

    // Finds a leg by identifier, compared character by character. The pointer leads into the
    // parties vector and is valid until a leg is added or removed.
    PartyRecord* FindParty(CallRecord& record, const Bstr& partyID)
    {
        for (auto& party : record.parties)
            if (party.partyId.View() == partyID.View()) return &party;
        return nullptr;
    }

    // Records a leg's new state and reports it. The state is taken from the event and not from the
    // call, which may have moved on by the time the task runs.
    void UpdatePartyState(const Bstr& callID, ISwitchboardCall* call, CCR_STATE state)
    {
        auto it = m_calls.find(callID);
        if (it == m_calls.end()) return;
        const Bstr partyID = GuidOf(call);
        SwitchboardCallInfo info{};
        CheckComResult(call->get_Info(&info));
        PartyRecord* party = FindParty(it->second, partyID);
        if (!party) return;
        party->state = state;
        // Fetched anew with each state change, so that the client is told which operations the
        // call lists together with the new state.
        party->operations = info.lOperations;
        FirePartyInfo(false, callID, *party);
    }

    // The mute event names no hub, so the call is asked for its own. A call without one, or a leg
    // the client was not told of, is passed over.
    void UpdatePartyMute(ISwitchboardCall* call, Platform::VARIANT_BOOL mute)
    {
        ComPtr<ISwitchboardCallHub> hub;
        CheckComResult(call->get_CallHub(hub.Put()));
        if (!hub) return;
        const Bstr partyID = GuidOf(call);
        const Bstr callID = GuidOf(hub.Get());
        auto it = m_calls.find(callID);
        if (it == m_calls.end()) return;
        PartyRecord* party = FindParty(it->second, partyID);
        if (!party) return;
        party->muted = mute != 0;
        FirePartyInfo(false, callID, *party);
    }

    // Takes a leg out of a call and decides what becomes of the rest: another leg of the client
    // becomes primary, the call is kept without one, or the call is removed.
    void RemoveParty(const Bstr& callID, ISwitchboardCall* call)
    {
        auto it = m_calls.find(callID);
        if (it == m_calls.end()) return;
        CallRecord& record = it->second;
        const Bstr partyID = GuidOf(call);
        for (auto p = record.parties.begin(); p != record.parties.end(); ++p)
            if (p->partyId.View() == partyID.View()) {
                record.parties.erase(p);
                break;
            }
        m_parties.erase(partyID);
        FirePartyRemoved(callID, partyID);
        PartyRecord* chosen = nullptr;
        // No break here: with several legs of the client left, the one that joined last is taken.
        // Strangers' legs do not qualify.
        for (auto& party : record.parties)
            if (party.myCall && party.lineOrder < kNotMyLine) chosen = &party;
        if (chosen) {
            chosen->primary = true;
            // The call stands for the chosen leg from now on, so that operations naming the
            // call keep reaching it.
            record.primaryPartyId = chosen->partyId;
            record.primaryLineOrder = chosen->lineOrder;
            FirePartyInfo(false, callID, *chosen);
            return;
        }
        // The client asked to keep seeing calls its lines have left, so the record stays until the
        // hub goes idle.
        if (m_mask & LGEM_DEPARTEDCALLS) return;
        CCR_STATE state{};
        CheckComResult(call->get_State(&state));
        // A leg that ended by transfer may be followed by another leg of the same call. The mark
        // is reset so that the next leg decides: on a line of the client it becomes primary, on
        // any other it removes the call in AddParty.
        if (state == CCR_STATE_IDLE_TRANSFER) record.primaryLineOrder = kNotMyLine;
        else RemoveClientCall(callID);
    }

    // Tells the client that a call is gone and drops its record with its legs. It must be called
    // with the object lock held exactly once, and callers must not touch a CallRecord reference
    // afterwards.
    void RemoveClientCall(const Bstr& callID)
    {
        auto it = m_calls.find(callID);
        if (it == m_calls.end()) return;
        FireCallRemoved(callID);
        for (const auto& party : it->second.parties) m_parties.erase(party.partyId);
        // The sink is moved out and the record erased before the lock is opened. Another thread
        // entering in the gap finds no half-removed call, and no iterator is used after it.
        ComPtr<ISinkDetach> sink = std::move(it->second.hubSink);
        m_calls.erase(it);
        if (sink) {
            // Detach runs without the lock, since an event thread of the sink may be waiting for
            // that lock.
            m_lock.unlock();
            sink->Detach();
            m_lock.lock();
        }
    }

public:

    // ---- Call control --------------------------------------------------------------------

    ComPtr<ISwitchboardCall> CallOrThrow(const Bstr& id)
    {
        // The reference returned keeps the call object alive for the caller, even if an intake
        // task removes the party in the meantime.
        ComPtr<ISwitchboardCall> call = LookUpClientCall(id);
        if (!call) ThrowComErrorDescription(Platform::E_INVALIDARG, kNoCallText);
        return call;
    }

    // The line of the set an id names (the default line for none); null when none.
    ComPtr<ISwitchboardLine> LookUpClientLine(const Bstr& id)
    {
        std::lock_guard g(m_lock);
        auto it = m_lines.find(id.Empty() ? m_defaultLine : id);
        return it == m_lines.end() ? nullptr : it->second.line;
    }

    static ComPtr<ISwitchboardPrivateLine> PrivateLineOf(ISwitchboardLine* line)
    {
        // A null line, or one without the private interface, ends in the same assertion error.
        // Callers can therefore pass a line they did not find and need no check of their own.
        ComPtr<ISwitchboardPrivateLine> priv;
        if (line) line->QueryInterface(IID_ISwitchboardPrivateLine, priv.PutVoid());
        if (!priv) ThrowComErrorDescription(Platform::E_FAIL, "Assertion failed - privLine");
        return priv;
    }

    static SwitchboardPlaceCallParams FreshParams()
    {
        SwitchboardPlaceCallParams params{};
        params.MediaType = SwitchboardMediaType_Audio;
        return params;
    }

    // The reads of fields the start-up wrote, which stay as they are while the object lives.
    Bstr OwnAddress()
    {
        std::lock_guard g(m_lock);
        return m_dialableAddress;
    }

    // Places a call from a line of the set, the default line if none is named. The checks up front
    // return plain codes; later failures pass through ComBoundary. The caller's own number is
    // refused before the line is looked up.
    HRESULT PlaceCall(const Bstr& number, const Bstr& lineID, const Bstr& creator, const Bstr& related, Bstr* callID)
    {
        if (number.IsNull()) return Platform::E_INVALIDARG;
        if (number.View() == OwnAddress().View()) return LG_E_CALL_TO_YOURSELF;
        ComPtr<ISwitchboardLine> line = LookUpClientLine(lineID);
        if (!line) return LG_E_NO_LINE;
        return Platform::ComBoundary([&] {
            ComPtr<ISwitchboardPrivateLine> priv = PrivateLineOf(line.Get());
            SwitchboardPlaceCallParams params = FreshParams();
            params.strCreatorGuid = creator;
            // The parameters carry a bare pointer to the related call. This reference is declared
            // outside the if so that the call lives until PlaceCall has returned.
            ComPtr<ISwitchboardCall> relatedCall;
            if (!related.Empty()) {
                relatedCall = CallOrThrow(related);
                params.pRelatedCall = relatedCall.Get();
            }
            ComPtr<ISwitchboardCall> placed;
            CheckComResult(priv->PlaceCall(number, &params, placed.Put()));
            // Reached only once the PBX has taken the call, so a refused number is not saved for
            // redial and the dial assistant's call is left running.
            SaveRedialNumber(number);
            DisconnectDialAssistantCalls();
            if (callID && placed) CheckComResult(placed->get_Guid(callID));
        });
    }

    // The last number dialled, for the desktop's redial; never fails the call.
    void SaveRedialNumber(const Bstr& number)
    {
        try {
            ComPtr<IPropertyManager> manager;
            Bstr adGuid;
            {
                // What is needed is copied under the lock. The property calls that follow run
                // without it.
                std::lock_guard g(m_lock);
                adGuid = m_adGuid;
                if (m_propertyManager) m_propertyManager->QueryInterface(IID_IPropertyManager, manager.PutVoid());
            }
            if (adGuid.Empty() || !manager) return;
            ComPtr<IPropertyGroup> group;
            CheckComResult(manager->GetPropertyGroup(adGuid, group.Put()));
            if (!group) return;
            Platform::Variant value{Bstr(number)};
            CheckComResult(group->PutPropertyValue(Bstr(kRedialFolder), Bstr(u"Redial"), value));
        } catch (const ComError&) {
        }
    }

    // A call made through the dial assistant's line ends once the desktop placed its own.
    void DisconnectDialAssistantCalls()
    {
        try {
            ComPtr<IVirtualPBX> pbx;
            Bstr lineID;
            {
                std::lock_guard g(m_lock);
                pbx = m_pbx;
                lineID = m_dialAssistantLine;
            }
            if (!pbx) return;
            ComPtr<ISwitchboardLine> line;
            if (Platform::FAILED(pbx->FindLineByName(lineID, line.Put())) || !line) return;
            ComPtr<ISwitchboardPrivateLine> priv;
            line->QueryInterface(IID_ISwitchboardPrivateLine, priv.PutVoid());
            if (!priv) return;
            ComPtr<ISwitchboardCalls> calls;
            std::int32_t count = 0;
            if (Platform::FAILED(priv->get_Calls(calls.Put())) || !calls || Platform::FAILED(calls->get_Count(&count)))
                return;
            // Counts down so that a call leaving the collection when disconnected would not shift
            // those still to be visited. With three calls the order is 2, 1, 0. A call that cannot
            // be read is skipped.
            for (std::int32_t i = count - 1; i >= 0; --i) {
                ComPtr<ISwitchboardCall> call;
                if (Platform::FAILED(calls->get_Item(i, call.Put())) || !call) continue;
                call->Disconnect(CCR_DISCONNECT_NORMAL);
            }
        } catch (const ComError&) {
        }
    }

    // The common frame of commands on one call: a null identifier gives E_INVALIDARG, an unknown
    // one gives the error with the no-call text, and an exception from the body becomes the
    // returned code.
    template <class F>
    HRESULT OnCall(const Bstr& id, F&& f)
    {
        if (id.IsNull()) return Platform::E_INVALIDARG;
        // The temporary reference lives until the whole statement ends, so the bare pointer handed
        // to the body is valid for as long as the body runs.
        return Platform::ComBoundary([&] { f(CallOrThrow(id).Get()); });
    }

    // The target is compared with the user's own address before the call is looked up. A transfer
    // to oneself therefore gets its own code even when the call identifier is unknown.
    HRESULT BlindTransfer(const Bstr& id, const Bstr& number)
    {
        if (id.IsNull() || number.IsNull()) return Platform::E_INVALIDARG;
        if (number.View() == OwnAddress().View()) return LG_E_TRANSFER_TO_YOURSELF;
        return OnCall(id, [&](ISwitchboardCall* call) { CheckComResult(call->BlindTransfer(number, 0)); });
    }

    // Joins a call with its consultation call, as a conference or as a completed transfer. Both
    // identifiers have to name known calls; the operation is run on the first with the second as
    // its argument.
    HRESULT WithConsult(const Bstr& id, const Bstr& consultID, bool conference)
    {
        if (id.IsNull() || consultID.IsNull()) return Platform::E_INVALIDARG;
        return Platform::ComBoundary([&] {
            ComPtr<ISwitchboardCall> call = CallOrThrow(id);
            ComPtr<ISwitchboardCall> consult = CallOrThrow(consultID);
            CheckComResult(conference ? call->CompleteConference(consult.Get()) : call->CompleteTransfer(consult.Get()));
        });
    }

    HRESULT Unhold(const Bstr& id)
    {
        if (id.IsNull()) return Platform::E_INVALIDARG;
        ComPtr<ISwitchboardCall> call = LookUpClientCall(id);
        if (!call) return Platform::ComBoundary([] { ThrowComErrorDescription(Platform::E_INVALIDARG, kNoCallText); });
        // The virtual PBX's own refusal, as it gave it.
        return call->Unhold();
    }

    HRESULT TakeCall(const Bstr& lineID, const Bstr& id)
    {
        if (lineID.IsNull() || id.IsNull()) return Platform::E_INVALIDARG;
        // Carries the missing-line code out of the lambda so that it is returned as a plain code,
        // not raised as an error inside ComBoundary. The call is looked up first: if both are
        // unknown, the client hears about the call.
        HRESULT lineMissing = Platform::S_OK;
        HRESULT hr = Platform::ComBoundary([&] {
            ComPtr<ISwitchboardCall> call = CallOrThrow(id);
            ComPtr<ISwitchboardLine> line = LookUpClientLine(lineID);
            if (!line) {
                lineMissing = LG_E_NO_LINE;
                return;
            }
            ComPtr<ISwitchboardCall> taken;
            CheckComResult(PrivateLineOf(line.Get())->TakeCall(call.Get(), Bstr(u""), taken.Put()));
        });
        return Platform::FAILED(lineMissing) ? lineMissing : hr;
    }

    // UnparkCall, PickupCallFromAddress and PickupCallFromGroup on a line of the set.
    template <class F>
    HRESULT OnLine(const Bstr& lineID, F&& f)
    {
        ComPtr<ISwitchboardLine> line = LookUpClientLine(lineID);
        if (!line) return LG_E_NO_LINE;
        return Platform::ComBoundary([&] {
            ComPtr<ISwitchboardCall> made;
            CheckComResult(f(PrivateLineOf(line.Get()).Get(), made.Put()));
            // Comes after the checked request, so the dial assistant's calls are ended only if the
            // PBX accepted it.
            DisconnectDialAssistantCalls();
        });
    }

    HRESULT CheckPhoneNumber(const Bstr& number, Platform::VARIANT_BOOL* ok)
    {
        // Set before the arguments are judged, so that a failing check leaves the caller with
        // false and not with an old value.
        if (ok) *ok = Platform::VARIANT_FALSE;
        if (number.IsNull() || !ok) return Platform::E_INVALIDARG;
        return Platform::ComBoundary([&] {
            ComPtr<ISwitchboardLine> line = LookUpClientLine(Bstr());
            if (!line) ThrowComErrorDescription(LG_E_NO_LINE, "Assertion failed - line != 0");
            CheckComResult(PrivateLineOf(line.Get())->CheckAddress(number, ok));
        });
    }

    // Reads the user's record from the locator afresh, so changes made there since the start are
    // seen. Null means that there is no locator or that it returned no record.
    ComPtr<ILmUserInfo> OwnUserRecord()
    {
        ComPtr<ILocationManager> locator;
        Bstr user;
        {
            std::lock_guard g(m_lock);
            locator = m_locator;
            user = m_userID;
        }
        ComPtr<ILmUserInfo> info;
        if (locator) CheckComResult(locator->get_UserInfoByLogonName(user, info.Put()));
        return info;
    }

    // The number of the user's record assistant line; empty when the user has none.
    Bstr RecordAssistantNumber()
    {
        try {
            ComPtr<ILmUserInfo> user = OwnUserRecord();
            ComPtr<ILmLines> lines;
            std::int32_t count = 0;
            if (!user || Platform::FAILED(user->get_VirtualLines(lines.Put())) || !lines ||
                Platform::FAILED(lines->get_Count(&count)))
                return Bstr();
            // The first line of the record assistant kind decides. A line that cannot be read
            // before it ends the search with an empty number, which StartRecording reports as a
            // missing recording line.
            for (std::int32_t i = 0; i < count; ++i) {
                ComPtr<ILmLineInfo> line;
                LM_LINEKIND kind{};
                if (Platform::FAILED(lines->get_Item(i, line.Put())) || !line || Platform::FAILED(line->get_Kind(&kind)))
                    return Bstr();
                if (kind != LMLK_RECORD_ASSISTANT_LINE) continue;
                Bstr number;
                if (Platform::FAILED(line->get_DialableNumber(&number))) return Bstr();
                return number;
            }
        } catch (const ComError&) {
        }
        return Bstr();
    }

    // Records by adding the user's record assistant to the call as a further leg. The leg is filed
    // with the call itself and not in this object, so StopRecording finds it by asking the call.
    HRESULT StartRecording(const Bstr& id)
    {
        return OnCall(id, [&](ISwitchboardCall* call) {
            const Bstr number = RecordAssistantNumber();
            if (number.Empty()) ThrowComError(LG_E_NO_RECORD_LINE);
            ComPtr<ISwitchboardCall> running;
            CheckComResult(call->_GetCallToDisconnectOnIdle(Bstr(kRecordingKey), running.Put()));
            // A leg already filed under the key means that recording is under way. The request
            // then succeeds without adding a second leg.
            if (running) return;
            SwitchboardPlaceCallParams params = FreshParams();
            // The recording leg joins muted.
            params.lFlags = SwitchboardPlaceCallFlag_Mute;
            ComPtr<ISwitchboardCall> leg;
            CheckComResult(call->NoHoldConference(number, &params, leg.Put()));
            // The method name ties the leg to the call's end; besides that, this entry is what a
            // second StartRecording and a later StopRecording look for. It is made last, when the
            // leg exists.
            CheckComResult(call->_ScheduleCallToDisconnectOnIdle(Bstr(kRecordingKey), leg.Get()));
        });
    }

    HRESULT StopRecording(const Bstr& id)
    {
        return OnCall(id, [&](ISwitchboardCall* call) {
            ComPtr<ISwitchboardCall> leg;
            CheckComResult(call->_GetCallToDisconnectOnIdle(Bstr(kRecordingKey), leg.Put()));
            // Nothing is being recorded, so stopping succeeds without doing anything.
            if (!leg) return;
            leg->Disconnect(CCR_DISCONNECT_NORMAL);
            // Registers null under the key that StartRecording asks for before it adds a leg. The
            // result is not checked: the leg has been told to disconnect by then.
            call->_ScheduleCallToDisconnectOnIdle(Bstr(kRecordingKey), nullptr);
        });
    }

    // Lets a user with the intervention right step into a call by way of its first party. A party
    // on an internal line is taken off hold, one on a virtual line is moved to its owner's phone,
    // and other kinds of line are refused.
    HRESULT Intervene(const Bstr& id)
    {
        return OnCall(id, [&](ISwitchboardCall* call) {
            ComPtr<ILmUserInfo> user = OwnUserRecord();
            Platform::VARIANT_BOOL allowed = Platform::VARIANT_FALSE;
            if (user) CheckComResult(user->get_AccessRight(Bstr(kInterventionRight), &allowed));
            // Without a user record the right counts as not given. The refusal carries the same
            // text as a missing call, so the text alone does not tell the client which of the two
            // happened.
            if (allowed != Platform::VARIANT_TRUE) ThrowComErrorDescription(Platform::E_UNEXPECTED, kNoCallText);
            Platform::Variant parties;
            CheckComResult(call->get_Parties(&parties));
            ComPtr<ISwitchboardCall> party = FirstPartyOf(parties);
            if (!party) ThrowComErrorDescription(Platform::E_UNEXPECTED, kNoCallText);
            ComPtr<ISwitchboardLine> line;
            CheckComResult(party->get_Parent(line.Put()));
            if (!line) ThrowComErrorDescription(Platform::E_INVALIDARG, kNoCallText);
            SwitchboardLineKind kind{};
            CheckComResult(line->get_Kind(&kind));
            if (kind == SwitchboardLineKind_Internal) {
                CheckComResult(party->Unhold());
                return;
            }
            if (kind != SwitchboardLineKind_Virtual) ThrowComErrorDescription(Platform::E_INVALIDARG, kNoCallText);
            TakeToOwnersPhone(line.Get(), party.Get());
        });
    }

    static ComPtr<ISwitchboardCall> FirstPartyOf(const Platform::Variant& parties);

    // A party on a virtual line moves to the phone set its owner works at, when that phone
    // is in order and busy with a call.
    void TakeToOwnersPhone(ISwitchboardLine* line, ISwitchboardCall* party)
    {
        ComPtr<ILocationManager> locator;
        ComPtr<IVirtualPBX> pbx;
        {
            std::lock_guard g(m_lock);
            locator = m_locator;
            pbx = m_pbx;
        }
        Bstr name;
        CheckComResult(line->get_Name(&name));
        ComPtr<ILmUserInfo> owner;
        // A line without a known owner ends the intervention quietly: the client gets success and
        // the party stays where it is.
        if (!locator || Platform::FAILED(locator->get_OwnerInfo(name, owner.Put())) || !owner) return;
        ComPtr<ILmLineInfo> phoneSet;
        CheckComResult(owner->get_CurrentPhoneset(phoneSet.Put()));
        ComPtr<ISwitchboardLine> phoneLine;
        if (phoneSet) {
            Bstr phoneID;
            CheckComResult(phoneSet->get_LineId(&phoneID));
            if (!pbx) ThrowComErrorDescription(Platform::E_FAIL, "Assertion failed - m_pbx.p");
            CheckComResult(pbx->FindLineByName(phoneID, phoneLine.Put()));
        }
        // If the owner has no current phone set, phoneLine is still null here and this raises the
        // assertion error, unlike the quiet return for a missing owner.
        ComPtr<ISwitchboardPrivateLine> priv = PrivateLineOf(phoneLine.Get());
        SwitchboardLineState state{};
        CheckComResult(priv->get_State(&state));
        ComPtr<ISwitchboardCalls> calls;
        std::int32_t count = 0;
        CheckComResult(priv->get_Calls(calls.Put()));
        if (calls) CheckComResult(calls->get_Count(&count));
        // The phone must be in order and have at least one call. With a count of 0 the method
        // returns without moving the party, and the client sees success.
        if (state != SwitchboardLineState_InOrder || count < 1) return;
        ComPtr<ISwitchboardCall> taken;
        CheckComResult(priv->TakeCall(party, Bstr(u""), taken.Put()));
    }

    // The Switchboard call an identifier stands for: a call's primary leg, or a leg itself.
    ComPtr<ISwitchboardCall> LookUpClientCall(const Bstr& id)
    {
        std::lock_guard g(m_lock);
        // An identifier that names a call is replaced by that of its primary leg; any other is
        // tried as a leg directly. A call whose primary leg the hub has not yet reported is not
        // found, since AddParty has not filled m_parties yet.
        Bstr key = id;
        if (auto it = m_calls.find(id); it != m_calls.end()) key = it->second.primaryPartyId;
        auto party = m_parties.find(key);
        return party == m_parties.end() ? nullptr : party->second;
    }

private:

    // Called under the object lock for a line whose owner may be this user.
    void AddLine(ILmLineInfo* info, ISwitchboardLine* pbxLine)
    {
        // Ownership is decided by the locator's current owner, compared with the user's GUID
        // regardless of letter case. Lines without an owner or of other users are left out
        // silently.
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
        // Lines that join later do not go on with the numbering of LoadLines. A virtual line gets
        // 0 and outranks even the phone set loaded at start, which has 1; a late phone set gets
        // 100 and normally comes after the other lines.
        entry.order = entry.phoneSet ? 100 : 0;
        auto [it, inserted] = m_lines.emplace(id, std::move(entry));
        LineEntry& kept = it->second;
        if (inserted) {
            kept.line = pbxLine;
            CheckComResult(ReadLine(kept));
        }
        if (!kept.sink) {
            // A line that cannot be watched is logged and still announced below, so the client can
            // place calls on it although its events are missing.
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
        // Moving the pointer out before unlocking makes the member null at once. A second call, as
        // when Close follows a PBX shutdown, then finds nothing to detach.
        for (ComPtr<ISinkDetach>* owned : {&m_pbxSink, &m_locatorSink}) {
            if (auto sink = std::move(*owned)) {
                lock.unlock();
                sink->Detach();
                lock.lock();
            }
        }
        // The forwarder is cut off before the users are taken back, so reports the monitor sends
        // during the removal no longer reach this object.
        if (auto forwarder = std::move(m_userForwarder)) forwarder->Detach();
        if (auto monitor = std::move(m_userMonitor)) {
            lock.unlock();
            RemoveAllUsersMonitor(monitor.Get());
            // The object's own user was added in LoadLines and is skipped by
            // RemoveAllUsersMonitor, so it is removed here, before Unadvise gives up the cookie
            // that both calls need.
            monitor->RemoveUser(m_userCookie, m_adGuid);
            monitor->Unadvise(m_userCookie);
            // Lets the monitor go while the lock is still open, so that a last release does not
            // run under it.
            monitor = nullptr;
            lock.lock();
        }
        m_propertyManager = nullptr;
        // Starts again from begin() in every round, because the lock is opened inside the loop and
        // an iterator kept across the gap could be invalid by then.
        while (!m_lines.empty()) {
            ComPtr<ISinkDetach> sink = m_lines.begin()->second.sink;
            m_lines.erase(m_lines.begin());
            if (sink) {
                lock.unlock();
                sink->Detach();
                lock.lock();
            }
        }
        // The calls go without a word: the client was told, or no longer listens.
        while (!m_calls.empty()) {
            ComPtr<ISinkDetach> sink = std::move(m_calls.begin()->second.hubSink);
            m_calls.erase(m_calls.begin());
            if (sink) {
                lock.unlock();
                sink->Detach();
                lock.lock();
            }
        }
        m_pbx = nullptr;
        // From here on PostIntake drops the tasks still queued. The flag is not cleared again.
        m_detached = true;
    }

    // ---- Delivery ----------------------------------------------------------------------

    // One queue for the desktop's three sinks, so that it hears every notification in the
    // order raised. A busy desktop is called again every 200 ms with the same notification,
    // which is given up with a warning after kRetryLimit retries, since the desktop would
    // hold its whole queue for ever; any other answer ends the notification, and the next
    // one is delivered: a desktop that seems gone stays registered and hears the later ones
    // if it comes back. Nothing is dropped for the backlog.
    void StartDelivery(const ComPtr<IUnknown>& desktop)
    {
        DeliveryPolicy policy;
        policy.backlogLimit = std::numeric_limits<std::size_t>::max();
        policy.otherFailure = OtherFailure::Ignore;
        policy.busyRetries = kRetryLimit;
        policy.dropDisconnected = false;
        // The pending notifications do not hold the object: one released by its desktop
        // tells it nothing more.
        m_delivery = std::make_unique<CDeliveryQueueBase>(desktop, nullptr, policy, nullptr);
        // The names are copied into the hook, so it can report a dropped notification without
        // touching this object.
        m_delivery->SetGiveUpHook([user = m_userID.Utf8(), machine = m_machineID.Utf8()] {
            ReportLineGateEvent(kNotificationDropped, {user, machine});
        });
    }

    // Raised under the object lock or the followed users' lock; the sink is read when the
    // notification is delivered, as the object lock guards it.
    template <class Sink, class Call>
    void Deliver(std::int32_t bit, ComPtr<Sink> CClientState::*which, Call call)
    {
        // The mask is tested when the event is raised, not when it is delivered: notifications
        // already queued still arrive after the client has switched their class off.
        if (!(m_mask & bit) || !m_delivery) return;
        std::weak_ptr<CClientState> weak = weak_from_this();
        m_delivery->PostCall([weak, which, call = std::move(call)](IUnknown*) -> HRESULT {
            ComPtr<Sink> sink;
            {
                // The strong reference and the lock end with this block, before the desktop is
                // called. The desktop may therefore call back into the object, and a slow desktop
                // does not block the intake. S_OK for a vanished or closed state ends the
                // notification without a retry.
                auto self = weak.lock();
                if (!self || !self->Active()) return S_OK;
                std::lock_guard g(self->m_lock);
                sink = (*self).*which;
            }
            return sink ? call(sink.Get()) : S_OK;
        });
    }

    void FireLineAdded(const Bstr& id, const LineEntry& entry)
    {
        Deliver(LGEM_LINE_EVENTS, &CClientState::m_linesSink,
                [id, info = InfoOf(entry)](ISwitchboardClientLinesSink* s) {
                    return s->OnLineAdded(id, &info);
                });
    }
    void FireLineRemoved(const Bstr& id)
    {
        Deliver(LGEM_LINE_EVENTS, &CClientState::m_linesSink,
                [id](ISwitchboardClientLinesSink* s) { return s->OnLineRemoved(id); });
    }
    void FireAllLinesRemoved()
    {
        Deliver(LGEM_LINE_EVENTS, &CClientState::m_linesSink,
                [](ISwitchboardClientLinesSink* s) { return s->OnAllLinesRemoved(); });
    }
    void FireAllCallsRemoved()
    {
        Deliver(LGEM_CALL_EVENTS, &CClientState::m_callSink,
                [](ISwitchboardClientCallSink* s) { return s->OnAllCallsRemoved(); });
    }

    void FireDoNotDisturbChanged(bool dnd)
    {
        // The user's own do-not-disturb state travels with the call events and the call sink, so
        // it depends on that bit of the mask and not on the user events.
        Deliver(LGEM_CALL_EVENTS, &CClientState::m_callSink,
                [dnd](ISwitchboardClientCallSink* s) {
                    return s->OnDoNotDisturbChanged(dnd ? Platform::VARIANT_TRUE
                                                        : Platform::VARIANT_FALSE);
                });
    }
    void FireUserInfoChanged(const Bstr& userID, const UserFlags& flags)
    {
        auto b = [](bool v) { return v ? Platform::VARIANT_TRUE : Platform::VARIANT_FALSE; };
        LineGateUserInfo info{};
        info.isBusy = b(flags.busy);
        info.isDND = b(flags.dnd);
        info.isRinging = b(flags.ringing);
        info.haveLine = b(flags.hasLine);
        Deliver(LGEM_USER_EVENTS, &CClientState::m_userSink,
                [userID, info](ISwitchboardClientUserSink* s) {
                    // The sink takes a pointer it may write through. A fresh copy per attempt
                    // keeps the captured values unchanged for a retry after a busy answer.
                    auto copy = info;
                    return s->OnUserInfoChanged(userID, &copy);
                });
    }
    void FireCallAdded(const Bstr& id)
    {
        Deliver(LGEM_CALL_EVENTS, &CClientState::m_callSink,
                [id](ISwitchboardClientCallSink* s) { return s->OnCallAdded(id); });
    }
    void FireCallRemoved(const Bstr& id)
    {
        Deliver(LGEM_CALL_EVENTS, &CClientState::m_callSink,
                [id](ISwitchboardClientCallSink* s) { return s->OnCallRemoved(id); });
    }
    // OnPartyAdded or OnPartyInfoChanged, with the party as it is now.
    void FirePartyInfo(bool added, const Bstr& id, const PartyRecord& party)
    {
        Deliver(LGEM_CALL_EVENTS, &CClientState::m_callSink,
                [added, id, info = PartyInfoOf(party)](ISwitchboardClientCallSink* s) {
                    auto copy = info;
                    return added ? s->OnPartyAdded(id, &copy) : s->OnPartyInfoChanged(id, &copy);
                });
    }
    void FirePartyRemoved(const Bstr& id, const Bstr& partyID)
    {
        Deliver(LGEM_CALL_EVENTS, &CClientState::m_callSink,
                [id, partyID](ISwitchboardClientCallSink* s) {
                    return s->OnPartyRemoved(id, partyID);
                });
    }

    std::recursive_mutex m_lock; // the object lock
    // Guards m_active alone, so the flag can be read without waiting for the object lock.
    std::mutex m_usageLock;
    bool m_active = true;
    std::unique_ptr<CSerialTaskQueue> m_intake;
    std::unique_ptr<CDeliveryQueueBase> m_delivery; // with the desktop's sinks
    bool m_detached = false; // for good: nothing reconnects the object
    // Call events are on from the start; line and user events have to be asked for through
    // SetEventFilter.
    std::atomic<std::int32_t> m_mask{LGEM_CALL_EVENTS}; // also read by the followed users' reports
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
    // Keyed by the hub's GUID, which the client knows as the call identifier.
    std::map<Bstr, CallRecord, LineIdLess> m_calls;
    // Where both locks are held, the object lock was taken first. Taking them the other way round
    // could deadlock with an intake task.
    std::recursive_mutex m_usersLock; // the followed users' table
    std::map<Bstr, UserFlags, LineIdLess> m_users;
    ComPtr<IUserMonitor> m_userMonitor;
    std::int32_t m_userCookie = 0;
    ComPtr<IMonitorDetach> m_userForwarder;
    // Keyed by the leg's GUID. LookUpClientCall answers from this table, so a leg missing here
    // cannot be controlled by the client.
    std::map<Bstr, ComPtr<ISwitchboardCall>, LineIdLess> m_parties;
    std::map<Bstr, ComPtr<ISwitchboardCall>, LineIdLess> m_keptCalls;
};

// Takes the first element of a parties array as a call. A value that is no array, or an element
// that holds no object, gives null for the caller to judge; an empty array throws DISP_E_BADINDEX.
ComPtr<ISwitchboardCall> CClientState::FirstPartyOf(const Platform::Variant& parties)
{
    if (!parties.IsArray()) return nullptr;
    const auto elements = parties.Array()->Elements();
    if (elements.empty()) ThrowComError(Platform::DISP_E_BADINDEX);
    ComPtr<ISwitchboardCall> call;
    const Platform::Variant& first = elements[0];
    if (first.Type() == Platform::VT_DISPATCH && first.Dispatch())
        first.Dispatch()->QueryInterface(IID_ISwitchboardCall, call.PutVoid());
    else if (first.Type() == Platform::VT_UNKNOWN && first.Unknown())
        first.Unknown()->QueryInterface(IID_ISwitchboardCall, call.PutVoid());
    return call;
}

// The COM object handed to the desktop. It checks a few arguments, clears output values and passes
// the rest to the state, which may outlive it for as long as a running task holds a reference.
class CLineGateClient final
    : public Platform::ComObject<CLineGateClient, Platform::DispatchImpl<ILineGate>,
                                 Platform::Via<Platform::IDispatch, Platform::DispatchImpl<ILineGate>>,
                                 Platform::ISupportErrorInfo> {
public:
    static constexpr bool aggregatable = false;

    CLineGateClient() : m_state(std::make_shared<CClientState>()) {}
    // The sinks know the state by plain pointer, so they have to be detached here, while m_state
    // still keeps it alive.
    ~CLineGateClient() override { m_state->Close(); }

    void Start(const ClientStartRecord& start) { m_state->Start(start); }

    HRESULT SetEventFilter(std::int32_t mask) override { return m_state->SetEventFilter(mask); }
    HRESULT put_DoNotDisturb(Platform::VARIANT_BOOL dnd) override { return m_state->PutDoNotDisturb(dnd); }

    // The data channel carries nothing: every argument is accepted and nothing is kept.
    HRESULT PutUserData(const Bstr&, IPropertyList*) override { return S_OK; }
    HRESULT PutSessionData(const Bstr&, IPropertyList*) override { return S_OK; }

    HRESULT MakeCall(const Bstr& number, const Bstr& line, const Bstr& creator, const Bstr& related) override
    {
        return m_state->PlaceCall(number, line, creator, related, nullptr);
    }
    HRESULT MakeCall2(const Bstr& number, const Bstr& line, const Bstr& creator, const Bstr& related, Bstr* callID) override
    {
        // Cleared before anything can fail, so the caller does not mistake an old identifier for
        // that of the new call.
        if (callID) *callID = Bstr();
        if (!callID) return Platform::E_INVALIDARG;
        return m_state->PlaceCall(number, line, creator, related, callID);
    }
    HRESULT DisconnectCall(const Bstr& id) override
    {
        return m_state->OnCall(id, [](ISwitchboardCall* c) { CheckComResult(c->Disconnect(CCR_DISCONNECT_NORMAL)); });
    }
    HRESULT BlindTransfer(const Bstr& id, const Bstr& number) override { return m_state->BlindTransfer(id, number); }
    HRESULT CompleteTransfer(const Bstr& id, const Bstr& consult) override
    {
        return m_state->WithConsult(id, consult, false);
    }
    HRESULT AddToConference(const Bstr& id, const Bstr& consult) override
    {
        return m_state->WithConsult(id, consult, true);
    }
    HRESULT HoldCall(const Bstr& id) override
    {
        return m_state->OnCall(id, [](ISwitchboardCall* c) { CheckComResult(c->Hold(CCR_ONHOLD_NORMAL)); });
    }
    HRESULT UnholdCall(const Bstr& id) override { return m_state->Unhold(id); }
    HRESULT GenerateDigits(const Bstr& id, const Bstr& digits, SGN_MODE mode) override
    {
        if (digits.IsNull()) return Platform::E_INVALIDARG;
        return m_state->OnCall(id, [&](ISwitchboardCall* c) { CheckComResult(c->GenerateDigits(0, digits, 0, 0, mode)); });
    }
    HRESULT MuteCall(const Bstr& id, Platform::VARIANT_BOOL mute) override
    {
        return m_state->OnCall(id, [&](ISwitchboardCall* c) { CheckComResult(c->Mute(mute)); });
    }
    HRESULT TakeCall(const Bstr& line, const Bstr& id) override { return m_state->TakeCall(line, id); }
    HRESULT ParkCall(const Bstr& id, Bstr* address) override
    {
        if (address) *address = Bstr();
        if (!address) return Platform::E_INVALIDARG;
        return m_state->OnCall(id, [&](ISwitchboardCall* c) { CheckComResult(c->Park(address)); });
    }
    HRESULT UnparkCall(const Bstr& line, const Bstr& address) override
    {
        if (address.IsNull()) return Platform::E_INVALIDARG;
        return m_state->OnLine(line, [&](ISwitchboardPrivateLine* l, ISwitchboardCall** made) {
            return l->UnparkCall(address, Bstr(u""), made);
        });
    }
    HRESULT PickupCallFromAddress(const Bstr& line, const Bstr& address) override
    {
        if (address.IsNull()) return Platform::E_INVALIDARG;
        return m_state->OnLine(line, [&](ISwitchboardPrivateLine* l, ISwitchboardCall** made) {
            return l->PickupCallFromAddress(address, Bstr(u""), made);
        });
    }
    HRESULT PickupCallFromGroup(const Bstr& line, const Bstr& group) override
    {
        // A null group goes on as the empty name, for the virtual PBX to judge.
        const Bstr name = group.IsNull() ? Bstr(u"") : group;
        return m_state->OnLine(line, [&](ISwitchboardPrivateLine* l, ISwitchboardCall** made) {
            return l->PickupCallFromGroup(name, Bstr(u""), made);
        });
    }
    HRESULT StartCallRecording(const Bstr& id) override { return m_state->StartRecording(id); }
    HRESULT StopCallRecording(const Bstr& id) override { return m_state->StopRecording(id); }
    HRESULT InterveneInCall(const Bstr& id) override { return m_state->Intervene(id); }
    HRESULT CheckPhoneNumber(const Bstr& number, Platform::VARIANT_BOOL* ok) override
    {
        return m_state->CheckPhoneNumber(number, ok);
    }

    HRESULT AddUserMonitor(const Bstr& user) override { return m_state->AddUserMonitor(user); }
    HRESULT AddUsersMonitor(const Platform::Variant& users) override { return m_state->AddUsersMonitor(users); }
    HRESULT RemoveUserMonitor(const Bstr& user) override { return m_state->RemoveUserMonitor(user); }
    HRESULT RemoveAllUsersMonitor() override { return m_state->RemoveAllUsersMonitor(); }
    HRESULT GetUsersInfo(std::int32_t* count, _UserStrings** users) override;

    // S_FALSE is the COM answer for an interface without error information; callers should then
    // look at the returned code alone.
    HRESULT InterfaceSupportsErrorInfo(Platform::REFIID riid) override
    {
        return riid == IID_ILineGate || riid == Platform::IID_IDispatch ? S_OK : Platform::S_FALSE;
    }

private:
    CModuleLock m_moduleLock;
    std::shared_ptr<CClientState> m_state;
};

// Lists the users the locator knows, using a locator of its own and not the state's, so it does
// not depend on the object still being attached.
HRESULT CLineGateClient::GetUsersInfo(std::int32_t* count, _UserStrings** users)
{
    if (!count || !users) return Platform::E_INVALIDARG;
    *count = 0;
    *users = nullptr;
    return Platform::ComBoundary([&] {
        ComPtr<ILocationManager> locator;
        CheckComResult(Platform::CoCreateInstance(CLSID_LocationManager, nullptr, 0x17, IID_ILocationManager,
                                                  locator.PutVoid()));
        ComPtr<ILmUsers> all;
        CheckComResult(locator->get_users(all.Put()));
        std::int32_t n = 0;
        if (all) CheckComResult(all->get_Count(&n));
        // The records are gathered in a vector first. If a user fails to load halfway, the vector
        // cleans up after itself and the caller still has a count of 0 and a null array.
        std::vector<_UserStrings> records(static_cast<std::size_t>(std::max(n, 0)));
        for (std::int32_t i = 0; i < n; ++i) {
            ComPtr<ILmUserInfo> user;
            CheckComResult(all->get_Item(i, user.Put()));
            if (!user) ThrowComError(Platform::E_INVALIDARG);
            _UserStrings& r = records[static_cast<std::size_t>(i)];
            CheckComResult(user->get_DialableAddress(&r.DialableAddress));
            CheckComResult(user->get_DisplayName(&r.DisplayName));
            CheckComResult(user->get_AdGuid(&r.AdGuid));
            CheckComResult(user->get_LogonName(&r.LogonName));
            CheckComResult(user->get_Mailbox(&r.Mailbox));
        }
        // No users is a success: the count stays 0 and the pointer null, so the caller has nothing
        // to free.
        if (n == 0) return;
        // The caller frees the array with CoTaskMemFree after destroying each record.
        void* memory = Platform::CoTaskMemAlloc(sizeof(_UserStrings) * records.size());
        if (!memory) ThrowOutOfMemory();
        auto* out = static_cast<_UserStrings*>(memory);
        // The allocation is raw memory, so the records are constructed in place by moving; plain
        // assignment would work on objects that do not exist yet. The outputs are set after this
        // loop, when the array is complete.
        for (std::size_t i = 0; i < records.size(); ++i) new (out + i) _UserStrings(std::move(records[i]));
        *users = out;
        *count = n;
    });
}

} // namespace

// Makes a client and starts it before anyone else can see it. If Start throws, the local reference
// is the last one: its release runs the destructor, which closes the state, and the caller is left
// with null and the error code.
HRESULT CreateLineGateClient(const ClientStartRecord& start, ILineGate** client)
{
    if (!client) return Platform::E_POINTER;
    *client = nullptr;
    return Platform::ComBoundary([&] {
        ComPtr<CLineGateClient> object = CLineGateClient::Make();
        object->Start(start);
        // The query gives the caller a reference of its own, which keeps the object alive when the
        // local one is released.
        CheckComResult(object->QueryInterface(IID_ILineGate, reinterpret_cast<void**>(client)));
    });
}

} // namespace KELvo::LineGate
