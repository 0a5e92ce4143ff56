// What the alert service's tests stand on: a counter whose value, rate and value type the
// test sets and whose changes it fires; a supervisor session whose counter monitor the test
// makes report counters and parents gone; a subscriber that records what it is told and
// answers as the test says; and a fixture with a started service over the stand-in
// connection, on the virtual clock, with local time tied to that clock.
#pragma once
#include "Components/Acd/AlarmDesk/AlarmDeskService.h"
#include "Components/Acd/QueueEngine/LocalTime.h"
#include "Components/Common/Module/ModuleClock.h"
#include "Platform/Com/ConnectionPoint.h"
#include "Platform/Com/Dispatch.h"
#include "Platform/Com/Object.h"
#include "Platform/EventLog/EventLog.h"
#include "Testing/StandInAcdConnection.h"
#include "Testing/VirtualClock.h"
#include "Testing/Wait.h"

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace AlarmDeskTesting {

using namespace KELvo::Acd;
using Platform::Bstr;
using Platform::ComPtr;
using Platform::HRESULT;
using Platform::Variant;

class StandInCounter final
    : public Platform::ComObject<StandInCounter, Platform::DispatchImpl<KELvo::CallStats::ICallStatsCounter>,
                                 Platform::Via<Platform::IDispatch, Platform::DispatchImpl<KELvo::CallStats::ICallStatsCounter>>,
                                 Platform::ConnectionPointContainerImpl> {
public:
    // With the default rate of 0 the stamp is never shown, since GetRate2 answers 0 for both; it
    // matters only once a test sets a rate.
    StandInCounter(Variant value, double rate = 0, Platform::DATE stamp = 1)
        : m_value(std::move(value)), m_rate(rate), m_stamp(stamp)
    {
        m_point = &AddConnectionPoint(KELvo::CallStats::IID_IACDCounterNotification);
    }
    void Set(Variant value, double rate)
    {
        // The lock covers value and rate together, so a reader on another thread cannot meet a new
        // value halfway through being written.
        std::lock_guard<std::mutex> g(m_lock);
        m_value = std::move(value);
        m_rate = rate;
    }
    // The value changes and the subscribers are told at once, on this thread.
    void Change(Variant value, double rate, Platform::DATE time)
    {
        // Set takes its own copy and has released the lock before the firing starts, so a
        // subscriber may call get_Value or GetRate2 from inside its notification without deadlock,
        // and already reads the new state there.
        Set(value, rate);
        Variant none;
        // The subscribers get pointers to this call's locals and parameters, valid only until
        // their OnCounterChanged returns.
        m_point->Fire<KELvo::CallStats::IACDCounterNotification>([&](KELvo::CallStats::IACDCounterNotification* sink) {
            return sink->OnCounterChanged(&time, 0, 0, 0, 0, &none, &value, &rate);
        });
    }
    std::size_t Subscribers() const { return m_point->Sinks().size(); }
    void SetValueType(ACDCounterValueType type) { m_type = type; }

    // The service's tests need only the value, its type and the rate with its stamp; the rest of
    // the interface answers E_NOTIMPL.
    HRESULT Reset() override { return Platform::E_NOTIMPL; }
    HRESULT FinishRow(Platform::DATE) override { return Platform::E_NOTIMPL; }
    HRESULT ResetRowCounter() override { return Platform::E_NOTIMPL; }
    HRESULT get_Value(Variant* value) override
    {
        // The exchange takes the gate away as it reads it, so exactly one read is held: if two
        // threads read at once, one gets the gate and the other passes straight through.
        Testing::Gate* gate = m_valueGate.exchange(nullptr);
        if (gate) {
            // Announced before the wait, so a test that saw the signal knows the reader is inside
            // this call and has not yet taken the value.
            m_valueReadHeld.Add();
            gate->Wait();
        }
        // The lock is taken only after the gate opens. A test can therefore call Set or Change
        // while the read is held, and the held read then returns the newer value, not the one from
        // when it began.
        std::lock_guard<std::mutex> g(m_lock);
        *value = m_value;
        return Platform::S_OK;
    }
    // The next read of the value waits at the gate; the test learns when it has begun.
    void HoldNextValueReadAt(Testing::Gate* gate) { m_valueGate = gate; }
    bool WaitValueReadHeld() { return m_valueReadHeld.WaitFor(1); }
    HRESULT Skip(Platform::VARIANT_BOOL) override { return Platform::E_NOTIMPL; }
    HRESULT get_ValueType(ACDCounterValueType* type) override
    {
        *type = m_type;
        return Platform::S_OK;
    }
    HRESULT GetRate(Variant*, Variant*) override { return Platform::E_NOTIMPL; }
    HRESULT GetRate2(double* rate, Platform::DATE* stamp) override
    {
        // Rate and stamp are read under one lock and belong together: a counter made with rate 2.5
        // and stamp 1 answers 2.5 and 1, and after Set with rate 0 it answers 0 and 0.
        std::lock_guard<std::mutex> g(m_lock);
        *rate = m_rate;
        *stamp = m_rate != 0 ? m_stamp : 0;
        return Platform::S_OK;
    }

private:
    std::mutex m_lock;
    Variant m_value;
    double m_rate;
    Platform::DATE m_stamp;
    ACDCounterValueType m_type = ACDCounterValueType_Number;
    Platform::ConnectionPoint* m_point = nullptr;
    // Null when no read is to be held. Atomic because the test sets it while the service may be
    // reading on another thread. The gate belongs to the test and has to outlive the held read.
    std::atomic<Testing::Gate*> m_valueGate{nullptr};
    Testing::Counter m_valueReadHeld;
};

class StandInSupervisor final
    : public Platform::ComObject<StandInSupervisor, Platform::DispatchImpl<IACDSupervisorSession>,
                                 Platform::Via<Platform::IDispatch, Platform::DispatchImpl<IACDSupervisorSession>>,
                                 Platform::ConnectionPointContainerImpl> {
public:
    StandInSupervisor() { m_monitor = &AddConnectionPoint(IID_IACDCounterMonitorNotification); }

    // Tells every subscribed monitor that these counters now exist under the parent. The counters
    // are borrowed through raw pointers, so the caller keeps its own references for the length of
    // the call.
    void Report(const Bstr& parent, std::int32_t type, const std::vector<std::pair<std::u16string, StandInCounter*>>& counters)
    {
        std::vector<ACDCounterInfo> infos;
        // A counter reaches IUnknown through several bases, so the direct cast would be ambiguous;
        // going through IConnectionPointContainer names one of them.
        for (const auto& [name, counter] : counters)
            infos.push_back({Bstr(name), static_cast<Platform::IUnknown*>(static_cast<Platform::IConnectionPointContainer*>(counter))});
        // The array is owned by this frame and lent to the sinks for the call. An empty list is
        // still fired, with a count of 0.
        m_monitor->Fire<IACDCounterMonitorNotification>([&](IACDCounterMonitorNotification* sink) {
            return sink->OnCountersCreated(parent, type, static_cast<std::uint32_t>(infos.size()), infos.data());
        });
    }
    void Deleted(const Bstr& parent, std::int32_t type)
    {
        m_monitor->Fire<IACDCounterMonitorNotification>(
            [&](IACDCounterMonitorNotification* sink) { return sink->OnCountersParentDeleted(parent, type); });
    }
    // The number of monitors now subscribed, by which a test can see whether a service has
    // attached to this session or let it go.
    std::size_t Monitors() const { return m_monitor->Sinks().size(); }

    HRESULT get_Queues(IACDQueueCollection**) override { return Platform::E_NOTIMPL; }
    HRESULT get_Agents(IACDAgentCollection**) override { return Platform::E_NOTIMPL; }
    HRESULT get_Algorithms(IACDAlgorithms**) override { return Platform::E_NOTIMPL; }
    HRESULT get_AgentSessions(const Bstr&, IACDAgentSessionCollection**) override { return Platform::E_NOTIMPL; }
    HRESULT get_CustomerSessions(const Bstr&, IACDCustomerSessionCollection**) override { return Platform::E_NOTIMPL; }
    HRESULT ResetRunTimeStatistics() override { return Platform::E_NOTIMPL; }
    HRESULT get_Workstations(IACDWorkstationCollection**) override { return Platform::E_NOTIMPL; }

private:
    Platform::ConnectionPoint* m_monitor = nullptr;
};

// One notification as a line: "<state> <type> <colour> <parent type>/<parent>/<counter> <value> @<time>".
class RecordingAlertSink final : public Platform::ComObject<RecordingAlertSink, IACDAlertNotification> {
public:
    // Takes its gate and answer under the lock, waits without it, and then either returns the
    // scripted answer or records a line. The two counts differ on purpose: m_calls rises on entry,
    // m_seen only when the call is done.
    HRESULT OnStateChanged(const Platform::DATE* time, std::int32_t state, const ACDAlertType* type,
                           const ACDCounterLocation* location, const Variant* value, ACDCounterValueType) override
    {
        Gate* gate;
        HRESULT answer = Platform::S_OK;
        {
            std::lock_guard<std::mutex> g(m_lock);
            gate = m_gate;
            // Counted before the gate, so Calls() includes a call that is still being held, while
            // WaitCalls does not.
            ++m_calls;
            // The answer is used up before the gate is reached, so the script follows the order in
            // which calls arrive, not the order in which they are let go.
            if (!m_answers.empty()) {
                answer = m_answers.front();
                m_answers.pop_front();
            }
        }
        // Waiting outside the lock keeps Lines, Calls, Answer and HoldAt usable while a
        // notification is held. The gate stays set for later calls until HoldAt is given null.
        if (gate) gate->Wait();
        // A call answered with anything but S_OK leaves no line, as if the subscriber had not
        // taken it. With answers {E_FAIL}, two calls give Calls() 2 but one line.
        if (answer != Platform::S_OK) {
            m_seen.Add();
            return answer;
        }
        Variant text;
        // The value is turned into text so that numbers and strings print alike; a value of 1 for
        // counter InQueue with a null parent of type 4 reads "1 Red 255 4/(null)/InQueue 1 @" and
        // the time.
        Platform::ChangeType(text, *value, Platform::VT_BSTR);
        std::ostringstream line;
        line << state << ' ' << type->bstrName.Utf8() << ' ' << type->lColor << ' ' << location->m_ParentType << '/'
             << (location->m_bstrParentID.IsNull() ? "(null)" : location->m_bstrParentID.Utf8()) << '/'
             << location->m_bstrCounterName.Utf8() << ' ' << text.Str().Utf8() << " @" << *time;
        {
            std::lock_guard<std::mutex> g(m_lock);
            m_lines.push_back(line.str());
        }
        // Signalled after the line is stored, so a test that returns from WaitCalls(n) finds the
        // lines of those calls in Lines().
        m_seen.Add();
        return Platform::S_OK;
    }
    std::vector<std::string> Lines()
    {
        std::lock_guard<std::mutex> g(m_lock);
        return m_lines;
    }
    // Forgets the lines only. Calls, the count behind WaitCalls and the unused answers go on, so n
    // in WaitCalls still counts from the sink's creation.
    void Clear()
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_lines.clear();
    }
    int Calls()
    {
        std::lock_guard<std::mutex> g(m_lock);
        return m_calls;
    }
    // Each call answers the next of these, then S_OK.
    void Answer(std::vector<HRESULT> answers)
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_answers.assign(answers.begin(), answers.end());
    }
    void HoldAt(Testing::Gate* gate)
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_gate = gate;
    }
    // Waits for n calls in all (answered or not).
    bool WaitCalls(int n, std::chrono::milliseconds timeout = Testing::kPatience) { return m_seen.WaitFor(n, timeout); }

