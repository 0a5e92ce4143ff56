/*
 * Works out which rights an account has under a string access list, from the account's own SID and
 * the groups it belongs to. GetEffectiveRights resolves the list's entries to SIDs and gathers
 * groups only when the list calls for them, from two caches: the members of local groups, and the
 * directory groups of each account asked about. Start fills the local cache and launches a thread
 * that rereads expired records of both until Stop ends it. m_lock guards the caches and the start
 * state, while m_waitLock guards just the stop and wake flags. Slow reads of groups run outside
 * m_lock, and their results are put in under it afterwards.
 */
#include "Components/AccountBook/Provider/AccessChecker.h"

#include "Components/AccountBook/LocalStore/AccountStore.h"
#include "Components/AccountBook/LocalStore/DirectoryAttributes.h"
#include "Components/AccountBook/Provider/LdapDirectoryEntry.h"
#include "Components/Common/Module/AccountHelpers.h"
#include "Components/Common/Module/ComErrors.h"
#include "Components/Common/Security/Identities.h"
#include "Components/Common/Security/StringAcl.h"
#include "Platform/Com/Bstr.h"
#include "Platform/Sync/Clock.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>

namespace KELvo::AccountBook {

namespace {

using Platform::E_FAIL;
using Platform::Utf16ToUtf8;
using Platform::Utf8ToUtf16;

constexpr std::uint32_t kMsgProviderInitFailed = 0xC004050B;
// Delay before the thread's first cycle; Start has already read the local groups by then.
constexpr std::uint32_t kStartWaitMs = 3000;
constexpr std::uint32_t kCycleWaitMs = 3000;
// Pause before each record is reread, so that a large cache is refreshed gradually and not in one
// burst.
constexpr std::uint32_t kStepWaitMs = 100;
// Exclusive upper bound of the random age that Expired adds, so 0 to 9999 ms.
constexpr std::uint32_t kSpreadMs = 10000;
// Kept as an int because SidKind returns it beside SidType values cast to int.
constexpr int kSidTypeUnknown = 8;
constexpr std::uint32_t kDomainUsersRid = 513;

// Throws on text that is not a SID, so callers get a valid SID or an exception, never an empty
// one.
Sid ParseSid(std::u16string_view text)
{
    auto sid = Sid::TryParse(Utf16ToUtf8(text));
    if (!sid)
        ThrowAssertionFailed(E_FAIL, "::ConvertStringSidToSid(stringSid, & m_pSid)");
    return *sid;
}

// The SID an ACL entry names.
Sid EntrySid(const Security::CStringACE& entry)
{
    // The account part of an entry is first turned into SID text. An ID that cannot be resolved
    // throws, which fails the whole rights check instead of skipping the entry.
    Platform::Bstr sid;
    if (!Security::AccountIDToStringSid(entry.Account().View(), &sid))
        ThrowComErrorFormat(E_FAIL, u"Invalid object ID: %1", entry.Account().View());
    return ParseSid(sid.View());
}

// For trace output only: a SID without a name gives "(null)" and no error.
std::string AccountNameText(const Sid& sid)
{
    Platform::Bstr name;
    return AccountNameFromSid(sid, &name) ? name.Utf8() : std::string("(null)");
}

// Reads local groups and members straight from the account store; the checker above it does the
// caching. Users are left out of the listing and refused as a group.
class CStoreLocalGroups final : public ILocalGroups {
public:
    std::vector<Sid> EnumerateGroups() override
    {
        std::vector<Sid> groups;
        for (const auto& account : Store()->ListAccounts())
            if (account.type == Platform::Security::SidType::Group || account.type == Platform::Security::SidType::Alias)
                groups.push_back(account.sid);
        return groups;
    }
    std::vector<Sid> Members(const Sid& group) override
    {
        auto store = Store();
        // Checked first so that an unknown SID or a user raises an error. RefreshLocalRecord
        // relies on the exception to tell a failed read from a group with no members.
        auto found = store->FindBySid(group);
        if (!found || found->type == Platform::Security::SidType::User)
            ThrowComError(Platform::HRESULT_FROM_WIN32(2220)); // NERR_GroupNotFound
        return store->Members(group);
    }

private:
    // Opens the store on first use. The lock covers just the creation, and callers keep their own
    // shared pointer. If opening throws, m_store stays null and the next call tries again.
    std::shared_ptr<CAccountStore> Store()
    {
        std::lock_guard lock(m_lock);
        if (!m_store)
            m_store = std::make_shared<CAccountStore>(CAccountStore::ConfiguredConnectString());
        return m_store;
    }
    std::mutex m_lock;
    std::shared_ptr<CAccountStore> m_store;
};

// The SID's bytes as they stand in the directory, back to a SID.
std::optional<Sid> SidOfValue(const AttributeValue& value)
{
    // A value that is not a byte array gives nullopt and the caller decides: it is an error for
    // "objectSid", while a "sIDHistory" value is passed over.
    if (const auto* bytes = std::get_if<std::vector<std::uint8_t>>(&value))
        return SidFromBytes(*bytes);
    return std::nullopt;
}

// "memberOf" from the object up, each object once: its SID, its SID history, then the
// groups it is a member of.
void CollectMemberOf(CDomainConnection& connection, CLdapDirectoryEntry& object, SidSet& set)
{
    auto sid = SidOfValue(object.Get(u"objectSid"));
    if (!sid)
        ThrowAssertionFailed(E_FAIL, "varSid.vt == (VT_UI1|VT_ARRAY)");
    // insert tells whether the SID is new to the set. This is what ends the recursion when groups
    // contain each other: with A in B and B in A, the second visit to A stops before its
    // "memberOf" is read.
    const bool fresh = set.insert(*sid).second;
    for (const auto& value : object.GetAll(u"sIDHistory"))
        if (auto history = SidOfValue(value))
            set.insert(*history);
    if (!fresh)
        return;
    // "memberOf" lists direct groups only, so nested ones are reached by recursion. An exception
    // here leaves the set half filled; BuildAdRecord then drops it whole.
    for (const auto& value : object.GetAll(u"memberOf")) {
        const auto* name = std::get_if<std::u16string>(&value);
        if (!name)
            ThrowAssertionFailed(E_FAIL, "v.vt == VT_BSTR");
        auto group = std::dynamic_pointer_cast<CLdapDirectoryEntry>(connection.OpenObjectRequired(u"LDAP://" + *name));
        if (group)
            CollectMemberOf(connection, *group, set);
    }
}

} // namespace

// A strict order for SID keys: shorter binary forms first, then byte by byte. S-1-5-18 (12 bytes)
// comes before S-1-5-32-544 (16 bytes). Equal SIDs compare false both ways, as ordered containers
// require.
bool SidOrder::operator()(const Sid& a, const Sid& b) const
{
    const auto x = SidToBytes(a);
    const auto y = SidToBytes(b);
    if (x.size() != y.size())
        return x.size() < y.size();
    return x < y;
}

std::shared_ptr<ILocalGroups> MachineLocalGroups()
{
    return std::make_shared<CStoreLocalGroups>();
}

// Options left empty get the machine's own groups, directory and steady clock. The clock is picked
// from m_options, not from the parameter, which has been moved from by then; m_options must
// therefore be declared before m_clock.
CAccessChecker::CAccessChecker(AccessCheckerOptions options)
    : m_options(std::move(options)),
      m_clock(m_options.clock ? *m_options.clock : Platform::Sync::SteadyClock::instance())
{
    if (!m_options.localGroups)
        m_options.localGroups = MachineLocalGroups();
    if (!m_options.makeDirectory)
        m_options.makeDirectory = [] { return CDirectoryInfoPtr(new CDirectoryInfo(MachineDirectoryEnvironment())); };
    // Paired with the detach in the destructor, with the same lock and condition variable.
    m_clock.attach(m_waitLock, m_waitCv);
}

CAccessChecker::~CAccessChecker()
{
    // The thread must be joined first, since it waits on the clock, lock and condition variable
    // that are let go next.
    Stop();
    m_clock.detach(m_waitLock, m_waitCv);
}

// Milliseconds on the checker's clock, good for differences only and not a time of day. In the
// caches a stored 0 means never filled.
std::int64_t CAccessChecker::Now() const
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(m_clock.now().time_since_epoch()).count();
}

