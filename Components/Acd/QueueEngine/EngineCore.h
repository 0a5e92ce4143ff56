// The distributor's process-wide engine: its settings, its three state registers, the
// global property set (this host's row), and the live workstations, agents, requests and
// queues loaded from the database when the first connection is made. Also the list through
// which the engine reaches every connection object.
//
// Both are engine objects (SharedInstance): the first connection makes them, the last one
// ends them.
#pragma once
#include "Components/Acd/QueueEngine/Agent.h"
#include "Components/Acd/QueueEngine/CustomerSession.h"
#include "Components/Acd/QueueEngine/ObjectRecords.h"
#include "Components/Acd/QueueEngine/Queue.h"
#include "Components/Acd/QueueEngine/RequestOrder.h"
#include "Components/Acd/QueueEngine/SessionProperties.h"
#include "Components/Acd/QueueEngine/SharedInstance.h"
#include "Components/Acd/QueueEngine/StateRegister.h"
#include "Components/Acd/QueueEngine/Workstation.h"
#include "Platform/Sync/KernelObjects.h"

#include <memory>
#include <mutex>
#include <vector>

namespace KELvo::Acd {

// The engine's DWORD settings under the ACD key. A value that is missing or of another type
// is written with its default and the default is used; when the key cannot be opened for
// writing every default is used and nothing is written.
struct CEngineSettings {
    std::uint32_t distributionAttemptsLimit = 1000;
    CRequestSettings requests;
    std::uint32_t sqlEventLogging = 0;

    static CEngineSettings ReadOrWriteDefaults();
};

// What the engine calls on every connection object.
class IConnectionNotifier {
public:
    virtual void AgentSessionCreated(IACDAgentSession* session) = 0;
    virtual void CustomerSessionCreated(IACDCustomerSession* session) = 0;
    virtual void PropertiesChanged(const PropertyMap& changes) = 0;

protected:
    ~IConnectionNotifier() = default;
};

class CConnectionList {
public:
    void Add(IConnectionNotifier* notifier);
    // Removes the first entry of the notifier.
    void Remove(IConnectionNotifier* notifier);
    std::size_t Size();
    // Calls `f` on every entry under the list's lock (the notifiers only post).
    template <class F>
    void ForEach(F&& f)
    {
        std::lock_guard g(lock_);
        for (IConnectionNotifier* n : notifiers_) f(*n);
    }

private:
    std::mutex lock_;
    std::vector<IConnectionNotifier*> notifiers_;
};

class CEngineCore final : public CACDPropertyOwner {
public:
    // Loads the engine (state names, settings, host row, workstations, agents, queues) and
    // reports its start; any failure raises and leaves nothing.
    CEngineCore();
    ~CEngineCore();
    CEngineCore(const CEngineCore&) = delete;
    CEngineCore& operator=(const CEngineCore&) = delete;

    // The register of ACDObjectsType 0, 1 or 2; another type raises E_INVALIDARG.
    CStateRegister& Register(std::int32_t type);
    const CEngineSettings& Settings() const { return settings_; }
    CACDDatabase& Db() { return *db_; }

    CWorkstationRegistry& Workstations() { return workstations_; }
    CAgentDirectory& Agents() { return agents_; }
    CRequestDirectory& Requests() { return requests_; }
    CQueueRegistry& Queues() { return queues_; }

    // The queue of a row (the agents it names made as needed), registered unless one of its
    // identifier is there already; whether it was made by this call.
    bool FindOrCreateQueue(const Platform::Db::Row& row, Platform::ComPtr<CACDQueue>* queue);

    // Keeps the machine-wide started event open for the engine's life: while the engine
    // lives, a new connection must find the start done, even once the connection that
    // started it is gone.
    void KeepStartedEvent(const Platform::Sync::Event& event)
    {
        std::lock_guard g(eventLock_);
        startedEvent_ = event;
    }

    // The global property set: a value (VT_EMPTY for an unknown name), and a change applied
    // under the set's lock, saved through the database's worker and told to every connection.
    Platform::Variant GetProperty(std::u16string_view name);
    void ChangeProperties(const PropertyMap& changes);

    // CACDPropertyOwner: the global property set behind a connection's Properties object.
    void GetAll(PropertyMap& persistent, PropertyMap& runtime) override;
    std::int32_t AllowedTypes() override { return host_.AllowedTypes(); }
    void SetObjectProperties(const PropertyMap* persistent, const PropertyMap* runtime, Platform::IUnknown* owner) override;
    std::recursive_mutex& PropertiesLock() override { return hostLock_; }

private:
    void RegisterBuiltInStates();
    void Load();

    SharedInstanceUse<CACDDatabase> db_;
    SharedInstanceUse<CConnectionList> connections_;
    std::shared_ptr<CStateRegister> registers_[3];
    std::shared_ptr<const CStateRegisters> stateNames_; // the registers as statistics records name states
    CEngineSettings settings_;
    std::recursive_mutex hostLock_;
    CHostRecord host_;
    CWorkstationRegistry workstations_;
    CRequestDirectory requests_;
    CAgentDirectory agents_;
    CQueueRegistry queues_;
    std::mutex eventLock_;
    Platform::Sync::Event startedEvent_;
};

} // namespace KELvo::Acd
