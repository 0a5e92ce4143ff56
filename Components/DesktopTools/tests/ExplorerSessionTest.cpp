// The explorer's store session on a real configuration store, SQLite and PostgreSQL: what
// the tree and the list read, the edits and their failures, the session's isolation until
// Commit, the commit notifications it hears, finding by path and merging a script.
#include "Components/DesktopTools/SettingsExplorer/ExplorerSession.h"
#include "Components/DesktopTools/tests/ExplorerStore.h"
#include "Testing/TempDirectory.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <fstream>
#include <mutex>

namespace KELvo::SettingsExplorer::Tests {
namespace {

// Runs each test once per backend, on a store and a connected session made fresh in SetUp. Edits
// go through the session, and a second session checks what others can see. The session's callback
// appends the lists of each commit it hears to heard_, and tests read them through Heard(). Both
// sides take mutex_, so the callback may arrive on another thread. Failing calls are wrapped in
// Failure, which turns the thrown error into text that can be compared.
class ExplorerSessionTest : public ::testing::TestWithParam<Backend> {
protected:
    void SetUp() override
    {
        store_ = std::make_unique<ExplorerStore>(GetParam());
        session_ = std::make_unique<CExplorerSession>([this](ChangeLists lists) {
            std::lock_guard lock(mutex_);
            heard_.push_back(std::move(lists));
        });
        ASSERT_NO_THROW(session_->Connect());
    }
    // The session goes first. Members are destroyed in reverse order, so heard_ and mutex_ would
    // otherwise be gone while the session could still call back into them.
    void TearDown() override { session_.reset(); }

    std::vector<ChangeLists> Heard()
    {
        // The lock covers the copying, so the caller gets a list that later commits do not change;
        // it has to call again to see them.
        std::lock_guard lock(mutex_);
        return heard_;
    }
    // The message of the failure body throws.
    template <class F>
    static std::u16string Failure(F&& body)
    {
        try {
            body();
        } catch (const Platform::ComError& e) {
            return ErrorText(e);
        }
        return u"(no failure)";
    }

    std::unique_ptr<ExplorerStore> store_;
    std::unique_ptr<CExplorerSession> session_;
    std::mutex mutex_;
    std::vector<ChangeLists> heard_;
};
INSTANTIATE_TEST_SUITE_P(Backends, ExplorerSessionTest, ::testing::Values(Backend::Sqlite, Backend::Postgresql),
                         BackendName);

TEST_P(ExplorerSessionTest, ObjectsPropertiesAndReferencesAsTheViewsReadThem)
{
    CExplorerSession& s = *session_;
    const ObjectInfo root = s.Root();
    EXPECT_EQ(root.id.size(), 38u);
    // An empty identifier leaves the choice to the store, while the one passed for Peer below is
    // kept as given.
    const ObjectInfo line = s.CreateObject(root.id, u"Line", u"Trunk", u"");
    EXPECT_EQ(line.id.size(), 38u) << "the store chose an identifier";
    EXPECT_EQ(line.objectClass, u"Trunk");
    const std::u16string chosen = u"{6F1C2A00-0000-4000-8000-000000000001}";
    const ObjectInfo named = s.CreateObject(line.id, u"Peer", u"Phone", chosen);
    EXPECT_EQ(named.id, chosen);

    s.SetString(line.id, u"Address", u"bob");
    s.SetInteger(line.id, u"Port", 5060);
    // Returns the class of the object referred to, here Line's.
    EXPECT_EQ(s.SetReference(root.id, u"Default", line.id), u"Trunk");

    const std::vector<PropertyRow> rows = s.Properties(line.id);
    // Creating Peer below Line also gave Line a reference property of that name, so there are
    // three rows with Address and Port.
    ASSERT_EQ(rows.size(), 3u);
    // Looked up by name, so that the test does not depend on the order of the rows.
    std::map<std::u16string, PropertyRow> byName;
    for (const auto& row : rows) byName[row.name] = row;
    EXPECT_EQ(byName[u"Address"].kind, kString);
    EXPECT_EQ(byName[u"Address"].value, u"bob");
    EXPECT_EQ(byName[u"Port"].kind, kInteger);
    EXPECT_EQ(byName[u"Port"].value, u"5060");
    EXPECT_EQ(byName[u"Peer"].kind, kReference);
    EXPECT_EQ(byName[u"Peer"].value, chosen);

    const std::vector<ReferenceRow> refs = s.References(root.id);
    // There is one row per reference property, not per object, so Line appears twice.
    ASSERT_EQ(refs.size(), 2u) << "Line and Default";
    for (const auto& ref : refs) {
        EXPECT_EQ(ref.object.id, line.id);
        EXPECT_EQ(ref.object.objectClass, u"Trunk");
    }
    s.DeleteProperty(line.id, u"Port");
    EXPECT_EQ(s.Properties(line.id).size(), 2u);
    EXPECT_FALSE(s.ProviderType().empty());

    // The store answers parents from what is committed.
    s.Commit();
    // Root refers to Line through two properties but is listed as a parent once.
    EXPECT_EQ(s.Parents(line.id), std::vector<std::u16string>{root.id});
    EXPECT_EQ(s.Parents(chosen), std::vector<std::u16string>{line.id});
    EXPECT_TRUE(s.Parents(root.id).empty());
}

TEST_P(ExplorerSessionTest, FailingEditsReportTheStoresErrorAndStoreNothing)
{
    CExplorerSession& s = *session_;
    const ObjectInfo root = s.Root();
    const std::u16string missing = u"{6F1C2A00-0000-4000-8000-0000000000FF}";
    // The reference is checked when it is set: a missing target fails at once, before any commit.
    EXPECT_NE(Failure([&] { s.SetReference(root.id, u"Ref", missing); }), u"(no failure)");
    EXPECT_TRUE(s.Properties(root.id).empty()) << "nothing stored";
    EXPECT_NE(Failure([&] { s.Object(missing); }), u"(no failure)");
    EXPECT_NE(Failure([&] { s.Object(u"not an identifier"); }), u"(no failure)");
}

TEST_P(ExplorerSessionTest, EditsStayInTheSessionUntilCommitAndRollbackDropsThem)
{
    CExplorerSession& s = *session_;
    const std::u16string root = s.Root().id;
    s.SetString(root, u"Kept", u"1");
    CExplorerSession other(nullptr);
    other.Connect();
    // This session has its own snapshot; the commit that follows does not change what it reads
    // until it rolls back.
    EXPECT_TRUE(other.Properties(root).empty()) << "not visible before the commit";
    s.Commit();
    other.Rollback(); // a new snapshot
    EXPECT_EQ(other.Properties(root).size(), 1u);

    // Dropped is stored after the commit of Kept, so the rollback takes away the first and must
    // leave the second.
    s.SetString(root, u"Dropped", u"2");
    s.Rollback();
    const auto rows = s.Properties(root);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].name, u"Kept");
}

