// The golden-layout harness on both database backends: what a loaded layout reads back as,
// the seeds it refuses, and the base configuration that deploy/ installs.
#include "Components/Configuration/tests/SettingsStoreTestSupport.h"
#include "Testing/ConfigLayout/LayoutWriter.h"
#include "Components/Configuration/ConfigLayout/SeedLoader.h"
#include "Components/Configuration/ConfigLayout/StoredObjects.h"

namespace KELvo::SettingsStore::Tests {
namespace {

namespace Layout = Testing::ConfigLayout;

class ConfigLayoutTest : public SettingsStoreTest {
protected:
    // Loads the seed and commits it.
    void Seed(const std::string& text)
    {
        ComPtr<IConfigConnection> c = Connect();
        Layout::LoadSeed(c.Get(), text);
        ASSERT_EQ(c->CommitTransaction(), Platform::S_OK);
    }
    std::string Committed() { return Layout::WriteLayout(Connect(CFG_MODE_READONLY).Get()); }
    // An empty store in place of the case's one.
    void FreshStore()
    {
        provider_ = nullptr;
        store_.reset();
        SetUp();
    }
};
KELVO_SETTINGS_STORE_ON_BOTH_BACKENDS(ConfigLayoutTest);

// A root with the given properties and nothing detached.
std::string Rooted(const std::string& properties, const std::string& detached = "[]")
{
    return R"({"root": {"class": "", "properties": {)" + properties + R"(}}, "detached": )" + detached + "}";
}

// Layouts loaded into an empty store and read back: canonical ones come back as they are,
// others in the canonical form given.
TEST_P(ConfigLayoutTest, LayoutsReadBackAsLoaded)
{
    const struct {
        const char* what;
        std::string seed;
        std::string expected; // empty: the seed itself
    } cases[] = {
        {"values of every kind, in the order given",
         Rooted(R"("Port": 5060, "Offset": -7, "Name": "Офис", "Empty": "",)"
                R"("Folder": {"class": "Item", "sd": "Everyone", "properties": {"Back": {"ref": "/"}}})"),
         ""},
        {"an object is written where it is first reached, and referred to by that path elsewhere",
         Rooted(R"("A": {"class": "", "properties": {"Link": {"ref": "/B"}}}, )"
                R"("B": {"class": "Leaf", "properties": {}})"),
         Rooted(R"("A": {"class": "", "properties": {"Link": {"class": "Leaf", "properties": {}}}}, )"
                R"("B": {"ref": "/A/Link"})")},
        {"paths escape the separator and the escape",
         Rooted(R"("a/b~c": {"class": "", "properties": {"Self": {"ref": "/a~1b~0c"}}}, "Again": {"ref": "/a~1b~0c"})"),
         ""},
        {"a text holding a generated identity names its object",
         Rooted(R"("Target": {"class": "", "properties": {}}, "TargetId": {"idOf": "/Target"})"), ""},
        {"well-known identities are kept, in the tree and detached",
         Rooted(R"("Group": {"id": "{2A8CA8F7-2F8B-4A67-A732-A6224062B659}", "class": "SwitchboardLineGroup",)"
                R"( "properties": {}})",
                R"([{"id": "{7537F566-D8B6-4175-AC3D-03D324DC1E5F}", "class": "", "properties": {}}])"),
         ""},
        {"a detached object that the tree refers to is written where the tree reaches it",
         Rooted(R"("Filter": {"ref": "{7537F566-D8B6-4175-AC3D-03D324DC1E5F}"})",
                R"([{"id": "{7537F566-D8B6-4175-AC3D-03D324DC1E5F}", "class": "", "properties": {}}])"),
         Rooted(R"("Filter": {"id": "{7537F566-D8B6-4175-AC3D-03D324DC1E5F}", "class": "", "properties": {}})")},
        {"an identity is given in any letter case",
         Rooted("", R"([{"id": "{7537f566-d8b6-4175-ac3d-03d324dc1e5f}", "class": "", "properties": {}}])"),
         Rooted("", R"([{"id": "{7537F566-D8B6-4175-AC3D-03D324DC1E5F}", "class": "", "properties": {}}])")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FreshStore();
        ASSERT_NO_THROW(Seed(c.seed));
        EXPECT_EQ(Committed(), Layout::CanonicalText(c.expected.empty() ? c.seed : c.expected));
    }
}

// A seed adds its root properties after those the root has.
TEST_P(ConfigLayoutTest, SeedsAddToTheRoot)
{
    ASSERT_NO_THROW(Seed(Rooted(R"("First": {"class": "Item", "properties": {"N": 1}})")));
    ASSERT_NO_THROW(
        Seed(Rooted(R"("Second": {"class": "Item", "properties": {"N": 2}}, "Again": {"ref": "/Second"})")));
    EXPECT_EQ(Committed(), Layout::CanonicalText(Rooted(R"("First": {"class": "Item", "properties": {"N": 1}}, )"
                                                        R"("Second": {"class": "Item", "properties": {"N": 2}}, )"
                                                        R"("Again": {"ref": "/Second"})")));
}

// Seeds that are refused: nothing at all is written, and the error names the fault.
TEST_P(ConfigLayoutTest, RefusedSeedsWriteNothing)
{
    const std::string taken = Rooted(R"("Taken": 1)", R"([{"id": "{7537F566-D8B6-4175-AC3D-03D324DC1E5F}",)"
                                                      R"( "class": "", "properties": {}}])");
    ASSERT_NO_THROW(Seed(taken));
    const std::string before = Committed();
    const struct {
        const char* what;
        std::string seed;
        const char* error;
    } cases[] = {
        {"not JSON", "{\"root\": ", "not JSON"},
        {"a part of its own", R"({"root": {"class": "", "properties": {}}, "extra": 1})", "no part \"extra\""},
        {"an object without class", Rooted(R"("A": {"properties": {}})"),
         "neither an object, a reference nor an identity"},
        {"a generated identity", Rooted(R"("A": {"id": "{11111111-2222-3333-4444-555555555555}", "class": "",)"
                                        R"( "properties": {}})"),
         "not well known"},
        {"a label that names nothing", Rooted(R"("A": {"ref": "/Nowhere"})"), "labels no object"},
        {"a Boolean", Rooted(R"("A": true)"), "not an integer, a text or an object"},
        {"an integer beyond 32 bits", Rooted(R"("A": 2147483648)"), "does not fit 32 bits"},
        {"the store's own property", Rooted(R"("__objectclass": "X")"), "the store's own"},
        {"a root property the store has", Rooted(R"("New": 1, "taken": 2)"), "property taken already"},
        {"a well-known object the store has",
         Rooted(R"("New": {"id": "{7537F566-D8B6-4175-AC3D-03D324DC1E5F}", "class": "", "properties": {}})"),
         "has the object /New already"},
        {"a detached object without identity or label", Rooted("", R"([{"class": "", "properties": {}}])"),
         "either an identity or a label"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ComPtr<IConfigConnection> connection = Connect();
        try {
            Layout::LoadSeed(connection.Get(), c.seed);
            ADD_FAILURE() << "the seed was loaded";
        } catch (const Layout::LayoutError& e) {
            EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
        }
        EXPECT_EQ(Layout::WriteLayout(connection.Get()), before) << "the session is unchanged";
    }
}

// The base configuration comes back from the store as it is written, and is written in the
// canonical form, so a layout that differs from it shows as a plain text difference.
TEST_P(ConfigLayoutTest, BaseConfigurationRoundTripsUnchanged)
{
    const std::string base = Layout::ReadLayoutFile(KELVO_BASE_CONFIGURATION);
    EXPECT_EQ(Layout::CanonicalText(base), base);
    ComPtr<IConfigConnection> c = Connect();
    ASSERT_NO_THROW(Layout::LoadSeedFile(c.Get(), KELVO_BASE_CONFIGURATION));
    ASSERT_EQ(c->CommitTransaction(), Platform::S_OK);
    EXPECT_EQ(Committed(), base);
}

} // namespace
} // namespace KELvo::SettingsStore::Tests