private:
    using Gate = Testing::Gate;
    std::mutex m_lock;
    std::vector<std::string> m_lines;
    std::deque<HRESULT> m_answers;
    Gate* m_gate = nullptr;
    int m_calls = 0;
    Testing::Counter m_seen;
};

// The module's clock for the whole program: timers armed by one case may still wait when the
// next begins, so the clock never goes.
inline Testing::VirtualClock& Clock()
{
    // The initialiser runs once, on the first call, and installs the clock as the module's before
    // anyone gets it.
    static Testing::VirtualClock* clock = [] {
        auto* c = new Testing::VirtualClock;
        KELvo::SetModuleClock(c);
        return c;
    }();
    return *clock;
}

// Local time: a fixed day plus the virtual clock's time since the case began.
constexpr Platform::DATE kDay = 46000.0;

// The golden notification sequence of tests/data/<name>.txt, one line each; # lines are notes.
inline std::vector<std::string> Golden(const std::string& name)
{
    // Without KELVO_SOURCE_DIR the path is relative to the working directory, which then has to be
    // the source root.
    const char* root = std::getenv("KELVO_SOURCE_DIR");
    std::ifstream in(std::string(root ? root : ".") + "/Components/Acd/AlarmDesk/tests/data/" + name + ".txt");
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        if (!line.empty() && line[0] != '#') lines.push_back(line);
    // A file that cannot be opened yields no lines as well, so this also catches a wrong name or
    // directory instead of comparing against nothing.
    EXPECT_FALSE(lines.empty()) << name;
    return lines;
}

class AlarmDeskFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        Testing::VirtualClock& clock = Clock();
        const auto start = clock.now();
        // The start is captured by value, so each case begins at kDay although the shared clock
        // runs on: 43200 virtual seconds into the case, local time is 46000.5.
        SetLocalDateSource([&clock, start] {
            return kDay + std::chrono::duration<double>(clock.now() - start).count() / 86400.0;
        });
        Platform::EventLog::AddSink(m_events);
        m_connection->SetSupervisorSession(ComPtr<IACDSupervisorSession>(m_supervisor.Get()));
    }
    void TearDown() override
    {
        // The fixture's reference to the service goes first, while the event sink and the local
        // time it may use are still in place. A reference the test itself still holds would keep
        // the service beyond this point.
        m_service = nullptr;
        Platform::EventLog::RemoveSink(m_events);
        SetLocalDateSource({});
    }

    // A new service over the stand-in connection, started when asked.
    ComPtr<CAlarmDesk> MakeService(bool start = true)
    {
        ComPtr<IACDConnection> connection(m_connection.Get());
        m_service = CAlarmDesk::Make([connection](ComPtr<IACDConnection>* out) {
            *out = connection;
            return Platform::S_OK;
        });
        if (start) EXPECT_EQ(m_service->Start(), Platform::S_OK);
        return m_service;
    }
    // A started service over the stored configuration, with queue q1's counter reported.
    ComPtr<StandInCounter> StartWithQueueCounter(const std::u16string& configuration, std::u16string_view name,
                                                 Variant value, double rate = 0)
    {
        // Stored before the start, so that the starting service finds it; the report comes last
        // because it reaches only monitors that are already subscribed.
        StoreConfiguration(configuration);
        MakeService();
        auto counter = StandInCounter::Make(std::move(value), rate);
        m_supervisor->Report(Bstr(u"q1"), ACDObjectsType_Queue, {{std::u16string(name), counter.Get()}});
        return counter;
    }
    void StoreConfiguration(std::u16string text) { m_connection->SetProperty(kAlarmDeskConfigurationProperty, Variant(Bstr(text))); }
    ComPtr<RecordingAlertSink> Subscribe(Platform::DWORD* cookie = nullptr)
    {
        // Needs MakeService to have run, since it subscribes to m_service. The returned reference
        // is the test's view of the sink; the cookie is needed only by a test that unsubscribes.
        auto sink = RecordingAlertSink::Make();
        ComPtr<Platform::IConnectionPoint> point;
        EXPECT_EQ(m_service->FindConnectionPoint(IID_IACDAlertNotification, point.Put()), Platform::S_OK);
        Platform::DWORD made = 0;
        EXPECT_EQ(point->Advise(static_cast<IACDAlertNotification*>(sink.Get()), &made), Platform::S_OK);
        if (cookie) *cookie = made;
        return sink;
    }
    std::size_t LoadingEvents()
    {
        std::size_t n = 0;
        // Each comparison adds 0 or 1, so entries from other sources do not count.
        for (const auto& e : m_events->Entries()) n += e.source == "Kelvo Alert Service";
        return n;
    }

    ComPtr<Testing::StandInAcdConnection> m_connection = Testing::StandInAcdConnection::Make();
    ComPtr<StandInSupervisor> m_supervisor = StandInSupervisor::Make();
    ComPtr<CAlarmDesk> m_service;
    std::shared_ptr<Platform::EventLog::MemorySink> m_events = std::make_shared<Platform::EventLog::MemorySink>();
};

