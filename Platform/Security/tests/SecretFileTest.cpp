// Which files a secret is read from: a regular file of the process's user or root that
// nobody else can read or write. A link, another user's file or an open mode is refused
// with a text that names the file and never its content.
#include "Platform/Security/Error.h"
#include "Platform/Security/Secret.h"
#include "Testing/ChildProcess.h"
#include "Testing/TempDirectory.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Platform;
using namespace Platform::Security;

namespace {

constexpr uid_t kNobody = 65534;
constexpr const char* kSecret = "hunter2";

class SecretFileTest : public ::testing::Test {
protected:
    // A secret file of the mode and owner given.
    std::filesystem::path MakeFile(const std::string& name, mode_t mode, uid_t owner)
    {
        auto path = dir_.Path() / name;
        std::ofstream(path) << kSecret;
        EXPECT_EQ(::chmod(path.c_str(), mode), 0);
        if (owner != ::geteuid()) {
            EXPECT_EQ(::chown(path.c_str(), owner, static_cast<gid_t>(-1)), 0) << "giving a file away takes root";
        }
        return path;
    }

    Testing::TempDirectory dir_{"kelvo-secret"};
};

std::string Mode(mode_t mode)
{
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode));
    return text;
}

TEST_F(SecretFileTest, OnlyAPrivateRegularFileOfThisUserOrRootIsRead)
{
    const uid_t self = ::geteuid();
    const std::string ownedByNobody = " is owned by user 65534; only this process's user or root may own it";
    const std::string open = "; group and others must have no access (mode 0600)";
    enum class Kind { File, LinkToAGoodFile, LinkToNowhere };
    struct Case {
        const char* name;
        Kind kind;
        mode_t mode;
        uid_t owner;
        std::string error;  // after "The secret file <path>"; empty: read
    } cases[] = {
        {"good", Kind::File, 0600, self, ""},
        {"read-only", Kind::File, 0400, self, ""},
        {"link", Kind::LinkToAGoodFile, 0600, self, " is a symbolic link"},
        {"dangling-link", Kind::LinkToNowhere, 0600, self, " is a symbolic link"},
        {"foreign", Kind::File, 0600, kNobody, ownedByNobody},
        {"foreign-and-open", Kind::File, 0644, kNobody, ownedByNobody},
        {"group-readable", Kind::File, 0640, self, " has mode " + Mode(0640) + open},
        {"other-readable", Kind::File, 0604, self, " has mode " + Mode(0604) + open},
    };
    const auto target = MakeFile("target", 0600, self);
    for (const Case& c : cases) {
        auto path = dir_.Path() / c.name;
        const auto pointee = c.kind == Kind::LinkToAGoodFile ? target : dir_.Path() / "none";
        if (c.kind == Kind::File)
            MakeFile(c.name, c.mode, c.owner);
        else
            ASSERT_EQ(::symlink(pointee.c_str(), path.c_str()), 0);
        try {
            std::string secret = ReadSecretFile(path);
            EXPECT_EQ(c.error, "") << c.name << " was read";
            EXPECT_EQ(secret, kSecret) << c.name;
        } catch (const SecurityError& e) {
            EXPECT_EQ(e.what(), "The secret file " + path.string() + c.error) << c.name;
            EXPECT_EQ(e.Error(), E_ACCESSDENIED) << c.name;
        }
    }
}

TEST_F(SecretFileTest, AnotherUsersProcessReadsTheFilesItOwns)
{
    // The child needs to reach the folder; the files keep their own modes.
    ASSERT_EQ(::chmod(dir_.Path().c_str(), 0711), 0);
    const auto own = MakeFile("own", 0600, kNobody);
    Testing::ChildProcess child([&](int) {
        if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)
            return 2;
        return ReadSecretFile(own) == kSecret ? 0 : 1;
    });
    EXPECT_EQ(child.Join(), 0);
}

} // namespace
