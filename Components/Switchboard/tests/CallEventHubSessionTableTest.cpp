// A line's session table: one session per call, the filter's Initialize before the entry and
// its Shutdown at every end, the events fanned out to the context with the filter's answers
// carried out, and the calls the line placed itself kept apart.
#include "CallEventHubStubCalls.h"
#include "Components/Switchboard/CallEventHub/Events.h"
#include "Components/Switchboard/CallEventHub/SessionTable.h"
#include "Platform/EventLog/EventLog.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace KELvo;
using CallEventHubStubs::CStubAddress;
using CallEventHubStubs::CStubCall;
using Platform::ComPtr;
using Platform::HRESULT;
namespace T = Platform::Telephony;

ComPtr<T::ITAddress> Address(std::u16string name = u"A")
{
    return ComPtr<T::ITAddress>::Attach(static_cast<T::ITAddress*>(CStubAddress::Make(std::move(name)).Detach()));
}

// What every stand-in was asked, in order, in one journal.
using Journal = std::vector<std::string>;

class CStopEvent final : public Platform::ComObject<CStopEvent, Platform::DispatchImpl<IEventObject>,
                                                    Platform::Via<Platform::IDispatch, IEventObject>> {
public:
    explicit CStopEvent(Journal& journal) : journal_(journal) {}
    HRESULT get_IsFired(Platform::VARIANT_BOOL* out) override
    {
        *out = fired_ ? Platform::VARIANT_TRUE : Platform::VARIANT_FALSE;
        return Platform::S_OK;
    }
    HRESULT Wait(std::int32_t) override { return Platform::E_NOTIMPL; }
    HRESULT AddSynchronizeTo(Platform::IUnknown*) override { return Platform::E_NOTIMPL; }
    HRESULT Fire() override
    {
        journal_.push_back("fire");
        const bool before = fired_;
        fired_ = true;
        return before ? Platform::S_FALSE : Platform::S_OK;
    }

private:
    Journal& journal_;
    bool fired_ = false;
};

// A context that records the hub events and the commands handed to it.
class CContext final : public Platform::ComObject<CContext, T::ITTAPIEventNotification, ITAPIContextControl> {
public:
    explicit CContext(Journal& journal) : journal_(journal) {}
    HRESULT Event(T::TAPI_EVENT, Platform::IDispatch*) override { return Platform::S_OK; }
    HRESULT get_CallEntryPeer(Platform::IUnknown** out) override
    {
        *out = nullptr;
        return Platform::S_OK;
    }
    HRESULT OnSessionCommand(TAPI_SESSION_COMMAND command) override
    {
        journal_.push_back("command " + std::to_string(command));
        return Platform::S_OK;
    }
    HRESULT OnCallHubEvent(T::TAPI_EVENT type, Platform::IDispatch*) override
    {
        journal_.push_back("hub " + std::to_string(type));
        return Platform::S_OK;
    }

private:
    Journal& journal_;
};

// A filter answering the next of its scripted commands to each event.
class CFilter final : public Platform::ComObject<CFilter, ITAPIEventNotificationFilter> {
public:
    CFilter(Journal& journal, std::vector<int> answers, HRESULT init = Platform::S_OK)
        : journal_(journal), answers_(std::move(answers)), init_(init)
    {
    }
    HRESULT Initialize(ITAPIContext*, IEventObject* stop) override
    {
        journal_.push_back(stop ? "initialize stop" : "initialize");
        return init_;
    }
    HRESULT OnTAPIEvent(T::TAPI_EVENT, Platform::IDispatch*, TAPI_SESSION_COMMAND* ret) override
    {
        *ret = static_cast<TAPI_SESSION_COMMAND>(next_ < answers_.size() ? answers_[next_++] : 0);
        journal_.push_back("filter " + std::to_string(*ret));
        return Platform::E_FAIL; // not looked at
    }
    HRESULT Shutdown() override
    {
        journal_.push_back("shutdown");
        return Platform::S_OK;
    }

private:
    Journal& journal_;
    std::vector<int> answers_;
    std::size_t next_ = 0;
    HRESULT init_;
};

// The line's use of a call.
class CUse final : public Platform::ComObject<CUse, ICallUse> {
public:
    explicit CUse(ComPtr<T::ITCallInfo> call) : call_(std::move(call)) {}
    HRESULT get_Call(T::ITCallInfo** out) override
    {
        *out = ComPtr<T::ITCallInfo>(call_).Detach();
        return Platform::S_OK;
    }
    HRESULT get_Reserved(Platform::IUnknown** out) override
    {
        *out = nullptr;
        return Platform::S_OK;
    }
    HRESULT get_Table(ICallTable** out) override
    {
        *out = nullptr;
        return Platform::S_OK;
    }

private:
    ComPtr<T::ITCallInfo> call_;
};

struct Session {
    Journal journal;
    ComPtr<CContext> context = CContext::Make(journal);
    ComPtr<CStopEvent> stop = CStopEvent::Make(journal);
    ComPtr<CStubCall> call = CStubCall::Make(Address(u"Line 7"));
    ComPtr<CUse> use = CUse::Make(ComPtr<T::ITCallInfo>(call->Info()));
    std::uintptr_t key = 0x1000;

    bool Add(CSessionTable& table, CFilter* filter)
    {
        return table.Add(key, context.Get(), nullptr, stop.Get(), use.Get(), filter);
    }
};

