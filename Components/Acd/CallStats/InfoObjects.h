// Information objects over the distributor database: agents, queues, agent sessions and
// customer sessions as counters and reports need them, loaded once and immutable after;
// the counter helper that hands them out by number through four bounded caches; and the one
// database connection all of them share in a process.
#pragma once
#include "Components/Acd/CallStats/CallStats.h"
#include "Components/Common/Module/ModuleLock.h"
#include "Platform/Com/Dispatch.h"
#include "Platform/Com/Object.h"
#include "Platform/Db/Db.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace KELvo::CallStats {

class CStatsAgentInfo final
    : public Platform::ComObject<CStatsAgentInfo, Platform::DispatchImpl<ICallStatsAgentInfo>,
                                 Platform::Via<Platform::IDispatch, Platform::DispatchImpl<ICallStatsAgentInfo>>> {
public:
    static constexpr bool aggregatable = false;
    std::int32_t number = 0;
    Platform::Bstr loginName, displayName;
    std::int32_t agentType = 0;

    Platform::HRESULT get_AgentGUID(Platform::Bstr* v) override;
    Platform::HRESULT get_AgentName(Platform::Bstr* v) override;
    Platform::HRESULT get_AgentNumber(std::int32_t* v) override;
    Platform::HRESULT get_AgentLoginName(Platform::Bstr* v) override;
    Platform::HRESULT get_AgentKind(CallStatsAgentKind* v) override;

private:
    CModuleLock m_moduleLock;
};

class CStatsQueueInfo final
    : public Platform::ComObject<CStatsQueueInfo, Platform::DispatchImpl<ICallStatsQueueInfo>,
                                 Platform::Via<Platform::IDispatch, Platform::DispatchImpl<ICallStatsQueueInfo>>> {
public:
    static constexpr bool aggregatable = false;
    std::int32_t number = 0;
    Platform::Bstr queueId, displayName;
    bool personal = false;

    Platform::HRESULT get_QueueGUID(Platform::Bstr* v) override;
    Platform::HRESULT get_QueueName(Platform::Bstr* v) override;
    Platform::HRESULT get_QueueNumber(std::int32_t* v) override;
    Platform::HRESULT IsPersonalQueue(Platform::VARIANT_BOOL* v) override;

private:
    CModuleLock m_moduleLock;
};

// What both session classes hold. Properties are ordered by name in UTF-16 code-unit order,
// case-sensitive.
struct StatsSessionData {
    std::int32_t number = 0;
    Platform::Bstr sessionId, address, type;
    Platform::DATE start = 0, end = 0;
    std::map<std::u16string, Platform::Variant> properties;

    Platform::HRESULT Property(const Platform::Bstr& name, Platform::Variant* value) const;
};

class CStatsAgentSessionInfo final
    : public Platform::ComObject<CStatsAgentSessionInfo, Platform::DispatchImpl<ICallStatsAgentSessionInfo>,
                                 Platform::Via<Platform::IDispatch, Platform::DispatchImpl<ICallStatsAgentSessionInfo>>> {
public:
    static constexpr bool aggregatable = false;
    StatsSessionData data;
    std::int32_t agentNumber = 0;
    Platform::ComPtr<CStatsAgentInfo> agent;

    Platform::HRESULT get_SessionNumber(std::int32_t* v) override;
    Platform::HRESULT get_SessionGUID(Platform::Bstr* v) override;
    Platform::HRESULT get_SessionType(Platform::Bstr* v) override;
    Platform::HRESULT get_SessionStartTime(Platform::DATE* v) override;
    Platform::HRESULT get_SessionEndTime(Platform::DATE* v) override;
    Platform::HRESULT get_SessionAddress(Platform::Bstr* v) override;
    Platform::HRESULT GetSessionProperty(const Platform::Bstr& name, Platform::Variant* v) override;
    Platform::HRESULT get_StatisticsAgentInfo(ICallStatsAgentInfo** v) override;
    Platform::HRESULT get_AgentNumber(std::int32_t* v) override;

private:
    CModuleLock m_moduleLock;
};

