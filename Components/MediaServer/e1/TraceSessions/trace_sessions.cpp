#include "Components/MediaServer/e1/TraceSessions/trace_sessions.h"

#include "Platform/Base/StateRoot.h"
#include "Platform/Base/Win32Errors.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace trace {

namespace fs = std::filesystem;

namespace {

constexpr char kMagic[8] = {'K', 'E', 'L', 'V', 'O', 'T', 'R', 'C'};
// 100 ns intervals from 1601 to 1970.
constexpr std::uint64_t kUnixEpochAsFileTime = 116444736000000000ull;

} // namespace

std::uint32_t win32_of_errno(int e)
{
    switch (e) {
    case ENOENT:
        return Platform::ERROR_FILE_NOT_FOUND;
    case ENOTDIR:
        return 3; // ERROR_PATH_NOT_FOUND
    case EACCES:
    case EPERM:
        return Platform::ERROR_ACCESS_DENIED;
    case EEXIST:
        return Platform::ERROR_ALREADY_EXISTS;
    case ENOSPC:
        return Platform::ERROR_DISK_FULL;
    case ENAMETOOLONG:
        return Platform::ERROR_FILENAME_EXCED_RANGE;
    default:
        return Platform::ERROR_GEN_FAILURE;
    }
}

std::string log_file_name(const std::string& folder, const std::string& session, const std::tm& now)
{
    char stamp[48];
    std::snprintf(stamp, sizeof stamp, "_%02d_%02d_%02d_%02d_%02d.etl", now.tm_mon + 1, now.tm_mday, now.tm_hour,
                  now.tm_min, now.tm_sec);
    std::string file = folder + "/" + session + stamp;
    // A name cut short would write somewhere the settings never named.
    if (file.size() > 260)
        return {};
    return file;
}

