/*
 * Answers whether a prompt can be opened, over repository connections that are counted and reused
 * per server. PromptExists takes the module's pool, borrows a connection through a
 * CPromptVaultConnectionRef and lets the ref's destructor return it. A returned connection stays
 * in the map until the timer's Purge finds it idle long enough, so checks in quick succession
 * share one. After a lost channel DropLost returns the use and removes the entry, and the next
 * Acquire connects anew.
 */
#include "Components/ScenarioEditor/FlowStep/PromptCheck.h"

#include "Components/Common/Module/ComErrors.h"
#include "Components/Common/Module/ModuleClock.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Ipc/Client.h"

#include <vector>

namespace KELvo::FlowStep {

namespace {

constexpr Platform::DWORD kLocalContexts = 0x17; // in-process, handler, local and remote server

std::mutex g_poolLock;
std::shared_ptr<CPromptVaultConnectionPool> g_pool;

ComPtr<IPromptVault> CreateRepository(const Bstr& server)
{
    ComPtr<IPromptVault> vault;
    HRESULT hr;
    if (!server.View().empty())
        hr = Platform::Ipc::CreateRemoteInstance(server.Utf8(), CLSID_PromptVault, IID_IPromptVault, vault.PutVoid());
    else
        hr = Platform::CoCreateInstance(CLSID_PromptVault, nullptr, kLocalContexts, IID_IPromptVault, vault.PutVoid());
    CheckComResult(hr);
    return vault;
}

} // namespace

std::shared_ptr<CPromptVaultConnectionPool> CPromptVaultConnectionPool::Create()
{
    std::shared_ptr<CPromptVaultConnectionPool> pool(new CPromptVaultConnectionPool);
    // The timer holds the pool weakly. A strong pointer in the callback would keep the pool alive
    // as long as the timer, and the destructor that deletes the timer would not run.
    std::weak_ptr<CPromptVaultConnectionPool> weak = pool;
    CheckComResult(ModuleTimerQueue().CreateTimer(
        [weak] {
            if (auto p = weak.lock()) p->Purge(kPurgePeriodMs);
        },
        kPurgePeriodMs, kPurgePeriodMs, pool->timer_));
    return pool;
}

CPromptVaultConnectionPool::~CPromptVaultConnectionPool()
{
    // The timer goes first so that no further purge is started for a pool being destroyed.
    // Purge(0) then takes every entry without uses, however recent its release.
    if (timer_) ModuleTimerQueue().DeleteTimer(timer_, true);
    Purge(0);
}

std::optional<std::u16string> CPromptVaultConnectionPool::Key(const Bstr& server)
{
    // The null and the empty name both stand for this machine.
    if (server.View().empty()) return std::nullopt;
    return std::u16string(server.View());
}

ComPtr<IMRConnection> CPromptVaultConnectionPool::Acquire(const Bstr& server)
{
    const auto key = Key(server);
    {
        std::lock_guard lock(lock_);
        if (auto it = entries_.find(key); it != entries_.end()) {
            ++it->second.uses;
            return it->second.connection;
        }
    }
    // Made outside the lock: the purge must not wait on a repository starting.
    ComPtr<IPromptVault> vault = CreateRepository(server);
    ComPtr<IMRConnection> connection;
    CheckComResult(vault->Connect(Bstr(u"System"), connection.Put()));
    std::lock_guard lock(lock_);
    // Another thread may have connected to the same server while the lock was free. try_emplace
    // then keeps that entry, the use is counted there, and the connection made here is released on
    // return.
    auto [it, made] = entries_.try_emplace(key);
    if (made) it->second.connection = connection;
    ++it->second.uses;
    return it->second.connection;
}

void CPromptVaultConnectionPool::Release(const Bstr& server)
{
    std::lock_guard lock(lock_);
    if (auto it = entries_.find(Key(server)); it != entries_.end()) {
        --it->second.uses;
        it->second.lastRelease = ModuleTickCount();
    }
}

void CPromptVaultConnectionPool::Purge(std::uint32_t minIdleMs)
{
    std::vector<ComPtr<IMRConnection>> closing; // released after the lock
    {
        std::lock_guard lock(lock_);
        const std::uint32_t now = ModuleTickCount();
        for (auto it = entries_.begin(); it != entries_.end();) {
            // Unsigned subtraction survives the tick count wrapping: released at 0xFFFFFF00 and
            // seen at 0x00000300, the entry has been idle 0x400 = 1024 ms, which passes a limit of
            // 1000.
            if (it->second.uses < 1 && now - it->second.lastRelease >= minIdleMs) {
                closing.push_back(std::move(it->second.connection));
                it = entries_.erase(it);
            } else {
                ++it;
            }
        }
    }
}

void CPromptVaultConnectionPool::Drop(const Bstr& server)
{
    // Declared before the lock guard and so destroyed after it: the lost connection is released
    // with the lock already free.
    ComPtr<IMRConnection> closing;
    std::lock_guard lock(lock_);
    if (auto it = entries_.find(Key(server)); it != entries_.end()) {
        closing = std::move(it->second.connection);
        entries_.erase(it);
    }
}

std::size_t CPromptVaultConnectionPool::EntryCount()
{
    std::lock_guard lock(lock_);
    return entries_.size();
}

std::shared_ptr<CPromptVaultConnectionPool> PromptVaultConnectionPool()
{
    std::lock_guard lock(g_poolLock);
    if (!g_pool) g_pool = CPromptVaultConnectionPool::Create();
    return g_pool;
}

void SetPromptVaultConnectionPool(std::shared_ptr<CPromptVaultConnectionPool> pool)
{
    // Outlives the lock guard, so a replaced pool's destructor, which stops its timer and closes
    // connections, does not run under g_poolLock.
    std::shared_ptr<CPromptVaultConnectionPool> old;
    std::lock_guard lock(g_poolLock);
    old = std::exchange(g_pool, std::move(pool));
}

IMRConnection* CPromptVaultConnectionRef::Get(const Bstr& server)
{
    if (connection_ && server_ && server_->View() == server.View()) return connection_.Get();
    Reset();
    auto pool = pool_.lock();
    if (!pool) ThrowComError(Platform::E_UNEXPECTED);
    connection_ = pool->Acquire(server);
    // Set after Acquire has succeeded. When Acquire raises, the ref holds nothing and Reset gives
    // back no use that was not counted.
    server_ = server;
    return connection_.Get();
}

void CPromptVaultConnectionRef::Reset()
{
    if (!server_) return;
    connection_ = nullptr;
    if (auto pool = pool_.lock()) pool->Release(*server_);
    server_.reset();
}

void CPromptVaultConnectionRef::DropLost()
{
    if (!server_) return;
    // Copied because Reset clears server_, and Drop still needs the name.
    const Bstr server = *server_;
    Reset();
    if (auto pool = pool_.lock()) pool->Drop(server);
}

bool PromptExists(const Bstr& server, const Bstr& service, const Bstr& item)
{
    for (int attempt = 0;; ++attempt) {
        CPromptVaultConnectionRef ref(PromptVaultConnectionPool());
        IMRConnection* connection = ref.Get(server);
        std::int32_t language = 0;
        HRESULT hr = connection->get_DefaultLanguage(&language);
        // Only the first attempt is repeated, so the loop ends on the second pass at the latest.
        if (Platform::PeerUnreachable(hr) && attempt == 0) {
            ref.DropLost();
            continue;
        }
        CheckComResult(hr);
        ComPtr<IMRItem> opened;
        hr = connection->OpenItem(32, service, item, language, Bstr(), opened.Put());
        if (Platform::PeerUnreachable(hr) && attempt == 0) {
            ref.DropLost();
            continue;
        }
        return Platform::SUCCEEDED(hr);
    }
}

} // namespace KELvo::FlowStep
