/*
 * Serves details of agents, queues and sessions to counters as COM objects read from the
 * statistics database. A CCallStatsCounterHelper getter looks in its cache by number, and on a
 * miss runs the matching Load function on the process-wide CSharedConnection, then caches the
 * object. The connection is opened on first use from the ACD settings in the registry and dropped
 * after a connection failure. Two locks are involved, one for the caches and one for the
 * connection, and the getters do not hold the first while waiting for the second. The info objects
 * themselves just copy out fields filled at load time.
 */
#include "Components/Acd/CallStats/InfoObjects.h"

#include "Components/Acd/QueueEngine/AcdDatabase.h"
#include "Components/Common/Module/ComErrors.h"
#include "Platform/PropertySet/PropertySetText.h"
#include "Platform/Registry/Key.h"

namespace KELvo::CallStats {

using Platform::Bstr;
using Platform::ComPtr;
using Platform::DATE;
using Platform::HRESULT;
using Platform::Variant;
namespace Db = Platform::Db;

namespace {

// Shared body of the property getters. `whenNull` is there because they do not all answer a null
// pointer alike: the queue's GUID and name give E_POINTER, while the default is E_INVALIDARG.
template <class T>
HRESULT Out(T* out, const T& value, HRESULT whenNull = Platform::E_INVALIDARG)
{
    if (!out)
        return whenNull;
    *out = value;
    return Platform::S_OK;
}

// Texts that clients test for absence: an empty one goes out as a null string.
HRESULT OutOrNull(Bstr* out, const Bstr& value) { return Out(out, value.Empty() ? Bstr() : value); }

// A database null becomes an empty string, not a null Bstr; the getters that must report absence
// turn it into null through OutOrNull.
Bstr Text(const Db::Value& v) { return v.IsNull() ? Bstr(u"") : Bstr::FromUtf8(v.AsText()); }
// A null time becomes 0.0, which as an automation date is 30 December 1899, so a session without a
// stored end reports that date and not an error.
DATE Time(const Db::Value& v) { return v.IsNull() ? 0.0 : v.AsDouble(); }
std::int32_t Number(const Db::Value& v) { return v.IsNull() ? 0 : v.AsInt32(); }

// The ConnectString of the ACD settings; a missing key or value, or one too long, raises the
// system error as an HRESULT.
std::string ReadConnectString()
{
    namespace Reg = Platform::Registry;
    Reg::Key key;
    // rc carries the first failure: the value is queried only if the key opened, and one check
    // below covers both steps.
    Platform::LONG rc =
        Reg::Key::Root(Reg::RootKey::LocalMachine).Open(KELvo::Acd::kAcdSettingsKeyPath, key, Reg::KEY_READ);
    std::string text;
    if (rc == Reg::ERROR_SUCCESS)
        rc = key.QueryString("ConnectString", text);
    if (rc != Reg::ERROR_SUCCESS)
        ThrowComError(Platform::HRESULT_FROM_WIN32(rc));
    // A text of exactly the maximum length is still accepted.
    if (text.size() > KELvo::Acd::kMaxConnectStringLength)
        ThrowComError(Platform::HRESULT_FROM_WIN32(Platform::ERROR_INVALID_DATA));
    return text;
}

// The common part of a session row: columns 0..5 are identifier, type, start, end, address
// and the stored properties text.
void FillSession(StatsSessionData& data, std::int32_t number, const Db::Row& row)
{
    // The number is set only here, so a session whose row was not found keeps its default number.
    // Agent and queue objects differ: they take the requested number before the query.
    data.number = number;
    data.sessionId = Text(row[0]);
    data.type = Text(row[1]);
    data.start = Time(row[2]);
    data.end = Time(row[3]);
    data.address = Text(row[4]);
    // Null and empty texts skip the parser and leave the map as it was. If a name occurs twice the
    // later entry wins, and a nested node is kept as a string.
    if (!row[5].IsNull() && !row[5].AsText().empty())
        for (auto& p : Platform::PropertySet::LoadText(Text(row[5])))
            data.properties[p.name] = p.IsNode() ? Variant(Bstr(p.node)) : p.value;
}

// The weak pointer lets the connection object die with its last user, while the lock makes
// simultaneous first users share one object.
std::mutex g_sharedLock;
std::weak_ptr<CSharedConnection> g_shared;

} // namespace

// The agent's GUID is answered with the login name, the same text as get_AgentLoginName.
HRESULT CStatsAgentInfo::get_AgentGUID(Bstr* v) { return Out(v, loginName); }
HRESULT CStatsAgentInfo::get_AgentName(Bstr* v) { return Out(v, displayName); }
HRESULT CStatsAgentInfo::get_AgentNumber(std::int32_t* v) { return Out(v, number); }
HRESULT CStatsAgentInfo::get_AgentLoginName(Bstr* v) { return Out(v, loginName); }
HRESULT CStatsAgentInfo::get_AgentKind(CallStatsAgentKind* v) { return Out(v, static_cast<CallStatsAgentKind>(agentType)); }

HRESULT CStatsQueueInfo::get_QueueGUID(Bstr* v) { return Out(v, queueId, Platform::E_POINTER); }
HRESULT CStatsQueueInfo::get_QueueName(Bstr* v) { return Out(v, displayName, Platform::E_POINTER); }
HRESULT CStatsQueueInfo::get_QueueNumber(std::int32_t* v) { return Out(v, number); }
HRESULT CStatsQueueInfo::IsPersonalQueue(Platform::VARIANT_BOOL* v)
{
    return Out(v, personal ? Platform::VARIANT_TRUE : Platform::VARIANT_FALSE);
}

HRESULT StatsSessionData::Property(const Bstr& name, Variant* value) const
{
    // The output is cleared first, so a null or unknown name gives S_OK with an empty variant.
    // Callers have to look at the variant's type, not the HRESULT, to learn whether the property
    // exists.
    if (!value)
        return Platform::E_INVALIDARG;
    *value = Variant();
    if (name.IsNull())
        return Platform::S_OK;
    auto it = properties.find(std::u16string(name.View()));
    if (it != properties.end())
        *value = it->second;
    return Platform::S_OK;
}

HRESULT CStatsAgentSessionInfo::get_SessionNumber(std::int32_t* v) { return Out(v, data.number); }
HRESULT CStatsAgentSessionInfo::get_SessionGUID(Bstr* v) { return Out(v, data.sessionId); }
HRESULT CStatsAgentSessionInfo::get_SessionType(Bstr* v) { return Out(v, data.type); }
HRESULT CStatsAgentSessionInfo::get_SessionStartTime(DATE* v) { return Out(v, data.start); }
HRESULT CStatsAgentSessionInfo::get_SessionEndTime(DATE* v) { return Out(v, data.end); }
HRESULT CStatsAgentSessionInfo::get_SessionAddress(Bstr* v) { return Out(v, data.address); }
HRESULT CStatsAgentSessionInfo::GetSessionProperty(const Bstr& name, Variant* v) { return data.Property(name, v); }
HRESULT CStatsAgentSessionInfo::get_StatisticsAgentInfo(ICallStatsAgentInfo** v)
{
    if (!v)
        return Platform::E_POINTER;
    *v = agent.Get();
    // The caller receives a reference of its own and must release it. A session object without an
    // agent gives S_OK and null.
    if (*v)
        (*v)->AddRef();
    return Platform::S_OK;
}
HRESULT CStatsAgentSessionInfo::get_AgentNumber(std::int32_t* v) { return Out(v, agentNumber); }

HRESULT CStatsCustomerSessionInfo::get_SessionNumber(std::int32_t* v) { return Out(v, data.number); }
HRESULT CStatsCustomerSessionInfo::get_SessionGUID(Bstr* v) { return Out(v, data.sessionId); }
HRESULT CStatsCustomerSessionInfo::get_SessionType(Bstr* v) { return Out(v, data.type); }
HRESULT CStatsCustomerSessionInfo::get_SessionStartTime(DATE* v) { return Out(v, data.start); }
HRESULT CStatsCustomerSessionInfo::get_SessionEndTime(DATE* v) { return Out(v, data.end); }
HRESULT CStatsCustomerSessionInfo::get_SessionAddress(Bstr* v) { return Out(v, data.address); }
HRESULT CStatsCustomerSessionInfo::GetSessionProperty(const Bstr& name, Variant* v) { return data.Property(name, v); }
// Customer and queue ids are often tested for presence, so an empty column goes out as null here,
// unlike the other texts of the session.
HRESULT CStatsCustomerSessionInfo::get_RequestCustomerID(Bstr* v) { return OutOrNull(v, customerId); }
HRESULT CStatsCustomerSessionInfo::get_LastQueueID(Bstr* v) { return OutOrNull(v, lastQueueId); }

// Always returns an object. Number 0 returns before `c` is touched, which is what allows a null
// connection for it; an unknown number gives an object with the number set and the other fields at
// their defaults.
ComPtr<CStatsAgentInfo> LoadAgentInfo(Db::Connection* c, std::int32_t number)
{
    auto info = CStatsAgentInfo::Make();
    info->number = number;
    if (number == 0)
        return info;
    Db::Recordset rows =
        c->Cached("SELECT LoginName, DisplayName, AgentType FROM ACD_Agent WHERE AgentNumber = ?").Query({number});
    if (rows.Size() > 0) {
        const Db::Row& row = rows[0];
        info->loginName = Text(row[0]);
        info->displayName = Text(row[1]);
        info->agentType = Number(row[2]);
    }
    return info;
}

ComPtr<CStatsQueueInfo> LoadQueueInfo(Db::Connection* c, std::int32_t number)
{
    auto info = CStatsQueueInfo::Make();
    info->number = number;
    if (number == 0)
        return info;
    // The outer join keeps queues that no agent owns. The third column is non-null only when some
    // agent names this queue as personal, so its presence alone decides `personal`; if several
    // agents match, the first row is enough.
    Db::Recordset rows = c->Cached("SELECT q.QueueID, q.DisplayName, a.PersonalQueueID FROM ACD_Queue q "
                                  "LEFT OUTER JOIN ACD_Agent a ON a.PersonalQueueID = q.QueueID "
                                  "WHERE q.QueueNumber = ?")
                             .Query({number});
    if (rows.Size() > 0) {
        const Db::Row& row = rows[0];
        info->queueId = Text(row[0]);
        info->displayName = Text(row[1]);
        info->personal = !row[2].IsNull();
    }
    return info;
}

// The agent is loaded even when the session is not found, so the object carries an agent object in
// either case. With number 0 `c` is null, which works only while agentNumber defaults to 0,
// because LoadAgentInfo uses the connection for other numbers.
ComPtr<CStatsAgentSessionInfo> LoadAgentSessionInfo(Db::Connection* c, std::int32_t number)
{
    auto info = CStatsAgentSessionInfo::Make();
    if (number != 0) {
        // FillSession reads columns 0 to 5 by position, so the select list must keep that order
        // and extra columns go after it; here AgentNumber is column 6.
        Db::Recordset rows = c->Cached("SELECT SessionID, SessionType, SessionStart, SessionEnd, Address, Properties, "
                                      "AgentNumber FROM ACD_AgentSession WHERE SessionNumber = ?")
                                 .Query({number});
        if (rows.Size() > 0) {
            FillSession(info->data, number, rows[0]);
            info->agentNumber = Number(rows[0][6]);
        }
    }
    info->agent = LoadAgentInfo(c, info->agentNumber);
    return info;
}

ComPtr<CStatsCustomerSessionInfo> LoadCustomerSessionInfo(Db::Connection* c, std::int32_t number)
{
    auto info = CStatsCustomerSessionInfo::Make();
    if (number == 0)
        return info;
    // The first six columns follow the layout FillSession expects; CustomerID and QueueID come
    // after them as 6 and 7.
    Db::Recordset rows = c->Cached("SELECT SessionID, SessionType, SessionStart, SessionEnd, Address, Properties, "
                                  "CustomerID, QueueID FROM ACD_CustomerSession WHERE SessionNumber = ?")
                             .Query({number});
    if (rows.Size() > 0) {
        FillSession(info->data, number, rows[0]);
        info->customerId = Text(rows[0][6]);
        info->lastQueueId = Text(rows[0][7]);
    }
    return info;
}

// Gives code outside this source file access to the same registry lookup, with the same errors.
std::string ReadStatisticsConnectString() { return ReadConnectString(); }

std::shared_ptr<CSharedConnection> CSharedConnection::Acquire()
{
    // Testing the weak pointer and storing a new object happen under one lock; otherwise two first
    // callers could each create a connection.
    std::lock_guard<std::mutex> g(g_sharedLock);
    std::shared_ptr<CSharedConnection> shared = g_shared.lock();
    if (!shared) {
        shared = std::make_shared<CSharedConnection>();
        g_shared = shared;
    }
    return shared;
}

// Runs one body at a time on the connection, opening it if needed. The lock is held throughout and
// is not recursive, so a body must not call Run on the same object or it would wait for itself.
void CSharedConnection::Run(const std::function<void(Db::Connection&)>& body)
{
    std::lock_guard<std::mutex> g(m_lock);
    try {
        if (!m_connection) {
            // If reading the settings or opening fails, m_connection stays empty and m_opened is
            // not raised, so the next call tries again from the registry.
            m_connection.emplace(ReadConnectString());
            ++m_opened;
        }
        body(*m_connection);
    } catch (const Db::Error& e) {
        // A lost connection is opened again on the next use; a statement's error keeps it.
        if (e.Kind() == Db::ErrorKind::ConnectionFailed)
            m_connection.reset();
        ThrowComErrorDescription(Platform::E_FAIL, e.what());
    }
}

// The lookup takes no lock; the caller holds m_cacheLock. It does not alter m_order either, so a
// hit does not make an entry last longer.
ComPtr<Platform::IUnknown> CInfoCache::Find(std::int32_t number) const
{
    auto it = m_objects.find(number);
    return it == m_objects.end() ? ComPtr<Platform::IUnknown>() : it->second;
}

void CInfoCache::Insert(std::int32_t number, ComPtr<Platform::IUnknown> object)
{
    // A number already present keeps its place in the queue. Pushing it again would leave two
    // entries in m_order for one object, and the cache would later evict it too early.
    if (m_objects.contains(number)) {
        m_objects[number] = std::move(object);
        return;
    }
    // m_free counts the unused slots. Once it reaches 0, the oldest inserted number makes room:
    // with two slots, inserting 5, 7 and 9 drops 5, even if 5 was requested a moment before.
    if (m_free > 0) {
        --m_free;
    } else if (!m_order.empty()) {
        m_objects.erase(m_order.front());
        m_order.pop_front();
    }
    m_objects.emplace(number, std::move(object));
    m_order.push_back(number);
}

// Only the shared object is taken here; the database is not opened until a getter misses its cache
// with a non-zero number.
CCallStatsCounterHelper::CCallStatsCounterHelper() : m_connection(CSharedConnection::Acquire()) {}

// Common path of the getters below: look up, load, store, hand out. The loader receives a null
// connection only together with number 0, and must cope with that pair.
template <class Itf, class Loader>
HRESULT CCallStatsCounterHelper::Get(CInfoCache& cache, std::int32_t number, Itf** out, Loader load)
{
    if (!out)
        return Platform::E_INVALIDARG;
    *out = nullptr;
    return Platform::ComBoundary(
        [&] {
            {
                // The lock covers the lookup and the query but ends before loading, so a slow
                // database read does not hold up hits from other threads. Two threads may
                // therefore load the same number; the later Insert replaces the earlier object,
                // and each caller keeps the one it loaded.
                std::lock_guard<std::mutex> g(m_cacheLock);
                if (ComPtr<Platform::IUnknown> hit = cache.Find(number))
                    return hit->QueryInterface(Platform::IidOf<Itf>(), reinterpret_cast<void**>(out));
            }
            ComPtr<Platform::IUnknown> made;
            // Number 0 concerns no object: nothing is read, and no connection is needed.
            if (number == 0)
                made = ComPtr<Platform::IUnknown>(load(nullptr, 0).Get());
            else
                m_connection->Run([&](Db::Connection& c) { made = ComPtr<Platform::IUnknown>(load(&c, number).Get()); });
            // The reference is held in `typed` until the object is cached. If the query or the
            // insertion throws, it is released and the caller's pointer stays null.
            ComPtr<Itf> typed;
            CheckComResult(made->QueryInterface(Platform::IidOf<Itf>(), typed.PutVoid()));
            {
                std::lock_guard<std::mutex> g(m_cacheLock);
                // An object for a number without a row is cached too, so repeated requests for it
                // do not query the database again while it stays in the cache.
                cache.Insert(number, made);
            }
            *out = typed.Detach();
            return Platform::S_OK;
        },
        Platform::E_OUTOFMEMORY);
}

// Each getter has a cache of its own, since agents, queues and the two session types are numbered
// in separate tables and the same number can occur in several.
HRESULT CCallStatsCounterHelper::GetAgentSessionInfo(std::int32_t number, ICallStatsAgentSessionInfo** info)
{
    return Get(m_agentSessions, number, info, LoadAgentSessionInfo);
}

HRESULT CCallStatsCounterHelper::GetCustomerSessionInfo(std::int32_t number, ICallStatsCustomerSessionInfo** info)
{
    return Get(m_customerSessions, number, info, LoadCustomerSessionInfo);
}

HRESULT CCallStatsCounterHelper::GetAgentInfo(std::int32_t number, ICallStatsAgentInfo** info)
{
    return Get(m_agents, number, info, LoadAgentInfo);
}

HRESULT CCallStatsCounterHelper::GetQueueInfo(std::int32_t number, ICallStatsQueueInfo** info)
{
    return Get(m_queues, number, info, LoadQueueInfo);
}

} // namespace KELvo::CallStats
