// Whether the prompts an action names still exist in the prompt repository, and the pool of
// repository connections those checks share: one connection per server, opened on first
// use as "System", counted while in use, and closed by a one-second purge once idle for a
// second, so that validating a whole scenario opens the repository once.
//
// The purge runs on the module's timer queue (ModuleClock.h), so a test drives it with a
// virtual clock. Pool calls come from the editor's thread and the purge from the queue's:
// the pool's lock guards its map; no repository call runs under it except the closing of
// purged connections, which are no longer anyone's.
#pragma once
#include "Components/PromptVault/PromptVault.h"
#include "Platform/Com/Bstr.h"
#include "Platform/Com/ComPtr.h"
#include "Platform/Sync/TimerQueue.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace KELvo::FlowStep {

using Platform::Bstr;
using Platform::ComPtr;
using Platform::HRESULT;

// How often the purge runs and how long a connection stays after its last use.
inline constexpr std::uint32_t kPurgePeriodMs = 1000;

class CPromptVaultConnectionPool : public std::enable_shared_from_this<CPromptVaultConnectionPool> {
public:
    // Starts the purge timer.
    static std::shared_ptr<CPromptVaultConnectionPool> Create();
    // Stops the timer and closes every connection not in use.
    ~CPromptVaultConnectionPool();
    CPromptVaultConnectionPool(const CPromptVaultConnectionPool&) = delete;
    CPromptVaultConnectionPool& operator=(const CPromptVaultConnectionPool&) = delete;

    // The connection for the server (null or empty: this machine), counting one use more.
    // A repository that cannot be created or connected raises its HRESULT (ComError) and
    // leaves no entry.
    ComPtr<IMRConnection> Acquire(const Bstr& server);
    // One use less, stamped with the time; an unknown server is ignored.
    void Release(const Bstr& server);
    // Closes the connections not in use and idle for at least minIdleMs.
    void Purge(std::uint32_t minIdleMs);
    // Forgets the server's entry whatever its count: its connection has been lost.
    void Drop(const Bstr& server);

    // The servers that have an entry, for tests.
    std::size_t EntryCount();

private:
    CPromptVaultConnectionPool() = default;

    // Null sorts first and equals null; otherwise code unit by code unit, a prefix first.
    struct ServerOrder {
        bool operator()(const std::optional<std::u16string>& a, const std::optional<std::u16string>& b) const
        {
            if (!a || !b) return !a && b;
            return *a < *b;
        }
    };
    struct Entry {
        ComPtr<IMRConnection> connection;
        std::int32_t uses = 0;
        std::uint32_t lastRelease = 0;
    };
    static std::optional<std::u16string> Key(const Bstr& server);

    std::mutex lock_;
    std::map<std::optional<std::u16string>, Entry, ServerOrder> entries_;
    Platform::Sync::TimerQueue::TimerId timer_ = 0;
};

// The pool of the module: made on first use, gone with SetPromptVaultConnectionPool(null).
std::shared_ptr<CPromptVaultConnectionPool> PromptVaultConnectionPool();
void SetPromptVaultConnectionPool(std::shared_ptr<CPromptVaultConnectionPool> pool);

// One check's hold on a pooled connection; gives it back when it goes.
class CPromptVaultConnectionRef {
public:
    explicit CPromptVaultConnectionRef(std::shared_ptr<CPromptVaultConnectionPool> pool) : pool_(pool) {}
    ~CPromptVaultConnectionRef() { Reset(); }
    CPromptVaultConnectionRef(const CPromptVaultConnectionRef&) = delete;
    CPromptVaultConnectionRef& operator=(const CPromptVaultConnectionRef&) = delete;

    // The connection for the server, the one held when it is for the same server.
    IMRConnection* Get(const Bstr& server);
    // Gives the held connection back; a pool that is gone is not told.
    void Reset();
    // Gives it back and has the pool forget the server's entry.
    void DropLost();

private:
    std::weak_ptr<CPromptVaultConnectionPool> pool_;
    ComPtr<IMRConnection> connection_;
    std::optional<Bstr> server_;
};

// True when the service's item opens (flags 32, the connection's default language, no
// extension) on the server (null: this machine). A repository that cannot be reached, or
// whose default language cannot be read, raises its HRESULT. A connection that answers
// as a lost channel is dropped from the pool and the check runs once more on a new one.
bool PromptExists(const Bstr& server, const Bstr& service, const Bstr& item);

} // namespace KELvo::FlowStep
