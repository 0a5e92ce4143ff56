/*
 * Checks WriteSecretFile and ReadSecretFile on real files in a temporary directory. Contents must
 * come back unchanged, and a written file must end with mode 0600 whatever was there before.
 * Reading must refuse open modes, things that are not regular files and oversized files, each with
 * a message of its own.
 */
#include "Platform/Security/Error.h"
#include "Platform/Security/Secret.h"
#include "Testing/TempDirectory.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

using namespace Platform;
using namespace Platform::Security;

namespace {

class SecretTest : public ::testing::Test {
protected:
    unsigned Mode(const std::filesystem::path& p)
    {
        struct stat st{};
        stat(p.c_str(), &st);
        // The mask drops the file type bits; if stat fails, st stays zeroed and the result is 0.
        return st.st_mode & 07777;
    }
    // hr is written only on a refusal, so callers start it at S_OK.
    std::string ErrorOf(const std::filesystem::path& p, HRESULT* hr = nullptr)
    {
        try {
            ReadSecretFile(p);
        } catch (const SecurityError& e) {
            if (hr)
                *hr = e.Error();
            return e.what();
        }
        return "no error";
    }

    // GoogleTest makes a new fixture for each test, so no files carry over between them.
    Testing::TempDirectory dir_{"kelvo-secret"};
};

TEST_F(SecretTest, WrittenWithMode0600AndReadBack)
{
    mode_t old = umask(0);  // even a permissive umask gives no access to others
    auto path = dir_.Path() / "db.secret";
    WriteSecretFile(path, "Password=s3cr\xC3\xA9t\nline two");
    // The umask belongs to the whole process and would otherwise carry over into later tests.
    umask(old);
    EXPECT_EQ(Mode(path), 0600u);
    EXPECT_EQ(ReadSecretFile(path), "Password=s3cr\xC3\xA9t\nline two");

    // Replacing keeps the mode and leaves no temporary file behind.
    WriteSecretFile(path, "new");
    EXPECT_EQ(ReadSecretFile(path), "new");
    EXPECT_EQ(Mode(path), 0600u);
    WriteSecretFile(path, "");
    EXPECT_EQ(ReadSecretFile(path), "");
    int files = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir_.Path()))
        ++files;
    EXPECT_EQ(files, 1);
}

TEST_F(SecretTest, ReplacesAFileOthersCouldRead)
{
    auto path = dir_.Path() / "old.secret";
    std::ofstream(path) << "old";
    // Set explicitly, because the umask affects the mode ofstream creates the file with.
    chmod(path.c_str(), 0644);
    WriteSecretFile(path, "new");
    EXPECT_EQ(Mode(path), 0600u);
    EXPECT_EQ(ReadSecretFile(path), "new");
}

TEST_F(SecretTest, RefusesFilesOthersCanReach)
{
    auto path = dir_.Path() / "open.secret";
    WriteSecretFile(path, "hunter2");
    // 0620 lets the group write but not read, and that alone is enough for a refusal.
    for (mode_t mode : {0640, 0604, 0620, 0660}) {
        chmod(path.c_str(), mode);
        HRESULT hr = S_OK;
        std::string error = ErrorOf(path, &hr);
        char text[8];
        std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode));
        EXPECT_EQ(error, "The secret file " + path.string() + " has mode " + text +
                             "; group and others must have no access (mode 0600)");
        EXPECT_EQ(hr, E_ACCESSDENIED);
        EXPECT_EQ(error.find("hunter2"), std::string::npos);
    }
    chmod(path.c_str(), 0400);
    EXPECT_EQ(ReadSecretFile(path), "hunter2");
}

TEST_F(SecretTest, BadFilesGetClearErrors)
{
    HRESULT hr = S_OK;
    EXPECT_NE(ErrorOf(dir_.Path() / "missing", &hr).find("Cannot open the secret file"), std::string::npos);
    EXPECT_EQ(hr, HRESULT_FROM_WIN32(2));
    EXPECT_NE(ErrorOf(dir_.Path()).find("is not a regular file"), std::string::npos);

    // Opening a FIFO for reading normally waits for a writer, and none ever comes here, so a plain
    // open would hang the test.
    auto fifo = dir_.Path() / "fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_NE(ErrorOf(fifo).find("is not a regular file"), std::string::npos);  // and it did not block

    auto big = dir_.Path() / "big.secret";
    // 1048577 bytes, one over the limit. The writer takes them; it is the reader that refuses.
    WriteSecretFile(big, std::string((1 << 20) + 1, 'x'));
    EXPECT_NE(ErrorOf(big).find("is larger than 1 MiB"), std::string::npos);

    EXPECT_THROW(WriteSecretFile(dir_.Path() / "no-such-dir" / "x.secret", "s"), SecurityError);
}

} // namespace
