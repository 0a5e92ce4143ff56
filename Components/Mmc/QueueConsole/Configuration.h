// The console's copy of one call center's configuration: read from the call-center facade
// ("Configuration" and "KelvoUsers" documents), edited by the items and pages, and saved as
// one change document that holds only what differs from what was read.
#pragma once
#include "Components/Acd/CCPortal/CCPortal.h"
#include "Components/ClientServer/ConnectionManager/ClientConnectionManager.h"
#include "Components/Mmc/QueueConsole/ConfigurationItems.h"
#include "Platform/Com/ComPtr.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace KELvo::QueueConsole {

using Acd::Portal::ZEZPortal;

class CObjConfiguration : public CItemWithProperties {
public:
    // Ids read from the server.
    std::int32_t roleMask = 0, logoffStatusId = 0, restStatusId = 0, readyStatusId = 0, notReadyStatusId = 0;
    std::vector<std::unique_ptr<CObjQueue>> queues, deletedQueues;
    std::vector<std::unique_ptr<CObjAgent>> agents, deletedAgents;
    std::vector<CObjAlgorithm> algorithms;
    std::vector<CObjKelvoUser> users;
    std::map<std::int32_t, std::u16string> agentStates, sessionStates;
    CObjQueueAgentMap memberships;

    // The facade's connection: `Reset`, then the facade is kept.
    void AttachFacade(ZEZPortal* facade);
    // Drops the facade and everything read; the next `EnsureRead` reads afresh.
    void Reset();
    // Drops the facade and the connection manager.
    void Detach()
    {
        Reset();
        m_manager = nullptr;
    }
    Platform::ComPtr<ZEZPortal> Facade() const { return m_facade; }
    // The kept facade, or one bound through the connection manager and attached: the
    // manager's server, or this computer's facade when the manager says the server is this
    // computer. A failure to reach a configured server is raised and never falls back to
    // this computer (whose queues would show under the other server's name).
    Platform::ComPtr<ZEZPortal> GetFacade();
    // The manager kept, or a new one (then kept). Its creation failure is raised.
    Platform::ComPtr<Connections::IClientConnectionManager> GetConnectionManager();
    // The manager to keep instead of creating one (a test's scripted manager).
    void UseConnectionManager(Platform::ComPtr<Connections::IClientConnectionManager> manager)
    {
        m_manager = std::move(manager);
    }
    bool NeedsRead() const { return m_needsRead; }

    void EnsureRead();
    // Reads both documents; any fault resets the model and is raised again.
    void Load();

    CObjQueue& CreateQueue(std::u16string_view displayName);
    void DeleteQueue(std::u16string_view queueId);
    CObjAgent& AddAgentFromUser(const CObjKelvoUser& user);
    void DeleteAgent(std::u16string_view agentId);
    void AddMembership(std::u16string_view queueId, std::u16string_view agentId);
    void RemoveMembership(std::u16string_view queueId, std::u16string_view agentId);
    std::vector<std::u16string> AgentsOfQueue(std::u16string_view queueId) const;
    std::vector<std::u16string> QueuesOfAgent(std::u16string_view agentId) const;
    // The last object of the lists with that id (login for users), or null.
    CObjQueue* FindQueue(std::u16string_view id) const;
    CObjAgent* FindAgent(std::u16string_view id) const;
    const CObjKelvoUser* FindUser(std::u16string_view login) const;

    // Saving. The change document holds what differs from the read values.
    void WriteChanges(CPropertyMap& changes) const;
    // Sends the change map and takes the answer's items into it (emptied first).
    void SendChanges(CPropertyMap& changes);
    // Applies an error document: refused fields revert, the rest becomes read.
    void ApplyResult(CPropertyMap& errors);
    // Sends what changed and applies the answer. The error text (an element "Changes" with
    // the server's refusals, or the failure of the call) goes to `errorText` and, when
    // `showDialog` is set, to the reporter. True when nothing failed.
    bool SaveChanges(std::u16string* errorText, bool showDialog);
    const CPropertyMap& ErrorMap() const { return *m_errors; }

    // How a save's errors reach the administrator: the refusals of a partly saved
    // configuration (the Changes text), or the failure of the call itself.
    enum class SaveReport { Refusals, Failure };
    using Reporter = std::function<void(SaveReport kind, const std::u16string& text)>;
    void SetReporter(Reporter reporter) { m_reporter = std::move(reporter); }

private:
    void Clear();
    void ReadConfiguration(const Platform::Bstr& text);
    void ReadUsers(const Platform::Bstr& text);
    void AppendQueue(std::unique_ptr<CObjQueue> queue);
    void AppendAgent(std::unique_ptr<CObjAgent> agent);
    void IndexQueues();
    void IndexAgents();

    Platform::ComPtr<ZEZPortal> m_facade;
    Platform::ComPtr<Connections::IClientConnectionManager> m_manager;
    bool m_needsRead = false;
    CPropertyMapPtr m_errors{new CPropertyMap};
    Reporter m_reporter;
    // Id to the last object of the list with that id.
    std::unordered_map<std::u16string, CObjQueue*> m_queueIndex;
    std::unordered_map<std::u16string, CObjAgent*> m_agentIndex;
    std::unordered_map<std::u16string, const CObjKelvoUser*> m_userIndex;
};

// Reads the items inside the document's root element into the map. With `rootName` the root
// must have that name; without, the first element of any name is taken and an empty or
// missing element adds nothing.
void ReadDocumentRoot(const Platform::Bstr& text, std::u16string_view rootName, CPropertyMap& into);
// The items written as the content of one element of that name.
std::u16string WriteDocument(std::u16string_view rootName, const CPropertyMap& items);

} // namespace KELvo::QueueConsole
