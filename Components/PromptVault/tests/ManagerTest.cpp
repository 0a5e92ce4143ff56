// The manager: the cached default language of "System", where the connection string comes
// from, the repository root and owner folders, user deletion, the services with their
// texts, and the error texts every code carries.
#include "Components/PromptVault/tests/VaultFixture.h"
#include "Components/PromptVault/VaultCollections.h"
#include "Platform/Com/Stream.h"

#include <acl/libacl.h>
#include <sys/acl.h>

namespace KELvo::PromptVault::Tests {
namespace {

namespace Reg = Platform::Registry;

// Adds procedure counting to the shared vault fixture. The observer set by CountProcedures tallies
// names in counts_ and Count reads a tally back, so a test can tell an answer served from memory
// from one that went to the database. Both take countLock_, so the observer may be called from
// another thread.
class VaultManagerTest : public VaultTest {
protected:
    // Counts the procedures run from now on, by name.
    std::map<std::string, int>& CountProcedures()
    {
        SetProcedureObserver([this](const char* name) {
            std::lock_guard lock(countLock_);
            ++counts_[name];
        });
        return counts_;
    }
    int Count(const char* name)
    {
        std::lock_guard lock(countLock_);
        // operator[] adds a missing name with 0, so a procedure that has not run counts as 0
        // instead of failing. That insertion changes the map, which is why reading needs the lock
        // too.
        return counts_[name];
    }

