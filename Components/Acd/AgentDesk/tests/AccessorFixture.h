// The ACD client accessor's cases: the desk fixture with the ACD key, a sink that writes down
// the wrappers' events, and calls made as a desktop's account and token.
#pragma once
#include "Components/Acd/AgentDesk/AccessorWrappers.h"
#include "Components/Acd/AgentDesk/tests/DeskFixture.h"
#include "Platform/Com/ErrorInfo.h"

#include <condition_variable>
#include <optional>

namespace KELvo::Acd::Desk::Tests {

// A client's sink: every event with its source, name and data.
class CEventRecorder final : public Platform::ComObject<CEventRecorder, IKelvoRemoteObjectEventNotification> {
public:
    // Holds a counted reference to the source and a copy of the name and data, so a recorded event
    // can be read after the call that delivered it has returned.
    struct Event {
        ComPtr<IKelvoRemoteObject> source;
        std::u16string name;
        Variant data;
    };
    // A null data pointer is recorded as an empty Variant, so a test can read the data without a
    // null check. The lock is held while the event is stored and the waiters are woken, as events
    // may arrive while a test is waiting.
    HRESULT InvokeEvent(IKelvoRemoteObject* source, const Bstr& name, const Variant* data) override
    {
        std::lock_guard g(lock_);
        events_.push_back({ComPtr<IKelvoRemoteObject>(source), std::u16string(name.View()), data ? *data : Variant()});
        changed_.notify_all();
        return Platform::S_OK;
    }
    // The first event of that name, waited for.
    std::optional<Event> WaitFor(std::u16string_view name)
    {
        // The wait releases this lock while it sleeps, which lets InvokeEvent add events in the
        // meantime.
        std::unique_lock g(lock_);
        std::optional<Event> found;
        // The predicate is tested before the first sleep, so an event that came before this call
        // is found at once. Events stay in the list, so a second wait for the same name returns
        // the same first event again.
        changed_.wait_for(g, Testing::kPatience, [&] {
            for (const auto& e : events_)
                if (e.name == name) return found = e, true;
            return false;
        });
        // Still empty when the patience ran out without a match. Callers assert on it before they
        // read the event.
        return found;
    }
    std::size_t Count(std::u16string_view name)
    {
        // Counts what has arrived up to now and does not wait. To count a late event, wait for it
        // first.
        std::lock_guard g(lock_);
        std::size_t n = 0;
        for (const auto& e : events_) n += e.name == name;
        return n;
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<Event> events_;
};

inline Variant Args(std::vector<Variant> items)
{
    // Builds a one-dimensional array of type VT_ARRAY | VT_VARIANT with indexes from 0.
    // Args({"Skill", 4}) puts the name at index 0 and the number at index 1.
    Platform::SafeArray array(Platform::VT_VARIANT, static_cast<Platform::ULONG>(items.size()));
    for (std::size_t i = 0; i < items.size(); ++i) array.Put({static_cast<Platform::LONG>(i)}, items[i]);
    return Variant::FromArray(std::move(array));
}

// The thread's error description after a failed call.
inline std::string LastDescription()
{
    // The error object belongs to the thread, so this has to run on the thread of the failed call,
    // before another call can replace the object. Without an error object the text stays empty.
    ComPtr<Platform::IErrorInfo> info;
    Platform::GetErrorInfo(0, info.Put());
    Bstr text;
    if (info) info->GetDescription(&text);
    return text.Utf8();
}

class AccessorFixture : public DeskFixture {
protected:
    // The same account the tests pass to MakeAgent, so calls made under it reach that agent.
    static constexpr const char* kAnn = "KELVO\\ann";

    void SetUp() override
    {
        DeskFixture::SetUp();
        Reg::Key acd;
        ASSERT_EQ(Reg::Key::Root(Reg::RootKey::LocalMachine).Create(SuiteKeyPath("ACD"), acd), 0);
        // A test may set these values, as one does with IdentifyWorkstation, so they are removed
        // before each test and the defaults apply. The results are ignored because the values may
        // not be there.
        acd.DeleteValue("CustomStatesCount");
        acd.DeleteValue("IdentifyWorkstation");
    }
    static Reg::Key AcdKey()
    {
        Reg::Key acd;
        // EXPECT rather than ASSERT, because the ASSERT macros return without a value and so do
        // not compile in a function that returns one. The same holds for the other helpers here
        // that return a result.
        EXPECT_EQ(Reg::Key::Root(Reg::RootKey::LocalMachine).Create(SuiteKeyPath("ACD"), acd), 0);
        return acd;
    }

