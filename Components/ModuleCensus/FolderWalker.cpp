/*
 * Walks folder trees through one queue: nextFolder takes a folder from the front, and enumerate
 * lists it, adds its subfolders at the back and collects the names the filter accepts. The
 * subclasses queue their start folders in the constructor and supply the file filter: names and
 * file starts for product folders, the version note for the system's library folders. A caller
 * repeats nextFolder until it gives false. Queue and visited set live as long as the walker, so a
 * folder added later is still skipped if it was taken before.
 */
#include "Components/ModuleCensus/FolderWalker.h"

#include "Components/ModuleCensus/VersionResource.h"
#include "Platform/Base/StateRoot.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#ifndef KELVO_MULTIARCH
#define KELVO_MULTIARCH ""
#endif

namespace KELvo::Census {

namespace {

constexpr std::string_view kProductWord = "Kelvo";

// Folds ASCII letters only, so matching does not depend on the locale.
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool EndsWithSoVersion(std::string_view name)
{
    // "libx.so.4", "libx.so.4.0.636": ".so." then a version number.
    const std::size_t at = name.rfind(".so.");
    if (at == std::string_view::npos || at == 0)
        return false;
    // "libx.so.4.0.636" leaves "4.0.636", which passes; "libx.so.", "libx.so.4." and
    // "libx.so.4.debug" fail.
    const std::string_view version = name.substr(at + 4);
    if (version.empty() || version.front() == '.' || version.back() == '.')
        return false;
    return std::all_of(version.begin(), version.end(), [](char c) { return (c >= '0' && c <= '9') || c == '.'; });
}

bool StartsWithElfMagic(const std::string& path)
{
    struct stat st {};
    // Tested before the open so that devices and pipes are left alone; stat follows links, so a
    // link to a program counts as one.
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return false;
    char magic[4];
    // A file shorter than four bytes gives a short read and is no program.
    const bool elf = ::read(fd, magic, sizeof magic) == 4 && std::memcmp(magic, "\177ELF", 4) == 0;
    ::close(fd);
    return elf;
}

} // namespace

std::string JoinPath(std::string_view folder, std::string_view name)
{
    if (folder.empty())
        return std::string(name);
    if (name.empty())
        return std::string(folder);
    std::string path(folder);
    if (path.back() != '/')
        path += '/';
    path += name;
    return path;
}

bool HasExtension(std::string_view name, std::initializer_list<std::string_view> extensions)
{
    for (const std::string_view ext : extensions) {
        // The name must be longer than the extension, which also keeps the index from running
        // below zero: for "a.so" and "so" the dot is looked for at index 1.
        if (name.size() <= ext.size() || name[name.size() - ext.size() - 1] != '.')
            continue;
        const std::string_view tail = name.substr(name.size() - ext.size());
        if (std::equal(tail.begin(), tail.end(), ext.begin(), [](char a, char b) { return Lower(a) == Lower(b); }))
            return true;
    }
    return false;
}

bool IsModule(std::string_view folder, std::string_view name)
{
    if (HasExtension(name, {"exe", "dll", "rll", "ocx", "sys", "tsp", "so"}) || EndsWithSoVersion(name))
        return true;
    // Reached only when the name alone did not settle it, so a file is opened just for names
    // without a dot.
    return name.find('.') == std::string_view::npos && StartsWithElfMagic(JoinPath(folder, name));
}

bool IsOtherProductFile(std::string_view name)
{
    return HasExtension(name, {"ini", "h", "wsf", "vbs", "js", "cmd", "bat", "chm", "xml", "kcs", "kch", "msi", "skn"});
}

bool FolderWalker::acceptFolder(const std::string&, const std::string&) { return true; }

bool FolderWalker::nextFolder(std::string& folder, std::vector<std::string>& files)
{
    // The caller must pass `files` empty: it is not cleared here, and names left from an earlier
    // call would make a folder without accepted files count. Such folders are passed over, but
    // their subfolders are queued by then.
    while (!m_queue.empty()) {
        std::string current = std::move(m_queue.front());
        m_queue.pop_front();
        struct stat st {};
        if (::stat(current.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
            continue;
        // Inode numbers repeat across file systems, so the device belongs to the key. The folder
        // is entered before it is listed, so a link back to it is dropped when its turn comes.
        if (!m_visited.emplace(std::uint64_t(st.st_dev), std::uint64_t(st.st_ino)).second)
            continue;
        enumerate(current, files);
        if (!files.empty()) {
            folder = std::move(current);
            return true;
        }
    }
    return false;
}

void FolderWalker::enumerate(const std::string& folder, std::vector<std::string>& files)
{
    // A folder that cannot be opened adds nothing and looks like an empty one.
    DIR* dir = ::opendir(folder.c_str());
    if (!dir)
        return;
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(dir))
        names.emplace_back(entry->d_name);
    ::closedir(dir);
    // readdir promises no order; the sort is what makes two reports of one tree equal.
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        if (name != "." && name != "..") {
            const std::string path = JoinPath(folder, name);
            struct stat st {};
            // A link to a folder is walked as the folder; the visited set ends a loop.
            if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
                if (acceptFolder(folder, name))
                    m_queue.push_back(path);
            } else if (acceptFile(folder, name)) {
                // A name whose stat fails, such as a broken link, also comes here and can be
                // accepted by its extension.
                files.push_back(name);
            }
        }
        if (m_progress)
            m_progress->step();
    }
}