TEST(CallEventHubSessionTable, TheFilterAnswersAreCarriedOut)
{
    // Suspend twice and resume are handed to the context, which decides whether the state
    // changes; stop fires the stop event; ignore, 7 and a negative answer change nothing.
    Session s;
    CSessionTable table;
    auto filter = CFilter::Make(s.journal, std::vector<int>{1, 1, 2, 3, 0, 7, -1});
    ASSERT_TRUE(s.Add(table, filter.Get()));
    for (int i = 0; i < 7; ++i)
        table.DispatchEvent(s.key, T::TE_CALLSTATE, nullptr);
    const Journal expected = {"initialize stop",
                              "hub 8", "filter 1", "command 1",
                              "hub 8", "filter 1", "command 1",
                              "hub 8", "filter 2", "command 2",
                              "hub 8", "filter 3", "fire",
                              "hub 8", "filter 0",
                              "hub 8", "filter 7",
                              "hub 8", "filter -1"};
    EXPECT_EQ(s.journal, expected);
    // Another call's events reach nothing.
    s.journal.clear();
    table.DispatchEvent(0x2000, T::TE_CALLSTATE, nullptr);
    EXPECT_TRUE(s.journal.empty());
}

TEST(CallEventHubSessionTable, WithoutAFilterEventsStillReachTheContext)
{
    Session s;
    CSessionTable table;
    ASSERT_TRUE(s.Add(table, nullptr));
    table.DispatchEvent(s.key, T::TE_CALLHUB, nullptr);
    EXPECT_EQ(s.journal, (Journal{"hub 32"}));
    EXPECT_EQ(table.Remove(s.key).Get(), s.stop.Get());
    EXPECT_TRUE(table.Empty());
}

TEST(CallEventHubSessionTable, ASecondSessionForTheCallIsRefusedAndLogged)
{
    auto sink = std::make_shared<Platform::EventLog::MemorySink>();
    Platform::EventLog::AddSink(sink);
    Session s;
    CSessionTable table;
    ASSERT_TRUE(s.Add(table, nullptr));
    auto filter = CFilter::Make(s.journal, std::vector<int>{});
    EXPECT_FALSE(s.Add(table, filter.Get()));
    Platform::EventLog::RemoveSink(sink);
    // The refused filter was never initialised.
    EXPECT_TRUE(s.journal.empty());
    std::vector<std::string> logged;
    for (const auto& e : sink->Entries())
        if (e.source == kHandlerEventSource)
            logged.push_back(std::to_string(e.id) + " " + e.inserts.at(0));
    EXPECT_EQ(logged, (std::vector<std::string>{std::to_string(0x80040208u) + " Line 7"}));
}

TEST(CallEventHubSessionTable, AFailingInitializeAddsNothing)
{
    Session s;
    CSessionTable table;
    auto filter = CFilter::Make(s.journal, std::vector<int>{}, HRESULT(0x80040777));
    try {
        s.Add(table, filter.Get());
        ADD_FAILURE() << "Initialize's failure was not raised";
    } catch (const Platform::ComError& e) {
        EXPECT_EQ(e.Error(), HRESULT(0x80040777));
    }
    EXPECT_TRUE(table.Empty());
    EXPECT_TRUE(table.CanStartSession(s.key));
}

TEST(CallEventHubSessionTable, EveryEndShutsTheFilterDown)
{
    // The call ending and then the run's end: Shutdown twice, the entry gone only at Remove.
    Session s;
    CSessionTable table;
    auto filter = CFilter::Make(s.journal, std::vector<int>{});
    ASSERT_TRUE(s.Add(table, filter.Get()));
    table.OnCallGone(s.key);
    EXPECT_FALSE(table.Empty());
    EXPECT_TRUE(table.FindContextSink(s.key));
    EXPECT_EQ(table.Remove(s.key).Get(), s.stop.Get());
    EXPECT_EQ(table.Remove(s.key).Get(), nullptr);
    EXPECT_EQ(s.journal, (Journal{"initialize stop", "fire", "shutdown", "shutdown"}));
    EXPECT_FALSE(table.FindContextSink(s.key));
}

TEST(CallEventHubSessionTable, StopAllStopsInCallOrderAndMayKeepTheEntries)
{
    Session a, b;
    b.key = 0x0800; // ordered before a
    CSessionTable table;
    Journal journal;
    auto fa = CFilter::Make(journal, std::vector<int>{});
    auto fb = CFilter::Make(journal, std::vector<int>{});
    ASSERT_TRUE(a.Add(table, fa.Get()));
    ASSERT_TRUE(b.Add(table, fb.Get()));
    table.StopAll(false);
    EXPECT_EQ(b.journal, (Journal{"fire"}));
    EXPECT_EQ(a.journal, (Journal{"fire"}));
    EXPECT_EQ(journal, (Journal{"initialize stop", "initialize stop", "shutdown", "shutdown"}));
    EXPECT_FALSE(table.Empty());
    table.StopAll(true);
    EXPECT_TRUE(table.Empty());
}

TEST(CallEventHubSessionTable, WhichCallsMayHaveANewSession)
{
    Session s;
    CSessionTable table;
    EXPECT_TRUE(table.CanStartSession(s.key)); // no entry
    // An entry without stop event may start until it is marked started.
    ASSERT_TRUE(table.Add(s.key, s.context.Get(), nullptr, nullptr, s.use.Get(), nullptr));
    EXPECT_TRUE(table.CanStartSession(s.key));
    table.MarkStarted(s.key);
    EXPECT_FALSE(table.CanStartSession(s.key));
    table.Remove(s.key);
    ASSERT_TRUE(s.Add(table, nullptr));
    EXPECT_FALSE(table.CanStartSession(s.key)); // it has a stop event
    table.Remove(s.key);
    // A call the line placed starts nothing until it is gone.
    table.MarkPlaced(s.key);
    EXPECT_FALSE(table.CanStartSession(s.key));
    table.OnCallGone(s.key);
    EXPECT_TRUE(table.CanStartSession(s.key));
}

} // namespace
