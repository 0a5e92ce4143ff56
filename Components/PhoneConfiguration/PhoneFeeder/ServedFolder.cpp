/*
 * Turns a folder and a relative name into a descriptor, with openat2 keeping each lookup beneath
 * its starting directory. OpenBeneath tries the whole name at once and, on ENOENT alone, resolves
 * it component by component through FindFolded. Both routes end in one check that passes regular
 * files only.
 */
#include "Components/PhoneConfiguration/PhoneFeeder/ServedFolder.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

namespace KELvo::Tftp {

namespace {

int OpenAt2(int dir, const char* path, std::uint64_t flags)
{
    // Zeroed because the kernel answers EINVAL to a non-zero mode when no file is being created.
    open_how how{};
    how.flags = flags;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    return static_cast<int>(::syscall(SYS_openat2, dir, path, &how, sizeof how));
}

// The entry of `dir` equal to `component` without regard to case, first in name order.
std::string FindFolded(int dir, const std::string& component)
{
    // closedir also closes the descriptor given to fdopendir, so a duplicate is handed over and
    // the caller's stays open.
    const int copy = ::dup(dir);
    if (copy < 0)
        return {};
    DIR* d = ::fdopendir(copy);
    if (d == nullptr) {
        ::close(copy);
        return {};
    }
    std::vector<std::string> hits;
    while (dirent* e = ::readdir(d))
        if (::strcasecmp(e->d_name, component.c_str()) == 0)
            hits.emplace_back(e->d_name);
    ::closedir(d);
    if (hits.empty())
        return {};
    // readdir promises no order; taking the smallest in byte order makes the choice repeatable:
    // "A.cfg" wins over "a.cfg".
    return *std::min_element(hits.begin(), hits.end());
}

} // namespace

int OpenBeneath(const std::string& folder, const std::string& name)
{
    if (name.empty()) {
        errno = ENOENT;
        return -1;
    }
    const int root = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (root < 0)
        return -1;
    int fd = OpenAt2(root, name.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0 && errno == ENOENT) {
        // Walk the components, each matched without regard to case.
        int dir = ::dup(root);
        std::size_t start = 0;
        while (dir >= 0) {
            std::size_t end = name.find('/', start);
            const bool last = end == std::string::npos;
            if (last)
                end = name.size();
            const std::string component = name.substr(start, end - start);
            // An empty component, as in "a//b" or "a/", or a dot name ends the walk as not found.
            std::string actual = component.empty() || component == "." || component == ".."
                                     ? std::string()
                                     : FindFolded(dir, component);
            if (actual.empty()) {
                ::close(dir);
                dir = -1;
                errno = ENOENT;
                break;
            }
            const int next = OpenAt2(dir, actual.c_str(), last ? (O_RDONLY | O_CLOEXEC | O_NOCTTY)
                                                               : (O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            // close may change errno, so the reason for a failed open is kept first.
            const int saved = errno;
            ::close(dir);
            dir = -1;
            if (next < 0) {
                errno = saved;
                break;
            }
            if (last) {
                fd = next;
                break;
            }
            dir = next;
            // For "cfg/a.xml" the first round takes characters 0 to 2 and the second starts at 4.
            start = end + 1;
        }
    }
    const int saved = errno;
    ::close(root);
    if (fd >= 0) {
        struct stat st{};
        // A read-only open succeeds on a directory too, so the type is checked here.
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            ::close(fd);
            errno = EISDIR;
            return -1;
        }
        return fd;
    }
    errno = saved;
    return -1;
}

} // namespace KELvo::Tftp
