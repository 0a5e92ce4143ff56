// Scripts merged into the real configuration store through the merge provider and read back
// through the store's objects: conversions, references by path, links by identity, security
// descriptors, and failures that leave the store untouched.
#include "Components/Configuration/SettingsMerger/MergeContext.h"
#include "Components/Configuration/SettingsMerger/MergeProvider.h"
#include "Components/Configuration/SettingsMerger/ScriptInterpreter.h"
#include "SettingsStoreTestSupport.h"

namespace KELvo::SettingsStore::Tests {
namespace {

class MergeStoreTest : public SettingsStoreTest {
protected:
    // Merges the script through the given connection; the caller commits.
    bool Merge(IConfigConnection* connection, const std::u16string& script)
    {
        CMergeProvider provider(context_);
        EXPECT_TRUE(provider.Begin(connection));
        CScriptInterpreter interpreter(context_, provider);
        bool merged = interpreter.Run(script);
        provider.Release();
        return merged;
    }
    static ComPtr<IConfigObject> Child(IConfigObject* parent, const char16_t* name)
    {
        Variant value = Get(parent, name);
        ComPtr<IConfigObject> child;
        if (value.Type() == Platform::VT_DISPATCH && value.Dispatch())
            value.Dispatch()->QueryInterface(IID_IConfigObject, child.PutVoid());
        return child;
    }
    static std::u16string Id(IConfigObject* object)
    {
        Bstr id;
        if (object)
            object->get_ID(&id);
        return std::u16string(id.View());
    }

    CMergeContext context_;
};

TEST_P(MergeStoreTest, ValuesReferencesLinksAndDescriptors)
{
    const std::u16string script =
        u"declid Shared id{5B0E7C1A-1111-4222-8333-944455556666}\n"
        u"Shared : object SharedObj end\n"
        u"class Port integer Number = 5060 end\n"
        u"object Net\n"
        u"  (sd = \"R(D)\")\n"
        u"  object Target end\n"
        u"  Count = 12\n"
        u"  integer Twelve = \"12\"\n"
        u"  string Text = 0x10\n"
        u"  Neg = 0xFFFFFFFF\n"
        u"  Port p1 end\n"
        u"end\n"
        u"object Holder\n"
        u"  reference Up = \"/Net\\\\Target/\"\n"
        u"  Link = Shared\n"
        u"end\n";
    ComPtr<IConfigConnection> writer = Connect();
    ASSERT_TRUE(Merge(writer.Get(), script)) << std::string(context_.Error.Description.begin(), context_.Error.Description.end());
    ASSERT_EQ(writer->CommitTransaction(), Platform::S_OK);

    ComPtr<IConfigConnection> reader = Connect();
    ComPtr<IConfigObject> net = Child(Root(reader.Get()).Get(), u"Net");
    ASSERT_TRUE(net);
    EXPECT_EQ(Get(net.Get(), u"Count"), Variant(std::int32_t(12)));
    EXPECT_EQ(Get(net.Get(), u"Twelve"), Variant(std::int32_t(12)));
    EXPECT_EQ(Get(net.Get(), u"Text"), Variant(u"16"));
    EXPECT_EQ(Get(net.Get(), u"Neg"), Variant(std::int32_t(-1)));
    EXPECT_EQ(Get(Child(net.Get(), u"p1").Get(), u"Number"), Variant(std::int32_t(5060)));
    Bstr sd;
    EXPECT_EQ(net->get_SD(&sd), Platform::S_OK);
    EXPECT_EQ(sd.View(), u"R(D)");

    ComPtr<IConfigObject> holder = Child(Root(reader.Get()).Get(), u"Holder");
    ASSERT_TRUE(holder);
    EXPECT_EQ(Id(Child(holder.Get(), u"Up").Get()), Id(Child(net.Get(), u"Target").Get()));
    EXPECT_EQ(Id(Child(holder.Get(), u"Link").Get()), u"{5B0E7C1A-1111-4222-8333-944455556666}");
    EXPECT_EQ(Id(Child(Root(reader.Get()).Get(), u"SharedObj").Get()), u"{5B0E7C1A-1111-4222-8333-944455556666}");
}

TEST_P(MergeStoreTest, FailuresStopWithTheStoreUntouched)
{
    struct Case {
        const char* name;
        std::u16string body;
        std::int32_t hr;
    };
    const std::vector<Case> cases = {
        {"integer from text", u"integer N = \"abc\"", static_cast<std::int32_t>(Platform::DISP_E_TYPEMISMATCH)},
        {"missing path part", u"reference R = \"Nowhere/x\"", static_cast<std::int32_t>(0x80040500u)},
        {"number past 32 bits", u"N = 4294967296", static_cast<std::int32_t>(Platform::DISP_E_OVERFLOW)},
        {"hexadecimal past 32 bits", u"N = 0x100000000", static_cast<std::int32_t>(Platform::DISP_E_OVERFLOW)},
        {"number as a reference", u"reference R = 5", static_cast<std::int32_t>(Platform::DISP_E_TYPEMISMATCH)},
        {"identity as a string", u"string S = id{X}", static_cast<std::int32_t>(0x80040504u)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        {
            ComPtr<IConfigConnection> writer = Connect();
            EXPECT_FALSE(Merge(writer.Get(), u"object Made " + c.body + u" end"));
            EXPECT_EQ(context_.Error.Number, c.hr);
            EXPECT_EQ(context_.Error.Source, u"COM Error");
        } // released without a commit
        ComPtr<IConfigConnection> reader = Connect();
        EXPECT_EQ(Get(Root(reader.Get()).Get(), u"Made"), Variant::Error(static_cast<Platform::SCODE>(0x80040500u)));
    }
}

KELVO_SETTINGS_STORE_ON_BOTH_BACKENDS(MergeStoreTest);

} // namespace
} // namespace KELvo::SettingsStore::Tests