// Tells whether something filled at that time is due again. A random 0 to 9999 ms is added to its
// age, so records filled together do not all expire together. With a time-out of 60000 and a true
// age of 55000, a draw of 5000 keeps the record and 5001 expires it. A negative sum, from a fill
// time well ahead of now, also counts as expired. A time-out of 0 has no special meaning here;
// callers test for it.
bool CAccessChecker::Expired(std::int64_t filled, std::uint32_t timeout, std::int64_t now)
{
    // Called with the lock held: the generator is the checker's.
    const std::int64_t age = (now - filled) + static_cast<std::int64_t>(m_spread() % kSpreadMs);
    return age > static_cast<std::int64_t>(timeout) || age < 0;
}

// Reports a standard exception to the event log instead of throwing, and m_started then stays
// false, so callers can ask Started. A second call needs a Stop before it, because assigning to a
// thread object that is still running terminates the process.
void CAccessChecker::Start()
{
    {
        // The generator must be in place before the first refresh, because Expired calls it.
        std::lock_guard lock(m_lock);
        if (m_options.spread) {
            m_spread = m_options.spread;
        } else {
            auto generator = std::make_shared<std::mt19937>(static_cast<std::uint32_t>(Now()));
            m_spread = [generator] { return static_cast<std::uint32_t>((*generator)()); };
        }
    }
    try {
        CDirectoryInfoPtr directory = m_options.makeDirectory();
        const CacheTimeouts timeouts = ReadCacheTimeouts(CDirectorySettings(), directory->Facts().IsDomainController());
        {
            // Directory and time-outs go in before RefreshLocalGroups, which reads them.
            std::lock_guard lock(m_lock);
            m_directory = directory;
            m_localTimeout = timeouts.local;
            m_domainTimeout = timeouts.domain;
        }
        // Not started yet: this first refresh lists the local groups even on a controller.
        RefreshLocalGroups();
        {
            // Clears what an earlier Stop or Wake left behind, so that the new thread does not cut
            // its first wait short.
            std::lock_guard wait(m_waitLock);
            m_stop = false;
            m_wake = false;
        }
        m_thread = std::thread([this] { RefreshThread(); });
        std::lock_guard lock(m_lock);
        // Set last: until then SidClass and the directory lookups behave as if there were no
        // directory.
        m_started = true;
    } catch (const std::exception& e) {
        HRESULT hr = E_FAIL;
        std::string description = e.what();
        // A COM error carries its own code and description; other exceptions are logged as E_FAIL
        // with their what() text.
        if (const auto* com = dynamic_cast<const Platform::ComError*>(&e)) {
            hr = com->Error();
            description = com->Description().Utf8();
        }
        // Eight hex digits and the terminating zero.
        char hex[9];
        std::snprintf(hex, sizeof hex, "%08x", static_cast<std::uint32_t>(hr));
        WriteDirectoryEvent(kCategoryStartup, kMsgProviderInitFailed, {hex, description});
    }
}

