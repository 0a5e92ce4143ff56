// What the provider's tests share: a scripted machine for the directory object (facts,
// account domain, and namespaces that keep their records in memory and log every call),
// the AccountBook settings, identities and roles written into the case's state root, and
// callers with and without the change roles.
#pragma once
#include "Components/AccountBook/Provider/AccountBookProvider.h"
#include "Components/AccountBook/Provider/DirectoryInfo.h"
#include "Components/AccountBook/Provider/DirectoryRecords.h"
#include "Components/Common/Module/ComErrors.h"
#include "Components/Common/Module/RegistryHelpers.h"
#include "Components/Common/Security/Identities.h"
#include "Platform/Com/ErrorInfo.h"
#include "Platform/EventLog/EventLog.h"
#include "Platform/Registry/Key.h"
#include "Platform/Security/Token.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace ProviderTests {

using namespace KELvo;
using namespace KELvo::AccountBook;
using KELvo::CPropertyMap;
using KELvo::CPropertyMapItem;
using KELvo::CPropertyMapPtr;
using Platform::Bstr;
using Platform::HRESULT;
namespace Reg = Platform::Registry;

// A failure a call raised: its HRESULT and description.
struct Failure {
    HRESULT hr = 0;
    std::string text;
};
// Runs the call; the failure it raised, nothing when it succeeded.
template <typename F>
std::optional<Failure> Catch(F&& f)
{
    // A ComError becomes a Failure; an exception of another type passes through and ends the test
    // as an unexpected one.
    try {
        f();
    } catch (const Platform::ComError& e) {
        return Failure{e.Error(), e.Description().Utf8()};
    }
    return std::nullopt;
}

// The computer's account domain in every scripted machine, and accounts in it.
inline const char16_t* const kDomainSid = u"S-1-5-21-100-200-300";
// DomainAccount(1000) gives "S-1-5-21-100-200-300-1000", a SID one sub-authority below kDomainSid,
// which the directory classes as an account of the machine's own domain.
inline std::u16string DomainAccount(unsigned rid) { return std::u16string(kDomainSid) + u"-" + Platform::Utf8ToUtf16(std::to_string(rid)); }
// The part before the last number, 7-8-9, differs from kDomainSid, so this SID is classed as
// another domain's and the local fake does not own it.
inline const char16_t* const kForeignUserSid = u"S-1-5-21-7-8-9-1105";

// Groups the identities name: KelvoUsers 5001, KelvoAdmins 5002, LineBridge 5003.
constexpr gid_t kUsersGid = 5001;
constexpr gid_t kAdminsGid = 5002;
constexpr gid_t kServerGid = 5003;
// Ends in the number of kAdminsGid; the two must change together, along with the text in
// WriteIdentitiesAndRoles.
inline const char16_t* const kAdminsSid = u"S-1-22-2-5002";

// The AccountBook key made afresh with the string values given.
inline void WriteAccountBookKey(const std::vector<std::pair<std::string, std::string>>& values)
{
    // The old tree goes first, so that no value of an earlier case stays behind. The result is not
    // checked, because the key may not exist yet. An empty list therefore leaves a key without
    // values.
    Reg::Key::Root(Reg::RootKey::LocalMachine).DeleteTree(kAccountBookKeyPath);
    Reg::Key key;
    // A failed ASSERT leaves just this helper, not the test that called it; the test goes on and
    // is reported as failed.
    ASSERT_EQ(Reg::Key::Root(Reg::RootKey::LocalMachine).Create(kAccountBookKeyPath, key), Reg::ERROR_SUCCESS);
    for (const auto& [name, value] : values)
        ASSERT_EQ(key.SetString(name, value), Reg::ERROR_SUCCESS);
}
inline Reg::Key AccountBookKey()
{
    Reg::Key key;
    // EXPECT and not ASSERT, because ASSERT returns without a value and so cannot be used in a
    // function that returns a key.
    EXPECT_EQ(Reg::Key::Root(Reg::RootKey::LocalMachine).Create(kAccountBookKeyPath, key), Reg::ERROR_SUCCESS);
    return key;
}
inline void WriteSuiteKey(std::string_view subKey, const std::vector<std::pair<std::string, std::string>>& values)
{
    // Works like WriteAccountBookKey, on the path that SuiteKeyPath makes from the name: the
    // values given replace the whole key, they are not merged into it.
    Reg::Key::Root(Reg::RootKey::LocalMachine).DeleteTree(KELvo::SuiteKeyPath(subKey));
    Reg::Key key;
    ASSERT_EQ(Reg::Key::Root(Reg::RootKey::LocalMachine).Create(KELvo::SuiteKeyPath(subKey), key), Reg::ERROR_SUCCESS);
    for (const auto& [name, value] : values)
        ASSERT_EQ(key.SetString(name, value), Reg::ERROR_SUCCESS);
}
// Identities of the server's groups and roles held by them.
inline void WriteIdentitiesAndRoles()
{
    // The last number of each SID is the group id of the constants above (5001, 5002, 5003). The
    // callers below get their roles through these numbers, so a change on one side needs the same
    // change on the other.
    WriteSuiteKey("Identities", {{"KelvoUsers", "S-1-22-2-5001"}, {"KelvoAdmins", "S-1-22-2-5002"},
                                 {"LineBridge", "S-1-22-2-5003"}});
    WriteSuiteKey("Roles", {{"KelvoUsers", "KelvoUsers"}, {"KelvoAdmins", "KelvoAdmins"}, {"LineBridge", "LineBridge"}});
}

