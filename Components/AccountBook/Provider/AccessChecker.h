// The access checker behind the security manager: which of the five rights an account
// holds on an object given its string ACL, and the group memberships that decides it.
//
// Memberships come from two caches kept fresh by a refresh thread:
//   - local groups: every local group of the computer (the local account store) with its
//     direct members; an account's local groups are found through them transitively;
//   - domain accounts: for each domain account asked about, its SID, its SID history, the
//     groups reached through "memberOf" (recursively, with their SID histories) and the
//     domain users group (RID 513 of the account's domain), read through the directory's
//     domain connection.
// An entry filled at t is expired at now when (now - t) + r > time-out, r a fresh random
// 0..9999 ms, so refreshes spread out. The thread waits on the injectable clock: 3000 ms
// between cycles, 100 ms between two record refreshes.
//
// Lock order: the checker's lock is the innermost lock of the provider; no directory or
// store call runs under it, except the lookup of an uncached SID kind.
#pragma once
#include "Components/AccountBook/Provider/DirectoryInfo.h"
#include "Platform/Security/Sid.h"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace Platform::Sync {
class Clock;
}

namespace KELvo::AccountBook {

// The order of SID sets and cache keys: the shorter SID first, SIDs of one length by their
// bytes.
struct SidOrder {
    bool operator()(const Sid& a, const Sid& b) const;
};
using SidSet = std::set<Sid, SidOrder>;

// Where the computer's local groups come from.
class ILocalGroups {
public:
    virtual ~ILocalGroups() = default;
    // The SIDs of every local group; raises on failure.
    virtual std::vector<Sid> EnumerateGroups() = 0;
    // The group's direct members; raises when the group is gone or cannot be read.
    virtual std::vector<Sid> Members(const Sid& group) = 0;
};

// The groups of the local account store of the configuration store's database.
std::shared_ptr<ILocalGroups> MachineLocalGroups();

struct AccessCheckerOptions {
    // Null: the machine's steady clock.
    Platform::Sync::Clock* clock = nullptr;
    // The checker's own directory object, made at start; null: the machine's.
    std::function<CDirectoryInfoPtr()> makeDirectory;
    // Null: the machine's local account store.
    std::shared_ptr<ILocalGroups> localGroups;
    // The spread added to every age, 0..9999 ms; null: a generator seeded when the thread
    // starts.
    std::function<std::uint32_t()> spread;
};

// What the checkers of security managers, and of other servers that ask the user directory
// about accounts, are made with from now on: the machine's parts unless a maker was given
// (tests). An empty maker restores the machine's. Defined beside the security manager.
void UseAccessCheckerOptions(std::function<AccessCheckerOptions()> make);
AccessCheckerOptions AccessCheckerOptionsInUse();

class CAccessChecker {
public:
    explicit CAccessChecker(AccessCheckerOptions options = {});
    // Stops the thread when it runs.
    ~CAccessChecker();
    CAccessChecker(const CAccessChecker&) = delete;
    CAccessChecker& operator=(const CAccessChecker&) = delete;

    // Makes the checker usable: its directory, the time-outs, one refresh of the local
    // groups, the refresh thread. A failure is reported as event 0xC004050B (category 3,
    // the HRESULT as "%08x" and the description) and leaves the checker not started, where
    // every SID class is 0.
    void Start();
    // Ends the refresh thread; returns once it has ended.
    void Stop();
    bool Started() const;

    // The effective rights of the account (a string SID) under the string ACL; the bits
    // some applying entry named go to *known.
    std::uint32_t GetEffectiveRights(std::u16string_view stringSid, std::u16string_view acl,
                                     std::uint32_t* known = nullptr);
    // Adds every group SID that applies to the account.
    void CollectGroupsAndAliases(const Sid& account, SidSet& result);

    // Shortens the refresh thread's current wait.
    void Wake();

private:
    struct GroupRecord {
        std::int64_t filled = 0; // ms; 0: never
        SidSet members;
    };
    struct AccountRecord {
        std::int64_t filled = 0;
        SidSet sids;
    };
    using AccountRecordPtr = std::shared_ptr<const AccountRecord>;

    std::int64_t Now() const;
    bool Expired(std::int64_t filled, std::uint32_t timeout, std::int64_t now);
    int SidClass(const Sid& sid) const;
    int SidKind(const Sid& sid);
    // Waits up to ms on the clock; true when the checker is stopping.
    bool WaitWake(std::uint32_t ms);
    bool Stopping();
    void RefreshThread();
    void RefreshLocalGroups();
    void RefreshLocalRecord(const Sid& group);
    std::optional<Sid> FirstExpiredLocal();
    std::optional<Sid> FirstExpiredAccount();
    void LocalAliases(const Sid& sid, SidSet& result); // the lock is held
    void CollectGlobalGroupsAndAliases(const Sid& account, SidSet& out);
    AccountRecordPtr RebuildAccountRecord(const Sid& account);
    std::optional<SidSet> BuildAdRecord(const Sid& account);
    void TraceSidSet(const SidSet& sids);

    AccessCheckerOptions m_options;
    Platform::Sync::Clock& m_clock;

    CDirectoryInfoPtr m_directory;
    bool m_started = false;

    // Guards the caches, the enumeration time, the SID-kind cache and the random source.
    mutable std::mutex m_lock;
    std::uint32_t m_localTimeout = 600000;
    std::uint32_t m_domainTimeout = 600000;
    std::map<Sid, GroupRecord, SidOrder> m_localGroups;
    std::int64_t m_lastEnumeration = 0;
    std::map<Sid, AccountRecordPtr, SidOrder> m_accounts;
    std::map<std::string, int> m_sidKinds;
    std::function<std::uint32_t()> m_spread;

    // The refresh thread's waits.
    std::mutex m_waitLock;
    std::condition_variable m_waitCv;
    bool m_wake = false;
    bool m_stop = false;
    std::thread m_thread;

    CEventSourceOpening m_eventSource;
};

} // namespace KELvo::AccountBook
