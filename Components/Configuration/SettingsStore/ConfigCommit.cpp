// Commit and rollback of a connection's session: the machine-wide commit mutex, the
// listeners' veto through the provider's event proxy, and what a refused or failed commit
// leaves behind.
#include "Components/Common/Module/ComErrors.h"
#include "Components/Configuration/SettingsStore/ConfigConnection.h"
#include "Components/Configuration/SettingsStore/ConfigIdentities.h"
#include "Components/Configuration/SettingsStore/Configuration.h"
#include "Components/Configuration/StoreData/ConfigurationErrors.h"

namespace KELvo::SettingsStore {

namespace {

namespace Sync = Platform::Sync;

// Holds the commit mutex for one commit. A mutex whose owner died is ours all the same:
// the database transaction of the dead commit never committed.
class CommitMutexHold {
public:
    explicit CommitMutexHold(Sync::Mutex& mutex) : mutex_(mutex)
    {
        if (Sync::Wait(mutex_, Sync::INFINITE) == Sync::WAIT_FAILED) ThrowComError(Platform::E_HANDLE);
    }
    ~CommitMutexHold() { mutex_.Release(); }
    CommitMutexHold(const CommitMutexHold&) = delete;
    CommitMutexHold& operator=(const CommitMutexHold&) = delete;

private:
    Sync::Mutex& mutex_;
};

} // namespace

HRESULT CConfigConnection::CommitTransaction()
{
    return Platform::ComBoundary([&] {
        // A view's commit could only wait for the mutex its own committing thread holds.
        if (session_->IsCommitView()) ThrowComError(Platform::E_ACCESSDENIED);
        CommitMutexHold hold(commitMutex_);
        Commit();
    });
}

void CConfigConnection::Commit()
{
    std::unique_lock lock(session_->Lock());
    if (session_->SessionId() == 0) return;
    if (session_->Created().empty() && session_->Changed().empty() && session_->Deleted().empty()) {
        session_->CommitSession();
        return;
    }
    auto created = CConfigIdentities::Make(session_->Created());
    auto changed = CConfigIdentities::Make(session_->Changed());
    auto deleted = CConfigIdentities::Make(session_->Deleted());
    auto view = CConfigConnection::Make(provider_, session_->MakeCommitView());
    // Listeners read through the view, which shares this connection's lock.
    lock.unlock();

    HRESULT hr = provider_->FireBeforeCommit(created.Get(), changed.Get(), deleted.Get(), view.Get());
    if (Platform::FAILED(hr)) {
        provider_->ReportEvent(static_cast<std::uint32_t>(E_CFG_COMMIT_PROHIBITED), {});
        try {
            std::lock_guard relock(session_->Lock());
            session_->RollbackSession();
        } catch (...) {
            provider_->ReportEvent(ConfigStore::EVENT_CFG_ROLLBACK_FAILED, {});
        }
        provider_->FireAfterCommit(false);
        ThrowComError(E_CFG_COMMIT_PROHIBITED);
    }
    try {
        std::lock_guard relock(session_->Lock());
        session_->CommitSession();
    } catch (...) {
        provider_->FireAfterCommit(false);
        throw;
    }
    provider_->FireAfterCommit(true);
}

HRESULT CConfigConnection::RollbackTransaction()
{
    return Platform::ComBoundary([&] {
        if (session_->IsCommitView()) ThrowComError(Platform::E_ACCESSDENIED);
        std::lock_guard lock(session_->Lock());
        session_->RollbackSession();
    });
}

} // namespace KELvo::SettingsStore
