// The folders and files of the store get their modes and the server's group whatever the
// umask of the process that makes them, and whichever hive is opened first; a user's own
// store in the home folder stays private.
#include "Platform/Base/StateRoot.h"
#include "Platform/Registry/HiveFile.h"
#include "Platform/Registry/Key.h"
#include "Testing/ScopedEnv.h"
#include "Testing/TempDirectory.h"
#include "Testing/TempStateRoot.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <grp.h>
#include <optional>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

using namespace Platform::Registry;
namespace fs = std::filesystem;

namespace {

struct Case {
    const char* name;
    mode_t umask;
    RootKey first;
    // The user's hive where an installed server keeps it, in the home folder, rather than
    // below a moved state root.
    bool inHome;
};

const Case kCases[] = {
    {"Umask000Machine", 0000, RootKey::LocalMachine, false},
    {"Umask077Machine", 0077, RootKey::LocalMachine, false},
    {"Umask000UserFirst", 0000, RootKey::CurrentUser, false},
    {"Umask077UserFirst", 0077, RootKey::CurrentUser, false},
    {"Umask000Home", 0000, RootKey::CurrentUser, true},
    {"Umask077Home", 0077, RootKey::CurrentUser, true},
};

struct Expected {
    fs::path path;
    mode_t mode;
    bool serverGroup;
};

class ScopedUmask {
public:
    explicit ScopedUmask(mode_t mask) : old_(::umask(mask)) {}
    ~ScopedUmask() { ::umask(old_); }

private:
    mode_t old_;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

std::string Octal(mode_t mode)
{
    std::ostringstream out;
    out << '0' << std::oct << mode;
    return out.str();
}

class FolderModeTest : public Testing::TempStateRootTest, public ::testing::WithParamInterface<Case> {};

TEST_P(FolderModeTest, ModesAndGroupDoNotFollowTheUmask)
{
    const Case& c = GetParam();
    // A group the test's process is not in: only an explicit chown gives it.
    Testing::ScopedEnv group("KELVO_GROUP", "nogroup");
    const ::group* server = ::getgrnam("nogroup");
    ASSERT_NE(server, nullptr);
    const gid_t serverGid = server->gr_gid;
    // Only root may give a folder a group it is not in; anyone else keeps their own.
    const bool checkGroup = ::getuid() == 0;

    Testing::TempDirectory home("kelvo-home");
    std::optional<Testing::ScopedEnv> unmoved, xdg;
    std::vector<Expected> expected;
    if (c.inHome) {
        // An empty KELVO_ROOT counts as not moved: the user's hive goes to the home folder,
        // and nothing here touches the machine's store.
        unmoved.emplace("KELVO_ROOT", "");
        xdg.emplace("XDG_STATE_HOME", home.Path().string());
        expected = {{home.Path() / "kelvo", 0700, false}, {home.Path() / "kelvo" / "registry.db", 0600, false}};
    } else {
        const fs::path registry = Platform::StateDir() / "registry";
        expected = {{Platform::StateDir(), 02770, true}, {registry, 02770, true}};
        if (c.first == RootKey::LocalMachine) {
            for (const char* file : {"machine.db", "machine.db-wal", "machine.db-shm"})
                expected.push_back({registry / file, 0660, true});
        } else {
            expected.push_back({registry / ("user-" + std::to_string(::getuid()) + ".db"), 0600, false});
        }
    }

    {
        ScopedUmask mask(c.umask);
        Key key;
        ASSERT_EQ(Key::Root(c.first).Create("Software\\Modes", key), ERROR_SUCCESS);
    }

    for (const Expected& e : expected) {
        struct stat st {};
        ASSERT_EQ(::stat(e.path.c_str(), &st), 0) << e.path;
        EXPECT_EQ(Octal(st.st_mode & 07777), Octal(e.mode)) << e.path;
        if (e.serverGroup && checkGroup) {
            EXPECT_EQ(st.st_gid, serverGid) << e.path;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Umasks, FolderModeTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace

namespace {

// A hive opened after its state root was removed (a worker reading a setting when a test's
// temporary root has gone) makes nothing: the root stays gone. A hive of a root that exists
// is made as before.
TEST(HiveFolders, TheHiveOfARemovedRootIsNotMadeAgain)
{
    Testing::TempDirectory parent("kelvo-hive");
    const fs::path gone = parent.Path() / "root";
    const fs::path file = gone / "var" / "lib" / "kelvo" / "registry" / "machine.db";
    EXPECT_EQ(PrepareHiveFile(file, true), Platform::ERROR_FILE_NOT_FOUND);
    EXPECT_FALSE(fs::exists(gone));

    fs::create_directory(gone);
    EXPECT_EQ(PrepareHiveFile(file, true), Platform::ERROR_SUCCESS);
    EXPECT_TRUE(fs::exists(file));
}

} // namespace