// May be called without a running thread, and again after a stop, as the destructor does.
void CAccessChecker::Stop()
{
    {
        std::lock_guard wait(m_waitLock);
        m_stop = true;
        m_wake = true;
    }
    m_waitCv.notify_all();
    // Joined without m_waitLock held, because the thread needs that lock to see m_stop. Holding it
    // here would block both for good.
    if (m_thread.joinable())
        m_thread.join();
    std::lock_guard wait(m_waitLock);
    // Reset only after the join, or the thread could miss the request.
    m_stop = false;
}

bool CAccessChecker::Started() const
{
    std::lock_guard lock(m_lock);
    return m_started;
}

// Cuts short the wait the thread is in, or its next one if it is busy. It does not make any record
// expire.
void CAccessChecker::Wake()
{
    {
        std::lock_guard wait(m_waitLock);
        m_wake = true;
    }
    m_waitCv.notify_all();
}

// Sleeps until the time is up, a wake or a stop, and returns true only for a stop. The loop tests
// the flags again after each return from the wait, so a spurious wake-up does not end it early.
bool CAccessChecker::WaitWake(std::uint32_t ms)
{
    std::unique_lock wait(m_waitLock);
    const auto deadline = m_clock.deadlineAfter(ms);
    while (!m_wake && !m_stop && m_clock.now() < deadline)
        m_clock.waitUntil(wait, m_waitCv, deadline);
    m_wake = false; // an auto-reset event
    return m_stop;
}

// Checks for a stop without waiting, between steps that may take long.
bool CAccessChecker::Stopping()
{
    std::lock_guard wait(m_waitLock);
    return m_stop;
}