namespace {

void put32(std::uint8_t* p, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
void put64(std::uint8_t* p, std::uint64_t v)
{
    for (int i = 0; i < 8; ++i)
        p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
std::uint32_t get32(const std::uint8_t* p)
{
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}
std::uint64_t get64(const std::uint8_t* p) { return get32(p) | static_cast<std::uint64_t>(get32(p + 4)) << 32; }

// The file header's fields.
enum : std::size_t {
    kHeaderVersion = 8,
    kHeaderBufferSize = 12,
    kHeaderStartTime = 16,
    kHeaderMaxBuffers = 24, // 0: sequential
    kHeaderLost = 28,
    kHeaderCurrentSeq = 32,
    kHeaderCurrentUsed = 40,
};

bool pread_all(int fd, void* to, std::size_t n, off_t at)
{
    auto* p = static_cast<std::uint8_t*>(to);
    while (n > 0) {
        const ssize_t got = ::pread(fd, p, n, at);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        p += got;
        n -= static_cast<std::size_t>(got);
        at += got;
    }
    return true;
}

bool pwrite_all(int fd, const void* from, std::size_t n, off_t at)
{
    const auto* p = static_cast<const std::uint8_t*>(from);
    while (n > 0) {
        const ssize_t put = ::pwrite(fd, p, n, at);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            return false;
        p += put;
        n -= static_cast<std::size_t>(put);
        at += put;
    }
    return true;
}

off_t buffer_offset(std::uint64_t slot) { return static_cast<off_t>(kFileHeaderSize + slot * kBufferSize); }

// Serialises the changes of the sessions between processes; released with the object.
class FolderLock {
public:
    FolderLock()
    {
        std::error_code ec;
        fs::create_directories(sessions_folder(), ec);
        fd_ = ::open((sessions_folder() / ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (fd_ >= 0)
            while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
            }
    }
    ~FolderLock()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

private:
    int fd_ = -1;
};

// Replaces a file whole, so that a reader sees the old text or the new, never a part.
std::uint32_t write_file_atomically(const fs::path& file, const std::string& text)
{
    const fs::path temporary = file.string() + ".new";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        if (!out)
            return win32_of_errno(errno);
        out << text;
        out.flush();
        if (!out)
            return Platform::ERROR_WRITE_FAULT;
    }
    if (::rename(temporary.c_str(), file.c_str()) != 0) {
        const int e = errno;
        ::unlink(temporary.c_str());
        return win32_of_errno(e);
    }
    return 0;
}

// Bumped under the folder lock by every change of a session.
void bump_change_stamp()
{
    const fs::path file = sessions_folder() / "stamp";
    std::uint64_t stamp = 0;
    {
        std::ifstream in(file);
        in >> stamp;
    }
    write_file_atomically(file, std::to_string(stamp + 1) + "\n");
}

std::string properties_text(const etw::SessionProperties& p)
{
    std::ostringstream out;
    out << "log_file_mode " << p.log_file_mode << "\nmaximum_file_size_mb " << p.maximum_file_size_mb
        << "\nflush_timer_s " << p.flush_timer_s << "\nclock_type " << p.clock_type << "\nlog_file_name "
        << p.log_file_name << "\n";
    return out.str();
}

bool read_properties(const fs::path& folder, SessionInfo& info)
{
    std::ifstream in(folder / "properties");
    if (!in)
        return false;
    std::string line;
    while (std::getline(in, line)) {
        const std::size_t blank = line.find(' ');
        if (blank == std::string::npos)
            continue;
        const std::string key = line.substr(0, blank);
        const std::string value = line.substr(blank + 1);
        std::uint32_t number = static_cast<std::uint32_t>(std::strtoul(value.c_str(), nullptr, 10));
        if (key == "log_file_mode")
            info.log_file_mode = number;
        else if (key == "maximum_file_size_mb")
            info.maximum_file_size_mb = number;
        else if (key == "flush_timer_s")
            info.flush_timer_s = number;
        else if (key == "clock_type")
            info.clock_type = number;
        else if (key == "log_file_name")
            info.log_file_name = value;
    }
    info.providers.clear();
    std::ifstream providers(folder / "providers");
    while (std::getline(providers, line)) {
        etw::Guid g;
        if (etw::parse_guid(line, g) == 0)
            info.providers.push_back(g);
    }
    return true;
}

// A new log file: its header, no buffer yet.
std::uint32_t create_log_file(const etw::SessionProperties& p)
{
    std::error_code ec;
    const fs::path file(p.log_file_name);
    if (file.has_parent_path())
        fs::create_directories(file.parent_path(), ec);
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return win32_of_errno(errno);
    std::uint8_t header[kFileHeaderSize] = {};
    std::memcpy(header, kMagic, sizeof kMagic);
    put32(header + kHeaderVersion, kFileVersion);
    put32(header + kHeaderBufferSize, kBufferSize);
    put64(header + kHeaderStartTime, file_time_now());
    if (p.log_file_mode & etw::kFileModeCircular) {
        // At least two buffers, so that the newest never overwrites itself.
        const std::uint64_t buffers = std::max<std::uint64_t>(2, std::uint64_t{p.maximum_file_size_mb} * 16);
        put32(header + kHeaderMaxBuffers, static_cast<std::uint32_t>(std::min<std::uint64_t>(buffers, 0xFFFFFFFFu)));
    }
    const bool written = pwrite_all(fd, header, sizeof header, 0);
    const int e = errno;
    ::close(fd);
    return written ? 0 : win32_of_errno(e);
}

etw::TraceHandle handle_of(const std::string& name)
{
    // FNV-1a: the same name always gives the same handle, never the empty one.
    std::uint64_t h = 1469598103934665603ull;
    for (const unsigned char c : name)
        h = (h ^ c) * 1099511628211ull;
    return h == etw::kEmptyHandle ? h - 1 : h;
}

std::uint64_t steady_ms()
{
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::steady_clock::now().time_since_epoch())
                                          .count());
}

} // namespace

fs::path sessions_folder() { return Platform::RunDir() / "trace"; }

fs::path session_folder(std::string_view name) { return sessions_folder() / std::string(name); }

bool valid_session_name(std::string_view name)
{
    if (name.empty() || name == "." || name == "..")
        return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ' || c == '.' ||
               c == '-' || c == '_';
    });
}

std::uint64_t file_time_now()
{
    const auto since = std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::system_clock::now().time_since_epoch());
    return kUnixEpochAsFileTime + static_cast<std::uint64_t>(since.count() / 100);
}

std::string change_stamp()
{
    std::ifstream in(sessions_folder() / "stamp");
    std::string stamp;
    in >> stamp;
    return stamp;
}

// ---- controller

std::uint32_t SessionController::query(const std::string& name, etw::TraceHandle& handle)
{
    if (!valid_session_name(name))
        return Platform::ERROR_INVALID_PARAMETER;
    std::error_code ec;
    if (!fs::is_directory(session_folder(name), ec))
        return kNoSuchSession;
    handle = handle_of(name);
    std::lock_guard hold(lock_);
    names_[handle] = name;
    return 0;
}

