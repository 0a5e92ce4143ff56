/*
 * Fills a temporary file and moves it to the target name as the last step. Create comes first,
 * then any number of Write and WriteZeros calls, then Commit. Two members carry the state between
 * them: m_fd is open while writing is possible, and m_temporary names the file still to be
 * removed. After a failed write the caller can simply return, as the destructor cleans up.
 */
#include "Components/CrashReporter/DumpWriter/ReportFile.h"

#include "Components/CrashReporter/DumpWriter/AttachedProcess.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace KELvo::CrashReport {

CReportFile::~CReportFile()
{
    Abandon();
}

void CReportFile::Abandon()
{
    // The descriptor and the name are checked apart because Commit gives up the descriptor first.
    // Both are reset, so a second call does nothing.
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    if (!m_temporary.empty()) {
        ::unlink(m_temporary.c_str());
        m_temporary.clear();
    }
}

HRESULT CReportFile::Create(const std::string& path)
{
    Abandon();
    m_path = path;
    // mkostemp overwrites the six X in place, so name holds the real file name afterwards.
    std::string name = path + ".XXXXXX";
    // mkstemp makes the file exclusively (so never through a link) with mode 0600.
    const int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) return HresultOfErrno(errno);
    ::fchmod(fd, S_IRUSR | S_IWUSR);
    m_fd = fd;
    m_temporary = name;
    return Platform::S_OK;
}

HRESULT CReportFile::Write(const void* data, std::size_t length)
{
    if (m_fd < 0) return Platform::E_UNEXPECTED;
    const char* at = static_cast<const char*>(data);
    while (length > 0) {
        // write may take fewer bytes than asked for; the loop then goes on from the first byte not
        // yet taken.
        const ssize_t n = ::write(m_fd, at, length);
        if (n < 0) {
            if (errno == EINTR) continue;
            return HresultOfErrno(errno);
        }
        at += n;
        length -= static_cast<std::size_t>(n);
    }
    return Platform::S_OK;
}

HRESULT CReportFile::WriteZeros(std::uint64_t length)
{
    static const std::vector<char> zeros(65536, 0);
    while (length > 0) {
        // 150000 zeros go out as pieces of 65536, 65536 and 18928.
        const std::size_t piece = static_cast<std::size_t>(std::min<std::uint64_t>(length, zeros.size()));
        if (HRESULT hr = Write(zeros.data(), piece); Platform::FAILED(hr)) return hr;
        length -= piece;
    }
    return Platform::S_OK;
}

HRESULT CReportFile::Commit()
{
    if (m_fd < 0) return Platform::E_UNEXPECTED;
    const int fd = m_fd;
    // Cleared before the close, so that Abandon on a failure path does not close the same number
    // twice.
    m_fd = -1;
    // EINVAL means that this kind of file cannot be synced, which does not count as a failure.
    if (::fsync(fd) != 0 && errno != EINVAL) {
        const int error = errno;
        ::close(fd);
        Abandon();
        return HresultOfErrno(error);
    }
    if (::close(fd) != 0) {
        const int error = errno;
        Abandon();
        return HresultOfErrno(error);
    }
    // rename replaces a link at the target itself, never what it points to.
    if (::rename(m_temporary.c_str(), m_path.c_str()) != 0) {
        const int error = errno;
        Abandon();
        return HresultOfErrno(error);
    }
    // The temporary name is gone after the rename; forgetting it keeps the destructor from
    // unlinking it.
    m_temporary.clear();
    return Platform::S_OK;
}

} // namespace KELvo::CrashReport
