/*
 * Lists the packages with dpkg-query, keeps the installed ones whose name or maintainer holds the
 * product word, then asks for the files of each and reduces them to one folder. Both questions go
 * through Query, which runs the tool as a child process and collects its output from a pipe. If
 * the first question fails the list is empty; if a later one fails, only that package is left out.
 * Common folder and depth are worked out on the database's own paths, and StatePath is applied for
 * disk lookups and for the folder handed out.
 */
#include "Components/ModuleCensus/InstalledProducts.h"

#include "Platform/Base/StateRoot.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <spawn.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace KELvo::Census {

namespace {

// "/usr/lib/kelvo" has depth 3 and passes; "/usr/bin" has 2 and is refused, since walking a shared
// folder would report other packages' files.
constexpr std::size_t kMinimumDepth = 3;

// Runs dpkg-query with the arguments, no shell between: its standard output, or nothing
// when it cannot be run or fails.
bool Query(const std::vector<std::string>& args, std::string& out)
{
    const std::string admin = "--admindir=" + Platform::StatePath("var/lib/dpkg").string();
    std::vector<std::string> words{"dpkg-query", admin};
    words.insert(words.end(), args.begin(), args.end());
    // The pointers lead into `words`, which must not change until the spawn is done.
    std::vector<char*> argv;
    for (std::string& w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0)
        return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // The copy at descriptor 1 does not carry the close-on-exec flag, so it survives in the child
    // while both pipe ends close there.
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int spawned = ::posix_spawnp(&pid, "dpkg-query", &actions, nullptr, argv.data(), environ);
    // The parent's write end must be closed before the read loop, which would otherwise never see
    // the end of the output.
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    if (spawned != 0) {
        ::close(pipeFds[0]);
        return false;
    }
    out.clear();
    char buffer[4096];
    // Drained before the wait: a child with more output than the pipe holds would block, and
    // waitpid would not return.
    for (;;) {
        const ssize_t got = ::read(pipeFds[0], buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        out.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(pipeFds[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A tool that could not be executed may show only here, as status 127. On false `out` may hold
    // part of the output.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::vector<std::string> Split(const std::string& text, char separator)
{
    std::vector<std::string> parts;
    std::string part;
    std::istringstream in(text);
    // Empty parts inside the text are kept, but a final separator adds none: "a\tb\t" gives two
    // parts, so a line with an empty version has three fields.
    while (std::getline(in, part, separator))
        parts.push_back(part);
    return parts;
}

bool HoldsProductWord(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); });
    return text.find("kelvo") != std::string::npos;
}

std::string Parent(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    // The parent of "/" is "/", and "/usr" gives "/" too.
    return slash == std::string::npos || slash == 0 ? "/" : path.substr(0, slash);
}

std::size_t Depth(const std::string& folder)
{
    return static_cast<std::size_t>(std::count(folder.begin(), folder.end(), '/')) - (folder == "/" ? 1 : 0);
}

} // namespace

std::string CommonFolder(const std::vector<std::string>& files)
{
    if (files.empty())
        return {};
    std::string common = Parent(files.front());
    for (const std::string& file : files) {
        // The slash after the prefix matters: "/usr/lib/kelvo" does not hold "/usr/lib/kelvo2/b",
        // so the common folder moves up to "/usr/lib".
        while (common != "/" && !(file.size() > common.size() && file.compare(0, common.size(), common) == 0 &&
                                  file[common.size()] == '/'))
            common = Parent(common);
    }
    return common;
}

std::vector<ProductEntry> InstalledProducts()
{
    std::vector<ProductEntry> products;
    std::string listing;
    if (!Query({"-W", "-f=${Status}\t${Package}\t${Maintainer}\t${Version}\n"}, listing))
        return products;
    for (const std::string& line : Split(listing, '\n')) {
        const auto fields = Split(line, '\t');
        // The blank before "installed" keeps out "not-installed" and "half-installed".
        if (fields.size() < 4 || !fields[0].ends_with(" installed") || fields[1].empty() || fields[3].empty())
            continue;
        if (!HoldsProductWord(fields[1]) && !HoldsProductWord(fields[2]))
            continue;
        std::string files;
        if (!Query({"-L", fields[1]}, files))
            continue;
        std::vector<std::string> regular;
        for (const std::string& path : Split(files, '\n')) {
            // lstat does not follow links, so a package's symbolic links have no say in its
            // folder.
            struct stat st {};
            if (path.size() > 1 && path.front() == '/' &&
                ::lstat(Platform::StatePath(path.substr(1)).c_str(), &st) == 0 && S_ISREG(st.st_mode))
                regular.push_back(path);
        }
        const std::string folder = CommonFolder(regular);
        // A package without regular files gives an empty folder, which must stop here because
        // substr(1) below needs a character.
        if (folder.empty() || Depth(folder) < kMinimumDepth)
            continue;
        products.push_back({fields[1], Platform::StatePath(folder.substr(1)).string(), fields[3]});
    }
    return products;
}

} // namespace KELvo::Census