void FolderWalker::trace(const char* format, ...)
{
    if (!m_debug)
        return;
    if (m_progress)
        m_progress->hide();
    va_list args;
    va_start(args, format);
    std::vfprintf(stdout, format, args);
    va_end(args);
    // The counter may stand on another stream than the trace, so the trace is pushed out before
    // the counter returns.
    std::fflush(stdout);
    if (m_progress)
        m_progress->show();
}

ProductFolderWalker::ProductFolderWalker(std::string folder, ProgressCounter* progress, bool debug)
    : FolderWalker(progress, debug)
{
    addFolder(std::move(folder));
}

bool ProductFolderWalker::acceptFile(const std::string& folder, const std::string& name)
{
    // The plain name test goes first, since IsModule may have to open the file.
    return IsOtherProductFile(name) || IsModule(folder, name);
}

SystemWalker::SystemWalker(ProgressCounter* progress, bool debug) : FolderWalker(progress, debug)
{
    const std::string lib = (Platform::StateRoot() / "usr/lib").string();
    addFolder(lib);
    // This folder lies under lib and would be reached anyway; queued here it comes right after
    // lib, ahead of lib's other subfolders, and the visited set drops the second find.
    if (*KELVO_MULTIARCH)
        addFolder(JoinPath(lib, KELVO_MULTIARCH));
}

bool SystemWalker::acceptFile(const std::string& folder, const std::string& name)
{
    // Ruling out other files by IsModule first saves loading a version note for each of them.
    if (!IsModule(folder, name))
        return false;
    const std::string path = JoinPath(folder, name);
    trace("Opening VERSIONINFO for %s\n", path.c_str());
    VersionResource version;
    if (!version.load(path)) {
        trace("VerInfo not found\n");
        return false;
    }
    trace("VERSIONINFO has been found\n");
    trace("Reading CompanyName...\n");
    std::vector<std::u16string> companies, products;
    version.stringValues("CompanyName", companies);
    trace("Reading ProductName...\n");
    version.stringValues("ProductName", products);
    // A name can have several values in one note; a single match in either list is enough.
    const auto holdsWord = [](const std::vector<std::u16string>& values) {
        return std::any_of(values.begin(), values.end(),
                           [](const std::u16string& v) { return ContainsWord(v, kProductWord); });
    };
    const bool ours = holdsWord(companies) || holdsWord(products);
    trace(ours ? "Kelvo file\n" : "External file\n");
    return ours;
}

} // namespace KELvo::Census
