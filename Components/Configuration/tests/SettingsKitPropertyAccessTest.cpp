// The toolkit's typed property access over configuration objects of a throw-away SQLite
// store: what each getter does with a missing or mistyped property, path walks, texts
// kept per language and the default language they are looked up in.
#include "Components/Configuration/SettingsKitSupport/ConfigPropertyAccess.h"
#include "Components/Configuration/tests/SettingsStoreTestSupport.h"
#include "Components/Common/Module/RegistryHelpers.h"

#include <functional>

namespace KELvo::SettingsStore::Tests {
namespace {

using Platform::E_FAIL;
using Platform::E_INVALIDARG;
using Platform::S_FALSE;
using Platform::S_OK;

constexpr HRESULT kNotFound = static_cast<HRESULT>(0x80040500u);
constexpr HRESULT kObjectGone = static_cast<HRESULT>(0x80040800u);
constexpr HRESULT kAnyFailure = static_cast<HRESULT>(0xFFFFFFFFu); // a table mark: any failing HRESULT

class SettingsKitPropertyAccessTest : public SettingsStoreTest {
protected:
    void SetUp() override
    {
        SettingsStoreTest::SetUp();
        connection_ = Connect();
        start_ = Child(Root(connection_.Get()).Get(), u"Start");
    }
    static ComPtr<IConfigObject> Child(IConfigObject* parent, const char16_t* name)
    {
        ComPtr<IConfigObject> child;
        EXPECT_EQ(parent->CreateObject(Bstr(name), Bstr(u"Item"), Bstr(), child.Put()), S_OK);
        return child;
    }
    static void Put(IConfigObject* object, const char16_t* name, const Variant& value)
    {
        ASSERT_EQ(object->put_Property(Bstr(name), value), S_OK);
    }
    static Bstr IdOf(IConfigObject* object)
    {
        Bstr id;
        EXPECT_EQ(object->get_ID(&id), S_OK);
        return id;
    }