// Configuration texts: alert types Red (255) and Blue (16711680), clauses on queue "q1".
inline std::u16string Configuration(std::u16string_view queueClauses, std::u16string_view callCentre = {})
{
    std::u16string text = u"<Configuration><Node Name=\"AT\"><Node Name=\"Red\"><Int Name=\"AC\">255</Int></Node>"
                          u"<Node Name=\"Blue\"><Int Name=\"AC\">16711680</Int></Node></Node>";
    // An empty argument leaves out the whole QU node, not an empty one, and the same holds for CA
    // below. The clauses are inserted as they stand, so they must already be well-formed, as
    // Counter makes them.
    if (!queueClauses.empty()) text += u"<Node Name=\"QU\"><Node Name=\"q1\">" + std::u16string(queueClauses) + u"</Node></Node>";
    if (!callCentre.empty()) text += u"<Node Name=\"CA\">" + std::u16string(callCentre) + u"</Node>";
    return text + u"</Configuration>";
}
// One counter's clauses: (type, min, max) each.
inline std::u16string Counter(std::u16string_view name, std::initializer_list<std::tuple<std::u16string_view, int, int>> clauses)
{
    std::u16string text = u"<Node Name=\"" + std::u16string(name) + u"\">";
    // Decimal digits and the minus sign are ASCII, so widening char by char gives correct UTF-16.
    auto number = [](int n) { std::string s = std::to_string(n); return std::u16string(s.begin(), s.end()); };
    // For name InQueue and the clause (Red, 1, 5) this gives a node InQueue holding a node Red
    // with Mi 1 and Ma 5. Several clauses follow each other in the order given.
    for (const auto& [type, min, max] : clauses)
        text += u"<Node Name=\"" + std::u16string(type) + u"\"><Int Name=\"Mi\">" + number(min) + u"</Int><Int Name=\"Ma\">" +
                number(max) + u"</Int></Node>";
    return text + u"</Node>";
}

} // namespace AlarmDeskTesting
