#include "Platform/Sync/tests/SyncTestSupport.h"

#include "Platform/Sync/ObjectFolder.h"

#include <filesystem>
#include <system_error>

namespace SyncTest {

// The objects of the test's state root live in a folder of their own under /dev/shm, which
// goes with its last object: whatever is found there after a test was left behind.
std::vector<std::string> SharedObjectsTest::LiveObjectFiles() const
{
    std::vector<std::string> found;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(Platform::Sync::detail::ObjectFolderPath(), ec))
        found.push_back(entry.path().filename().string());
    return found;
}

void SharedObjectsTest::TearDown()
{
    const std::vector<std::string> left = LiveObjectFiles();
    EXPECT_TRUE(left.empty()) << "left behind: " << (left.empty() ? "" : left.front());
    std::error_code ec;
    std::filesystem::remove_all(Platform::Sync::detail::ObjectFolderPath(), ec);
}

} // namespace SyncTest