std::uint32_t SessionController::start(const std::string& name, const etw::SessionProperties& properties,
                                       etw::TraceHandle& handle)
{
    if (!valid_session_name(name))
        return Platform::ERROR_INVALID_PARAMETER;
    FolderLock lock;
    const fs::path folder = session_folder(name);
    if (::mkdir(folder.c_str(), 0755) != 0)
        return win32_of_errno(errno);
    std::uint32_t rc = 0;
    if (!properties.log_file_name.empty())
        rc = create_log_file(properties);
    if (rc == 0)
        rc = write_file_atomically(folder / "properties", properties_text(properties));
    if (rc == 0)
        rc = write_file_atomically(folder / "providers", "");
    if (rc != 0) {
        std::error_code ec;
        fs::remove_all(folder, ec);
        return rc;
    }
    bump_change_stamp();
    handle = handle_of(name);
    std::lock_guard hold(lock_);
    names_[handle] = name;
    return 0;
}

std::uint32_t SessionController::name_of(etw::TraceHandle handle, std::string& name)
{
    std::lock_guard hold(lock_);
    const auto found = names_.find(handle);
    if (found == names_.end())
        return Platform::ERROR_INVALID_HANDLE;
    name = found->second;
    return 0;
}

std::uint32_t SessionController::change_providers(etw::TraceHandle session, const Guid& provider, bool add)
{
    std::string name;
    if (const std::uint32_t rc = name_of(session, name); rc != 0)
        return rc;
    FolderLock lock;
    const fs::path folder = session_folder(name);
    SessionInfo info;
    if (!read_properties(folder, info))
        return kNoSuchSession;
    const auto at = std::find(info.providers.begin(), info.providers.end(), provider);
    if (add == (at != info.providers.end()))
        return 0;
    if (add)
        info.providers.push_back(provider);
    else
        info.providers.erase(at);
    std::string text;
    for (const Guid& g : info.providers)
        text += etw::guid_text(g) + "\n";
    if (const std::uint32_t rc = write_file_atomically(folder / "providers", text); rc != 0)
        return rc;
    bump_change_stamp();
    return 0;
}

std::uint32_t SessionController::enable(etw::TraceHandle session, const Guid& provider)
{
    return change_providers(session, provider, true);
}

std::uint32_t SessionController::disable(etw::TraceHandle session, const Guid& provider)
{
    return change_providers(session, provider, false);
}

std::uint32_t SessionController::stop(const std::string& name)
{
    if (!valid_session_name(name))
        return Platform::ERROR_INVALID_PARAMETER;
    FolderLock lock;
    const fs::path folder = session_folder(name);
    std::error_code ec;
    if (!fs::is_directory(folder, ec))
        return kNoSuchSession;
    fs::remove_all(folder, ec);
    if (ec)
        return win32_of_errno(ec.value());
    bump_change_stamp();
    return 0;
}

std::uint32_t SessionController::read(const std::string& name, SessionInfo& info)
{
    if (!valid_session_name(name))
        return Platform::ERROR_INVALID_PARAMETER;
    info = SessionInfo{};
    info.name = name;
    return read_properties(session_folder(name), info) ? 0 : kNoSuchSession;
}

std::uint32_t SessionController::list(std::vector<SessionInfo>& sessions)
{
    sessions.clear();
    std::error_code ec;
    fs::directory_iterator it(sessions_folder(), ec);
    if (ec)
        return ec == std::errc::no_such_file_or_directory ? 0 : win32_of_errno(ec.value());
    for (const fs::directory_entry& entry : it) {
        const std::string name = entry.path().filename().string();
        if (!entry.is_directory(ec) || !valid_session_name(name))
            continue;
        SessionInfo info;
        info.name = name;
        if (read_properties(entry.path(), info))
            sessions.push_back(std::move(info));
    }
    std::sort(sessions.begin(), sessions.end(),
              [](const SessionInfo& a, const SessionInfo& b) { return a.name < b.name; });
    return 0;
}

SessionController& controller()
{
    static SessionController c;
    return c;
}

// ---- records