TEST_P(ExplorerSessionTest, CommitsWithChangesAreHeardWithTheirIdentifiers)
{
    CExplorerSession& s = *session_;
    const std::u16string root = s.Root().id;
    const std::u16string made = s.CreateObject(root, u"Made", u"Item", u"").id;
    s.Commit();
    auto heard = Heard();
    ASSERT_EQ(heard.size(), 1u);
    // Creating an object touches two: the new one counts as created, and the root as changed
    // because it gained the property Made.
    EXPECT_EQ(heard[0].created, std::vector<std::u16string>{made});
    EXPECT_EQ(heard[0].changed, std::vector<std::u16string>{root});
    EXPECT_TRUE(heard[0].deleted.empty());

    s.Commit();
    EXPECT_EQ(Heard().size(), 1u) << "a commit without changes is not heard";

    s.DeleteProperty(root, u"Made");
    s.Commit();
    // Heard() returned a copy before, so it is read again to see the second commit.
    heard = Heard();
    ASSERT_EQ(heard.size(), 2u);
    EXPECT_EQ(heard[1].changed, std::vector<std::u16string>{root});
}

TEST_P(ExplorerSessionTest, PathsLeadThroughReferencePropertiesFromTheRoot)
{
    CExplorerSession& s = *session_;
    const std::u16string root = s.Root().id;
    const std::u16string a = s.CreateObject(root, u"A", u"C", u"").id;
    const std::u16string b = s.CreateObject(a, u"B", u"D", u"").id;
    // A string property, needed below to show that a path can neither end at one nor lead through
    // one.
    s.SetString(a, u"Text", u"x");
    EXPECT_EQ(s.FindByPath(u"\\A\\B"), b);
    EXPECT_EQ(s.FindByPath(u"A\\B"), b);
    EXPECT_EQ(s.FindByPath(u"\\A"), a);
    // One leading backslash is optional, but a second one, like a trailing one, leaves an empty
    // name in the path and fails. An empty path does not stand for the root.
    for (const std::u16string path : {u"", u"\\", u"\\A\\", u"\\A\\Text", u"\\A\\Text\\B", u"\\Nothing", u"\\\\A"})
        EXPECT_NE(Failure([&] { s.FindByPath(path); }), u"(no failure)") << std::string(path.begin(), path.end());
}

TEST_P(ExplorerSessionTest, AMergeCommitsInItsOwnSessionOrReportsWhereTheScriptIsWrong)
{
    Testing::TempDirectory dir("explorer-merge");
    const auto good = dir.Path() / "good.kcs";
    const auto bad = dir.Path() / "bad.kcs";
    std::ofstream(good) << "object Net Count = 12 end\n";
    std::ofstream(bad) << "object Bad\n  Count = = 1\nend\n";

    // An empty text means success; otherwise the returned text is the message to show.
    EXPECT_EQ(session_->MergeFile(Platform::Utf8ToUtf16(good.string())), u"");
    const auto heard = Heard();
    ASSERT_EQ(heard.size(), 1u) << "the merger's commit is heard";
    EXPECT_FALSE(heard[0].created.empty());

    const std::u16string text = session_->MergeFile(Platform::Utf8ToUtf16(bad.string()));
    const std::u16string head = u"Error occured:\n" + Platform::Utf8ToUtf16(bad.string()) + u"(2)\n";
    EXPECT_EQ(text.substr(0, head.size()), head) << Platform::Utf16ToUtf8(text);
    EXPECT_EQ(std::count(text.begin(), text.end(), u'\n'), 2) << "three lines";
    // Still the one commit of the good script, so the failed merge left nothing behind.
    EXPECT_EQ(Heard().size(), 1u) << "nothing committed";

    // Fixes the exact layout: file and line together, then source, error number as a signed
    // decimal and description on the last line.
    EXPECT_EQ(MergeErrorText(u"f.kcs", 3, u"Interpreter", -2147221504, u"Bad"),
              u"Error occured:\nf.kcs(3)\nInterpreter -2147221504 Bad");
}

} // namespace
} // namespace KELvo::SettingsExplorer::Tests