// Callers of the provider: an administrator, the server, a plain user, a stranger.
inline Platform::Security::Token AdminCaller() { return Platform::Security::Token::ForIds(7001, kAdminsGid, {}); }
// The callers differ in their primary group, and that group is what ties them to an identity. The
// list of further groups is empty, so no caller gets a second role by accident.
inline Platform::Security::Token ServerCaller() { return Platform::Security::Token::ForIds(7002, kServerGid, {}); }
inline Platform::Security::Token UserCaller() { return Platform::Security::Token::ForIds(7003, kUsersGid, {}); }
// Group 7004 is named by none of the identities written above, so this caller holds none of the
// three roles.
inline Platform::Security::Token StrangerCaller() { return Platform::Security::Token::ForIds(7004, 7004, {}); }

// A record as the namespaces write it.
inline CPropertyMapPtr MakeRecord(std::int32_t type, std::u16string_view sid, std::u16string_view name)
{
    CPropertyMapPtr record(new CPropertyMap);
    auto set = [&](std::u16string_view key, std::u16string_view text) {
        CPropertyMapItem item;
        item.SetString(KELvo::TVMF_VT_STRING, text);
        record->SetItem(key, item);
    };
    CPropertyMapItem typeItem;
    // The type is stored as a number, since ListObjects and FindObjectBySid compare it through
    // GetScalar.
    typeItem.SetInt(type);
    record->SetItem(kKeyObjectType, typeItem);
    Bstr id;
    KELvo::Security::StringSidToAccountID(sid, &id);
    set(kKeyID, id.View());
    set(kKeySID, sid);
    set(kKeyDisplayName, name);
    set(kKeyDescription, u"");
    // Records of type 1 alone carry the two account names. For the name "ann" the login name is
    // "ann" and the account name is "HOST\ann".
    if (type == 1) {
        set(kKeyLoginName, name);
        set(kKeyAccountName, u"HOST\\" + std::u16string(name));
    }
    return record;
}

// A namespace over records in memory. The local kind owns every SID the directory object
// does not class as another domain's and "WinNT://" paths; the directory kind owns every
// SID and "LDAP://" paths. Calls are logged as "<operation> <argument>".
class CFakeNamespace : public CDirectoryNamespace {
public:
    enum class Kind { Local, Directory };

    // The counter belongs to the environment that makes the namespace and is touched again in the
    // destructor, so the environment has to outlive the namespace.
    CFakeNamespace(INamespaceOwner* owner, Kind kind, std::atomic<int>* alive)
        : CDirectoryNamespace(owner), m_kind(kind), m_alive(alive)
    {
        ++*m_alive;
    }
    ~CFakeNamespace() override
    {
        m_magic = 0;
        --*m_alive;
    }

    // Fills the namespace without a log entry, so seeded accounts do not show up in Calls(). A SID
    // added twice keeps the later record and name. It takes m_lock, so a caller must not hold it.
    void Add(std::int32_t type, const std::u16string& sid, const std::u16string& name)
    {
        std::lock_guard lock(m_lock);
        m_records[sid] = MakeRecord(type, sid, name);
        m_names[sid] = name;
    }
    std::vector<std::string> Calls() const
    {
        // The log is copied under the lock, so a test can read it while another thread is still
        // making calls.
        std::lock_guard lock(m_lock);
        return m_calls;
    }
    std::u16string Prefix() const { return m_kind == Kind::Local ? u"WinNT://HOST/" : u"LDAP://CN="; }