bool encode_record(const Guid& event_class, const Guid& provider, std::uint64_t time,
                   std::span<const std::uint8_t> payload, std::vector<std::uint8_t>& out)
{
    if (payload.size() > kMaxPayload)
        return false;
    out.resize(kRecordHeaderSize + payload.size());
    put32(out.data(), static_cast<std::uint32_t>(out.size()));
    etw::guid_bytes(event_class, out.data() + 4);
    etw::guid_bytes(provider, out.data() + 20);
    put64(out.data() + 36, time);
    if (!payload.empty())
        std::memcpy(out.data() + kRecordHeaderSize, payload.data(), payload.size());
    return true;
}

bool decode_record(std::span<const std::uint8_t> bytes, Record& out, std::size_t& size)
{
    if (bytes.size() < kRecordHeaderSize)
        return false;
    size = get32(bytes.data());
    if (size < kRecordHeaderSize || size > bytes.size())
        return false;
    out.event_class = etw::guid_from_bytes(bytes.data() + 4);
    out.provider = etw::guid_from_bytes(bytes.data() + 20);
    out.time = get64(bytes.data() + 36);
    out.payload = bytes.subspan(kRecordHeaderSize, size - kRecordHeaderSize);
    return true;
}

// ---- writer

struct Writer::Session {
    std::string name;
    std::vector<Guid> providers;
    std::string log_file;
    bool real_time = false;
    int fd = -1;
    fs::path socket_path;
    int rt = -1; // the connection to the session's real-time reader
    std::uint32_t lost = 0;

    ~Session()
    {
        if (fd >= 0)
            ::close(fd);
        if (rt >= 0)
            ::close(rt);
    }
};

Writer::Writer() = default;

Writer::~Writer() = default;

void Writer::refresh_now()
{
    std::lock_guard hold(lock_);
    // The stamp starts again with the folder: a folder made anew must not pass for the old one.
    stamp_.clear();
    next_check_ms_ = 0;
}

bool Writer::quiet(std::uint64_t now_ms) const
{
    return !any_provider_.load(std::memory_order_relaxed) && now_ms < next_check_ms_.load(std::memory_order_relaxed);
}

void Writer::refresh_locked(std::uint64_t now_ms)
{
    if (now_ms < next_check_ms_)
        return;
    next_check_ms_ = now_ms + 1000;
    std::string stamp = change_stamp();
    if (stamp == stamp_ && !stamp_.empty())
        return;
    stamp_ = std::move(stamp);
    std::vector<SessionInfo> infos;
    controller().list(infos);
    std::vector<std::unique_ptr<Session>> fresh;
    for (SessionInfo& info : infos) {
        if (info.providers.empty())
            continue;
        auto session = std::make_unique<Session>();
        // A session that carries on keeps its open file and its count of lost records.
        for (auto& old : sessions_)
            if (old && old->name == info.name && old->log_file == info.log_file_name) {
                session = std::move(old);
                break;
            }
        session->name = info.name;
        session->providers = std::move(info.providers);
        session->log_file = info.log_file_name;
        session->real_time = (info.log_file_mode & etw::kRealTimeMode) != 0;
        session->socket_path = session_folder(info.name) / "rt.sock";
        fresh.push_back(std::move(session));
    }
    sessions_ = std::move(fresh);
    any_provider_ = !sessions_.empty();
}

bool Writer::enabled(const Guid& provider)
{
    const std::uint64_t now = steady_ms();
    if (quiet(now))
        return false;
    std::lock_guard hold(lock_);
    refresh_locked(now);
    for (const auto& s : sessions_)
        if (std::find(s->providers.begin(), s->providers.end(), provider) != s->providers.end())
            return true;
    return false;
}

void Writer::write(const Guid& provider, const Guid& event_class, std::span<const std::uint8_t> payload)
{
    const std::uint64_t now = steady_ms();
    if (quiet(now))
        return;
    std::lock_guard hold(lock_);
    refresh_locked(now);
    std::vector<std::uint8_t> record;
    bool encoded = false;
    for (const auto& s : sessions_) {
        if (std::find(s->providers.begin(), s->providers.end(), provider) == s->providers.end())
            continue;
        if (!encoded) {
            if (!encode_record(event_class, provider, file_time_now(), payload, record))
                return;
            encoded = true;
        }
        if (!s->log_file.empty())
            write_file(*s, record);
        if (s->real_time)
            send_real_time(*s, record);
    }
}