    // Runs f as a desktop of the account with the token.
    template <class F>
    static void As(const std::string& account, const Token& token, F&& f)
    {
        // The function is passed by reference and writes into its caller's locals. CreateAccessor
        // and Call read those locals right after this returns, so the run has to be over by then.
        RemoteLink::RunAsClient(token, account, [&] { f(); });
    }
    // The accessor a desktop of the account creates.
    HRESULT CreateAccessor(const std::string& account, ComPtr<IKelvoRemoteObject>& out, const Token& token = kAgentToken)
    {
        // Starts as a failure, so a lambda that did not run cannot pass for a success.
        HRESULT hr = Platform::E_FAIL;
        As(account, token, [&] {
            hr = CACDDeskGateor::CreateInstance(nullptr, IKelvoRemoteObject::iid, out.PutVoid());
        });
        return hr;
    }
    // A call by name as the account with the token.
    static HRESULT Call(IKelvoRemoteObject* object, std::u16string_view name, const Variant& in, Variant* out = nullptr,
                        const Token& token = kAgentToken, std::string* description = nullptr)
    {
        // The account is fixed to kAnn and the token alone varies. A call with kSupervisor is
        // therefore still Ann's, made with more rights.
        HRESULT hr = Platform::E_FAIL;
        Variant result;
        As(kAnn, token, [&] {
            hr = object->InvokeMethod(Bstr(name), &in, &result);
            // Read inside the client call, next to the method that failed, since the error object
            // belongs to the thread. A success gives an empty string, which lets a table of cases
            // compare it with "".
            if (description) *description = Platform::FAILED(hr) ? LastDescription() : std::string();
        });
        // Handed over after a failure too, so out then loses its earlier value.
        if (out) *out = std::move(result);
        return hr;
    }
    static ComPtr<IKelvoRemoteObject> RemoteOf(const Variant& v)
    {
        ComPtr<IKelvoRemoteObject> remote;
        // Another type, a null object or an object without the interface gives a null pointer.
        // Callers assert on the result before they use it.
        if (v.Type() == Platform::VT_UNKNOWN && v.Unknown()) v.Unknown()->QueryInterface(IKelvoRemoteObject::iid, remote.PutVoid());
        return remote;
    }
    static Platform::DWORD Advise(Platform::IUnknown* wrapper, Platform::IUnknown* sink, HRESULT* result = nullptr)
    {
        ComPtr<Platform::IConnectionPointContainer> container;
        EXPECT_EQ(wrapper->QueryInterface(Platform::IID_IConnectionPointContainer, container.PutVoid()), Platform::S_OK);
        ComPtr<Platform::IConnectionPoint> point;
        EXPECT_EQ(container->FindConnectionPoint(IKelvoRemoteObjectEventNotification::iid, point.Put()), Platform::S_OK);
        // A start value other than 0, so a cookie that Advise wrote as 0 can be told from one it
        // left alone.
        Platform::DWORD cookie = 0xFFFF;
        const HRESULT hr = point->Advise(sink, &cookie);
        // A caller that passes result judges the code itself, which allows tests of a refused
        // sink. Without it anything but S_OK fails the test.
        if (result) *result = hr;
        else EXPECT_EQ(hr, Platform::S_OK);
        return cookie;
    }
    static HRESULT Unadvise(Platform::IUnknown* wrapper, Platform::DWORD cookie)
    {
        // Looks up the connection point afresh, so the wrapper must be the one that was passed to
        // Advise and the cookie the one it returned.
        ComPtr<Platform::IConnectionPointContainer> container;
        EXPECT_EQ(wrapper->QueryInterface(Platform::IID_IConnectionPointContainer, container.PutVoid()), Platform::S_OK);
        ComPtr<Platform::IConnectionPoint> point;
        EXPECT_EQ(container->FindConnectionPoint(IKelvoRemoteObjectEventNotification::iid, point.Put()), Platform::S_OK);
        return point->Unadvise(cookie);
    }
    // A desktop connection of the account as the monitor lists it.
    static ComPtr<CDeskConnection> AddDesktop(const char16_t* login, const char16_t* workstation)
    {
        auto desk = CDeskConnection::Make(login, workstation, u"10.0.0.9");
        // The list is shared beyond this test object, so it is changed under its own lock. The
        // desktop has to be listed before the call that looks for its workstation.
        std::lock_guard g(DeskConnections::Get().lock);
        DeskConnections::Get().list.push_back(desk);
        return desk;
    }
    // The queue's new request, waiting.
    static ComPtr<IACDCustomerSession> Waiting(IACDQueue* queue)
    {
        ComPtr<IACDCustomerSession> request;
        // Opening alone does not make the request wait. FinishInitialization below completes it,
        // and it is reached through the session's manager interface.
        EXPECT_EQ(queue->OpenCustomerSession(Bstr(u"Inbound"), Platform::VARIANT_FALSE, request.Put()), Platform::S_OK);
        ComPtr<IACDSessionManager> manager;
        EXPECT_EQ(request->QueryInterface(IID_IACDSessionManager, manager.PutVoid()), Platform::S_OK);
        EXPECT_EQ(manager->FinishInitialization(), Platform::S_OK);
        return request;
    }
    // The request handed to the agent session by hand; it stays a party while the
    // distribution is held.
    static ComPtr<IACDDistribution> Connect(IACDAgentSession* session, IACDCustomerSession* request)
    {
        ComPtr<IACDSessionManager> manager;
        EXPECT_EQ(session->QueryInterface(IID_IACDSessionManager, manager.PutVoid()), Platform::S_OK);
        // Distribute takes the request's identifier, not the object, so the identifier is read
        // first.
        Bstr id;
        EXPECT_EQ(request->get_SessionID(&id), Platform::S_OK);
        ComPtr<IACDDistribution> distribution;
        EXPECT_EQ(manager->Distribute(id, distribution.Put()), Platform::S_OK);
        // The distributor files the party on its own time.
        EXPECT_TRUE(Testing::Eventually([&] {
            ComPtr<IACDAgentSessionCollection> parties;
            std::int32_t n = 0;
            // A failed read, a null collection and an empty one all count as not yet, and the poll
            // goes on. The distribution is returned once a party is listed, so tests can read the
            // parties straight away.
            return Platform::SUCCEEDED(request->get_Parties(parties.Put())) && parties &&
                   Platform::SUCCEEDED(parties->get_Count(&n)) && n > 0;
        }));
        return distribution;
    }
    // Waits until the agent has that many sessions (the distributor files new ones on its own time).
    static bool HasSessions(IACDAgent* agent, std::int32_t n)
    {
        // The count has to match exactly. With n = 1, two open sessions fail the wait just as none
        // would.
        return Testing::Eventually([&] { return SessionCount(agent) == n; });
    }
    static std::int32_t SessionCount(IACDAgent* agent)
    {
        ComPtr<IACDAgentSessionCollection> sessions;
        EXPECT_EQ(agent->get_Sessions(sessions.Put()), Platform::S_OK);
        // Stays 0 if the count cannot be read.
        std::int32_t n = 0;
        sessions->get_Count(&n);
        return n;
    }
    static ComPtr<IACDAgentSession> SessionOf(IACDAgent* agent, std::int32_t i = 0)
    {
        ComPtr<IACDAgentSessionCollection> sessions;
        EXPECT_EQ(agent->get_Sessions(sessions.Put()), Platform::S_OK);
        ComPtr<IACDAgentSession> session;
        // The position counts from 0 in the collection as it is now. It may name another session
        // once one has been closed.
        EXPECT_EQ(sessions->get_Item(i, session.Put()), Platform::S_OK);
        return session;
    }
    static void CloseAll(IACDAgent* agent)
    {
        // Closing changes the collection, so the count and the first session are read again in
        // each round. A failed Close ends the loop, which would otherwise try the same session
        // forever.
        while (SessionCount(agent) > 0)
            if (Platform::FAILED(SessionOf(agent)->Close())) break;
    }
};

} // namespace KELvo::Acd::Desk::Tests