// Each cycle sets up the directory namespaces, lists new local groups, rereads expired local
// records, then expired account records, and rests.
void CAccessChecker::RefreshThread()
{
    try {
        if (WaitWake(kStartWaitMs))
            return;
        while (true) {
            // Copied under the lock once per cycle, so the calls below run without it and see one
            // consistent state.
            CDirectoryInfoPtr directory;
            bool started = false;
            {
                std::lock_guard lock(m_lock);
                directory = m_directory;
                started = m_started;
            }
            if (started && directory)
                directory->InitializeNamespaces();
            if (Stopping())
                return;
            RefreshLocalGroups();
            if (Stopping())
                return;
            // One record per pause: 20 expired groups take about 21 waits, or 2.1 seconds, the
            // last one finding nothing left. The search starts afresh each time, since the cache
            // may have changed meanwhile.
            while (true) {
                if (WaitWake(kStepWaitMs))
                    return;
                auto group = FirstExpiredLocal();
                if (!group)
                    break;
                RefreshLocalRecord(*group);
            }
            // A standalone machine has no directory accounts to refresh.
            if (!(started && directory && directory->Mode() == kModeStandalone)) {
                while (true) {
                    if (WaitWake(kStepWaitMs))
                        return;
                    auto account = FirstExpiredAccount();
                    if (!account)
                        break;
                    RebuildAccountRecord(*account);
                }
            }
            if (WaitWake(kCycleWaitMs))
                return;
        }
    } catch (...) {
        // An error that escapes the loop ends the thread, as a stop does.
    }
}

// Adds groups not yet known and reads their members. Known groups are left to the thread's record
// loop, and those no longer listed stay in the cache.
void CAccessChecker::RefreshLocalGroups()
{
    {
        std::lock_guard lock(m_lock);
        const std::int64_t now = Now();
        // 0 means the groups were never listed, so the first call always goes on.
        if (m_lastEnumeration != 0 && !Expired(m_lastEnumeration, m_localTimeout, now))
            return;
        // A domain controller has no local groups of its own to list after the start.
        if (m_started && m_directory && m_directory->DomainFirst()) {
            // A time-out of 0 switches off the rereading of local records, both in
            // FirstExpiredLocal and in RefreshLocalRecord.
            m_localTimeout = 0;
            m_lastEnumeration = now;
            return;
        }
    }
    std::vector<Sid> groups;
    try {
        groups = m_options.localGroups->EnumerateGroups();
    } catch (const std::exception&) {
        // m_lastEnumeration is left as it was, which is what makes the next cycle try again.
        return; // tried again next cycle
    }
    std::vector<Sid> fresh;
    {
        std::lock_guard lock(m_lock);
        // Picks out groups missing from the cache, and drops duplicates within the listing itself.
        for (const Sid& group : groups)
            if (!m_localGroups.count(group) && std::find(fresh.begin(), fresh.end(), group) == fresh.end())
                fresh.push_back(group);
        m_lastEnumeration = Now();
    }
    for (const Sid& group : fresh) {
        {
            std::lock_guard lock(m_lock);
            // The empty record must exist before RefreshLocalRecord, which ignores groups it
            // cannot find. Its fill time of 0 forces the first read.
            m_localGroups.emplace(group, GroupRecord{});
        }
        RefreshLocalRecord(group);
    }
}

// Rereads one group's members in three steps: check under the lock, read without it, store under
// it.
void CAccessChecker::RefreshLocalRecord(const Sid& group)
{
    {
        std::lock_guard lock(m_lock);
        auto it = m_localGroups.find(group);
        if (it == m_localGroups.end())
            return;
        // A record already filled is kept while it is fresh, or for good when the time-out is 0.
        if (it->second.filled != 0 && (m_localTimeout == 0 || !Expired(it->second.filled, m_localTimeout, Now())))
            return;
    }
    std::optional<SidSet> members;
    try {
        SidSet read;
        for (const Sid& member : m_options.localGroups->Members(group))
            read.insert(member);
        members = std::move(read);
    } catch (const std::exception&) {
        // A group that is gone keeps the members read before.
    }
    std::lock_guard lock(m_lock);
    // Looked up again, because the lock was released during the read and the earlier iterator
    // cannot be relied on.
    auto it = m_localGroups.find(group);
    if (it == m_localGroups.end())
        return;
    // Stamped even when the read failed, so a failing group waits for its time-out instead of
    // being retried at every step.
    it->second.filled = Now();
    if (members)
        it->second.members = std::move(*members);
}