    ComPtr<IConfigConnection> connection_;
    ComPtr<IConfigObject> start_;
};
INSTANTIATE_TEST_SUITE_P(Sqlite, SettingsKitPropertyAccessTest, ::testing::Values(Backend::Sqlite), BackendName);

// What a getter returned: its HRESULT and its out value as text.
struct Read {
    HRESULT hr;
    std::u16string value;
};

TEST_P(SettingsKitPropertyAccessTest, EachGetterHasItsOwnPolicyForMissingAndMistypedProperties)
{
    ComPtr<IConfigObject> child = Child(start_.Get(), u"Child");
    Put(start_.Get(), u"Text", Variant(u"abc"));
    Put(start_.Get(), u"Five", Variant(std::int32_t{5}));
    Put(start_.Get(), u"Zero", Variant(std::int32_t{0}));

    using Getter = std::function<Read(IConfigObject*, const char16_t*)>;
    const Getter text = [](IConfigObject* o, const char16_t* n) {
        Bstr out(u"stale");
        HRESULT hr = GetConfigPropertyString(o, n, &out);
        return Read{hr, out.IsNull() ? u"<null>" : std::u16string(out.View())};
    };
    const Getter number = [](IConfigObject* o, const char16_t* n) {
        std::int32_t out = -1;
        HRESULT hr = GetConfigPropertyLong(o, n, &out);
        return Read{hr, Platform::Utf8ToUtf16(std::to_string(out))};
    };
    const Getter flag = [](IConfigObject* o, const char16_t* n) {
        Platform::VARIANT_BOOL out = 7;
        HRESULT hr = GetConfigPropertyBool(o, n, &out);
        return Read{hr, Platform::Utf8ToUtf16(std::to_string(out))};
    };
    const Getter object = [](IConfigObject* o, const char16_t* n) {
        ComPtr<IConfigObject> out;
        HRESULT hr = GetConfigPropertyObject(o, n, out.Put());
        Bstr id;
        if (out) out->get_ID(&id);
        return Read{hr, out ? u"object " + std::u16string(id.View()) : u"<null>"};
    };
    const std::u16string childId = u"object " + std::u16string(IdOf(child.Get()).View());

    const struct {
        const char* getter;
        const Getter& get;
        bool nullObject;
        const char16_t* name;
        HRESULT hr;
        std::u16string value;
    } cases[] = {
        {"text", text, false, u"Text", S_OK, u"abc"},
        {"text", text, false, u"Five", S_OK, u"5"},
        {"text", text, false, u"Missing", S_FALSE, u"<null>"},
        {"text", text, true, u"Text", kObjectGone, u"<null>"},
        {"number", number, false, u"Five", S_OK, u"5"},
        {"number", number, false, u"Missing", S_FALSE, u"0"},
        {"number", number, false, u"Text", kAnyFailure, u"0"},
        {"number", number, true, u"Five", E_INVALIDARG, u"-1"},
        {"flag", flag, false, u"Five", S_OK, u"-1"},
        {"flag", flag, false, u"Zero", S_OK, u"0"},
        {"flag", flag, false, u"Missing", S_OK, u"0"},
        {"flag", flag, false, u"Text", S_OK, u"0"}, // a failed read is false, not a failure
        {"flag", flag, true, u"Five", E_INVALIDARG, u"7"},
        {"object", object, false, u"Child", S_OK, childId},
        {"object", object, false, u"Missing", kNotFound, u"<null>"},
        {"object", object, false, u"Text", kAnyFailure, u"<null>"},
        {"object", object, true, u"Child", kObjectGone, u"<null>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.getter) + " of " + Platform::Utf16ToUtf8(c.name) + (c.nullObject ? " (null)" : ""));
        const Read read = c.get(c.nullObject ? nullptr : start_.Get(), c.name);
        if (c.hr == kAnyFailure)
            EXPECT_TRUE(Platform::FAILED(read.hr)) << std::hex << read.hr;
        else
            EXPECT_EQ(read.hr, c.hr) << std::hex << read.hr;
        EXPECT_EQ(Platform::Utf16ToUtf8(read.value), Platform::Utf16ToUtf8(c.value));
        if (c.hr == kObjectGone)
            EXPECT_EQ(ErrorDescription().Utf8(), "Configuration object not found or has been deleted.");
    }
}

TEST_P(SettingsKitPropertyAccessTest, SettersStoreTheShapesTheGettersRead)
{
    ComPtr<IConfigObject> child = Child(start_.Get(), u"Child");
    ASSERT_EQ(PutConfigPropertyString(start_.Get(), u"Name", Bstr(u"Office")), S_OK);
    ASSERT_EQ(PutConfigPropertyBool(start_.Get(), u"Enabled", Platform::VARIANT_TRUE), S_OK);
    ASSERT_EQ(PutConfigPropertyBool(start_.Get(), u"Hidden", Platform::VARIANT_FALSE), S_OK);
    ASSERT_EQ(PutConfigPropertyLong(start_.Get(), u"Port", 5060), S_OK);
    ASSERT_EQ(PutConfigPropertyObject(start_.Get(), u"Link", static_cast<Platform::IDispatch*>(child.Get())), S_OK);

    EXPECT_EQ(Get(start_.Get(), u"Name"), Variant(u"Office"));
    EXPECT_EQ(Get(start_.Get(), u"Enabled"), Variant(std::int32_t{1})) << "booleans are stored as 0 or 1";
    EXPECT_EQ(Get(start_.Get(), u"Hidden"), Variant(std::int32_t{0}));
    EXPECT_EQ(Get(start_.Get(), u"Port"), Variant(std::int32_t{5060}));
    ComPtr<IConfigObject> link;
    ASSERT_EQ(GetConfigPropertyObject(start_.Get(), u"Link", link.Put()), S_OK);
    EXPECT_EQ(IdOf(link.Get()), IdOf(child.Get()));

    EXPECT_EQ(PutConfigPropertyString(nullptr, u"Name", Bstr(u"x")), E_INVALIDARG);
    EXPECT_EQ(PutConfigPropertyLong(nullptr, u"Port", 1), E_INVALIDARG);
    EXPECT_EQ(PutConfigPropertyObject(nullptr, u"Link", nullptr), kObjectGone);
}

TEST_P(SettingsKitPropertyAccessTest, PathWalksSkipEmptySegmentsAndStopAtText)
{
    ComPtr<IConfigObject> a = Child(start_.Get(), u"A");
    ComPtr<IConfigObject> b = Child(a.Get(), u"B");
    Put(start_.Get(), u"Own", Variant(u"own"));
    Put(a.Get(), u"Text", Variant(u"t"));
    Put(b.Get(), u"Leaf", Variant(u"leaf"));

    const struct {
        const char16_t* path;
        const char16_t* name;
        HRESULT hr;
        const char16_t* value; // null: not looked at
    } cases[] = {
        {u"", u"Own", S_OK, u"own"},
        {u"A\\B", u"Leaf", S_OK, u"leaf"},
        {u"\\A\\\\B/", u"Leaf", S_OK, u"leaf"},
        {u"//A//B//", u"Leaf", S_OK, u"leaf"},
        {u"/", u"Own", S_OK, u"own"},
        {u"A\\Text", u"Leaf", E_FAIL, nullptr},
        {u"A\\Text\\B", u"Leaf", E_FAIL, nullptr},
        {u"A\\Nowhere", u"Leaf", kNotFound, nullptr},
        {u"A\\B", u"Missing", kNotFound, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Platform::Utf16ToUtf8(c.path) + " " + Platform::Utf16ToUtf8(c.name));
        Variant out;
        EXPECT_EQ(GetConfigPropertyByPath(start_.Get(), c.path, c.name, &out), c.hr);
        if (c.value) EXPECT_EQ(out, Variant(c.value));
    }

    ASSERT_EQ(PutConfigPropertyByPath(start_.Get(), u"/A\\B/", u"Written", Variant(std::int32_t{7})), S_OK);
    EXPECT_EQ(Get(b.Get(), u"Written"), Variant(std::int32_t{7}));
    EXPECT_EQ(PutConfigPropertyByPath(start_.Get(), u"A\\Text", u"Written", Variant(std::int32_t{7})), E_FAIL);
    Variant out;
    EXPECT_EQ(GetConfigPropertyByPath(nullptr, u"A", u"B", &out), kObjectGone);
    EXPECT_EQ(GetConfigPropertyByPath(start_.Get(), u"A", u"B", nullptr), E_INVALIDARG);
}

TEST_P(SettingsKitPropertyAccessTest, LocalizedTextsFallBackFromThePlainNameToUsEnglish)
{
    const struct {
        std::uint16_t language;
        std::vector<std::pair<const char16_t*, const char16_t*>> stored;
        HRESULT hr;
        const char16_t* value;
    } cases[] = {
        {0x0419, {{u"Title0409", u"english"}}, S_OK, u"english"},
        {0x0419, {{u"Title", u"plain"}, {u"Title0419", u"russian"}}, S_OK, u"plain"},
        {0x0419, {{u"Title0419", u"russian"}, {u"Title0409", u"english"}}, S_OK, u"russian"},
        {0x0819, {{u"Title0419", u"russian"}, {u"Title0409", u"english"}}, S_OK, u"russian"}, // primary language
        {0x041A, {{u"Title041A", u"croatian"}}, S_OK, u"croatian"}, // upper-case hexadecimal digits
        {0x0419, {{u"Title041a", u"lower"}}, kNotFound, nullptr},
        {0x0419, {}, kNotFound, nullptr},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(n);
        ComPtr<IConfigObject> object = Child(start_.Get(), Platform::Utf8ToUtf16("Object" + std::to_string(n++)).c_str());
        for (const auto& [name, value] : c.stored) Put(object.Get(), name, Variant(value));
        Bstr out;
        EXPECT_EQ(GetLocalizedConfigPropertyString(object.Get(), u"Title", &out, c.language), c.hr);
        if (c.value) EXPECT_EQ(out, Bstr(c.value));
    }
    Bstr out;
    EXPECT_EQ(GetLocalizedConfigPropertyString(nullptr, u"Title", &out, 0x409), kObjectGone);
}

TEST_P(SettingsKitPropertyAccessTest, DefaultResourceLanguageComesFromLocalesThenLocalization)
{
    namespace Reg = Platform::Registry;
    const Reg::Key machine = Reg::Key::Root(Reg::RootKey::LocalMachine);
    const struct {
        const char* what;
        std::function<void(const Reg::Key& locales)> locales;          // null: no Locales key
        std::function<void(const Reg::Key& localization)> localization; // null: no Localization key
        std::uint16_t language;
    } cases[] = {
        {"no keys", nullptr, nullptr, 1033},
        {"Locales number", [](const Reg::Key& k) { k.SetDword("", 0x419); }, nullptr, 0x419},
        {"Locales zero", [](const Reg::Key& k) { k.SetDword("", 0); }, nullptr, 1033},
        {"Locales decimal text", [](const Reg::Key& k) { k.SetString("", "1049"); }, nullptr, 1049},
        {"Locales other text", [](const Reg::Key& k) { k.SetString("", "ru"); }, nullptr, 1033},
        {"Localization number", nullptr, [](const Reg::Key& k) { k.SetDword("DefaultResourceLibraryLCID", 0x407); },
         0x407},
        {"Locales without a default value wins over Localization", [](const Reg::Key&) {},
         [](const Reg::Key& k) { k.SetDword("DefaultResourceLibraryLCID", 0x407); }, 1033},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        machine.DeleteTree(SuiteKeyPath("Locales"));
        machine.DeleteSubKey(SuiteKeyPath("Locales"));
        machine.DeleteTree(SuiteKeyPath("Localization"));
        machine.DeleteSubKey(SuiteKeyPath("Localization"));
        Reg::Key key;
        if (c.locales) {
            ASSERT_EQ(machine.Create(SuiteKeyPath("Locales"), key), 0);
            c.locales(key);
        }
        if (c.localization) {
            ASSERT_EQ(machine.Create(SuiteKeyPath("Localization"), key), 0);
            c.localization(key);
        }
        EXPECT_EQ(ReadDefaultResourceLanguage(), c.language);
    }
    machine.DeleteTree(SuiteKeyPath("Locales"));
    machine.DeleteSubKey(SuiteKeyPath("Locales"));
    machine.DeleteTree(SuiteKeyPath("Localization"));
    machine.DeleteSubKey(SuiteKeyPath("Localization"));
}

TEST_P(SettingsKitPropertyAccessTest, CopiesShareReferencedObjectsAndFindTheEventHandlerLines)
{
    ComPtr<IConfigObject> child = Child(start_.Get(), u"Child");
    Put(start_.Get(), u"Text", Variant(u"abc"));
    Put(start_.Get(), u"Five", Variant(std::int32_t{5}));
    ComPtr<IConfigObject> target = Child(Root(connection_.Get()).Get(), u"Target");
    ASSERT_EQ(CopyConfigObjectProperties(start_.Get(), target.Get()), S_OK);
    EXPECT_EQ(Get(target.Get(), u"Text"), Variant(u"abc"));
    EXPECT_EQ(Get(target.Get(), u"Five"), Variant(std::int32_t{5}));
    ComPtr<IConfigObject> copied;
    ASSERT_EQ(GetConfigPropertyObject(target.Get(), u"Child", copied.Put()), S_OK);
    EXPECT_EQ(IdOf(copied.Get()), IdOf(child.Get())) << "the copy refers to the same child";
    EXPECT_EQ(CopyConfigObjectProperties(nullptr, target.Get()), E_INVALIDARG);

    ComPtr<IConfigObject> lines = Child(Child(Child(start_.Get(), u"StartUp").Get(), u"CallEventHub_LineBridge").Get(),
                                        u"Lines");
    ComPtr<IConfigObject> found;
    ASSERT_EQ(GetTelephonyEventHandlerLines(start_.Get(), found.Put()), S_OK);
    EXPECT_EQ(IdOf(found.Get()), IdOf(lines.Get()));
    EXPECT_EQ(GetTelephonyEventHandlerLines(target.Get(), found.Put()), kNotFound);
    EXPECT_FALSE(found);
}

} // namespace
} // namespace KELvo::SettingsStore::Tests
