#include "Platform/Mail/Maildir.h"

#include "Platform/Mail/MailError.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <sstream>

namespace Platform::Mail {
namespace fs = std::filesystem;
namespace {

void MakeMaildir(const fs::path& path)
{
    std::error_code ec;
    for (const char* sub : {"tmp", "new", "cur"}) {
        fs::create_directories(path / sub, ec);
        if (ec)
            throw MailError(E_FAIL, "cannot create the mail folder " + path.string() + ": " + ec.message());
    }
}

// The unique part of a file name: everything before the flags.
std::string KeyOf(const std::string& fileName)
{
    return fileName.substr(0, fileName.find(':'));
}

std::string UniqueName()
{
    static std::atomic<unsigned> counter{0};
    char host[256] = "localhost";
    ::gethostname(host, sizeof host - 1);
    std::string hostName(host);
    // '/' and ':' have meanings in a Maildir name.
    std::replace(hostName.begin(), hostName.end(), '/', '_');
    std::replace(hostName.begin(), hostName.end(), ':', '_');
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now).count();
    const auto micro = std::chrono::duration_cast<std::chrono::microseconds>(now).count() % 1000000;
    std::ostringstream name;
    name << seconds << ".M" << micro << "P" << ::getpid() << "Q" << counter++ << "." << hostName;
    return name.str();
}

void SetTime(const fs::path& path, std::time_t when)
{
    if (when == 0)
        return;
    const timespec times[2] = {{when, 0}, {when, 0}};
    ::utimensat(AT_FDCWD, path.c_str(), times, 0);
}

} // namespace

MaildirStore::MaildirStore(fs::path root, std::size_t maxMessageBytes) : root_(std::move(root)), maxMessageBytes_(maxMessageBytes)
{
    MakeMaildir(root_);
}

fs::path MaildirStore::FolderPath(const std::string& folder) const
{
    if (folder == "INBOX")
        return root_;
    if (folder.empty() || folder.front() == '.' || folder.find_first_of("/\r\n\0", 0, 4) != std::string::npos)
        throw MailError(E_INVALIDARG, "not a folder name: " + folder);
    return root_ / ("." + folder);
}

void MaildirStore::EnsureFolder(const std::string& folder)
{
    const fs::path path = FolderPath(folder);
    MakeMaildir(path);
    // Maildir++ readers know a folder by this file.
    if (path != root_ && !fs::exists(path / "maildirfolder"))
        std::ofstream(path / "maildirfolder");
}

std::vector<std::string> MaildirStore::List(const std::string& folder) const
{
    const fs::path path = FolderPath(folder);
    std::vector<std::pair<fs::file_time_type, std::string>> found;
    std::error_code ec;
    for (const char* sub : {"new", "cur"}) {
        for (fs::directory_iterator it(path / sub, ec), end; !ec && it != end; it.increment(ec)) {
            const std::string name = it->path().filename().string();
            if (name.empty() || name.front() == '.' || !it->is_regular_file())
                continue;
            found.emplace_back(fs::last_write_time(it->path(), ec), KeyOf(name));
        }
    }
    std::sort(found.begin(), found.end());
    std::vector<std::string> keys;
    for (auto& f : found)
        keys.push_back(std::move(f.second));
    return keys;
}

fs::path MaildirStore::Find(const std::string& folder, const std::string& key) const
{
    if (key.empty() || key.find_first_of("/:") != std::string::npos || key.front() == '.')
        throw MailError(E_INVALIDARG, "not a message key: " + key);
    const fs::path path = FolderPath(folder);
    if (fs::exists(path / "new" / key))
        return path / "new" / key;
    std::error_code ec;
    for (fs::directory_iterator it(path / "cur", ec), end; !ec && it != end; it.increment(ec))
        if (KeyOf(it->path().filename().string()) == key)
            return it->path();
    throw MailError(MAIL_E_NOT_FOUND, "the message is no longer in " + folder);
}

MaildirItem MaildirStore::Read(const std::string& folder, const std::string& key) const
{
    const fs::path path = Find(folder, key);
    std::error_code ec;
    const auto size = fs::file_size(path, ec);
    if (ec)
        throw MailError(MAIL_E_NOT_FOUND, "the message is no longer in " + folder);
    if (size > maxMessageBytes_)
        throw MailError(MAIL_E_TOO_BIG, "the message is larger than " + std::to_string(maxMessageBytes_) + " bytes");
    MaildirItem item;
    item.key = key;
    std::ifstream in(path, std::ios::binary);
    item.raw.assign(std::istreambuf_iterator<char>(in), {});
    const std::string name = path.filename().string();
    const std::size_t info = name.find(":2,");
    item.seen = info != std::string::npos && name.find('S', info + 3) != std::string::npos;
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0)
        item.received = st.st_mtime;
    return item;
}

std::string MaildirStore::Add(const std::string& folder, const std::string& raw, bool seen, std::time_t received)
{
    if (raw.size() > maxMessageBytes_)
        throw MailError(MAIL_E_TOO_BIG, "the message is larger than " + std::to_string(maxMessageBytes_) + " bytes");
    EnsureFolder(folder);
    const fs::path path = FolderPath(folder);
    const std::string key = UniqueName();
    const fs::path tmp = path / "tmp" / key;
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out.write(raw.data(), static_cast<std::streamsize>(raw.size()));
        out.flush();
        if (!out)
            throw MailError(E_FAIL, "cannot write into the mail folder " + folder);
    }
    SetTime(tmp, received);
    const fs::path target = seen ? path / "cur" / (key + ":2,S") : path / "new" / key;
    std::error_code ec;
    fs::rename(tmp, target, ec);
    if (ec) {
        fs::remove(tmp, ec);
        throw MailError(E_FAIL, "cannot store the message in " + folder);
    }
    return key;
}

void MaildirStore::SetSeen(const std::string& folder, const std::string& key, bool seen)
{
    const fs::path from = Find(folder, key);
    const std::string name = from.filename().string();
    const std::size_t info = name.find(":2,");
    std::string flags = info == std::string::npos ? std::string() : name.substr(info + 3);
    flags.erase(std::remove(flags.begin(), flags.end(), 'S'), flags.end());
    if (seen)
        flags += 'S';
    std::sort(flags.begin(), flags.end()); // readers expect the flags in ASCII order
    const fs::path to = FolderPath(folder) / "cur" / (key + ":2," + flags);
    if (from == to)
        return;
    std::error_code ec;
    fs::rename(from, to, ec);
    if (ec)
        throw MailError(MAIL_E_NOT_FOUND, "the message is no longer in " + folder);
}

void MaildirStore::Remove(const std::string& folder, const std::string& key)
{
    std::error_code ec;
    if (!fs::remove(Find(folder, key), ec) || ec)
        throw MailError(MAIL_E_NOT_FOUND, "the message is no longer in " + folder);
}

} // namespace Platform::Mail