std::optional<Sid> CAccessChecker::FirstExpiredLocal()
{
    std::lock_guard lock(m_lock);
    if (m_localTimeout == 0)
        return std::nullopt;
    const std::int64_t now = Now();
    for (const auto& [sid, record] : m_localGroups)
        if (Expired(record.filled, m_localTimeout, now))
            return sid;
    return std::nullopt;
}

// Works as FirstExpiredLocal does, on the directory records. Accounts enter that cache when a
// rights check first asks for them.
std::optional<Sid> CAccessChecker::FirstExpiredAccount()
{
    std::lock_guard lock(m_lock);
    if (m_domainTimeout == 0)
        return std::nullopt;
    const std::int64_t now = Now();
    for (const auto& [sid, record] : m_accounts)
        if (Expired(record->filled, m_domainTimeout, now))
            return sid;
    return std::nullopt;
}

// Before the start every SID is classed as kSidOtherAuthority. The directory is called after
// m_lock is released.
int CAccessChecker::SidClass(const Sid& sid) const
{
    CDirectoryInfoPtr directory;
    {
        std::lock_guard lock(m_lock);
        if (!m_started)
            return kSidOtherAuthority;
        directory = m_directory;
    }
    return directory->ClassifySid(sid);
}

// Returns a SidType value as an int, or kSidTypeUnknown. The answer is cached under the SID's text
// without a time-out, unknown included.
int CAccessChecker::SidKind(const Sid& sid)
{
    // Looked up under the lock, so one lookup fills the cache for everyone.
    std::lock_guard lock(m_lock);
    const std::string key = sid.ToString();
    auto it = m_sidKinds.find(key);
    if (it != m_sidKinds.end())
        return it->second;
    Platform::Bstr name, domain;
    Platform::Security::SidType type{};
    int kind = LookupAccountBySid(sid, &name, &domain, &type) ? static_cast<int>(type) : kSidTypeUnknown;
    // The system knows no directory accounts: a SID of another domain is asked of the
    // directory itself.
    if (kind == kSidTypeUnknown && m_started && m_directory->Mode() == kModeAD) {
        try {
            // Asks the directory object directly and not through SidClass, which would take m_lock
            // a second time.
            if (m_directory->ClassifySid(sid) == kSidOtherDomain) {
                CDomainConnection& connection = *m_directory->DomainConnection();
                std::u16string dn;
                if (connection.SidToDistinguishedName(Utf8ToUtf16(key), &dn))
                    if (auto object = connection.OpenObject(connection.GetPath(dn), false))
                        kind = CAdsNamespace::ObjectTypeOf(*object) == kObjectTypeGroup
                                   ? static_cast<int>(Platform::Security::SidType::Group)
                               : CAdsNamespace::ObjectTypeOf(*object) == kObjectTypeUser
                                   ? static_cast<int>(Platform::Security::SidType::User)
                                   : kSidTypeUnknown;
            }
        } catch (const std::exception&) {
            // Unknown, as for any SID nothing maps.
        }
    }
    m_sidKinds.emplace(key, kind);
    return kind;
}

// Adds every local group that holds the SID, directly or through other local groups. If a user is
// in G1 and G1 is in G2, the result gains both. Each group is inserted before the recursion, so
// groups that contain each other end it. The caller must hold m_lock.
void CAccessChecker::LocalAliases(const Sid& sid, SidSet& result)
{
    for (const auto& [group, record] : m_localGroups) {
        if (result.count(group) || !record.members.count(sid))
            continue;
        result.insert(group);
        LocalAliases(group, result);
    }
}

