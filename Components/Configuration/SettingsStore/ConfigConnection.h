// A connection to the store (class ConfigConnection): one database connection and its
// session (StoreSession.h), the configuration objects made from it, and the commit of its
// changes with the listeners' veto.
//
// A commit view is a connection too: made for the length of one commit, it shows the
// committing session's pending changes to the listeners and refuses everything that
// writes.
//
// Lock order: the machine-wide commit mutex, then the connection's lock (Session().Lock(),
// which a commit view shares with its connection). Subscribers are called with the commit
// mutex held, as every commit of the machine must wait for them, but never with the
// connection's lock, so they can read through the view.
#pragma once
#include "Components/Configuration/SettingsStore/ConfigChangeLog.h"
#include "Components/Configuration/SettingsStore/SettingsStore.h"
#include "Components/Configuration/StoreData/StoreSession.h"
#include "Platform/Com/Module.h"
#include "Platform/Com/Object.h"
#include "Platform/Sync/KernelObjects.h"

#include <memory>
#include <span>
#include <string_view>

namespace KELvo::SettingsStore {

using Platform::HRESULT;

class CConfiguration;

// Serialises the commits of every process of the machine.
constexpr std::string_view kCommitMutexName = "Global\\KELvoMutex.SettingsStore.Commit";

class CConfigConnection final
    : public Platform::ComObject<CConfigConnection, Platform::DispatchImpl<IConfigConnection>,
                                 Platform::Via<Platform::IDispatch, IConfigConnection>, Platform::ISupportErrorInfo,
                                 IConfigChangeLog> {
public:
    static constexpr bool aggregatable = false;

    // A connection of the mode (bit 0: read-write) for the application: reads the
    // connection string and opens the database, or throws the store's error.
    CConfigConnection(Platform::ComPtr<CConfiguration> provider, std::int32_t mode, const Platform::Bstr& appName);
    // The commit view of a committing session.
    CConfigConnection(Platform::ComPtr<CConfiguration> provider, std::unique_ptr<ConfigStore::CStoreSession> view);
    ~CConfigConnection() override;

    // IConfigConnection
    HRESULT get_RootObject(IConfigObject** object) override;
    HRESULT get_Object(const Platform::Bstr& id, IConfigObject** object) override;
    HRESULT CommitTransaction() override;
    HRESULT RollbackTransaction() override;
    HRESULT get_SessionID(std::int32_t* id) override;
    HRESULT get_Configuration(IConfiguration** configuration) override;

    // Locks the objects in order for this session; the first failure is returned and the
    // locks taken before it stay.
    HRESULT LockObjects(std::uint32_t count, const Platform::GUID* ids) override;

    // ISupportErrorInfo
    HRESULT InterfaceSupportsErrorInfo(Platform::REFIID iid) override;

    // IConfigChangeLog
    std::uint64_t ChangeEpoch() override { return session_->ChangeEpoch(); }
    std::uint64_t ChangedSince(std::uint64_t position, std::vector<std::u16string>& identities) override
    {
        return session_->ChangedSince(position, identities);
    }

    // What the configuration objects of this connection work on.
    ConfigStore::CStoreSession& Session() const { return *session_; }
    // A configuration object of this connection for the identity as a client gives it:
    // cut to 99 characters and upper-cased; empty means the root. It is not looked up.
    Platform::ComPtr<IConfigObject> MakeObject(std::u16string_view id);

private:
    void Commit();

    Platform::ServerLock serverLock_;
    Platform::ComPtr<CConfiguration> provider_; // outlives the session, whose events it takes
    Platform::Sync::Mutex commitMutex_;
    std::unique_ptr<ConfigStore::CStoreSession> session_;
};

} // namespace KELvo::SettingsStore
