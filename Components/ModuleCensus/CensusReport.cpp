/*
 * Writes a text report on the modules of the installed products and the system, or of one folder
 * when scanRoot is set. The header comes first; then write hands one folder walker after another
 * to scan, which takes folders until the walker has no more and has fileLine print each name with
 * checksum, date, size and version. Time, computer name, product list, checksum and console all
 * come through ReportEnvironment, so a caller can replace the machine's own. The progress line and
 * the sink last for the whole run and are shared by all steps.
 */
#include "Components/ModuleCensus/CensusReport.h"

#include "Components/ModuleCensus/VersionResource.h"
#include "Platform/Sync/Clock.h"

#include <cctype>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace KELvo::Census {

namespace {

const std::string kRule(61, '=');
const std::string kProductRule(61, '-');

// Date and size open the file as the checksum does: a file that cannot be opened shows
// placeholders.
bool OpenStat(const std::string& path, struct stat& st)
{
    // O_NONBLOCK keeps the open from waiting on a named pipe that has no writer.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return false;
    const bool ok = ::fstat(fd, &st) == 0;
    ::close(fd);
    return ok;
}

} // namespace

std::string ComputerName()
{
    // The buffer starts as zeros and its last byte is withheld from the call, so the name is
    // terminated even if it was cut.
    char host[256] = {};
    if (::gethostname(host, sizeof host - 1) != 0 || host[0] == '\0')
        return "<Unknown>";
    std::string name(host);
    // Only the part before the first dot counts, at most 15 characters of it, in capitals:
    // "buildserver-northwest.lan" becomes "BUILDSERVER-NOR". A name that starts with a dot leaves
    // nothing and shows as unknown.
    name = name.substr(0, name.find('.'));
    if (name.size() > 15)
        name.resize(15);
    for (char& c : name)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return name.empty() ? "<Unknown>" : name;
}

ReportEnvironment MachineEnvironment()
{
    ReportEnvironment env;
    env.now = [] { return std::time(nullptr); };
    env.computerName = ComputerName;
    env.products = InstalledProducts;
    env.clock = &Platform::Sync::SteadyClock::instance();
    env.console = stdout;
    env.digest = FileDigest;
    return env;
}

// m_progress is built from m_env, because the parameter has been moved from by then; m_env
// therefore has to be declared before m_progress, and m_progress before m_sink.
CensusReport::CensusReport(std::FILE* stream, const CensusOptions& options, ReportEnvironment environment)
    : m_options(options),
      m_env(std::move(environment)),
      m_stream(stream),
      m_progress(m_env.console, *m_env.clock),
      // The progress line keeps off the report's lines only where both share the console.
      m_sink(stream, options.toStdout ? &m_progress : nullptr, options.debug)
{
}

void CensusReport::write()
{
    m_sink.print("%s\n", kRule.c_str());
    m_progress.refresh();
    if (m_options.scanRoot.empty())
        m_sink.print("Vorquen installed modules list\n");
    else
        m_sink.print("Vorquen modules list for folder\n\"%s\"\n", m_options.scanRoot.c_str());
    const std::time_t now = m_env.now();
    std::tm utc{};
    gmtime_r(&now, &utc);
    // tm_year counts from 1900 and tm_mon from 0. Only minutes and seconds are padded, as in
    // "2006/1/19  9:05:07".
    m_sink.print("Created (UTC): %u/%u/%u  %u:%02u:%02u\n", unsigned(utc.tm_year + 1900), unsigned(utc.tm_mon + 1),
                 unsigned(utc.tm_mday), unsigned(utc.tm_hour), unsigned(utc.tm_min), unsigned(utc.tm_sec));
    m_sink.print("Computer name: %s\n", m_env.computerName().c_str());
    m_sink.print("\n");
    // Sends the header out before the scan, which can take long.
    m_sink.flush();
    if (m_options.scanRoot.empty()) {
        for (const ProductEntry& product : m_env.products()) {
            m_sink.print("%s\n", kProductRule.c_str());
            m_sink.print("Product: %s\n", product.name.c_str());
            m_sink.print("Product version: %s\n", product.version.c_str());
            m_sink.print("Product folder: %s\n\n", product.folder.c_str());
            ProductFolderWalker walker(product.folder, &m_progress, m_options.debug);
            scan(walker);
        }
        m_sink.print("\n");
        SystemWalker system(&m_progress, m_options.debug);
        scan(system);
    } else {
        ProductFolderWalker walker(m_options.scanRoot, &m_progress, m_options.debug);
        scan(walker);
    }
    WriteTrailer(m_sink, m_progress);
    m_progress.hide();
    std::fflush(m_env.console);
}

void CensusReport::scan(FolderWalker& walker)
{
    std::string folder;
    std::vector<std::string> files;
    while (walker.nextFolder(folder, files)) {
        m_sink.print("Folder: %s\n", folder.c_str());
        for (const std::string& name : files)
            fileLine(folder, name);
        m_sink.print("Total: %d file(s)\n\n", static_cast<int>(files.size()));
        // The vector is reused, so it is emptied to keep one folder's names out of the next
        // folder's lines and total.
        files.clear();
    }
}

void CensusReport::fileLine(const std::string& folder, const std::string& name)
{
    const std::string path = JoinPath(folder, name);
    m_sink.print("%-40s", name.c_str());
    m_sink.print(" ");
    std::array<std::uint8_t, 16> digest{};
    // Only the first four of the 16 bytes are shown; 0a ff 00 12 prints as "0aff0012". The
    // placeholder has the same eight characters, so the columns stay aligned.
    if (m_env.digest(path, digest))
        m_sink.print("%02x%02x%02x%02x", digest[0], digest[1], digest[2], digest[3]);
    else
        m_sink.print("--------");
    m_sink.print(" ");
    struct stat st {};
    if (OpenStat(path, st)) {
        std::tm utc{};
        const std::time_t written = st.st_mtime;
        gmtime_r(&written, &utc);
        // Year, month and day with two digits each: 19 January 2006 prints as "06/01/19".
        m_sink.print("%02u/%02u/%02u", unsigned(utc.tm_year + 1900) % 100, unsigned(utc.tm_mon + 1),
                     unsigned(utc.tm_mday));
    } else {
        // Joined by the compiler into eight characters, the width of a date. The literal is split
        // because two question marks and a slash in a row form a trigraph for the backslash.
        m_sink.write("?" "?/?" "?/?" "?");
    }
    m_sink.print(" ");
    if (OpenStat(path, st))
        m_sink.print("%9u", static_cast<unsigned>(static_cast<std::uint64_t>(st.st_size) & 0xFFFFFFFFu));
    else
        m_sink.write(std::string(9, '?'));
    VersionResource version;
    // A file without a version resource simply ends its line after the size.
    if (version.load(path)) {
        const FixedFileInfo& fixed = version.fixedInfo();
        const VersionNumbers product = SplitVersion(fixed.productVersionMS, fixed.productVersionLS);
        const VersionNumbers file = SplitVersion(fixed.fileVersionMS, fixed.fileVersionLS);
        m_sink.print(" ");
        m_sink.print("(%d.%02d.%03d.%03d) (%d.%02d.%03d.%03d)", int(product.a), int(product.b), int(product.c),
                     int(product.d), int(file.a), int(file.b), int(file.c), int(file.d));
    }
    m_sink.print("\n");
}

} // namespace KELvo::Census