    std::mutex countLock_;
    std::map<std::string, int> counts_;
};

// The rows build on one another: cache, stored languages and both counters carry over, so a row
// moved or added shifts the numbers after it. X shows the write path: its put of 1042 costs one
// set, and the next get for System answers 1042 with gets still at 3, so the put renewed the
// cached value.
TEST_P(VaultManagerTest, TheSystemDefaultLanguageIsServedFromTheCache)
{
    CountProcedures();
    struct Step {
        const char16_t* owner; // null: a null owner
        std::int32_t put;      // 0: a get
        std::int32_t expected;
        int gets, sets; // procedure runs so far
    };
    const Step steps[] = {
        {u"", 0, 1033, 1, 0},        {u"S", 0, 1033, 1, 0},     {nullptr, 0, 1033, 1, 0},
        {u"System", 0, 1033, 1, 0},  {u"system", 0, 1033, 2, 0}, // an ordinary owner, System's default
        {u"alice", 1049, 0, 2, 1},   {u"System", 0, 1033, 2, 1}, // the cache holds System's only
        {u"alice", 0, 1049, 3, 1},   {u"System", 1033, 0, 3, 1}, // the cached value: no database call
        {u"X", 1042, 0, 3, 2},       {u"System", 0, 1042, 3, 2},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.owner ? Utf16ToUtf8(s.owner) : "null");
        const Bstr owner = s.owner ? Bstr(s.owner) : Bstr();
        if (s.put) {
            ASSERT_EQ(Manager()->put_DefaultLanguage(owner, s.put), S_OK);
        } else {
            std::int32_t language = 0;
            ASSERT_EQ(Manager()->get_DefaultLanguage(owner, &language), S_OK) << Testing::ErrorDescription();
            EXPECT_EQ(language, s.expected);
        }
        EXPECT_EQ(Count("MR_GetDefaultLanguage"), s.gets);
        EXPECT_EQ(Count("MR_SetDefaultLanguage"), s.sets);
    }
    EXPECT_EQ(Count("MR_ClearConnections"), 1) << "one database connection, cleared once";
}

// Connect succeeds in all the case rows, since the Configuration key stays valid as the fallback.
// Which string was used shows only in whether other.db came into being.
TEST_P(VaultManagerTest, TheConnectStringIsTakenFromTheFirstKeyThatHoldsAValidOne)
{
    // The Configuration key names this test's database; the PromptVault key another file,
    // which the manager opens (and so creates) only when it takes that value.
    Reg::Key configuration, vault;
    ASSERT_EQ(Reg::Key::Root(Reg::RootKey::LocalMachine).Create(kConfigurationKeyPath, configuration), 0);
    ASSERT_EQ(configuration.SetString("ConnectString", connectString_), 0);
    ASSERT_EQ(Reg::Key::Root(Reg::RootKey::LocalMachine).Create(kSettingsKeyPath, vault), 0);
    const std::filesystem::path other = Platform::StateDir() / "other.db";
    // "sqlite:" and slashes up to the length wanted, then the path.
    auto sized = [&](std::size_t length) {
        const std::string tail = other.string();
        // The 7 is the length of "sqlite:". With a path of 30 characters and a length of 100, 63
        // slashes are put in: 7 + 63 + 30 = 100. On Linux the repeated slashes still name the same
        // file. The subtraction is unsigned, so the path must not be longer than length - 7, which
        // is 93 for the shortest rows.
        return "sqlite:" + std::string(length - 7 - tail.size(), '/') + tail;
    };
    // Gives the value's bytes as UTF-16 with the low byte first: 's' becomes 73 00. Building them
    // by hand lets a row leave out the terminator or pair the text with another type.
    auto raw = [](const std::string& text, bool terminated) {
        std::vector<std::uint8_t> bytes;
        for (char16_t c : Utf8ToUtf16(text)) {
            bytes.push_back(static_cast<std::uint8_t>(c & 0xFF));
            bytes.push_back(static_cast<std::uint8_t>(c >> 8));
        }
        if (terminated) bytes.insert(bytes.end(), {0, 0});
        return bytes;
    };
    struct Case {
        const char* what;
        Reg::DWORD type;
        std::vector<std::uint8_t> bytes;
        bool taken;
    };
    // The first two rows sit on the limit: 1023 characters and the terminator fill 1024 UTF-16
    // units and are taken, one more character is refused. A refused value is no error for the
    // caller; it sends the manager on to the Configuration key.
    const Case cases[] = {
        {"1023 characters", Reg::REG_SZ, raw(sized(1023), true), true},
        {"1024 characters", Reg::REG_SZ, raw(sized(1024), true), false},
        {"no terminator", Reg::REG_SZ, raw(sized(100), false), false},
        {"another type", Reg::REG_BINARY, raw(sized(100), true), false},
        {"not expanded", Reg::REG_EXPAND_SZ, raw(sized(100), true), true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        // Without this, a file left by an earlier row would make a refused row look taken.
        std::filesystem::remove(other);
        ASSERT_EQ(vault.SetValue("ConnectString", k.type, k.bytes), 0);
        ComPtr<IPromptVault> manager = MakeManager();
        ComPtr<IMRConnection> c;
        ASSERT_EQ(manager->Connect(Bstr(u"alice"), c.Put()), S_OK) << Testing::ErrorDescription();
        EXPECT_EQ(std::filesystem::exists(other), k.taken);
    }

    // Neither key holds one: both warnings, and the caller hears why.
    vault.DeleteValue("ConnectString");
    configuration.DeleteValue("ConnectString");
    ComPtr<IMRConnection> c;
    EXPECT_EQ(MakeManager()->Connect(Bstr(u"alice"), c.Put()), E_FAIL);
    EXPECT_NE(Testing::ErrorDescription().find("sqlite:"), std::string::npos) << Testing::ErrorDescription();
    EXPECT_EQ(Events(), (std::vector<std::string>{"80040626", "80040627"}));
}

TEST_P(VaultManagerTest, FilePathsStayInsideTheRoot)
{
    Reg::Key vault;
    ASSERT_EQ(Reg::Key::Root(Reg::RootKey::LocalMachine).Open(kSettingsKeyPath, vault), 0);
    // Three spellings of one root. Paths are compared element by element without resolving ".", so
    // the last one passes only if the manager itself drops the "." from the root.
    for (const std::string& path : {root_.string(), root_.string() + "/", root_.string() + "/./"}) {
        SCOPED_TRACE(path);
        ASSERT_EQ(vault.SetString("Path", path), 0);
        ComPtr<IPromptVault> fresh = MakeManager(); // the root is read once per manager
        EXPECT_EQ(static_cast<CPromptVault*>(fresh.Get())->ComposeFilePath(u"alice", u"1_2.wav"),
                  root_ / "alice" / "1_2.wav");
    }
    EXPECT_TRUE(std::filesystem::is_directory(root_ / "alice"));
    CPromptVault* manager = static_cast<CPromptVault*>(static_cast<IPromptVault*>(Manager().Get()));
    // ".." names the parent, "." the root itself, and the others hold a separator. "/etc" matters
    // on its own: joining an absolute path with std::filesystem replaces the left side, so root_ /
    // "/etc" is "/etc". The backslash is refused although Linux allows it in a file name.
    for (const char16_t* owner : {u"..", u".", u"a/b", u"a\\b", u"/etc"}) {
        SCOPED_TRACE(Utf16ToUtf8(owner));
        try {
            // Called on the class, the refusal arrives as a thrown ComError; through the interface
            // methods below, the same owner gives the same code as an HRESULT.
            manager->ComposeFilePath(owner, u"x.wav");
            ADD_FAILURE() << "composed";
        } catch (const ComError& e) {
            EXPECT_EQ(e.Error(), E_INVALIDARG);
        }
        ComPtr<IMRConnection> c;
        EXPECT_EQ(Manager()->Connect(Bstr(owner), c.Put()), E_INVALIDARG);
        EXPECT_EQ(UserManagement()->DeleteUser(Bstr(owner)), E_INVALIDARG);
        Bstr folder;
        EXPECT_EQ(Manager()->get_UserFolder(Bstr(owner), &folder), E_INVALIDARG);
    }
    EXPECT_TRUE(std::filesystem::exists(Platform::StateDir())) << "nothing outside the root was removed";
    try {
        manager->ComposeFilePath(u"alice", u"");
        ADD_FAILURE();
    } catch (const ComError& e) {
        EXPECT_EQ(e.Description().Utf8(), "Assertion failed - ::PathAppend (lpszPath, OLE2T(bstrFileName))");
    }
    Bstr folder;
    ASSERT_EQ(Manager()->get_UserFolder(Bstr(u"bob"), &folder), S_OK);
    EXPECT_EQ(folder.Utf8(), (root_ / "bob").string());
    ComPtr<IStream> stream;
    EXPECT_EQ(Manager()->CreateStreamOnFile(Bstr(u"/etc/passwd"), STGM_READ, stream.Put()), E_NOTIMPL);
}

TEST_P(VaultManagerTest, AnOwnerMappedToAUnixAccountGetsAnAclEntryOnItsFolder)
{
    Reg::Key identities;
    ASSERT_EQ(Reg::Key::Root(Reg::RootKey::LocalMachine)
                  .Create("Software\\VORQUEN\\Kelvo Communications Suite\\CurrentVersion\\Identities", identities),
              0);
    // The value name is the owner, the data its SID. S-1-22-1-<n> stands for Unix user n and
    // S-1-22-2-<n> for Unix group n, so alice must come out as user 4321 and helpers as group
    // 4322.
    ASSERT_EQ(identities.SetString("alice", "S-1-22-1-4321"), 0);
    ASSERT_EQ(identities.SetString("helpers", "S-1-22-2-4322"), 0);
    CPromptVault* manager = static_cast<CPromptVault*>(static_cast<IPromptVault*>(Manager().Get()));
    // The entries of one type as "user:<id>:<perms>" / "group:<id>:<perms>".
    auto entries = [](const std::filesystem::path& folder, acl_type_t type) {
        std::vector<std::string> out;
        acl_t acl = acl_get_file(folder.c_str(), type);
        if (!acl) return out;
        acl_entry_t entry;
        for (int which = ACL_FIRST_ENTRY; acl_get_entry(acl, which, &entry) == 1; which = ACL_NEXT_ENTRY) {
            acl_tag_t tag;
            acl_get_tag_type(entry, &tag);
            // The owner, owning group, mask and other entries are left out; named users and groups
            // are what a grant adds. These two tags are also the ones for which acl_get_qualifier
            // has an ID to return.
            if (tag != ACL_USER && tag != ACL_GROUP) continue;
            auto* id = static_cast<id_t*>(acl_get_qualifier(entry));
            acl_permset_t perms;
            acl_get_permset(entry, &perms);
            out.push_back(std::string(tag == ACL_USER ? "user:" : "group:") + std::to_string(*id) + ":" +
                          (acl_get_perm(perms, ACL_READ) ? "r" : "-") + (acl_get_perm(perms, ACL_WRITE) ? "w" : "-") +
                          (acl_get_perm(perms, ACL_EXECUTE) ? "x" : "-"));
            acl_free(id);
        }
        acl_free(acl);
        return out;
    };
    struct Case {
        const char16_t* owner;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {u"alice", {"user:4321:rwx"}},
        {u"helpers", {"group:4322:rwx"}},
        {u"S-1-22-1-77", {"user:77:rwx"}},
        {u"System", {}},
        {u"S-1-5-21-1-2-3-1001", {}}, // no account of this machine
        {u"stranger", {}},            // no SID at all: the grant fails, the folder is still made
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(Utf16ToUtf8(k.owner));
        const std::filesystem::path file = manager->ComposeFilePath(k.owner, u"f.wav");
        EXPECT_EQ(entries(file.parent_path(), ACL_TYPE_ACCESS), k.expected);
        // The access ACL covers the folder itself; the default ACL is what files and folders made
        // inside it later inherit, so the grant has to be in both.
        EXPECT_EQ(entries(file.parent_path(), ACL_TYPE_DEFAULT), k.expected);
    }
    // Prepared once: an entry removed by hand is not put back in this process.
    acl_t bare = acl_from_text("u::rwx,g::rwx,o::---");
    ASSERT_EQ(acl_set_file((root_ / "alice").c_str(), ACL_TYPE_ACCESS, bare), 0);
    acl_free(bare);
    manager->ComposeFilePath(u"alice", u"g.wav");
    EXPECT_TRUE(entries(root_ / "alice", ACL_TYPE_ACCESS).empty());
}

TEST_P(VaultManagerTest, DeleteUserRemovesTheOwnersRowsAndFiles)
{
    Seed(u"alice", u"Voice", u"Mine", 1033, "alice");
    Seed(u"bob", u"Voice", u"Bobs", 1033, "bob");
    ComPtr<IMRUsers> users;
    ASSERT_EQ(Manager()->get_Users(Bstr(u"Voice"), users.Put()), S_OK);
    std::int32_t count = 0;
    ASSERT_EQ(users->get_Count(&count), S_OK);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(users->Delete(Bstr(u"alice")), E_NOTIMPL);
    Bstr name;
    EXPECT_EQ(users->get_Item(2, &name), E_INVALIDARG);
    ComPtr<IUnknown> unknown;
    ASSERT_EQ(users->get__NewEnum(unknown.Put()), S_OK);
    ComPtr<IEnumVARIANT> e, clone;
    ASSERT_EQ(unknown->QueryInterface(IID_IEnumVARIANT, e.PutVoid()), S_OK);
    EXPECT_EQ(e->Skip(1), S_OK);
    ASSERT_EQ(e->Clone(clone.Put()), S_OK);
    Variant v;
    ULONG fetched = 0;
    ASSERT_EQ(clone->Next(1, &v, &fetched), S_OK);
    EXPECT_EQ(v.Str().Utf8(), "bob") << "a clone keeps the position";

    // DeleteUser removes the files in the folder but does not go into subfolders, so an empty one
    // is enough to make removing bob's folder fail.
    std::filesystem::create_directories(root_ / "bob" / "sub");
    struct Case {
        const char16_t* user;
        HRESULT hr;
        const char* description;
        bool folderLeft;
    };
    const Case cases[] = {
        {u"alice", S_OK, "", false},
        {u"nobody", S_OK, "", false}, // no folder: the procedure ran, nothing else to do
        {u"bob", E_FAIL, "Assertion failed - RemoveDirectory(bstrPath)", true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(Utf16ToUtf8(k.user));
        EXPECT_EQ(UserManagement()->DeleteUser(Bstr(k.user)), k.hr);
        if (FAILED(k.hr)) EXPECT_EQ(Testing::ErrorDescription(), k.description);
        EXPECT_EQ(std::filesystem::exists(root_ / Utf16ToUtf8(k.user)), k.folderLeft);
    }
    EXPECT_TRUE(std::filesystem::is_empty(root_ / "bob" / "sub"));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(root_ / "bob"), {}), 1) << "its files went first";
    // Both owners are gone from the database although bob's folder could not be removed: the rows
    // go whether or not the folder does.
    ASSERT_EQ(Manager()->get_Users(Bstr(u"Voice"), users.Put()), S_OK);
    ASSERT_EQ(users->get_Count(&count), S_OK);
    EXPECT_EQ(count, 0);
    Bstr text;
    EXPECT_EQ(UserManagement()->CreateUser(Bstr(u"carol")), S_OK);
    ASSERT_EQ(UserManagement()->get_ErrorDescription(&text), S_OK);
    EXPECT_TRUE(text.IsNull());
}

TEST_P(VaultManagerTest, ServicesGroupTheirTextsByLanguage)
{
    ASSERT_EQ(Manager()->SetServiceProperties(Bstr(u"Voice"), 1033, Bstr(u"Voice mail"), Bstr(u"Messages")), S_OK);
    ASSERT_EQ(Manager()->SetServiceProperties(Bstr(u"Voice"), 1049, Bstr(u"Голосовая почта"), Bstr(u"Сообщения")), S_OK);
    ASSERT_EQ(Manager()->SetServiceProperties(Bstr(u"attendant"), 1033, Bstr(u"Attendant"), Bstr(u"")), S_OK);
    ComPtr<IMRServices> services;
    ASSERT_EQ(Manager()->get_Services(services.Put()), S_OK);
    std::int32_t count = 0;
    ASSERT_EQ(services->get_Count(&count), S_OK);
    ASSERT_EQ(count, 2);
    ComPtr<IMRService> first, voice, none;
    ASSERT_EQ(services->get_Item(0, first.Put()), S_OK);
    Bstr text;
    // By character code "Voice" would come first, as 'V' is 0x56 and 'a' is 0x61; the services are
    // sorted by locale rules instead.
    ASSERT_EQ(first->get_Name(&text), S_OK);
    EXPECT_EQ(text.Utf8(), "attendant") << "locale order ignores case first";
    EXPECT_EQ(services->get_Item(2, none.Put()), E_INVALIDARG);
    ASSERT_EQ(services->get_Item(1, voice.Put()), S_OK);
    struct Case {
        std::int32_t language;
        bool description;
        HRESULT hr;
        const char* text;
    };
    // Voice has no 1031 text. The display name then falls back, here to the 1033 one, while the
    // description fails with E_FAIL. -1 finds the 1033 texts because that is System's default at
    // this point.
    const Case cases[] = {
        {1049, false, S_OK, "Голосовая почта"}, {1031, false, S_OK, "Voice mail"}, {-1, false, S_OK, "Voice mail"},
        {1049, true, S_OK, "Сообщения"},        {1031, true, E_FAIL, ""},          {-1, true, S_OK, "Messages"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(std::to_string(k.language) + (k.description ? " description" : " display name"));
        Bstr out;
        EXPECT_EQ(k.description ? voice->get_Description(k.language, &out) : voice->get_DisplayName(k.language, &out), k.hr);
        if (SUCCEEDED(k.hr)) EXPECT_EQ(out.Utf8(), k.text);
    }
    // voice was fetched before this change and still follows it, so -1 is resolved when a text is
    // asked for, not when the service object is made.
    ASSERT_EQ(Manager()->put_DefaultLanguage(Bstr(u"System"), 1049), S_OK);
    ASSERT_EQ(voice->get_DisplayName(-1, &text), S_OK);
    EXPECT_EQ(text.Utf8(), "Голосовая почта") << "-1 is the system default language";
    EXPECT_EQ(voice->put_DisplayName(-1, Bstr(u"x")), E_INVALIDARG);
    // A service without texts shows its name.
    ComPtr<IMRService> bare = CMRService::Make(MRServiceData{-1, Bstr(u"Bare"), true, {}, {}, nullptr});
    ASSERT_EQ(bare->get_DisplayName(1033, &text), S_OK);
    EXPECT_EQ(text.Utf8(), "Bare");
    ComPtr<IUnknown> unknown;
    ASSERT_EQ(services->get__NewEnum(unknown.Put()), S_OK);
    ComPtr<IEnumVARIANT> e;
    ASSERT_EQ(unknown->QueryInterface(IID_IEnumVARIANT, e.PutVoid()), S_OK);
    Variant v[3];
    ULONG fetched = 0;
    EXPECT_EQ(e->Next(3, v, &fetched), S_FALSE);
    EXPECT_EQ(fetched, 2u);
}

TEST_P(VaultManagerTest, EveryErrorCodeCarriesItsTextToTheCaller)
{
    Seed(u"System", u"Voice", u"Shared", 1033, "s");
    Seed(u"alice", u"Voice", u"Mine", 1033, "m");
    ComPtr<IMRConnection> c = Connect(u"alice"), holder = Connect(u"alice");
    ComPtr<IMRItem> item, held;
    // holder keeps Mine open for change while c tries the same below. Both connections belong to
    // alice, so the refusal goes by connection, not by owner.
    ASSERT_EQ(holder->OpenItem(1, Bstr(u"Voice"), Bstr(u"Mine"), 1033, Bstr(), held.Put()), S_OK);
    ComPtr<IMRConnection> closed = Connect(u"alice");
    ASSERT_EQ(closed->Commit(VARIANT_FALSE), S_OK);
    ComPtr<IMRItem> readOnly;
    ASSERT_EQ(c->OpenItem(0, Bstr(u"Voice"), Bstr(u"Shared"), 1033, Bstr(), readOnly.Put()), S_OK);
    struct Case {
        HRESULT code;
        std::function<HRESULT()> call;
        const char* text;
    };
    // The order matters, because rows change what later ones find. The already-exists row calls
    // OpenItem twice: the first call has to make alice's own Shared, and E_UNEXPECTED is reported
    // if it does not, so the expected code can come from the second call alone. The two file rows
    // come last because they take the shared file away.
    const Case cases[] = {
        {MR_E_ACCESS_DENIED, [&] { return c->OpenItem(1, Bstr(u"Voice"), Bstr(u"Mine"), 1033, Bstr(), item.Put()); },
         "Access denied.\r\n"},
        {MR_E_ALREADY_EXISTS, [&] { return c->OpenItem(9, Bstr(u"Voice"), Bstr(u"Shared"), 1033, Bstr(), item.Put()) == S_OK
                                               ? c->OpenItem(9, Bstr(u"Voice"), Bstr(u"Shared"), 1033, Bstr(), item.Put())
                                               : E_UNEXPECTED; },
         "Object already exists.\r\n"},
        {MR_E_NOT_EXISTS, [&] { return c->OpenItem(0, Bstr(u"Voice"), Bstr(u"None"), 1033, Bstr(), item.Put()); },
         "Object not exists.\r\n"},
        {MR_E_NOT_OPEN, [&] { return readOnly->put_Description(Bstr(u"d")); }, "Object not open.\r\n"},
        {MR_E_CONNECTION_NOT_VALID,
         [&] { return closed->OpenItem(0, Bstr(u"Voice"), Bstr(u"Mine"), 1033, Bstr(), item.Put()); },
         "Connection object not valid.\r\n"},
        {MR_E_UNABLE_TO_COPY_FILE,
         [&] {
             // The shared file is there but cannot be copied: a folder stands in its place.
             const std::filesystem::path shared = FileOf(readOnly.Get());
             std::filesystem::remove(shared);
             std::filesystem::create_directory(shared);
             // Flags 1 | 4 ask for a copy of the shared item. bob has no Shared of his own, while
             // alice made one in the second row.
             const HRESULT hr = Connect(u"bob")->OpenItem(1 | 4, Bstr(u"Voice"), Bstr(u"Shared"), 1033, Bstr(), item.Put());
             std::filesystem::remove(shared);
             return hr;
         },
         "Assertion failed - CopyFile (OLE2T(init.old_file_name), OLE2T(init.file_name), FALSE)"},
        {MR_E_FILE_NOT_EXISTS,
         [&] {
             // The file is already gone once the copy row has run; remove then returns false and
             // does not throw.
             std::filesystem::remove(FileOf(readOnly.Get()));
             return c->OpenItem(32, Bstr(u"Voice"), Bstr(u"Shared"), 1033, Bstr(), item.Put());
         },
         "Assertion failed - CheckFileExists(init.file_name)"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(std::to_string(static_cast<std::uint32_t>(k.code)));
        EXPECT_EQ(k.call(), k.code);
        EXPECT_EQ(Testing::ErrorDescription(), k.text);
    }
}

// TEST_P only defines a pattern; the bodies above run because this line instantiates the suite.
KELVO_VAULT_ON_BOTH_BACKENDS(VaultManagerTest);

} // namespace
} // namespace KELvo::PromptVault::Tests
