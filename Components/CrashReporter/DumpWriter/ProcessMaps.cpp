/*
 * Turns the text of /proc/<pid>/smaps into Mapping records. ReadMappings fetches the text with
 * ReadProcFile and hands it to ParseMappings, which goes line by line: a header line starts a new
 * record, and a VmFlags line further down amends the last record made. The records keep the order
 * of the text.
 */
#include "Components/CrashReporter/DumpWriter/ProcessMaps.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sstream>
#include <unistd.h>

namespace KELvo::CrashReport {

bool ReadProcFile(const std::string& path, std::string& text)
{
    text.clear();
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            // close may overwrite errno, and callers read the reason of the failure from it.
            const int error = errno;
            ::close(fd);
            errno = error;
            return false;
        }
        if (n == 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return true;
}

namespace {

bool IsHexDigit(char c)
{
    // Lower case only, and that matters: header lines start with a lower-case hex address, while
    // field lines such as "AnonHugePages:" start with a capital that would otherwise pass as a
    // digit.
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}

// "start-end perms offset dev inode   path"
bool ParseHeader(const std::string& line, Mapping& m)
{
    std::istringstream in(line);
    std::string range, perms, offset, dev, inode;
    if (!(in >> range >> perms >> offset >> dev >> inode)) return false;
    const auto dash = range.find('-');
    if (dash == std::string::npos || perms.size() < 4) return false;
    // For example "1000-3000 r-xp 00002000 08:01 42   /bin/x" gives start 0x1000, end 0x3000,
    // offset 0x2000, readable and executable but not writable.
    m.start = std::strtoull(range.substr(0, dash).c_str(), nullptr, 16);
    m.end = std::strtoull(range.substr(dash + 1).c_str(), nullptr, 16);
    m.offset = std::strtoull(offset.c_str(), nullptr, 16);
    m.readable = perms[0] == 'r';
    m.writable = perms[1] == 'w';
    m.executable = perms[2] == 'x';
    std::string rest;
    // The rest of the line is taken whole, so a path with spaces in it survives; only the padding
    // before it is cut.
    std::getline(in, rest);
    const auto first = rest.find_first_not_of(' ');
    m.path = first == std::string::npos ? std::string() : rest.substr(first);
    return m.end > m.start;
}

} // namespace

std::vector<Mapping> ParseMappings(const std::string& text)
{
    std::vector<Mapping> mappings;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty()) continue;
        if (IsHexDigit(line[0])) {
            Mapping m;
            if (ParseHeader(line, m)) mappings.push_back(std::move(m));
        } else if (line.rfind("VmFlags:", 0) == 0 && !mappings.empty()) {
            // 8 is the length of "VmFlags:". The text of a maps file has no such lines, so
            // dontDump stays false there.
            std::istringstream flags(line.substr(8));
            std::string flag;
            while (flags >> flag)
                if (flag == "dd") mappings.back().dontDump = true;
        }
    }
    return mappings;
}

std::vector<Mapping> ReadMappings(pid_t pid)
{
    std::string text;
    if (!ReadProcFile("/proc/" + std::to_string(pid) + "/smaps", text)) return {};
    return ParseMappings(text);
}

} // namespace KELvo::CrashReport