class CStatsCustomerSessionInfo final
    : public Platform::ComObject<CStatsCustomerSessionInfo, Platform::DispatchImpl<ICallStatsCustomerSessionInfo>,
                                 Platform::Via<Platform::IDispatch, Platform::DispatchImpl<ICallStatsCustomerSessionInfo>>> {
public:
    static constexpr bool aggregatable = false;
    StatsSessionData data;
    Platform::Bstr customerId, lastQueueId;

    Platform::HRESULT get_SessionNumber(std::int32_t* v) override;
    Platform::HRESULT get_SessionGUID(Platform::Bstr* v) override;
    Platform::HRESULT get_SessionType(Platform::Bstr* v) override;
    Platform::HRESULT get_SessionStartTime(Platform::DATE* v) override;
    Platform::HRESULT get_SessionEndTime(Platform::DATE* v) override;
    Platform::HRESULT get_SessionAddress(Platform::Bstr* v) override;
    Platform::HRESULT GetSessionProperty(const Platform::Bstr& name, Platform::Variant* v) override;
    Platform::HRESULT get_RequestCustomerID(Platform::Bstr* v) override;
    Platform::HRESULT get_LastQueueID(Platform::Bstr* v) override;

private:
    CModuleLock m_moduleLock;
};

// The process's one connection to the distributor database, opened from the ACD settings'
// ConnectString at first use. A connection the layer reports lost is dropped and opened
// again on the next use. The connection string is never logged.
class CSharedConnection {
public:
    // A user's reference on the process's shared connection (created with the first).
    static std::shared_ptr<CSharedConnection> Acquire();

    // Runs `body` on the connection, serialised with the other users; a database failure
    // is raised as a ComError (E_FAIL with the driver's description).
    void Run(const std::function<void(Platform::Db::Connection&)>& body);

    // How many times a connection was opened (for checking reconnection).
    int Opened() const { return m_opened; }

private:
    std::mutex m_lock;
    std::optional<Platform::Db::Connection> m_connection;
    int m_opened = 0;
};

// The distributor database's connection string from the ACD settings; a missing or too
// long value raises the system error as an HRESULT.
std::string ReadStatisticsConnectString();

// Loaders: each fills a new object from the database; number 0 reads nothing (the
// connection may then be null).
Platform::ComPtr<CStatsAgentInfo> LoadAgentInfo(Platform::Db::Connection* c, std::int32_t number);
Platform::ComPtr<CStatsQueueInfo> LoadQueueInfo(Platform::Db::Connection* c, std::int32_t number);
Platform::ComPtr<CStatsAgentSessionInfo> LoadAgentSessionInfo(Platform::Db::Connection* c, std::int32_t number);
Platform::ComPtr<CStatsCustomerSessionInfo> LoadCustomerSessionInfo(Platform::Db::Connection* c, std::int32_t number);

// A bounded cache of loaded objects: the oldest inserted leaves when a new one comes to a
// full cache; a hit does not change the order.
class CInfoCache {
public:
    explicit CInfoCache(std::size_t capacity) : m_free(capacity) {}
    Platform::ComPtr<Platform::IUnknown> Find(std::int32_t number) const;
    void Insert(std::int32_t number, Platform::ComPtr<Platform::IUnknown> object);

private:
    std::map<std::int32_t, Platform::ComPtr<Platform::IUnknown>> m_objects;
    std::deque<std::int32_t> m_order;
    std::size_t m_free;
};

class CCallStatsCounterHelper final
    : public Platform::ComObject<CCallStatsCounterHelper, Platform::DispatchImpl<IACDCounterHelper>,
                                 Platform::Via<Platform::IDispatch, Platform::DispatchImpl<IACDCounterHelper>>> {
public:
    CCallStatsCounterHelper();
    static Platform::HRESULT Create(Platform::IUnknown* outer, Platform::REFIID riid, void** ppv)
    {
        return CCallStatsCounterHelper::CreateInstance(outer, riid, ppv);
    }

    Platform::HRESULT GetAgentSessionInfo(std::int32_t number, ICallStatsAgentSessionInfo** info) override;
    Platform::HRESULT GetCustomerSessionInfo(std::int32_t number, ICallStatsCustomerSessionInfo** info) override;
    Platform::HRESULT GetAgentInfo(std::int32_t number, ICallStatsAgentInfo** info) override;
    Platform::HRESULT GetQueueInfo(std::int32_t number, ICallStatsQueueInfo** info) override;

    CSharedConnection& Connection() { return *m_connection; }

private:
    template <class Itf, class Loader>
    Platform::HRESULT Get(CInfoCache& cache, std::int32_t number, Itf** out, Loader load);

    CModuleLock m_moduleLock;
    std::shared_ptr<CSharedConnection> m_connection;
    // The caches are shared by every thread that calls this helper.
    std::mutex m_cacheLock;
    CInfoCache m_agentSessions{30}, m_customerSessions{60}, m_agents{30}, m_queues{20};
};

} // namespace KELvo::CallStats
