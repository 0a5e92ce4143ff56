#include "Components/AccountBook/LocalStore/AccountStore.h"

#include "Components/AccountBook/LocalStore/DirectoryEntry.h"
#include "Components/AccountBook/LocalStore/PasswordHash.h"
#include "Components/Common/Module/ComErrors.h"
#include "Components/Configuration/StoreData/StoreDatabase.h"
#include "Platform/Db/Db.h"
#include "Platform/Db/Schema.h"
#include "Platform/Registry/Text.h"

#include <algorithm>
#include <random>
#include <set>
#include <unistd.h>

namespace KELvo::AccountBook {

extern const char kAccountBookSchemaSql[];

namespace {

namespace Db = Platform::Db;
using Platform::E_ACCESSDENIED;
using Platform::E_FAIL;

constexpr std::int32_t kKindUser = 1;
constexpr std::int32_t kKindGroup = 2;
constexpr std::int32_t kKindAlias = 4;
constexpr std::int64_t kFirstRid = 1000;
constexpr std::size_t kMaxComputerName = 15;
constexpr std::size_t kMaxAccountName = 256;
constexpr char kBuiltinDomain[] = "BUILTIN";
constexpr char kAccountColumns[] = "Sid, Kind, Name, FullName, Description, Flags, PasswordHash";

struct BuiltinAlias {
    std::uint32_t rid;
    const char* name;
    const char* description;
};
const BuiltinAlias kBuiltinAliases[] = {
    {544, "Administrators", "Accounts that administer the server"},
    {545, "Users", "Accounts that use the server"},
};

[[noreturn]] void RaiseDbError(const Db::Error& e)
{
    ThrowComErrorDescription(E_FAIL, std::string_view(e.what()));
}

// Runs a database procedure, turning the layer's errors into the store's.
template <class F>
auto Run(Db::Connection& db, F&& f, Db::TransactionMode mode = Db::TransactionMode::Write)
{
    try {
        return Db::RunProcedure(db, std::forward<F>(f), mode);
    } catch (const Db::Error& e) {
        RaiseDbError(e);
    }
}

std::string Fold(std::string_view name)
{
    return Platform::Registry::Text::FoldName(name);
}

void CheckAccountName(std::string_view name)
{
    std::u16string wide;
    bool valid = Platform::Registry::Text::Utf8ToUtf16(name, wide) && !wide.empty() && wide.size() <= kMaxAccountName;
    if (valid)
        valid = name.find_first_not_of(". ") != std::string_view::npos;
    for (char16_t c : wide)
        if (c < 0x20 || c == 0x7F || std::u16string_view(u"\"/\\[]:;|=,+*?<>@").find(c) != std::u16string_view::npos)
            valid = false;
    if (!valid)
        ThrowComErrorDescription(kInvalidAccountNameError, "The account name is not valid");
}

[[noreturn]] void RaiseNotFound(const Sid& sid)
{
    ThrowComErrorDescription(E_ADS_UNKNOWN_OBJECT, "No account of the store has the SID " + sid.ToString());
}

Sid RandomDomainSid()
{
    std::random_device random;
    std::uniform_int_distribution<std::uint32_t> any;
    return Sid(5, {21, any(random), any(random), any(random)});
}

bool EqualNoCase(std::string_view a, std::string_view b)
{
    return Fold(a) == Fold(b);
}

} // namespace

std::string CAccountStore::HostComputerName()
{
    char host[256] = {};
    if (gethostname(host, sizeof host - 1) != 0)
        ThrowComErrorDescription(Platform::HRESULT_FROM_WIN32(errno), "The host name is not available");
    std::string_view shortName(host);
    shortName = shortName.substr(0, shortName.find('.'));
    std::u16string name = Platform::Registry::Text::Utf8ToUtf16Lossy(Fold(shortName));
    if (name.size() > kMaxComputerName)
        name.resize(kMaxComputerName);
    return Platform::Registry::Text::Utf16ToUtf8Lossy(name);
}

std::string CAccountStore::ConfiguredConnectString()
{
    return ConfigStore::ReadConnectString();
}

CAccountStore::CAccountStore(const std::string& connectString, std::string computerName)
    : computerName_(std::move(computerName))
{
    try {
        db_ = std::make_unique<Db::Connection>(connectString);
        Db::InstallSchema(*db_, kAccountBookSchemaComponent, kAccountBookSchemaVersion, kAccountBookSchemaSql);
    } catch (const Db::Error& e) {
        RaiseDbError(e);
    }
    // Two processes opening a new store at once may both try to make the domain; the second
    // insert fails on the key and the next attempt reads the first one's domain.
    for (int attempt = 0;; ++attempt) {
        try {
            domainSid_ = Db::RunProcedure(*db_, [](Db::Connection& db) {
                auto rs = db.Query("SELECT DomainSid FROM ABK_Domain WHERE ID = 1");
                if (!rs.Empty())
                    return Sid::Parse(rs[0]["DomainSid"].AsText());
                Sid sid = RandomDomainSid();
                db.Execute("INSERT INTO ABK_Domain (ID, DomainSid, NextRid) VALUES (1, ?, ?)",
                           {sid.ToString(), std::int64_t{kFirstRid}});
                for (const auto& alias : kBuiltinAliases)
                    db.Execute(std::string("INSERT INTO ABK_Accounts (Sid, Rid, Kind, Name, NameKey, FullName, Description, "
                                           "Flags) VALUES (?, ?, ?, ?, ?, '', ?, 0)"),
                               {Sid(5, {32, alias.rid}).ToString(), std::int64_t{alias.rid}, kKindAlias, alias.name,
                                Fold(alias.name), alias.description});
                return sid;
            });
            break;
        } catch (const Db::Error& e) {
            if (e.Kind() != Db::ErrorKind::Constraint || attempt > 0)
                RaiseDbError(e);
        }
    }
}

CAccountStore::~CAccountStore() = default;

bool CAccountStore::IsStoreSid(const Sid& sid) const
{
    auto subs = sid.SubAuthorities();
    if (sid.Authority() != 5 || subs.empty())
        return false;
    if (subs[0] == 32)
        return subs.size() == 2;
    auto domain = domainSid_.SubAuthorities();
    return subs.size() == domain.size() + 1 && std::equal(domain.begin(), domain.end(), subs.begin());
}

namespace {

StoredAccount ToAccount(const Db::Row& row, const std::string& computerName)
{
    StoredAccount a;
    a.sid = Sid::Parse(row["Sid"].AsText());
    a.name = row["Name"].AsText();
    std::int32_t kind = row["Kind"].AsInt32();
    a.type = kind == kKindUser ? SidType::User : kind == kKindGroup ? SidType::Group : SidType::Alias;
    a.domain = kind == kKindAlias ? kBuiltinDomain : computerName;
    a.fullName = row["FullName"].AsText();
    a.description = row["Description"].AsText();
    a.flags = row["Flags"].AsInt32();
    a.hasPassword = !row["PasswordHash"].IsNull();
    return a;
}

std::optional<StoredAccount> SelectBySid(Db::Connection& db, const Sid& sid, const std::string& computerName)
{
    auto rs = db.Query(std::string("SELECT ") + kAccountColumns + " FROM ABK_Accounts WHERE Sid = ?", {sid.ToString()});
    if (rs.Empty())
        return std::nullopt;
    return ToAccount(rs[0], computerName);
}

StoredAccount RequireBySid(Db::Connection& db, const Sid& sid, const std::string& computerName)
{
    auto a = SelectBySid(db, sid, computerName);
    if (!a)
        RaiseNotFound(sid);
    return *a;
}

bool IsGroupKind(const StoredAccount& a)
{
    return a.type != SidType::User;
}

} // namespace

std::optional<StoredAccount> CAccountStore::FindByName(std::string_view name)
{
    std::string_view domain;
    if (auto slash = name.find('\\'); slash != std::string_view::npos) {
        domain = name.substr(0, slash);
        name = name.substr(slash + 1);
    }
    if (name.empty())
        return std::nullopt;
    std::lock_guard guard(lock_);
    auto found = Run(*db_, [&](Db::Connection& db) -> std::optional<StoredAccount> {
        auto rs = db.Query(std::string("SELECT ") + kAccountColumns + " FROM ABK_Accounts WHERE NameKey = ?", {Fold(name)});
        if (rs.Empty())
            return std::nullopt;
        return ToAccount(rs[0], computerName_);
    }, Db::TransactionMode::Read);
    if (found && !domain.empty() && !EqualNoCase(domain, found->domain))
        return std::nullopt;
    return found;
}

std::optional<StoredAccount> CAccountStore::FindBySid(const Sid& sid)
{
    if (!IsStoreSid(sid))
        return std::nullopt;
    std::lock_guard guard(lock_);
    return Run(*db_, [&](Db::Connection& db) { return SelectBySid(db, sid, computerName_); }, Db::TransactionMode::Read);
}

std::vector<StoredAccount> CAccountStore::ListAccounts()
{
    std::lock_guard guard(lock_);
    return Run(*db_, [&](Db::Connection& db) {
        std::vector<StoredAccount> out;
        auto rs = db.Query(std::string("SELECT ") + kAccountColumns + " FROM ABK_Accounts ORDER BY CASE WHEN Kind = 4 THEN 0 ELSE 1 END, Rid");
        for (const auto& row : rs)
            out.push_back(ToAccount(row, computerName_));
        return out;
    }, Db::TransactionMode::Read);
}

StoredAccount CAccountStore::Create(SidType type, std::string_view name, const AccountChanges& fields)
{
    if (type != SidType::User && type != SidType::Group)
        ThrowComErrorDescription(Platform::E_INVALIDARG, "Only users and groups can be created");
    CheckAccountName(name);
    const HRESULT exists = type == SidType::User ? kUserExistsError : kGroupExistsError;
    std::optional<std::string> hash;
    if (fields.password)
        hash = HashPassword(*fields.password);
    std::lock_guard guard(lock_);
    try {
        return Db::RunProcedure(*db_, [&](Db::Connection& db) {
            if (!db.Query("SELECT Sid FROM ABK_Accounts WHERE NameKey = ?", {Fold(name)}).Empty())
                ThrowComErrorDescription(exists, "An account of that name exists already");
            // The update comes first: it locks the domain row, so creators in other
            // processes wait here instead of drawing the same RID.
            db.Execute("UPDATE ABK_Domain SET NextRid = NextRid + 1 WHERE ID = 1");
            std::int64_t rid = db.Query("SELECT NextRid FROM ABK_Domain WHERE ID = 1")[0]["NextRid"].AsInt64() - 1;
            auto domain = domainSid_.SubAuthorities();
            std::vector<std::uint32_t> subs(domain.begin(), domain.end());
            subs.push_back(static_cast<std::uint32_t>(rid));
            Sid sid(domainSid_.Authority(), subs);
            db.Execute("INSERT INTO ABK_Accounts (Sid, Rid, Kind, Name, NameKey, FullName, Description, Flags, "
                       "PasswordHash) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
                       {sid.ToString(), rid, type == SidType::User ? kKindUser : kKindGroup, std::string(name), Fold(name),
                        fields.fullName.value_or(""), fields.description.value_or(""),
                        fields.flags.value_or(type == SidType::User ? kNormalAccountFlags : 0),
                        hash ? Db::Value(*hash) : Db::Value()});
            return RequireBySid(db, sid, computerName_);
        });
    } catch (const Db::Error& e) {
        // Another process took the name between the check and the insert.
        if (e.Kind() == Db::ErrorKind::Constraint)
            ThrowComErrorDescription(exists, "An account of that name exists already");
        RaiseDbError(e);
    }
}

void CAccountStore::Update(const Sid& sid, const AccountChanges& changes)
{
    std::optional<std::string> hash;
    if (changes.password)
        hash = HashPassword(*changes.password);
    std::lock_guard guard(lock_);
    Run(*db_, [&](Db::Connection& db) {
        RequireBySid(db, sid, computerName_);
        const std::string key = sid.ToString();
        if (changes.fullName)
            db.Execute("UPDATE ABK_Accounts SET FullName = ? WHERE Sid = ?", {*changes.fullName, key});
        if (changes.description)
            db.Execute("UPDATE ABK_Accounts SET Description = ? WHERE Sid = ?", {*changes.description, key});
        if (changes.flags)
            db.Execute("UPDATE ABK_Accounts SET Flags = ? WHERE Sid = ?", {*changes.flags, key});
        if (hash)
            db.Execute("UPDATE ABK_Accounts SET PasswordHash = ? WHERE Sid = ?", {*hash, key});
    });
}

void CAccountStore::Rename(const Sid& sid, std::string_view newName)
{
    CheckAccountName(newName);
    std::lock_guard guard(lock_);
    try {
        Db::RunProcedure(*db_, [&](Db::Connection& db) {
            auto a = RequireBySid(db, sid, computerName_);
            if (a.type == SidType::Alias)
                ThrowComErrorDescription(E_ACCESSDENIED, "A built-in group cannot be renamed");
            auto other = db.Query("SELECT Sid FROM ABK_Accounts WHERE NameKey = ?", {Fold(newName)});
            if (!other.Empty() && other[0]["Sid"].AsText() != sid.ToString())
                ThrowComErrorDescription(a.type == SidType::User ? kUserExistsError : kGroupExistsError,
                                         "An account of that name exists already");
            db.Execute("UPDATE ABK_Accounts SET Name = ?, NameKey = ? WHERE Sid = ?",
                       {std::string(newName), Fold(newName), sid.ToString()});
        });
    } catch (const Db::Error& e) {
        if (e.Kind() == Db::ErrorKind::Constraint)
            ThrowComErrorDescription(kUserExistsError, "An account of that name exists already");
        RaiseDbError(e);
    }
}

void CAccountStore::Remove(const Sid& sid)
{
    std::lock_guard guard(lock_);
    Run(*db_, [&](Db::Connection& db) {
        auto a = RequireBySid(db, sid, computerName_);
        if (a.type == SidType::Alias)
            ThrowComErrorDescription(E_ACCESSDENIED, "A built-in group cannot be removed");
        const std::string key = sid.ToString();
        db.Execute("DELETE FROM ABK_Members WHERE GroupSid = ? OR MemberSid = ?", {key, key});
        db.Execute("DELETE FROM ABK_Accounts WHERE Sid = ?", {key});
    });
}

void CAccountStore::SetPassword(const Sid& sid, std::string_view password)
{
    AccountChanges changes;
    changes.password = std::string(password);
    Update(sid, changes);
}

void CAccountStore::ChangePassword(const Sid& sid, std::string_view oldPassword, std::string_view newPassword)
{
    std::string hash = HashPassword(newPassword);
    std::lock_guard guard(lock_);
    Run(*db_, [&](Db::Connection& db) {
        auto rs = db.Query("SELECT Kind, PasswordHash FROM ABK_Accounts WHERE Sid = ?", {sid.ToString()});
        if (rs.Empty() || rs[0]["Kind"].AsInt32() != kKindUser)
            RaiseNotFound(sid);
        // An account without a password accepts the empty text as its old one.
        const bool matches = rs[0].IsNull("PasswordHash") ? oldPassword.empty()
                                                            : VerifyPassword(oldPassword, rs[0]["PasswordHash"].AsText());
        if (!matches)
            ThrowComErrorDescription(kInvalidPasswordError, "The old password is not correct");
        db.Execute("UPDATE ABK_Accounts SET PasswordHash = ? WHERE Sid = ?", {hash, sid.ToString()});
    });
}

bool CAccountStore::CheckPassword(const Sid& sid, std::string_view password)
{
    std::lock_guard guard(lock_);
    return Run(*db_, [&](Db::Connection& db) {
        auto rs = db.Query("SELECT PasswordHash FROM ABK_Accounts WHERE Sid = ? AND Kind = ?", {sid.ToString(), kKindUser});
        return !rs.Empty() && !rs[0].IsNull("PasswordHash") && VerifyPassword(password, rs[0]["PasswordHash"].AsText());
    }, Db::TransactionMode::Read);
}

namespace {

std::vector<Sid> SelectMembers(Db::Connection& db, const std::string& group)
{
    std::vector<Sid> out;
    for (const auto& row : db.Query("SELECT MemberSid FROM ABK_Members WHERE GroupSid = ? ORDER BY Position", {group}))
        out.push_back(Sid::Parse(row["MemberSid"].AsText()));
    return out;
}

// Appends the member after the last one; a member that is there already stays where it is.
void InsertMember(Db::Connection& db, const std::string& group, const Sid& member)
{
    if (!db.Query("SELECT GroupSid FROM ABK_Members WHERE GroupSid = ? AND MemberSid = ?", {group, member.ToString()})
             .Empty())
        return;
    auto last = db.Query("SELECT MAX(Position) AS Last FROM ABK_Members WHERE GroupSid = ?", {group});
    std::int64_t position = last[0]["Last"].IsNull() ? 0 : last[0]["Last"].AsInt64() + 1;
    db.Execute("INSERT INTO ABK_Members (GroupSid, MemberSid, Position) VALUES (?, ?, ?)",
               {group, member.ToString(), position});
}

} // namespace

std::vector<Sid> CAccountStore::Members(const Sid& group)
{
    std::lock_guard guard(lock_);
    return Run(*db_, [&](Db::Connection& db) {
        if (!IsGroupKind(RequireBySid(db, group, computerName_)))
            RaiseNotFound(group);
        return SelectMembers(db, group.ToString());
    }, Db::TransactionMode::Read);
}

void CAccountStore::AddMember(const Sid& group, const Sid& member)
{
    std::lock_guard guard(lock_);
    Run(*db_, [&](Db::Connection& db) {
        if (!IsGroupKind(RequireBySid(db, group, computerName_)))
            RaiseNotFound(group);
        // An account of the store must exist to be added; other SIDs are taken as given.
        if (IsStoreSid(member))
            RequireBySid(db, member, computerName_);
        InsertMember(db, group.ToString(), member);
    });
}

void CAccountStore::RemoveMember(const Sid& group, const Sid& member)
{
    std::lock_guard guard(lock_);
    Run(*db_, [&](Db::Connection& db) {
        if (!IsGroupKind(RequireBySid(db, group, computerName_)))
            RaiseNotFound(group);
        db.Execute("DELETE FROM ABK_Members WHERE GroupSid = ? AND MemberSid = ?", {group.ToString(), member.ToString()});
    });
}

void CAccountStore::RequireSystemGroup(const Sid& group) const
{
    if (IsStoreSid(group))
        ThrowComErrorDescription(Platform::E_INVALIDARG, "The group " + group.ToString() + " is kept by the account store");
}

std::vector<Sid> CAccountStore::AddedMembers(const Sid& systemGroup)
{
    RequireSystemGroup(systemGroup);
    std::lock_guard guard(lock_);
    return Run(*db_, [&](Db::Connection& db) { return SelectMembers(db, systemGroup.ToString()); },
               Db::TransactionMode::Read);
}

void CAccountStore::AddToSystemGroup(const Sid& systemGroup, const Sid& member)
{
    RequireSystemGroup(systemGroup);
    // The system keeps its own accounts' memberships; the store adds only the accounts it
    // keeps, which the system does not know.
    if (!IsStoreSid(member))
        ThrowComErrorDescription(Platform::E_ACCESSDENIED,
                                 "Only an account of this computer can be added to the system group " +
                                     systemGroup.ToString());
    std::lock_guard guard(lock_);
    Run(*db_, [&](Db::Connection& db) {
        RequireBySid(db, member, computerName_);
        InsertMember(db, systemGroup.ToString(), member);
    });
}

void CAccountStore::RemoveFromSystemGroup(const Sid& systemGroup, const Sid& member)
{
    RequireSystemGroup(systemGroup);
    std::lock_guard guard(lock_);
    Run(*db_, [&](Db::Connection& db) {
        db.Execute("DELETE FROM ABK_Members WHERE GroupSid = ? AND MemberSid = ?",
                   {systemGroup.ToString(), member.ToString()});
    });
}

bool CAccountStore::IsMember(const Sid& group, const Sid& member)
{
    std::lock_guard guard(lock_);
    return Run(*db_, [&](Db::Connection& db) {
        // A walk down the nested groups; the visited set ends cycles.
        std::set<std::string> visited{group.ToString()};
        std::vector<std::string> pending{group.ToString()};
        const std::string wanted = member.ToString();
        while (!pending.empty()) {
            std::string current = pending.back();
            pending.pop_back();
            for (const auto& row : db.Query("SELECT MemberSid, Kind FROM ABK_Members LEFT JOIN ABK_Accounts ON "
                                            "ABK_Accounts.Sid = ABK_Members.MemberSid WHERE GroupSid = ?",
                                            {current})) {
                const std::string& sid = row["MemberSid"].AsText();
                if (sid == wanted)
                    return true;
                if (!row.IsNull("Kind") && row["Kind"].AsInt32() != kKindUser && visited.insert(sid).second)
                    pending.push_back(sid);
            }
        }
        return false;
    }, Db::TransactionMode::Read);
}

std::vector<Sid> CAccountStore::GroupsOf(const Sid& member)
{
    std::lock_guard guard(lock_);
    return Run(*db_, [&](Db::Connection& db) {
        std::set<std::string> found;
        std::vector<std::string> pending{member.ToString()};
        std::vector<Sid> out;
        while (!pending.empty()) {
            std::string current = pending.back();
            pending.pop_back();
            for (const auto& row : db.Query("SELECT GroupSid FROM ABK_Members WHERE MemberSid = ?", {current})) {
                const std::string& sid = row["GroupSid"].AsText();
                if (found.insert(sid).second) {
                    out.push_back(Sid::Parse(sid));
                    pending.push_back(sid);
                }
            }
        }
        std::sort(out.begin(), out.end());
        return out;
    }, Db::TransactionMode::Read);
}

} // namespace KELvo::AccountBook