void Writer::write_file(Session& s, std::span<const std::uint8_t> record)
{
    if (s.fd < 0) {
        s.fd = ::open(s.log_file.c_str(), O_RDWR | O_CLOEXEC);
        if (s.fd < 0)
            return;
    }
    // Several processes may write to one session: the header, under the file's lock, says
    // which buffer is current and how full it is.
    while (::flock(s.fd, LOCK_EX) != 0)
        if (errno != EINTR)
            return;
    std::uint8_t header[kFileHeaderSize];
    if (pread_all(s.fd, header, sizeof header, 0) && std::memcmp(header, kMagic, sizeof kMagic) == 0) {
        const std::uint32_t max_buffers = get32(header + kHeaderMaxBuffers);
        std::uint64_t seq = get64(header + kHeaderCurrentSeq);
        std::uint32_t used = get32(header + kHeaderCurrentUsed);
        if (seq == 0 || used + record.size() > kBufferSize - kBufferHeaderSize) {
            ++seq;
            used = 0;
        }
        const std::uint64_t slot = max_buffers ? (seq - 1) % max_buffers : seq - 1;
        const off_t at = buffer_offset(slot);
        std::uint8_t buffer_header[kBufferHeaderSize] = {};
        put64(buffer_header, seq);
        put32(buffer_header + 8, used + static_cast<std::uint32_t>(record.size()));
        if (pwrite_all(s.fd, record.data(), record.size(), at + kBufferHeaderSize + used) &&
            pwrite_all(s.fd, buffer_header, sizeof buffer_header, at)) {
            put64(header + kHeaderCurrentSeq, seq);
            put32(header + kHeaderCurrentUsed, used + static_cast<std::uint32_t>(record.size()));
            pwrite_all(s.fd, header + kHeaderCurrentSeq, 12, kHeaderCurrentSeq);
        }
    }
    ::flock(s.fd, LOCK_UN);
}

void Writer::send_real_time(Session& s, std::span<const std::uint8_t> record)
{
    // A sequenced-packet connection: one packet a record, and a buffer of its own, where a
    // datagram socket would hold ten records at most before it loses the rest of a burst.
    if (s.rt < 0) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::string path = s.socket_path.string();
        if (path.size() >= sizeof address.sun_path) {
            ++s.lost;
            return;
        }
        std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
        s.rt = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (s.rt >= 0 && ::connect(s.rt, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            ::close(s.rt);
            s.rt = -1;
        }
        if (s.rt < 0) {
            ++s.lost; // no reader
            return;
        }
    }
    std::uint8_t lost[4];
    put32(lost, s.lost);
    iovec parts[2] = {{lost, sizeof lost}, {const_cast<std::uint8_t*>(record.data()), record.size()}};
    msghdr message{};
    message.msg_iov = parts;
    message.msg_iovlen = 2;
    if (::sendmsg(s.rt, &message, MSG_DONTWAIT | MSG_NOSIGNAL) >= 0) {
        s.lost = 0;
        return;
    }
    // A reader that does not keep up loses the record; one that has gone, its connection.
    ++s.lost;
    if (errno != EAGAIN && errno != EWOULDBLOCK && errno != ENOBUFS) {
        ::close(s.rt);
        s.rt = -1;
    }
}

Writer& writer()
{
    static Writer w;
    return w;
}

// ---- log file reader

LogFileReader::~LogFileReader() { close(); }

void LogFileReader::close()
{
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

std::uint32_t LogFileReader::open(const fs::path& file)
{
    close();
    fd_ = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0)
        return win32_of_errno(errno);
    std::uint8_t header[kFileHeaderSize];
    struct stat st{};
    if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode) || !pread_all(fd_, header, sizeof header, 0) ||
        std::memcmp(header, kMagic, sizeof kMagic) != 0 || get32(header + kHeaderVersion) != kFileVersion ||
        get32(header + kHeaderBufferSize) != kBufferSize) {
        ::close(fd_);
        fd_ = -1;
        return kBadFormat;
    }
    start_time_ = get64(header + kHeaderStartTime);
    lost_ = get32(header + kHeaderLost);
    const std::uint64_t body = static_cast<std::uint64_t>(st.st_size) - kFileHeaderSize;
    buffers_ = (body + kBufferSize - 1) / kBufferSize;
    return 0;
}