// Gathers local groups first, then directory groups, then the local groups that hold those
// directory groups.
void CAccessChecker::CollectGroupsAndAliases(const Sid& account, SidSet& result)
{
    CDirectoryInfoPtr directory;
    bool started = false;
    {
        std::lock_guard lock(m_lock);
        LocalAliases(account, result);
        directory = m_directory;
        started = m_started;
    }
    if (started && directory->Mode() == kModeStandalone)
        return;
    // Only accounts of another domain, or of the machine's own account domain when it is domain
    // first, have directory groups to fetch.
    const int cls = SidClass(account);
    if (!(cls == kSidOtherDomain || (cls == kSidAccountDomain && started && directory->DomainFirst())))
        return;
    SidSet global;
    // Called without m_lock, as it takes the lock itself and may have to query the directory.
    CollectGlobalGroupsAndAliases(account, global);
    DebugTrace("[BookProv] CollectGlobalGroupsAndAliases:\n");
    TraceSidSet(global);
    std::lock_guard lock(m_lock);
    // A SID already in the result is skipped, because its local groups were followed when it was
    // added. For a user in domain group D, with D in local group L, this loop adds D and then L.
    for (const Sid& sid : global)
        if (result.insert(sid).second)
            LocalAliases(sid, result);
}

// Uses a cached record whatever its age, since expiry is the thread's business; only an account
// not yet cached costs a directory query. If no record can be had, nothing is added.
void CAccessChecker::CollectGlobalGroupsAndAliases(const Sid& account, SidSet& out)
{
    AccountRecordPtr record;
    {
        std::lock_guard lock(m_lock);
        auto it = m_accounts.find(account);
        if (it != m_accounts.end())
            record = it->second;
    }
    if (!record)
        record = RebuildAccountRecord(account);
    if (!record)
        return;
    // Records are replaced whole, never changed: the set is read without the lock.
    out.insert(record->sids.begin(), record->sids.end());
}

CAccessChecker::AccountRecordPtr CAccessChecker::RebuildAccountRecord(const Sid& account)
{
    CDirectoryInfoPtr directory;
    bool started = false;
    {
        std::lock_guard lock(m_lock);
        directory = m_directory;
        started = m_started;
    }
    std::optional<SidSet> built;
    if (started && directory->Mode() == kModeAD)
        built = BuildAdRecord(account);
    else if (started && directory->Mode() == kModeDomain)
        ThrowComErrorDescription(Platform::E_NOTIMPL, std::string_view("Domain directory integration mode is not implemented yet"));
    std::lock_guard lock(m_lock);
    if (built) {
        // A new record replaces the old one in the map. Readers that still hold the old pointer
        // keep an unchanged set.
        auto record = std::make_shared<AccountRecord>();
        record->filled = Now();
        record->sids = std::move(*built);
        m_accounts[account] = record;
        return record;
    }
    auto it = m_accounts.find(account);
    // A failure with no earlier record is not cached, so the next request asks the directory
    // again.
    if (it == m_accounts.end())
        return nullptr;
    // Not tried again before the time-out.
    auto stamped = std::make_shared<AccountRecord>(*it->second);
    stamped->filled = Now();
    it->second = stamped;
    return stamped;
}