    CPropertyMapPtr ListObjects(std::int32_t type) override
    {
        // Logged before the lock is taken, here and in the methods below: Log locks m_lock itself,
        // and a std::mutex locked twice by one thread would hang the test.
        Log("ListObjects", std::to_string(type));
        CPropertyMapPtr list(new CPropertyMap);
        std::lock_guard lock(m_lock);
        for (const auto& [sid, record] : m_records) {
            // Type 0 lets every record through; another type must match the record's own. The map
            // is walked in the order of the SID texts, so the list does not depend on the order of
            // the Add calls.
            if (type != 0 && record->FindItem(kKeyObjectType)->GetScalar() != type)
                continue;
            CPropertyMapItem node;
            node.SetNode(record.Get());
            list->InsertItem(-1, node);
        }
        return list;
    }
    // The list is empty whatever AddGroupMember stored; memberships can be seen through
    // IsGroupMember.
    CPropertyMapPtr ListGroupMembers(std::u16string_view groupSid, std::int32_t) override
    {
        Log("ListGroupMembers", groupSid);
        return CPropertyMapPtr(new CPropertyMap);
    }
    bool IsGroupMember(std::u16string_view groupSid, std::u16string_view memberSid) override
    {
        Log("IsGroupMember", groupSid);
        std::lock_guard lock(m_lock);
        // Finds direct pairs of group and member; a membership through a nested group is not
        // followed. The log entry names the group, not the member.
        return m_members.count({std::u16string(groupSid), std::u16string(memberSid)}) != 0;
    }
    void AddGroupMember(std::u16string_view groupSid, std::u16string_view memberSid) override
    {
        Log("AddGroupMember", groupSid);
        std::lock_guard lock(m_lock);
        // A set of pairs, so adding a member twice changes nothing and one DelGroupMember takes it
        // out again. Neither SID has to belong to a record.
        m_members.insert({std::u16string(groupSid), std::u16string(memberSid)});
    }
    void DelGroupMember(std::u16string_view groupSid, std::u16string_view memberSid) override
    {
        Log("DelGroupMember", groupSid);
        std::lock_guard lock(m_lock);
        m_members.erase({std::u16string(groupSid), std::u16string(memberSid)});
    }
    CPropertyMapPtr FindObjectBySid(std::int32_t type, std::u16string_view sid) override
    {
        Log("FindObjectBySid", sid);
        std::lock_guard lock(m_lock);
        auto it = m_records.find(std::u16string(sid));
        // An unknown SID and a record of another type both give null, not an exception. Type 0
        // accepts either type. What comes back on success is the stored pointer, not a copy of the
        // record.
        if (it == m_records.end() || (type != 0 && it->second->FindItem(kKeyObjectType)->GetScalar() != type))
            return nullptr;
        return it->second;
    }
    CPropertyMapPtr FindObjectByPath(std::int32_t type, std::u16string_view path) override
    {
        Log("FindObjectByPath", path);
        std::u16string sid;
        {
            // The inner block releases the lock before FindObjectBySid takes it again. A path that
            // matches a name thus leaves two log entries, one for each method; an unknown path
            // leaves one.
            std::lock_guard lock(m_lock);
            for (const auto& [s, name] : m_names)
                if (Prefix() + name == path)
                    sid = s;
        }
        return sid.empty() ? nullptr : FindObjectBySid(type, sid);
    }
    CPropertyMapPtr CreateObject(std::int32_t type, CPropertyMap& input) override
    {
        Log("CreateObject", std::to_string(type));
        // The last number follows from the count of records: the first object created in an empty
        // namespace gets 1000, with two seeded accounts it gets 1002.
        const std::u16string sid = DomainAccount(1000 + static_cast<unsigned>(m_records.size()));
        // The display name is the one input that is used; the rest of the map has no effect on the
        // record. Add and FindObjectBySid lock for themselves.
        Add(type, sid, std::u16string(input.GetItem(kKeyDisplayName).GetText()));
        return FindObjectBySid(type, sid);
    }
    CPropertyMapPtr ModifyObject(std::int32_t type, std::u16string_view sid, CPropertyMap&) override
    {
        // The changes asked for are not applied: the parameter has no name, and the record comes
        // back as it is stored. A test sees from the log that the call arrived.
        Log("ModifyObject", sid);
        return GetObjectBySid(type, sid);
    }
    void RemoveObject(std::int32_t, std::u16string_view sid) override
    {
        Log("RemoveObject", sid);
        std::lock_guard lock(m_lock);
        // The name stays in m_names, but FindObjectByPath still gives null for it, because it ends
        // in a search of m_records. Removing an unknown SID does nothing.
        m_records.erase(std::u16string(sid));
    }
    bool OwnsSid(std::u16string_view sid) override
    {
        CheckAlive();
        if (m_kind == Kind::Directory)
            return true;
        // The owner's classes decide: S-1-5-32-544 is owned, S-1-5-21-7-8-9-1105 is not. Questions
        // of ownership are not logged, so tests that compare Calls() need not count them.
        return Owner()->ClassifySid(sid) != kSidOtherDomain;
    }
    bool OwnsPath(std::u16string_view path) override
    {
        CheckAlive();
        return path.starts_with(m_kind == Kind::Local ? u"WinNT://" : u"LDAP://");
    }
    void EnsureInitialized() override { Log("EnsureInitialized", ""); }

private:
    void CheckAlive() const
    {
        if (m_magic != kMagic)
            ADD_FAILURE() << "a namespace was used after it was destroyed";
    }
    void Log(const char* operation, std::u16string_view argument) { Log(operation, Platform::Utf16ToUtf8(argument)); }
    void Log(const char* operation, const std::string& argument)
    {
        CheckAlive();
        std::lock_guard lock(m_lock);
        // An empty argument adds no blank, so EnsureInitialized is logged as that one word.
        m_calls.push_back(std::string(operation) + (argument.empty() ? "" : " " + argument));
    }