std::uint32_t LogFileReader::process(const std::function<bool(const Record&)>& on_record)
{
    if (fd_ < 0)
        return Platform::ERROR_INVALID_HANDLE;
    // A circular file holds its buffers in the order they were reused: read them by sequence.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> order; // sequence, slot
    order.reserve(static_cast<std::size_t>(buffers_));
    for (std::uint64_t slot = 0; slot < buffers_; ++slot) {
        std::uint8_t head[kBufferHeaderSize];
        if (!pread_all(fd_, head, sizeof head, buffer_offset(slot)))
            break;
        if (const std::uint64_t seq = get64(head); seq != 0)
            order.emplace_back(seq, slot);
    }
    std::sort(order.begin(), order.end());
    std::vector<std::uint8_t> buffer(kBufferSize);
    for (const auto& [seq, slot] : order) {
        if (!pread_all(fd_, buffer.data(), kBufferHeaderSize, buffer_offset(slot)))
            return Platform::ERROR_READ_FAULT;
        const std::uint32_t used = std::min(get32(buffer.data() + 8), kBufferSize - kBufferHeaderSize);
        if (!pread_all(fd_, buffer.data() + kBufferHeaderSize, used, buffer_offset(slot) + kBufferHeaderSize))
            return Platform::ERROR_READ_FAULT;
        std::span<const std::uint8_t> rest(buffer.data() + kBufferHeaderSize, used);
        Record record;
        std::size_t size = 0;
        while (decode_record(rest, record, size)) {
            if (!on_record(record))
                return 0;
            rest = rest.subspan(size);
        }
    }
    return 0;
}

// ---- real-time reader

RealTimeReader::~RealTimeReader() { close(); }

void RealTimeReader::close()
{
    if (fd_ >= 0) {
        ::close(fd_);
        ::unlink(path_.c_str());
        fd_ = -1;
    }
}

std::uint32_t RealTimeReader::open(const std::string& session)
{
    close();
    if (!valid_session_name(session))
        return Platform::ERROR_INVALID_PARAMETER;
    std::error_code ec;
    if (!fs::is_directory(session_folder(session), ec))
        return kNoSuchSession;
    session_ = session;
    path_ = session_folder(session) / "rt.sock";
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path_.string().size() >= sizeof address.sun_path)
        return Platform::ERROR_FILENAME_EXCED_RANGE;
    std::memcpy(address.sun_path, path_.c_str(), path_.string().size() + 1);
    fd_ = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd_ < 0)
        return win32_of_errno(errno);
    // A socket left by a reader that died goes.
    ::unlink(path_.c_str());
    if (::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || ::listen(fd_, 64) != 0) {
        const int e = errno;
        ::close(fd_);
        fd_ = -1;
        return win32_of_errno(e);
    }
    return 0;
}

std::uint32_t RealTimeReader::process(const std::function<bool(const Record&, std::uint32_t)>& on_record)
{
    if (fd_ < 0)
        return Platform::ERROR_INVALID_HANDLE;
    std::vector<std::uint8_t> packet(kBufferSize);
    std::vector<pollfd> fds{{fd_, POLLIN, 0}};
    struct Closer {
        std::vector<pollfd>& fds;
        ~Closer()
        {
            for (std::size_t i = 1; i < fds.size(); ++i)
                ::close(fds[i].fd);
        }
    } closer{fds};
    std::uint64_t next_look = 0;
    for (;;) {
        // The session has stopped when its folder, and the socket in it, have gone.
        if (const std::uint64_t now = steady_ms(); now >= next_look) {
            std::error_code ec;
            if (!fs::exists(path_, ec))
                return 0;
            next_look = now + 250;
        }
        const int ready = ::poll(fds.data(), fds.size(), 250);
        if (ready < 0 && errno != EINTR)
            return win32_of_errno(errno);
        if (ready <= 0)
            continue;
        for (std::size_t i = fds.size(); i-- > 1;) {
            if (!fds[i].revents)
                continue;
            const ssize_t got = ::recv(fds[i].fd, packet.data(), packet.size(), MSG_DONTWAIT);
            if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR)) {
                ::close(fds[i].fd);
                fds.erase(fds.begin() + static_cast<std::ptrdiff_t>(i));
                continue;
            }
            if (got < 4)
                continue;
            Record record;
            std::size_t size = 0;
            if (!decode_record(std::span<const std::uint8_t>(packet.data() + 4, static_cast<std::size_t>(got) - 4),
                               record, size))
                continue;
            if (!on_record(record, get32(packet.data())))
                return 0;
        }
        if (fds[0].revents & POLLIN) {
            const int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client >= 0)
                fds.push_back({client, POLLIN, 0});
        }
    }
}

} // namespace trace
