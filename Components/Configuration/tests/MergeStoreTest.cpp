// Scripts merged into the real configuration store through the merge provider and read back
// through the store's objects: conversions, references by path, links by identity, security
// descriptors, and failures that leave the store untouched.
#include "Components/Configuration/SettingsMerger/MergeContext.h"
#include "Components/Configuration/SettingsMerger/MergeProvider.h"
#include "Components/Configuration/SettingsMerger/MergeRun.h"
#include "Components/Configuration/SettingsMerger/ScriptInterpreter.h"
#include "SettingsStoreTestSupport.h"
#include "Testing/TempDirectory.h"

#include <fstream>
#include <thread>

namespace KELvo::SettingsStore::Tests {
namespace {

// The context is a member, so a test can look at the error record after Merge has returned and its
// provider is gone.
class MergeStoreTest : public SettingsStoreTest {
protected:
    // Merges the script through the given connection; the caller commits.
    bool Merge(IConfigConnection* connection, const std::u16string& script)
    {
        // The provider works on the caller's connection and is released before the return. Nothing
        // is committed here, so the changes stay pending on that connection: the caller either
        // commits them or drops them by releasing it.
        CMergeProvider provider(context_);
        EXPECT_TRUE(provider.Begin(connection));
        CScriptInterpreter interpreter(context_, provider);
        bool merged = interpreter.Run(script);
        provider.Release();
        return merged;
    }
    // Null when the name is absent or its value is not an object, so callers can use the result
    // itself as the test for existence.
    static ComPtr<IConfigObject> Child(IConfigObject* parent, const char16_t* name)
    {
        Variant value = Get(parent, name);
        ComPtr<IConfigObject> child;
        // QueryInterface takes a reference of its own, so the child stays valid after the variant
        // that delivered it is destroyed.
        if (value.Type() == Platform::VT_DISPATCH && value.Dispatch())
            value.Dispatch()->QueryInterface(IID_IConfigObject, child.PutVoid());
        return child;
    }
    static std::u16string Id(IConfigObject* object)
    {
        Bstr id;
        // A null object gives an empty string, so a missing child shows up as a mismatch against a
        // literal identity instead of a crash.
        if (object)
            object->get_ID(&id);
        return std::u16string(id.View());
    }

    CMergeContext context_;
};

TEST_P(MergeStoreTest, ValuesReferencesLinksAndDescriptors)
{
    // The path passes through two rounds of escaping: the compiler leaves two backslashes, the
    // scanner makes them one, and the store is asked for /Net\Target/. That covers both separators
    // as well as a leading and a trailing one. Shared gives its identity to SharedObj, so Link can
    // name the object without a path.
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

    // A second connection reads back what was committed, not what the writer held in memory.
    ComPtr<IConfigConnection> reader = Connect();
    ComPtr<IConfigObject> net = Child(Root(reader.Get()).Get(), u"Net");
    ASSERT_TRUE(net);
    EXPECT_EQ(Get(net.Get(), u"Count"), Variant(std::int32_t(12)));
    EXPECT_EQ(Get(net.Get(), u"Twelve"), Variant(std::int32_t(12)));
    // The hexadecimal literal is converted to a number first and then to decimal text, so 0x10 is
    // stored as "16".
    EXPECT_EQ(Get(net.Get(), u"Text"), Variant(u"16"));
    // Hexadecimal values may fill all 32 bits and keep their bit pattern, so 0xFFFFFFFF reads back
    // as -1. One digit more, 0x100000000, is an overflow in the failure test below.
    EXPECT_EQ(Get(net.Get(), u"Neg"), Variant(std::int32_t(-1)));
    // The script sets nothing in p1; the value comes from the class Port.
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
        // The error record holds the failure code as a signed 32-bit number, hence the casts in
        // the table.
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
            // Each failing statement sits inside an object that has already been opened, so the
            // store would show Made if a failed merge left anything behind.
            EXPECT_FALSE(Merge(writer.Get(), u"object Made " + c.body + u" end"));
            EXPECT_EQ(context_.Error.Number, c.hr);
            EXPECT_EQ(context_.Error.Source, u"COM Error");
        } // released without a commit
        ComPtr<IConfigConnection> reader = Connect();
        // Reading an absent name yields an error variant with this code, the same one the
        // unresolved reference path reports above.
        EXPECT_EQ(Get(Root(reader.Get()).Get(), u"Made"), Variant::Error(static_cast<Platform::SCODE>(0x80040500u)));
    }
}

struct OutputLines : IMergeOutputTarget {
    void OnMergeOutput(const std::u16string& text, bool error) override
    {
        // Guards the vector against calls from two threads. It is held for one line at a time, so
        // it does nothing to keep a merge's lines together.
        std::lock_guard<std::mutex> hold(lock);
        lines.push_back({text, error});
    }
    std::mutex lock;
    std::vector<std::pair<std::u16string, bool>> lines;
};

