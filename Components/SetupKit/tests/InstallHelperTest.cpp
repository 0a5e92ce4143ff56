// The install helper's own methods: registration, the SID conversions and account lookup,
// key security over the hive file's access, and multi-string values read back with kelvo-reg.
#include "Components/SetupKit/tests/SetupKitFixture.h"

#include "Platform/Com/SafeArray.h"
#include "Platform/Registry/HiveFile.h"
#include "Platform/Registry/Key.h"
#include "Testing/ErrorText.h"
#include "Testing/RegistryReading.h"
#include "Testing/RunProgram.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace KELvo::SetupKit::Tests {
namespace {

using Platform::Bstr;
using Platform::HRESULT;
using Platform::SafeArray;
using Platform::Variant;
using Testing::ErrorDescription;

// A Win32 code becomes an HRESULT by going into the low word under 0x8007: ERROR_INVALID_SID is
// 1337, giving 0x80070539, and ERROR_NOT_SUPPORTED is 50, giving 0x80070032.
constexpr HRESULT kInvalidSid = Platform::HRESULT_FROM_WIN32(Platform::ERROR_INVALID_SID);
constexpr HRESULT kNotSupported = Platform::HRESULT_FROM_WIN32(Platform::ERROR_NOT_SUPPORTED);

// Builds an array variant of the given element type. The values are put in as 32-bit integers and
// have to be converted on the way, so the same list can serve as unsigned or as signed bytes. The
// variant takes the array over by move.
Variant Bytes(Platform::VARTYPE element, std::initializer_list<int> values)
{
    SafeArray array(element, static_cast<Platform::ULONG>(values.size()));
    std::size_t i = 0;
    for (int v : values)
        EXPECT_EQ(array.Put({static_cast<Platform::LONG>(i++)}, Variant(std::int32_t{v})), Platform::S_OK);
    return Variant::FromArray(std::move(array));
}

// The name of the account the tests run under, or an empty text if the user database has no entry
// for it. The record belongs to the C library and may be overwritten by a later call, so the name
// is copied out at once.
std::string UserName()
{
    passwd* pw = ::getpwuid(::getuid());
    return pw ? pw->pw_name : "";
}

// Follows the registration in both directions: from the class to its two ProgIDs, and from the
// plain ProgID through CurVer to the ".1" form and back to the class. A ProgID that names a wrong
// version or class breaks the chain at one of these steps.
TEST_F(SetupKitTest, ClassesAreRegisteredWithTheirProgIdsAndBothThreadingModel)
{
    struct {
        const char* clsid;
        const char* progId;
        const char* description;
    } cases[] = {
        {"{644112BE-99BA-4CA6-8F77-2ED2825B5B4B}", "KELvo.Install.Helper", "Kelvo Installation Helper"},
        {"{A89EE198-5D10-479D-9E62-3B6C7473C854}", "KELvo.Install.SecurityDescriptor", "Kelvo Security Descriptor Helper"},
        {"{F9489FF3-5FCE-4F4A-AD83-0989CF014200}", "KELvo.Config.Helper", "Kelvo Configuration Helper"},
    };
    // The default value of the key at `path` below the classes root; "<missing>" without it.
    auto text = [](const std::string& path) {
        Platform::Registry::Key key;
        // The marker keeps a missing key apart from a key whose default value is empty.
        return Testing::RegistryReading::Opens(path, &key) ? Testing::RegistryReading::Text(key) : "<missing>";
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.progId);
        const std::string clsid = std::string("CLSID\\") + c.clsid;
        EXPECT_EQ(text(clsid), c.description);
        EXPECT_EQ(text(clsid + "\\ProgID"), std::string(c.progId) + ".1");
        EXPECT_EQ(text(clsid + "\\VersionIndependentProgID"), c.progId);
        EXPECT_EQ(text(clsid + "\\TypeLib"), "{23BECDB8-2933-4326-B6CD-2C75164853A1}");
        EXPECT_TRUE(Testing::RegistryReading::Opens(clsid + "\\Programmable"));
        EXPECT_FALSE(Testing::RegistryReading::Opens(clsid + "\\Implemented Categories"));
        Platform::Registry::Key server;
        // An ASSERT, because the next line reads from this key and needs it open.
        ASSERT_TRUE(Testing::RegistryReading::Opens(clsid + "\\InprocServer32", &server));
        EXPECT_EQ(Testing::RegistryReading::Text(server, "ThreadingModel"), "Both");
        EXPECT_EQ(text(c.progId), c.description);
        EXPECT_EQ(text(std::string(c.progId) + "\\CurVer"), std::string(c.progId) + ".1");
        EXPECT_EQ(text(std::string(c.progId) + ".1\\CLSID"), c.clsid);
    }
    auto helper = Helper();
    // The versioned ProgID has to create an object too, not just be present in the registry.
    EXPECT_TRUE(Create<IConfigHelper>(u"KELvo.Config.Helper.1"));
    // Called twice to show that a repeated call is accepted as well.
    EXPECT_EQ(helper->IncrementComRefCount(), Platform::S_OK);
    EXPECT_EQ(helper->IncrementComRefCount(), Platform::S_OK);
    EXPECT_EQ(helper->Sleep(0), Platform::S_OK);
}