    static constexpr std::uint32_t kMagic = 0x4e53u;
    std::atomic<std::uint32_t> m_magic{kMagic};
    Kind m_kind;
    std::atomic<int>* m_alive;
    // Guards the three containers and the call log below. It is mutable because Calls() is const
    // and still has to lock.
    mutable std::mutex m_lock;
    std::map<std::u16string, CPropertyMapPtr> m_records;
    std::map<std::u16string, std::u16string> m_names;
    std::set<std::pair<std::u16string, std::u16string>> m_members;
    std::vector<std::string> m_calls;
};

// A scripted machine: the facts and account domain given, namespaces of the fake kind
// (each given the accounts `seed` adds), remembered for the test to look at.
class CFakeEnvironment : public IDirectoryEnvironment {
public:
    // A member of corp.local unless the test changes it. A change has to come before the
    // CDirectoryInfo is constructed if its start-up is to see it.
    SystemFacts facts{u"pbx.corp.local", u"corp.local", kRoleMember};
    // The seeds start as functions that do nothing, because calling an empty std::function would
    // throw.
    std::function<void(CFakeNamespace&)> seedLocal = [](CFakeNamespace&) {};
    std::function<void(CFakeNamespace&)> seedDirectory = [](CFakeNamespace&) {};
    // Goes up and down with each fake namespace, so 0 after a failed start shows that none was
    // leaked.
    std::atomic<int> alive{0};
    // These pointers own nothing. They name the namespace made last and must not be used once the
    // directory that holds it is gone, or after a start that failed.
    CFakeNamespace* local = nullptr;
    CFakeNamespace* directory = nullptr;

    SystemFacts Facts() override { return facts; }
    Platform::Security::Sid LocalAccountDomainSid() override
    {
        return Platform::Security::Sid::Parse(Platform::Utf16ToUtf8(kDomainSid));
    }
    CDirectoryNamespacePtr MakeLocalNamespace(INamespaceOwner& owner) override
    {
        // The smart pointer takes the namespace before the seed runs. If the seed throws, the
        // namespace is still destroyed and `alive` goes back down.
        CDirectoryNamespacePtr made(local = new CFakeNamespace(&owner, CFakeNamespace::Kind::Local, &alive));
        seedLocal(*local);
        return made;
    }
    CDirectoryNamespacePtr MakeDirectoryNamespace(INamespaceOwner& owner) override
    {
        CDirectoryNamespacePtr made(directory = new CFakeNamespace(&owner, CFakeNamespace::Kind::Directory, &alive));
        seedDirectory(*directory);
        return made;
    }
};

// The HRESULT of the call and the description of the thread's error information.
struct CallResult {
    HRESULT hr = 0;
    std::string description;
};
// The call is written as the argument, so it has finished before the body runs, and the error
// information read here is what it left on this thread.
inline CallResult Call(HRESULT hr)
{
    CallResult result{hr, {}};
    Platform::ComPtr<Platform::IErrorInfo> info;
    // Without an error object the description stays empty and just the HRESULT is reported.
    if (Platform::GetErrorInfo(0, info.Put()) == Platform::S_OK && info) {
        Bstr text;
        info->GetDescription(&text);
        result.description = text.Utf8();
    }
    return result;
}

// Keeps the events written while it lives.
class EventCapture {
public:
    EventCapture() : m_sink(std::make_shared<Platform::EventLog::MemorySink>()) { Platform::EventLog::AddSink(m_sink); }
    ~EventCapture() { Platform::EventLog::RemoveSink(m_sink); }
    std::vector<Platform::EventLog::EventEntry> Entries() const { return m_sink->Entries(); }
    std::vector<Platform::EventLog::EventEntry> WithId(std::uint32_t id) const
    {
        std::vector<Platform::EventLog::EventEntry> out;
        // The source is compared as well as the id, since another component may use the same
        // number.
        for (auto& e : m_sink->Entries())
            if (e.id == id && e.source == kEventSourceName)
                out.push_back(e);
        return out;
    }

private:
    std::shared_ptr<Platform::EventLog::MemorySink> m_sink;
};

} // namespace ProviderTests
