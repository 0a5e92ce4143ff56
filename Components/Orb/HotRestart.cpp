// Hot restart on commit: the manager's commit subscriber. BeforeCommit loads the changed
// running objects (and the objects that read them) for the configuration being committed,
// refusing the commit when a load cannot be prepared; AfterCommit rolls that back or queues
// the completion, which brings the new instances into the object table behind the proxies
// clients hold, on the thread pool. The manager lock is held exclusively from BeforeCommit
// until the restart ends, so lookups wait and then read the new configuration.
#include "Components/Orb/ActiveObjectManager.h"

#include "Components/Common/Module/ComErrors.h"
#include "Components/Crew/SerialTaskQueue.h"
#include "Components/Orb/ConfigObjectReader.h"
#include "Components/Orb/OrbMessages.h"
#include "Platform/EventLog/EventLog.h"

#include <vector>

namespace KELvo::Orb {

using Platform::ComPtr;
using Platform::HRESULT;
namespace Log = Platform::EventLog;

namespace {

constexpr const char16_t* kApplicationName = u"ORB";

// The identifiers of a commit's list; a text that is not a GUID stands as GUID_NULL.
std::vector<GUID> ReadIdentities(IConfigIdentities* ids)
{
    std::vector<GUID> out;
    if (!ids) return out;
    std::int32_t count = 0;
    if (HRESULT hr = ids->get_Count(&count); Platform::FAILED(hr))
        ThrowComErrorFromObject(hr, ids, IID_IConfigIdentities);
    for (std::int32_t i = 0; i < count; ++i) {
        Bstr text;
        if (HRESULT hr = ids->get_Item(Platform::Variant(i), &text); Platform::FAILED(hr))
            ThrowComErrorFromObject(hr, ids, IID_IConfigIdentities);
        GUID id = Platform::GUID_NULL;
        Platform::GuidFromString(text.View(), &id);
        out.push_back(id);
    }
    return out;
}

// Proxies of an entry: the main one, then the further ones.
std::vector<ComPtr<IActiveProxy>> ProxiesOf(const CObjectEntry& entry)
{
    std::vector<ComPtr<IActiveProxy>> proxies{entry.proxy};
    proxies.insert(proxies.end(), entry.further.begin(), entry.further.end());
    return proxies;
}

void Detach(const std::vector<ComPtr<IActiveProxy>>& proxies)
{
    for (const auto& proxy : proxies)
        if (proxy) proxy->UpdateRef(nullptr, nullptr);
}

} // namespace

// The completion of a restart, run once on the thread pool.
class CActiveObjectManager::CRestartCompletion final : public CTask {
public:
    CRestartCompletion(CActiveObjectManager* manager, IConfigConnection* fresh) : manager_(manager), fresh_(fresh) {}
    void Run() override { manager_->Complete(fresh_.Get()); }

private:
    ComPtr<CActiveObjectManager> manager_;
    ComPtr<IConfigConnection> fresh_;
};

void CActiveObjectManager::MarkChanged(const GUID& id)
{
    auto it = objects_.find(id);
    if (it == objects_.end()) return;
    if (!changed_.insert(id).second) return; // marked already: a cycle of references ends here
    restartList_.emplace(it->second.restartOrder, id);
    const GuidSet referrers = it->second.referrers;
    for (const GUID& referrer : referrers) MarkChanged(referrer);
}

HRESULT CActiveObjectManager::BeforeCommit(IConfigIdentities*, IConfigIdentities* pChanged,
                                           IConfigIdentities* pDeleted, IConfigConnection* pConnection,
                                           VARIANT_BOOL* pbApproved)
{
    if (!pbApproved) return Platform::E_POINTER;
    *pbApproved = Platform::VARIANT_FALSE;
    lock_.LockExclusive();
    restartInProgress_ = true;
    ++commits_;
    try {
        CManagerLock::WorkScope work(lock_); // the restart's loads, and lookups nested in them
        const std::vector<GUID> changed = ReadIdentities(pChanged);
        const std::vector<GUID> deleted = ReadIdentities(pDeleted);
        std::vector<std::pair<std::uint32_t, GUID>> order;
        {
            std::lock_guard lock(tableMutex_);
            for (const GUID& id : changed) MarkChanged(id);
            for (const GUID& id : deleted)
                if (objects_.contains(id)) deleted_.insert(id);
            if (changed_.empty() && deleted_.empty()) {
                reloadPending_ = false;
            } else {
                reloadPending_ = true;
                order.assign(restartList_.begin(), restartList_.end());
            }
        }
        if (!reloadPending_) {
            EndRestart(); // nothing of ours is affected
            *pbApproved = Platform::VARIANT_TRUE;
            return Platform::S_OK;
        }
        ReportOrbEvent(Log::CategoryHotRestart, MSG_ORB_RESTART_BEGINS);
        for (const auto& [restartOrder, id] : order) {
            const Bstr path(Platform::GuidToString16(id));
            ComPtr<IConfigObject> object;
            if (HRESULT hr = pConnection->get_Object(path, object.Put()); Platform::FAILED(hr)) ThrowComErrorInfo(hr);
            ComPtr<Platform::ISynchronize> loadEvent;
            ComPtr<IActiveProxy> proxy;
            LoadActiveObject(true, pConnection, restart_, path, object.Get(), id, nullptr, &loadEvent, &proxy);
        }
        std::lock_guard lock(tableMutex_);
        changed_.clear();
        *pbApproved = Platform::VARIANT_TRUE;
    } catch (const ComError&) {
        // The commit is refused; the AfterCommit that follows rolls the restart back and
        // gives the hold back.
        std::lock_guard lock(tableMutex_);
        changed_.clear();
        deleted_.clear();
    } catch (const std::exception&) {
        std::lock_guard lock(tableMutex_);
        changed_.clear();
        deleted_.clear();
    }
    return Platform::S_OK;
}

HRESULT CActiveObjectManager::AfterCommit(VARIANT_BOOL bSuccess)
{
    return Platform::ComBoundary([&] {
        ComPtr<IConfiguration> provider = Provider();
        if (!provider) return Platform::S_OK; // shut down: nothing runs any more
        if (--commits_ != 0) {
            ++commits_;
            EndRestart();
            ReportOrbEvent(Log::CategoryHotRestart, MSG_ORB_E_UNEXPECTED_AFTER_COMMIT);
            ThrowComError(Platform::E_UNEXPECTED);
        }
        ComPtr<IConfigConnection> fresh;
        bool success = bSuccess != Platform::VARIANT_FALSE;
        if (success && Platform::FAILED(provider->get_Connection(CFG_MODE_READONLY, Bstr(kApplicationName), fresh.Put())))
            success = false;
        if (!reloadPending_) {
            EndRestart();
            if (success) {
                lock_.LockExclusive();
                {
                    std::lock_guard lock(stateMutex_);
                    if (connection_) connection_ = fresh;
                }
                lock_.UnlockExclusive();
            }
            return Platform::S_OK;
        }
        if (!success) {
            RollBack();
            return Platform::S_OK;
        }
        try {
            QueueJob(new CRestartCompletion(this, fresh.Get()));
        } catch (const ComError&) {
            // The pool refused the job: the restart still ends, here.
            Complete(fresh.Get());
            throw;
        }
        return Platform::S_OK;
    });
}

void CActiveObjectManager::RollBack()
{
    std::vector<ComPtr<IActiveProxy>> made;
    {
        std::lock_guard lock(tableMutex_);
        for (const auto& [id, entry] : restart_) {
            if (entry.registerFlags & kRegisterRestartCopy) continue; // a running object: it stays as it is
            const auto proxies = ProxiesOf(entry);
            made.insert(made.end(), proxies.begin(), proxies.end());
        }
    }
    {
        CManagerLock::WorkScope work(lock_);
        Detach(made);
    }
    ReportOrbEvent(Log::CategoryHotRestart, MSG_ORB_RESTART_ROLLED_BACK);
    EndRestart();
}

void CActiveObjectManager::Complete(IConfigConnection* fresh)
{
    try {
        CManagerLock::WorkScope work(lock_); // reloads may look their peers up
        std::vector<GUID> order;
        {
            std::lock_guard lock(tableMutex_);
            for (const auto& [restartOrder, id] : restartList_) order.push_back(id);
        }
        for (const GUID& id : order) CommitRestartEntry(id, fresh);
        for (;;) {
            GUID next;
            {
                std::lock_guard lock(tableMutex_);
                if (restart_.empty()) break;
                next = restart_.begin()->first; // objects met for the first time, in identifier order
            }
            CommitRestartEntry(next, fresh);
        }
        std::vector<ComPtr<IActiveProxy>> gone;
        {
            std::lock_guard lock(tableMutex_);
            for (const GUID& id : deleted_) {
                auto it = objects_.find(id);
                if (it == objects_.end()) continue;
                const auto proxies = ProxiesOf(it->second);
                gone.insert(gone.end(), proxies.begin(), proxies.end());
                objects_.erase(it);
            }
        }
        Detach(gone);
        {
            std::lock_guard lock(stateMutex_);
            if (connection_) connection_ = fresh;
        }
        ReportOrbEvent(Log::CategoryHotRestart, MSG_ORB_RESTART_COMPLETED);
    } catch (const ComError&) {
        // The completion stops at its first failure; the previous connection stays.
    }
    EndRestart();
}

void CActiveObjectManager::CommitRestartEntry(const GUID& id, IConfigConnection* fresh)
{
    std::unique_lock lock(tableMutex_);
    auto restarted = restart_.find(id);
    if (restarted == restart_.end()) return; // its Load kept nothing: the running entry stays
    const CObjectEntry made = restarted->second;
    auto running = objects_.find(id);
    if (running == objects_.end()) {
        objects_.emplace(id, made); // joins the running set
        restart_.erase(id);
        return;
    }
    if (running->second.registerFlags & kRegisterReloadInPlace) {
        ComPtr<IActiveObject> instance;
        running->second.object.As(&instance);
        lock.unlock();
        const Bstr path(Platform::GuidToString16(id));
        ComPtr<IConfigObject> object;
        if (HRESULT hr = fresh->get_Object(path, object.Put()); Platform::FAILED(hr)) ThrowComErrorInfo(hr);
        ComPtr<CConfigObjectReader> reader = CConfigObjectReader::Make(this, fresh, restart_, path, object.Get());
        HRESULT hr = instance ? instance->Reload(reader.Get()) : Platform::E_NOINTERFACE;
        if (Platform::FAILED(hr)) ThrowComErrorFromObject(hr, instance.Get(), IID_IActiveObject);
        lock.lock();
        restart_.erase(id);
        return;
    }
    // Replacement: the entry takes the new instance, and every proxy of it is redirected.
    CObjectEntry& entry = running->second;
    entry.registerFlags = made.registerFlags;
    entry.referrers = made.referrers;
    entry.object = made.object;
    entry.loadEvent = made.loadEvent;
    const std::vector<ComPtr<IActiveProxy>> proxies = ProxiesOf(entry);
    entry.further.push_back(made.proxy);
    restart_.erase(id);
    const ComPtr<IUnknown> object = entry.object;
    const ComPtr<Platform::ISynchronize> loadEvent = entry.loadEvent;
    lock.unlock();
    for (const auto& proxy : proxies) proxy->UpdateRef(object.Get(), loadEvent.Get());
}

void CActiveObjectManager::EndRestart()
{
    if (!restartInProgress_.exchange(false)) return;
    CObjectTable released;
    {
        std::lock_guard lock(tableMutex_);
        restartList_.clear();
        deleted_.clear();
        released.swap(restart_);
    }
    released.clear(); // the references go outside the table lock
    lock_.UnlockExclusive();
}

} // namespace KELvo::Orb
