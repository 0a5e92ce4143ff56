#include "Platform/Sync/tests/SyncTestSupport.h"

#include "Platform/Sync/ObjectStore.h"

#include <dirent.h>
#include <sys/mman.h>

namespace SyncTest {

namespace {

std::string ShmPrefix()
{
    std::string name;
    Platform::Sync::detail::ShmNameFor("x", name);
    return name.substr(1, name.size() - 2); // without the leading slash and the "x"
}

} // namespace

std::vector<std::string> SharedObjectsTest::LiveObjectFiles() const
{
    std::vector<std::string> found;
    const std::string prefix = ShmPrefix();
    if (DIR* d = opendir("/dev/shm")) {
        while (dirent* e = readdir(d))
            if (std::string(e->d_name).rfind(prefix, 0) == 0)
                found.push_back(e->d_name);
        closedir(d);
    }
    return found;
}

void SharedObjectsTest::TearDown()
{
    const std::vector<std::string> left = LiveObjectFiles();
    EXPECT_TRUE(left.empty()) << "left behind: " << (left.empty() ? "" : left.front());
    for (const std::string& f : left)
        shm_unlink(("/" + f).c_str());
}

} // namespace SyncTest