TEST_F(SetupKitTest, SidConversionsAndLookups)
{
    auto helper = Helper();
    Variant binary;
    ASSERT_EQ(helper->ConvertSidFromString(Bstr(u"S-1-5-18"), &binary), Platform::S_OK);
    ASSERT_EQ(binary.Type(), Platform::VT_ARRAY | Platform::VT_UI1);
    // Starts at -1 so that the 0 below must have come from the call.
    Platform::LONG lower = -1;
    EXPECT_EQ(binary.Array()->GetLBound(1, &lower), Platform::S_OK);
    EXPECT_EQ(lower, 0);
    // S-1-5-18 in binary: revision 1, one subauthority, the authority 5 as six bytes with the
    // highest first, then 18 as four bytes with the lowest first. That makes 8 + 4 = 12 bytes.
    EXPECT_EQ(binary, Bytes(Platform::VT_UI1, {1, 1, 0, 0, 0, 0, 0, 5, 18, 0, 0, 0}));
    Bstr text;
    EXPECT_EQ(helper->ConvertSidToString(binary, &text), Platform::S_OK);
    EXPECT_EQ(text.Utf8(), "S-1-5-18");

    // The variant made from this array refers to it and does not own it, so the array has to
    // outlive the table. Its type matches the accepted one apart from the by-reference flag, which
    // is what gets it refused.
    SafeArray target(Platform::VT_UI1, 12);
    Variant byRef = Variant::ByRef(Platform::VT_ARRAY | Platform::VT_UI1, &target);
    // A variant of the wrong type is an invalid argument; the right type with bad contents is an
    // invalid SID. "cut short" has 9 bytes, although its count of one subauthority calls for 12.
    struct {
        const char* what;
        Variant value;
        HRESULT hr;
    } toString[] = {
        {"by reference", byRef, Platform::E_INVALIDARG},
        {"signed bytes", Bytes(Platform::VT_I1, {1, 1, 0, 0, 0, 0, 0, 5, 18, 0, 0, 0}), Platform::E_INVALIDARG},
        {"a text", Variant(u"S-1-5-18"), Platform::E_INVALIDARG},
        {"cut short", Bytes(Platform::VT_UI1, {1, 1, 0, 0, 0, 0, 0, 5, 18}), kInvalidSid},
        {"revision 2", Bytes(Platform::VT_UI1, {2, 1, 0, 0, 0, 0, 0, 5, 18, 0, 0, 0}), kInvalidSid},
    };
    for (const auto& c : toString) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(helper->ConvertSidToString(c.value, &text), c.hr);
        // Before the first row the text still holds "S-1-5-18" from the conversion above, so a
        // null shows that a failing call clears its output.
        EXPECT_TRUE(text.IsNull());
    }
    // The conversion is purely textual: "nobody" is refused as no SID and is not looked up as an
    // account. A trailing dash or a missing authority is refused too.
    for (const char16_t* bad : {u"", u"S-1", u"S-2-5-18", u"S-1-5-x", u"S-1-5-18-", u"nobody"}) {
        SCOPED_TRACE(Platform::Utf16ToUtf8(bad));
        EXPECT_EQ(helper->ConvertSidFromString(Bstr(bad), &binary), kInvalidSid);
    }

    const std::string uid = std::to_string(::getuid());
    // A well-formed SID without an account is a success with a null name, not an error, so callers
    // must check the text. "Everyone" comes back without a domain part even when one is asked for.
    struct {
        const char16_t* sid;
        bool domain;
        HRESULT hr;
        std::optional<std::string> name;  // nullopt: a null text
    } lookups[] = {
        {u"S-1-5-18", true, Platform::S_OK, "NT AUTHORITY\\SYSTEM"},
        {u"S-1-5-18", false, Platform::S_OK, "SYSTEM"},
        {u"S-1-1-0", true, Platform::S_OK, "Everyone"},
        {u"S-1-5-32-544", true, Platform::S_OK, "BUILTIN\\Administrators"},
        {u"S-1-5-21-1-2-3-4000", true, Platform::S_OK, std::nullopt},
        {u"S-1-22-1-4000000001", false, Platform::S_OK, std::nullopt},
    };
    for (const auto& c : lookups) {
        SCOPED_TRACE(Platform::Utf16ToUtf8(c.sid));
        // The old text must be replaced, also where the expected answer is null.
        Bstr name(u"left over");
        EXPECT_EQ(helper->LookupAccountSid(Bstr(c.sid), c.domain ? Platform::VARIANT_TRUE : Platform::VARIANT_FALSE, &name),
                  c.hr);
        if (c.name)
            EXPECT_EQ(name.Utf8(), *c.name);
        else
            EXPECT_TRUE(name.IsNull());
    }
    Bstr name;
    // Uses the uid of the running process, so the expectation holds under whichever named account
    // the tests run.
    ASSERT_EQ(helper->LookupAccountSid(Bstr::FromUtf8("S-1-22-1-" + uid), Platform::VARIANT_TRUE, &name), Platform::S_OK);
    EXPECT_EQ(name.Utf8(), "Unix User\\" + UserName());
    // Text that is no SID at all fails, unlike the unmapped SIDs above.
    EXPECT_EQ(helper->LookupAccountSid(Bstr(u"not a SID"), Platform::VARIANT_TRUE, &name), Platform::E_FAIL);
    EXPECT_EQ(ErrorDescription(), "Assertion failed - ::ConvertStringSidToSid(stringSid, & m_pSid)");
}