TEST_P(MergeStoreTest, MergeRunsCommitOnlyTheirOwnConnection)
{
    Testing::TempDirectory dir("kelvo-merge-run");
    std::ofstream(dir.Path() / "bad.kcs") << "object First end\n\n\n\n\n\nobject Second X = end\n";
    OutputLines out;
    context_.SetEventTarget(&out);
    context_.SetCurrentDirectory(dir.Path());

    // Its own connection, a syntax error on line 7: one error line, nothing stored.
    EXPECT_FALSE(MergeFile(context_, u"bad.kcs", 0, nullptr));
    ASSERT_EQ(out.lines.size(), 1u);
    EXPECT_TRUE(out.lines[0].second);
    EXPECT_EQ(context_.Error.Line, 7);
    EXPECT_EQ(context_.Error.Number, 205);
    // First was complete before the error, yet it is absent: the run commits all or nothing.
    EXPECT_EQ(Get(Root(Connect().Get()).Get(), u"First"), Variant::Error(static_cast<Platform::SCODE>(0x80040500u)));

    // Mode 8 is mode 0: merged and committed on its own connection.
    EXPECT_TRUE(MergeString(context_, u"object Own end", 8, nullptr));
    EXPECT_EQ(context_.Error.Number, 0);
    EXPECT_EQ(context_.Error.Source, u"COM Error");
    EXPECT_TRUE(Child(Root(Connect().Get()).Get(), u"Own"));

    // A supplied connection keeps the changes pending until its owner commits.
    ComPtr<IConfigConnection> mine = Connect();
    // Success here means merged, not committed; the next line shows that another connection cannot
    // see the object yet.
    EXPECT_TRUE(MergeString(context_, u"object Pending end", 0, mine.Get()));
    EXPECT_FALSE(Child(Root(Connect().Get()).Get(), u"Pending"));
    ASSERT_EQ(mine->CommitTransaction(), Platform::S_OK);
    EXPECT_TRUE(Child(Root(Connect().Get()).Get(), u"Pending"));

    // Test mode leaves a supplied connection alone: only the trace comes out.
    out.lines.clear();
    ComPtr<IConfigConnection> untouched = Connect();
    EXPECT_TRUE(MergeString(context_, u"object Traced end", 2, untouched.Get()));
    EXPECT_EQ(out.lines, (std::vector<std::pair<std::u16string, bool>>{{u"Create Object Traced of Class (null)", false},
                                                                         {u"Release Object Traced", false}}));
    // Committing would store anything the test run had left pending on this connection, so the
    // check after it is conclusive.
    ASSERT_EQ(untouched->CommitTransaction(), Platform::S_OK);
    EXPECT_FALSE(Child(Root(Connect().Get()).Get(), u"Traced"));
    // The target is a local of this test while the context lives on in the fixture, so it is
    // detached before it goes away.
    context_.ClearEventTarget(&out);
}

TEST_P(MergeStoreTest, MergesOnTwoThreadsDoNotMix)
{
    OutputLines out;
    context_.SetEventTarget(&out);
    // Both threads share the one context and its target. Each call merges five objects in test
    // mode, which gives ten lines.
    auto merge = [this](const std::u16string& name) {
        for (int i = 0; i < 20; ++i) {
            std::u16string script;
            for (int j = 0; j < 5; ++j)
                script += u"object " + name + u" end ";
            EXPECT_TRUE(MergeString(context_, script, 2, nullptr));
        }
    };
    std::thread a(merge, u"A"), b(merge, u"B");
    a.join();
    b.join();
    context_.ClearEventTarget(&out);
    // Two threads, 20 merges each, ten lines per merge: 400. The assertion also keeps the blocks
    // of ten below within the vector.
    ASSERT_EQ(out.lines.size(), 2u * 20 * 10);
    // Each merge's ten lines come out together: "Create Object X of Class (null)", "Release Object X".
    auto who = [&](std::size_t k) {
        const std::u16string& line = out.lines[k].first;
        // "Create Object " is 14 characters long, so index 14 is the name; in a release line the
        // name comes last. Both rely on names of a single letter.
        return line.starts_with(u"Create Object ") ? line[14] : line.back();
    };
    for (std::size_t i = 0; i < out.lines.size(); i += 10) {
        for (std::size_t k = i; k < i + 10; ++k)
            EXPECT_EQ(who(k), who(i));
    }
}

KELVO_SETTINGS_STORE_ON_BOTH_BACKENDS(MergeStoreTest);

} // namespace
} // namespace KELvo::SettingsStore::Tests