// An empty set and nullopt differ: a SID the directory does not know gives an empty set, which is
// cached, while an error gives nullopt, which makes the caller keep the earlier record.
std::optional<SidSet> CAccessChecker::BuildAdRecord(const Sid& account)
{
    try {
        CDirectoryInfoPtr directory;
        {
            std::lock_guard lock(m_lock);
            directory = m_directory;
        }
        CDomainConnection& connection = *directory->DomainConnection();
        SidSet set;
        std::u16string dn;
        if (!connection.SidToDistinguishedName(Utf8ToUtf16(account.ToString()), &dn))
            return set;
        auto object = std::dynamic_pointer_cast<CLdapDirectoryEntry>(connection.OpenObjectRequired(connection.GetPath(dn)));
        if (!object)
            return std::nullopt;
        CollectMemberOf(connection, *object, set);
        // The domain users group of the account's domain, whatever its primary group.
        auto own = SidOfValue(object->Get(u"objectSid"));
        if (!own)
            ThrowAssertionFailed(E_FAIL, "varSid.vt == (VT_UI1|VT_ARRAY)");
        auto subs = own->SubAuthorities();
        if (subs.empty())
            ThrowAssertionFailed(E_FAIL, "psacnt != NULL && *psacnt != 0");
        // Swaps the last sub-authority for that of the domain users group: S-1-5-21-1-2-3-1105
        // gives S-1-5-21-1-2-3-513. It is added by hand because "memberOf" does not list an
        // account's primary group.
        std::vector<std::uint32_t> users(subs.begin(), subs.end());
        users.back() = kDomainUsersRid;
        set.insert(Sid(own->Authority(), users));
        return set;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Tracing must not fail a rights check, so whatever a name lookup throws is swallowed.
void CAccessChecker::TraceSidSet(const SidSet& sids)
{
    try {
        for (const Sid& sid : sids)
            DebugTrace("%s (%s)\n", sid.ToString().c_str(), AccountNameText(sid).c_str());
    } catch (...) {
    }
}

// Deny wins over allow wherever the entries stand in the list. The known bits are those that
// applying entries mention, either way. Allow 0x3 and deny 0x1 give effective 0x2 and known 0x3.
std::uint32_t CAccessChecker::GetEffectiveRights(std::u16string_view stringSid, std::u16string_view acl,
                                                 std::uint32_t* known)
{
    // Cleared first, so it reads 0 if parsing or a lookup throws.
    if (known)
        *known = 0;
    const Sid account = ParseSid(stringSid);
    Security::CStringACL list;
    list.Parse(acl);

    // What the list names decides whether the account's groups are needed at all.
    bool namesGroups = false, denyNamesGroup = false, listedWithAll = false;
    // Runs parallel to the list, so the second pass can use the same index without resolving names
    // again.
    std::vector<Sid> entrySids;
    for (std::size_t i = 0; i < list.GetCount(); ++i) {
        const Security::CStringACE& entry = *list[i];
        Sid sid = EntrySid(entry);
        const int kind = SidKind(sid);
        if (kind == static_cast<int>(Platform::Security::SidType::Group) ||
            kind == static_cast<int>(Platform::Security::SidType::Alias) ||
            kind == static_cast<int>(Platform::Security::SidType::WellKnownGroup)) {
            namesGroups = true;
            if (entry.Type() == Security::ACE_TYPE_DENY)
                denyNamesGroup = true;
        }
        // Once the account itself is listed with all rights, groups that are only allowed can add
        // nothing, and the lookup can be spared.
        if (sid == account && (entry.Rights() & Security::RIGHTS_ALL) == Security::RIGHTS_ALL)
            listedWithAll = true;
        entrySids.push_back(std::move(sid));
    }
    {
        std::string line = "[BookProv] SID: " + Utf16ToUtf8(stringSid) + " ACL: " + Utf16ToUtf8(acl) + "\n";
        // Limits the trace line to 1023 bytes, its newline included.
        if (line.size() > 1023) {
            line.resize(1023);
            line.back() = '\n';
        }
        DebugTrace("%s", line.c_str());
    }

    std::uint32_t allowed = 0, denied = 0, knownBits = 0;
    // Empty until an entry needs it, so groups are collected at most once per call.
    std::optional<SidSet> groups;
    for (std::size_t i = 0; i < list.GetCount(); ++i) {
        const Security::CStringACE& entry = *list[i];
        const Sid& sid = entrySids[i];
        const int cls = SidClass(sid);
        bool applies = sid == account || cls == kSidWorld;
        // The range test depends on the numeric order of the SID class constants. SIDs outside it
        // never trigger a group lookup.
        if (!applies && cls >= kSidBuiltIn && cls <= kSidOtherDomain) {
            if (!groups) {
                groups.emplace();
                // A deny entry for a group always calls for the groups, since it can take rights
                // away even from an account listed with all of them. Otherwise the set stays empty
                // and no group matches.
                if (denyNamesGroup || (namesGroups && !listedWithAll))
                    CollectGroupsAndAliases(account, *groups);
                DebugTrace("[BookProv] CollectGroupsAndAliases:\n");
                TraceSidSet(*groups);
            }
            applies = groups->count(sid) != 0;
        }
        if (!applies)
            continue;
        knownBits |= entry.Rights();
        if (entry.Type() == Security::ACE_TYPE_ALLOW)
            allowed |= entry.Rights();
        else
            denied |= entry.Rights();
    }
    // A list without entries grants all rights and reports them all as known; a list whose entries
    // do not apply grants none.
    if (list.GetCount() == 0)
        knownBits = allowed = Security::RIGHTS_ALL;
    const std::uint32_t effective = allowed & ~denied;
    DebugTrace("[BookProv] Effective rights: 0x%04X (known bits: 0x%04X)\n", effective, knownBits);
    if (known)
        *known = knownBits;
    return effective;
}

} // namespace KELvo::AccountBook
