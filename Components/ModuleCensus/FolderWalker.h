// The folders and files of the module report: a walker takes folder trees breadth-first,
// never takes a folder twice, and asks its filter which files belong in the report.
//
// Entries are taken in the byte order of their names, so two reports of one tree are
// equal. A folder is known by its device and inode: two spellings of one folder, or a
// folder reached again through a symbolic link, are one folder, and a loop of links ends.
// Folders are handed out as they were queued; paths join with "/".
#pragma once
#include <cstdint>
#include <deque>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace KELvo::Census {

// What the walkers count on: the report's progress line.
class ProgressCounter {
public:
    virtual ~ProgressCounter() = default;
    virtual void step() = 0;
    virtual void hide() = 0;
    virtual void show() = 0;
};

// folder "/" name; an empty folder gives the name, an empty name the folder, a folder that
// ends in "/" gets the name appended directly.
std::string JoinPath(std::string_view folder, std::string_view name);

// Whether the name ends in "." and one of the extensions, letter case ignored.
bool HasExtension(std::string_view name, std::initializer_list<std::string_view> extensions);

// Modules: the module extensions, "so", names ending in ".so." and a version number, and
// programs (a regular file without a dot in its name that starts with the ELF magic).
bool IsModule(std::string_view folder, std::string_view name);
// The other files a product installs.
bool IsOtherProductFile(std::string_view name);

class FolderWalker {
public:
    explicit FolderWalker(ProgressCounter* progress = nullptr, bool debug = false)
        : m_progress(progress), m_debug(debug)
    {
    }
    virtual ~FolderWalker() = default;

    void addFolder(std::string path) { m_queue.push_back(std::move(path)); }

    // The next folder not taken before that holds an accepted file: true with the folder as
    // queued and its accepted names appended to `files`; false once the queue is empty.
    bool nextFolder(std::string& folder, std::vector<std::string>& files);

protected:
    virtual bool acceptFolder(const std::string& folder, const std::string& name);
    virtual bool acceptFile(const std::string& folder, const std::string& name) = 0;

    // The version test's trace, on standard output when debugging.
    void trace(const char* format, ...) __attribute__((format(printf, 2, 3)));

    ProgressCounter* m_progress;
    bool m_debug;

private:
    void enumerate(const std::string& folder, std::vector<std::string>& files);

    std::deque<std::string> m_queue;
    std::set<std::pair<std::uint64_t, std::uint64_t>> m_visited;
};

// The walker of a product's folder and of a folder named on the command line: modules and
// the other product files.
class ProductFolderWalker final : public FolderWalker {
public:
    ProductFolderWalker(std::string folder, ProgressCounter* progress, bool debug = false);

protected:
    bool acceptFile(const std::string& folder, const std::string& name) override;
};

// The walker of the system's library folders: only the modules whose version note names
// the suite in CompanyName or ProductName.
class SystemWalker final : public FolderWalker {
public:
    // <root>/usr/lib and <root>/usr/lib/<multiarch triplet>, root being the state root.
    SystemWalker(ProgressCounter* progress, bool debug);

protected:
    bool acceptFile(const std::string& folder, const std::string& name) override;
};

} // namespace KELvo::Census