// The DACL the hive file's owner, group and mode stand for, worked out here from stat.
std::string ExpectedHiveText(Platform::Registry::RootKey root)
{
    struct stat st {};
    EXPECT_EQ(::stat(Platform::Registry::HiveFilePath(root).c_str(), &st), 0);
    // The owner gets full access whatever its mode bits say. Uid 0 is written as SYSTEM, other
    // owners as S-1-22-1 followed by the uid.
    std::string text = "D:(A;;KA;;;" + (st.st_uid == 0 ? std::string("SY") : "S-1-22-1-" + std::to_string(st.st_uid)) + ")";
    const std::string group = "S-1-22-2-" + std::to_string(st.st_gid);
    // Write permission counts as full access, so read is looked at only without it, and a group
    // with neither gets no entry. For owner 0, group 4 and mode 0664 the text is
    // "D:(A;;KA;;;SY)(A;;KA;;;S-1-22-2-4)(A;;KR;;;WD)".
    if (st.st_mode & S_IWGRP)
        text += "(A;;KA;;;" + group + ")";
    else if (st.st_mode & S_IRGRP)
        text += "(A;;KR;;;" + group + ")";
    if (st.st_mode & S_IROTH)
        text += "(A;;KR;;;WD)";
    return text;
}

// Keys have no descriptors of their own here: the answer is derived from the hive file, so HKLM
// and HKLM\Software give the same text. Setting a descriptor succeeds just when it grants what the
// file already grants.
TEST_F(SetupKitTest, KeySecurityIsTheHiveFilesAccess)
{
    Platform::Registry::Key software;
    // The queries below need the key to exist; one that does not is answered with
    // ERROR_FILE_NOT_FOUND.
    ASSERT_EQ(Platform::Registry::Key::Root(Platform::Registry::RootKey::LocalMachine).Create("Software", software),
              Platform::ERROR_SUCCESS);
    auto helper = Helper();
    const std::string machine = ExpectedHiveText(Platform::Registry::RootKey::LocalMachine);
    // The expected text follows the file's real mode, so without this line a hive that its group
    // cannot write would still compare equal.
    EXPECT_NE(machine.find("(A;;KA;;;S-1-22-2-"), std::string::npos) << "machine settings are the group's: " << machine;

    Bstr sd;
    // Repeated backslashes count as one separator. Root names are matched in full and by letter
    // case, hence the refusal of "hklm" and "HKLMX", while known roots without hive support give a
    // different error.
    struct {
        const char16_t* key;
        HRESULT hr;
    } gets[] = {
        {u"HKLM\\\\\\Software", Platform::S_OK},
        {u"HKEY_LOCAL_MACHINE\\Software", Platform::S_OK},
        {u"HKLM", Platform::S_OK},
        {u"hklm\\Software", Platform::E_INVALIDARG},
        {u"HKLMX\\Software", Platform::E_INVALIDARG},
        {u"HKLM\\Software\\No Such Key", Platform::HRESULT_FROM_WIN32(Platform::ERROR_FILE_NOT_FOUND)},
        {u"HKEY_USERS\\.DEFAULT", kNotSupported},
        {u"HKEY_CURRENT_CONFIG", kNotSupported},
    };
    for (const auto& c : gets) {
        SCOPED_TRACE(Platform::Utf16ToUtf8(c.key));
        // The same string is reused from row to row, so after a successful row it holds text that
        // a failing call has to clear.
        ASSERT_EQ(helper->GetRegistrySD(Bstr(c.key), &sd), c.hr);
        if (c.hr == Platform::S_OK)
            EXPECT_EQ(sd.Utf8(), machine);
        else
            EXPECT_TRUE(sd.IsNull());
    }
    // Repeated outside the loop so that the description read next belongs to this failure and not
    // to the last row.
    ASSERT_EQ(helper->GetRegistrySD(Bstr(u"hklm\\Software"), &sd), Platform::E_INVALIDARG);
    EXPECT_FALSE(ErrorDescription().empty()) << "the argument error carries its message text";

    // The same grant, however written, is what the key already has; anything else is not.
    struct {
        std::string text;
        HRESULT hr;
    } sets[] = {
        {machine, Platform::S_OK},
        {"O:SYG:SY" + machine + "S:(AU;SA;KA;;;WD)", Platform::S_OK},
        {"D:(A;;KA;;;WD)", kNotSupported},
        {"D:", kNotSupported},
        {"O:SY", kNotSupported},
        {"D:(A;;KA;;;SY", Platform::HRESULT_FROM_WIN32(Platform::ERROR_INVALID_PARAMETER)},
    };
    // Owner, group and audit entries are left out of the comparison, which is why the second row
    // passes. "D:" grants nobody anything and "O:SY" has no DACL, so both differ from the file's
    // access; the last row lacks its closing bracket and fails as malformed text.
    for (const auto& c : sets) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(helper->SetRegistrySD(Bstr(u"HKLM\\Software"), Bstr::FromUtf8(c.text)), c.hr);
        if (c.hr == kNotSupported)
            EXPECT_NE(ErrorDescription().find("hive file"), std::string::npos) << ErrorDescription();
    }
    // The text would be accepted for an existing key, so the error comes from the key's absence
    // alone.
    EXPECT_EQ(helper->SetRegistrySD(Bstr(u"HKLM\\Software\\No Such Key"), Bstr::FromUtf8(machine)),
              Platform::HRESULT_FROM_WIN32(Platform::ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(helper->SetRegistrySD(Bstr(u"HKEY_USERS"), Bstr::FromUtf8(machine)), kNotSupported);
}

// What kelvo-reg shows of the value: its elements joined with "\0"; nullopt when missing.
std::optional<std::string> QueryWithTool(const std::string& key, const std::string& value)
{
    // The value is read by a separate process, which shows that it reached the store and not just
    // this process's view of it.
    Testing::ProgramRun run = Testing::RunProgram(KELVO_REG_TOOL, {"query", key, "/v", value});
    if (run.exitCode != 0)
        return std::nullopt;
    const std::string marker = "REG_MULTI_SZ";
    std::size_t at = run.out.find(marker);
    // A value of another type yields a text no expectation contains, so the failure message shows
    // the tool's whole output.
    if (at == std::string::npos)
        return "<not a multi-string: " + run.out + ">";
    std::string rest = run.out.substr(at + marker.size());
    // If nothing but spaces follows the type, the search finds no position and the erase empties
    // the text, which stands for an empty list.
    rest.erase(0, rest.find_first_not_of(' '));
    while (!rest.empty() && (rest.back() == '\n' || rest.back() == '\r'))
        rest.pop_back();
    return rest;
}

// Long runs of one character shortened ("x*4094"), so a failure shows what differs.
std::optional<std::string> Summary(std::optional<std::string> text)
{
    if (!text)
        return text;
    std::string out;
    // Each pass takes one run of equal characters, from i up to j, and shortens it when it is
    // longer than ten. "first\0" with 4088 times "y" becomes "first\0y*4088", and the double
    // letters of ordinary words stay as they are.
    for (std::size_t i = 0; i < text->size();) {
        std::size_t j = i;
        while (j < text->size() && (*text)[j] == (*text)[i])
            ++j;
        if (j - i > 10)
            out += std::string(1, (*text)[i]) + "*" + std::to_string(j - i);
        else
            out.append(*text, i, j - i);
        i = j;
    }
    return out;
}

// Wraps the values as an array of variants, the element type WriteRegMultiSz insists on. An empty
// list gives an array without elements.
Variant Strings(std::vector<Variant> values)
{
    SafeArray array(Platform::VT_VARIANT, static_cast<Platform::ULONG>(values.size()));
    for (std::size_t i = 0; i < values.size(); ++i)
        array.Elements()[i] = values[i];
    return Variant::FromArray(std::move(array));
}

TEST_F(SetupKitTest, WriteRegMultiSzPacksAndStoresTheList)
{
    auto helper = Helper();
    // A string of L units at unit p fits while p + L <= 4094: with its NUL and the last
    // NUL the buffer of 4096 is then full.
    const std::u16string fits(4094, u'x');
    const std::u16string tooLong(4095, u'x');
    // "first" and its NUL take 6 units, so the second string starts at 6 and may have 4094 - 6 =
    // 4088 units: 6 + 4088 + 2 = 4096. One unit more is refused. The "-1" of the number row is how
    // a true variant reads as text.
    struct {
        const char* what;
        const char16_t* path;
        Variant values;
        HRESULT hr;
        std::optional<std::string> stored;  // what kelvo-reg shows in HKLM\Software\Test, List
    } cases[] = {
        {"two strings, prefix in lower case", u"hklm\\Software\\Test\\List",
         Strings({Variant(u"first"), Variant(u"second")}), Platform::S_OK, "first\\0second"},
        {"an empty second element ends the list", u"HKLM\\Software\\Test\\List",
         Strings({Variant(u"one"), Variant(u""), Variant(u"three")}), Platform::S_OK, "one"},
        {"numbers become text", u"HKLM\\Software\\Test\\List", Strings({Variant(std::int32_t{42}), Variant(true)}),
         Platform::S_OK, "42\\0-1"},
        {"two strings that fill the buffer exactly", u"HKLM\\Software\\Test\\List",
         Strings({Variant(u"first"), Variant(Bstr(std::u16string(4094 - 6, u'y')))}), Platform::S_OK, "first\\0y*4088"},
        {"one unit more writes nothing", u"HKLM\\Software\\Test\\List",
         Strings({Variant(u"first"), Variant(Bstr(std::u16string(4094 - 6 + 1, u'y')))}), Platform::E_OUTOFMEMORY,
         "first\\0y*4088"},
        {"a string that fills the buffer exactly", u"HKLM\\Software\\Test\\List", Strings({Variant(Bstr(fits))}),
         Platform::S_OK, "x*4094"},
        {"one long string", u"HKLM\\Software\\Test\\List", Strings({Variant(Bstr(tooLong))}), Platform::E_OUTOFMEMORY,
         "x*4094"},
        {"the long root name", u"HKEY_LOCAL_MACHINE\\Software\\Test\\List", Strings({Variant(u"a")}),
         Platform::E_INVALIDARG, "x*4094"},
        {"no key part", u"HKLM\\List", Strings({Variant(u"a")}), Platform::E_INVALIDARG, "x*4094"},
        {"a null element", u"HKLM\\Software\\Test\\List", Strings({Variant(Bstr())}), Platform::E_INVALIDARG,
         "x*4094"},
        {"a hive the store has not", u"HKU\\.DEFAULT\\Test\\List", Strings({Variant(u"a")}), kNotSupported, "x*4094"},
    };
    // The rows share one stored value, so their order matters. A refused row names the value of
    // the last successful one, which proves that a failure leaves the old list untouched.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(helper->WriteRegMultiSz(Bstr(c.path), c.values), c.hr);
        EXPECT_EQ(Summary(QueryWithTool("HKLM\\Software\\Test", "List")), c.stored);
    }

    // An array passed by reference is taken here, unlike in ConvertSidToString. It goes to the
    // current user's hive and is read back through Key, so the second root is covered too.
    SafeArray target(Platform::VT_VARIANT, 1);
    target.Elements()[0] = Variant(u"by reference");
    EXPECT_EQ(helper->WriteRegMultiSz(Bstr(u"HKCU\\Software\\Test\\Other"),
                                      Variant::ByRef(Platform::VT_ARRAY | Platform::VT_VARIANT, &target)),
              Platform::S_OK);
    Platform::Registry::Key key;
    std::vector<std::string> items;
    ASSERT_EQ(Platform::Registry::Key::Root(Platform::Registry::RootKey::CurrentUser).Open("Software\\Test", key),
              Platform::ERROR_SUCCESS);
    EXPECT_EQ(key.QueryMultiString("Other", items), Platform::ERROR_SUCCESS);
    EXPECT_EQ(items, std::vector<std::string>{"by reference"});

    // A null path is refused even though there is nothing to store.
    EXPECT_EQ(helper->WriteRegMultiSz(Bstr(), Strings({})), Platform::E_INVALIDARG);
    // The path is valid and the value is an array, so the refusal is due to the element type:
    // integers have to come wrapped in variants.
    SafeArray numbers(Platform::VT_I4, 1);
    EXPECT_EQ(helper->WriteRegMultiSz(Bstr(u"HKLM\\Software\\Test\\List"), Variant::FromArray(std::move(numbers))),
              Platform::E_FAIL);
    EXPECT_EQ(ErrorDescription(), "Assertion failed - safeArrayValues.vt == (VT_ARRAY|VT_VARIANT) || safeArrayValues.vt "
                                  "== (VT_ARRAY|VT_VARIANT|VT_BYREF)");
}

} // namespace
} // namespace KELvo::SetupKit::Tests
