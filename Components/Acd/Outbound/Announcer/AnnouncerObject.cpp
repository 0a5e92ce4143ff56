/*
 * Steers the number of open "Announcer" agent sessions towards the configured channel count and
 * gives each new session a call connector. Load finds the service agent's logon name, subscribes
 * to the announcement of sessions and starts a periodic poll. PollCore opens or closes sessions,
 * and an announced one passes through OnAgentSessionCreated into a queued CConnectorCreation. The
 * poll, the notification and loading share the connection, logon name and cookies under lock_.
 * Unload ends the poll and the subscription, and the destructor does so again for an object that
 * was not unloaded.
 */
#include "Components/Acd/Outbound/Announcer/AnnouncerObject.h"

#include "Components/Acd/Common/AcdStateNames.h"
#include "Components/Acd/Outbound/Announcer/AnnouncerCallConnector.h"
#include "Components/Acd/Outbound/Announcer/AnnouncerSettings.h"
#include "Components/Common/Module/ComErrors.h"
#include "Components/Common/Module/ConnectionPoints.h"
#include "Components/Crew/SerialTaskQueue.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/ConnectionPoint.h"
#include "Platform/Sync/KernelObjects.h"

#include <utility>

namespace KELvo::Announcer {

using Platform::Bstr;
using Platform::ComPtr;

namespace {

constexpr std::int32_t kRegisterFlags = 0x111;

template <class I>
ComPtr<I> Query(Platform::IUnknown* object)
{
    if (!object) ThrowComError(Platform::E_POINTER);
    ComPtr<I> out;
    CheckComResult(object->QueryInterface(Platform::IidOf<I>(), out.PutVoid()));
    return out;
}

// The connector of a new IVR session, made and started on a pool thread.
class CConnectorCreation final : public CTask {
public:
    CConnectorCreation(ComPtr<Acd::IACDAgentSession> session, ComPtr<Acd::IACDConnection> connection)
        : session_(std::move(session)), connection_(std::move(connection))
    {
    }
    // The pointer returned by Make lasts for this statement only. Afterwards the connector lives
    // by the references that Start gave the session, through the subscription and the property.
    void Run() override { CAnnouncerCallConnector::Make(session_, connection_)->Start(); }

private:
    ComPtr<Acd::IACDAgentSession> session_;
    ComPtr<Acd::IACDConnection> connection_;
};

// The first user of the locator's list whose logon name holds "Autoinformer"; empty when none.
Bstr FindServiceAgentLogonName(ILocationManager* locator)
{
    ComPtr<ILmUsers> users;
    CheckComResult(locator->get_users(users.Put()));
    if (!users) ThrowComError(Platform::E_POINTER);
    std::int32_t count = 0;
    CheckComResult(users->get_Count(&count));
    for (std::int32_t i = 0; i < count; ++i) {
        ComPtr<ILmUserInfo> user;
        CheckComResult(users->get_Item(i, user.Put()));
        Bstr logon;
        // A null entry leaves logon null and is passed over, whereas a failing call ends the
        // search with an exception.
        if (user) CheckComResult(user->get_LogonName(&logon));
        if (!logon.IsNull() && Acd::IsOutboundIvrServiceAgent(logon.View())) return logon;
    }
    return Bstr();
}

// The existence of the named event is the whole test; whether it is signalled is not looked at.
bool ServerIsUp()
{
    Platform::Sync::Event event;
    return Platform::SUCCEEDED(Platform::Sync::Event::Open(kServerUpEventName, event));
}

ComPtr<Acd::IACDAgentSessionCollection> IvrSessions(Acd::IACDSupervisorSession* supervisor)
{
    ComPtr<Acd::IACDAgentSessionCollection> sessions;
    CheckComResult(supervisor->get_AgentSessions(Bstr(kAnnouncerType), sessions.Put()));
    if (!sessions) ThrowComError(Platform::E_POINTER);
    return sessions;
}

} // namespace

CAnnouncerAO::CAnnouncerAO() = default;

CAnnouncerAO::~CAnnouncerAO()
{
    // The poll's clause holds a bare pointer to this object, so it is removed before the members
    // go.
    periodicQueue_.RemoveClause(std::exchange(pollCookie_, 0));
    Unsubscribe();
}

HRESULT CAnnouncerAO::Load(IConfigObjectReader*, std::int32_t* flags)
{
    // Written before loading starts, so the caller has the flags even when LoadCore then fails.
    if (flags) *flags = kRegisterFlags;
    // Running out of memory on the way (the poll's timed job included) is E_OUTOFMEMORY.
    return Platform::ComBoundary([&] {
        LoadCore();
        return Platform::S_OK;
    });
}

void CAnnouncerAO::LoadCore()
{
    ComPtr<Acd::IACDConnection> connection;
    CheckComResult(Platform::CoCreateInstance(Acd::CLSID_ACDConnection, nullptr, Platform::CLSCTX_ALL,
                                              Platform::IidOf<Acd::IACDConnection>(), connection.PutVoid()));
    // Done before the subscription and the poll, since both lead to code that turns state names
    // into numbers.
    Acd::RegisterStateNames(connection.Get());

    ComPtr<ILocationManagerLocalFactory> factory;
    CheckComResult(Platform::CoCreateInstance(CLSID_LocationManagerLocalFactory, nullptr, Platform::CLSCTX_ALL,
                                              Platform::IidOf<ILocationManagerLocalFactory>(), factory.PutVoid()));
    ComPtr<ILocationManager> locator;
    CheckComResult(factory->get_Locus(locator.Put()));
    if (!locator) ThrowComError(Platform::E_POINTER);
    const Bstr logon = FindServiceAgentLogonName(locator.Get());
    {
        // The fields are filled before the subscription and the poll exist, because
        // OnAgentSessionCreated reads connection_ and PollCore reads both connection_ and
        // logonName_. The COM calls above worked on locals, so they ran without the lock.
        std::lock_guard g(lock_);
        connection_ = connection;
        locator_ = locator;
        logonName_ = logon;
    }
    // Without a service agent the object has nothing to do.
    if (logon.IsNull() || logon.View().empty()) return;

    auto container = Query<Platform::IConnectionPointContainer>(connection.Get());
    const Platform::DWORD cookie =
        AdviseConnectionPoint(container.Get(), Platform::IidOf<Acd::IACDAgentSessionConnectionNotification>(),
                              static_cast<Acd::IACDAgentSessionConnectionNotification*>(this));
    {
        std::lock_guard g(lock_);
        // Stored before the poll is set up: if PushClause fails and this method raises,
        // Unsubscribe can still find the subscription and end it.
        sessionsCookie_ = cookie;
    }
    std::uint32_t pollCookie = 0;
    // The clause captures a bare this and holds no reference, so it does not keep the object
    // alive; Unload or the destructor has to remove it.
    if (!periodicQueue_.PushClause(kPollingInterval, kPollingInterval, [this] { Poll(); }, &pollCookie))
        ThrowComErrorDescription(Platform::E_FAIL, "Assertion failed - m_PeriodicQueue.PushClause(POLLING_INTERVAL,"
                                                   "POLLING_INTERVAL,pClause,&m_dwClauseCookie)");
    std::lock_guard g(lock_);
    pollCookie_ = pollCookie;
}

HRESULT CAnnouncerAO::Unload()
{
    std::uint32_t cookie = 0;
    {
        std::lock_guard g(lock_);
        cookie = std::exchange(pollCookie_, 0);
    }
    // Called without lock_, which Poll takes: waiting here for a running poll while holding the
    // lock would block both.
    periodicQueue_.RemoveClause(cookie);
    // The connection holds the object through this subscription: kept, it would keep the
    // object for ever.
    Unsubscribe();
    return Platform::S_OK;
}

// The cookie is taken and zeroed under the lock, so of two callers one ends the subscription and
// the other returns early. The copied connection lets the COM calls run outside the lock.
void CAnnouncerAO::Unsubscribe() noexcept
{
    ComPtr<Acd::IACDConnection> connection;
    Platform::DWORD cookie = 0;
    {
        std::lock_guard g(lock_);
        connection = connection_;
        cookie = std::exchange(sessionsCookie_, 0);
    }
    if (!connection || !cookie) return;
    try {
        auto container = Query<Platform::IConnectionPointContainer>(connection.Get());
        UnadviseConnectionPoint(container.Get(), Platform::IidOf<Acd::IACDAgentSessionConnectionNotification>(), cookie);
    } catch (const ComError&) {
    }
}

HRESULT CAnnouncerAO::Get(Platform::IUnknown** object)
{
    if (!object) return Platform::E_POINTER;
    *object = static_cast<IActiveObject*>(this);
    // This reference belongs to the caller, who releases it.
    AddRef();
    return Platform::S_OK;
}

HRESULT CAnnouncerAO::Get2(const Platform::IID& iid, void** object)
{
    if (!object) return Platform::E_POINTER;
    *object = nullptr;
    return QueryInterface(iid, object);
}

HRESULT CAnnouncerAO::InterfaceSupportsErrorInfo(Platform::REFIID riid)
{
    return riid == Platform::IidOf<IActiveObject>() || riid == Platform::IID_IDispatch ? Platform::S_OK
                                                                                       : Platform::S_FALSE;
}

HRESULT CAnnouncerAO::OnAgentSessionCreated(Acd::IACDAgentSession* session)
{
    if (!session) return Platform::E_POINTER;
    Bstr type;
    const HRESULT hr = session->get_Type(&type);
    if (Platform::FAILED(hr)) return hr;
    // The announcement covers sessions of other types too; S_FALSE passes over them without
    // reporting an error.
    if (type.IsNull() || type.View() != std::u16string_view(kAnnouncerType)) return Platform::S_FALSE;
    ComPtr<Acd::IACDConnection> connection;
    {
        std::lock_guard g(lock_);
        connection = connection_;
    }
    return Platform::ComBoundary([&] {
        // The connector is not started here: Start subscribes to the session and sets its state,
        // and the job does this away from the notification that is announcing that session. The
        // job holds its own references to the session and the connection.
        QueueJob(new CConnectorCreation(ComPtr<Acd::IACDAgentSession>(session), std::move(connection)));
        return Platform::S_OK;
    });
}

Bstr CAnnouncerAO::ServiceAgentLogonName()
{
    std::lock_guard g(lock_);
    return logonName_;
}

void CAnnouncerAO::Poll() noexcept
{
    try {
        // Held for the whole poll, so OnAgentSessionCreated on another thread waits for the poll
        // to end before it reads connection_.
        std::lock_guard g(lock_);
        PollCore();
    } catch (...) {
        // The next poll tries again.
    }
    // Counts polls that failed as well as those that succeeded, and is raised after the lock is
    // released.
    ++pollsFinished_;
}

void CAnnouncerAO::PollCore()
{
    // Until the server's event exists, and while the logon name or the connection is missing, a
    // poll changes nothing.
    if (!ServerIsUp() || logonName_.IsNull() || logonName_.View().empty() || !connection_) return;
    ComPtr<Acd::IACDSupervisorSession> supervisor;
    CheckComResult(connection_->OpenSupervisorSession(supervisor.Put()));
    if (!supervisor) ThrowComError(Platform::E_POINTER);
    std::int32_t open = 0;
    CheckComResult(IvrSessions(supervisor.Get())->get_Count(&open));
    // Read afresh at each poll, so a changed setting takes effect at the next one without a
    // reload.
    const std::int64_t channels = ReadAnnouncerChannels();

    if (open < channels) {
        ComPtr<Acd::IACDAgent> agent;
        // Any failure of the lookup is taken to mean that the agent does not exist yet, and it is
        // then created through an administrator session.
        if (Platform::FAILED(connection_->GetAgentByLoginName(logonName_, agent.Put())) || !agent) {
            agent.Reset();
            ComPtr<Acd::IACDAdministratorSession> admin;
            CheckComResult(connection_->OpenAdministratorSession(admin.Put()));
            if (!admin) ThrowComError(Platform::E_POINTER);
            CheckComResult(admin->CreateAgent(logonName_, Bstr(kAnnouncerType), agent.Put()));
            if (!agent) ThrowComError(Platform::E_POINTER);
        }
        agent->put_AgentType(Acd::ACDAgentType_Service);
        // With 2 sessions open and 5 channels, i runs over 2, 3 and 4 and three sessions are
        // opened.
        for (std::int64_t i = open; i < channels; ++i) {
            // Its connector comes with the distributor's announcement of it.
            ComPtr<Acd::IACDAgentSession> session;
            // The result is not checked: the next poll counts the open sessions again and tries to
            // make up what is still lacking.
            agent->OpenAgentSession(Bstr(kAnnouncerType), Bstr(), Platform::VARIANT_FALSE, session.Put());
        }
        agent->put_State(Acd::StateDisplayNames().Agent(u"Ready"));
    } else if (open > channels) {
        auto sessions = IvrSessions(supervisor.Get());
        // With 5 sessions open and 2 channels the surplus is 3, and items 0, 1 and 2 are asked
        // for. An item that cannot be had is skipped but still uses up its turn, so a remaining
        // surplus is left to the next poll.
        const std::int64_t surplus = open - channels;
        for (std::int32_t i = 0; i < surplus; ++i) {
            ComPtr<Acd::IACDAgentSession> session;
            if (Platform::FAILED(sessions->get_Item(i, session.Put())) || !session) continue;
            // The session is taken out of distribution before it is closed, so that no new call is
            // sent to it on the way. One without this interface is closed all the same.
            ComPtr<Acd::IACDSessionManager> manager;
            if (Platform::SUCCEEDED(session->QueryInterface(Platform::IidOf<Acd::IACDSessionManager>(),
                                                            manager.PutVoid())) &&
                manager)
                manager->SetAvailableForDistribution(Platform::VARIANT_FALSE);
            session->Close();
        }
    }
}

HRESULT CreateAnnouncer(Platform::IUnknown* outer, Platform::REFIID riid, void** ppv)
{
    if (!ppv) return Platform::E_POINTER;
    *ppv = nullptr;
    if (outer) return Platform::CLASS_E_NOAGGREGATION;
    try {
        // QueryInterface gives the caller a reference of its own. The one held by the temporary
        // from Make ends with this statement, so an object that lacks the requested interface is
        // destroyed here.
        return CAnnouncerAO::Make()->QueryInterface(riid, ppv);
    } catch (const ComError& e) {
        return SetErrorInfoFromComError(e);
    } catch (...) {
        // No exception may cross the COM boundary; whatever is not a ComError is reported as lack
        // of memory.
        return Platform::E_OUTOFMEMORY;
    }
}

} // namespace KELvo::Announcer
