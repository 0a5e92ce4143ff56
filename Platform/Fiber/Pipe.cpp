/*
 * Carries whole messages between local processes over non-blocking Unix SOCK_SEQPACKET sockets.
 * Server and client turn a pipe name into the same socket path with PipePath: Create binds and
 * listens there while holding a lock file, and ConnectPipe connects to it. WaitForClient accepts
 * connections and checks who the peer is. On both sides the connected descriptor is adopted by an
 * IoHandle inside a PipeEnd, and calls that may have to wait go through its retry.
 */
#include "Platform/Fiber/Pipe.h"

#include "Platform/Base/StateFolder.h"
#include "Platform/Fiber/IoHandle.h"
#include "Platform/Security/Token.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <string>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace Platform::Fiber {

using detail::IoHandle;

namespace {

constexpr std::string_view kPipePrefix = "\\\\.\\pipe\\";
// Clients waiting for the server to take them; more are told the pipe is busy.
constexpr int kBacklog = 8;

HRESULT LastError()
{
    return HresultFromErrno(errno, IoKind::File);
}

// Only ASCII letters are compared without regard to case, so "\\.\PIPE\x" and "\\.\pipe\x" lead to
// the same pipe. What follows the prefix keeps its case.
bool StartsWithNoCase(std::string_view text, std::string_view prefix)
{
    if (text.size() < prefix.size())
        return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(text[i]) != lower(prefix[i]))
            return false;
    }
    return true;
}

// Works byte by byte: "a.b" becomes "a%2Eb" and "/" becomes "%2F", so the result is a single path
// component. '%' is itself escaped, as "%25", so two different names never give the same file
// name.
std::string EscapeName(std::string_view name)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string escaped;
    for (const char c : name) {
        // Unsigned, so that a byte above 0x7F gives valid indexes into kHex: 0xE9 splits into 14
        // and 9 and is written "%E9".
        const auto byte = static_cast<unsigned char>(c);
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-') {
            escaped += c;
        } else {
            escaped += '%';
            escaped += kHex[byte >> 4];
            escaped += kHex[byte & 0x0F];
        }
    }
    return escaped;
}

HRESULT SocketAddressOf(const std::filesystem::path& path, sockaddr_un& address)
{
    address = sockaddr_un{};
    address.sun_family = AF_UNIX;
    const std::string& text = path.native();
    // A path that exactly fills the array is refused too: one byte must be left for the
    // terminating zero, which the cleared structure supplies.
    if (text.size() >= sizeof address.sun_path)
        return HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE);
    text.copy(address.sun_path, text.size());
    return S_OK;
}

// Root, the server's own user and members of its group; a peer whose credentials cannot be
// read is none of them.
bool MayUsePipe(int fd, gid_t group)
{
    try {
        const Security::Token peer = Security::Token::OfPeer(fd);
        return peer.Uid() == 0 || peer.Uid() == ::geteuid() || peer.IsMember(Security::Sid::UnixGroup(group));
    } catch (const std::exception&) {
        return false;
    }
}

} // namespace

HRESULT PipePath(std::string_view name, std::filesystem::path& path)
{
    if (StartsWithNoCase(name, kPipePrefix))
        name.remove_prefix(kPipePrefix.size());
    if (name.empty())
        return E_INVALIDARG;
    std::filesystem::path made = RunDir() / "pipe" / EscapeName(name);
    // Built only to test the length; `path` is left untouched when the name does not fit.
    sockaddr_un address;
    if (HRESULT hr = SocketAddressOf(made, address); FAILED(hr))
        return hr;
    path = std::move(made);
    return S_OK;
}

// ---- PipeEnd

PipeEnd::PipeEnd() = default;

PipeEnd::PipeEnd(std::shared_ptr<IoHandle> handle) : handle_(std::move(handle)) {}

PipeEnd::~PipeEnd()
{
    Close();
}

PipeEnd::PipeEnd(PipeEnd&& other) noexcept = default;

PipeEnd& PipeEnd::operator=(PipeEnd&& other) noexcept
{
    if (this != &other) {
        Close();
        handle_ = std::move(other.handle_);
    }
    return *this;
}

HRESULT PipeEnd::Read(void* buffer, std::size_t size, std::size_t& length)
{
    length = 0;
    // The local copy keeps the handle object alive until the call returns, even if this end is
    // assigned over while the fiber is suspended.
    const std::shared_ptr<IoHandle> handle = handle_;
    if (HRESULT hr = detail::CheckFiberCall(handle); FAILED(hr))
        return hr;
    ssize_t whole = 0;
    // MSG_TRUNC: the message's own length, even past the buffer; the kernel drops the rest.
    if (HRESULT hr = handle->retry(
            IoHandle::In, [&] { return ::recv(handle->fd(), buffer, size, MSG_TRUNC); }, whole);
        FAILED(hr))
        return hr;
    if (whole == 0) {
        // An empty message, or the end of the connection: only a hang-up tells them apart.
        pollfd state{handle->fd(), POLLRDHUP, 0};
        // The zero timeout makes poll only look, so the thread is not held up here.
        if (::poll(&state, 1, 0) == 1 && (state.revents & (POLLRDHUP | POLLHUP)))
            return HRESULT_FROM_WIN32(ERROR_BROKEN_PIPE);
        return S_OK;
    }
    // With a 100-byte buffer, a 250-byte message makes recv return 250: length becomes 100 and the
    // result is ERROR_MORE_DATA. A message of exactly 100 bytes gives S_OK.
    length = std::min(static_cast<std::size_t>(whole), size);
    return static_cast<std::size_t>(whole) > size ? HRESULT_FROM_WIN32(ERROR_MORE_DATA) : S_OK;
}

HRESULT PipeEnd::Write(const void* data, std::size_t length)
{
    if (!data && length != 0)
        return E_POINTER;
    const std::shared_ptr<IoHandle> handle = handle_;
    if (HRESULT hr = detail::CheckFiberCall(handle); FAILED(hr))
        return hr;
    ssize_t n = 0;
    // MSG_NOSIGNAL turns a vanished peer into an EPIPE error; otherwise SIGPIPE would by default
    // end the process. The count in n is not looked at, since this socket type sends a message
    // whole or not at all.
    return handle->retry(
        IoHandle::Out, [&] { return ::send(handle->fd(), data, length, MSG_NOSIGNAL); }, n);
}

int PipeEnd::DuplicateDescriptor() const
{
    const std::shared_ptr<IoHandle> handle = handle_;
    if (!handle || handle->closed())
        return -1;
    // The new descriptor shares the open file description, and with it the non-blocking flag.
    return ::fcntl(handle->fd(), F_DUPFD_CLOEXEC, 0);
}

void PipeEnd::Close()
{
    if (handle_)
        handle_->close();
}

HRESULT ConnectPipe(std::string_view name, PipeEnd& end)
{
    std::filesystem::path path;
    if (HRESULT hr = PipePath(name, path); FAILED(hr))
        return hr;
    sockaddr_un address;
    if (HRESULT hr = SocketAddressOf(path, address); FAILED(hr))
        return hr;
    const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return LastError();
    std::shared_ptr<IoHandle> handle;
    if (HRESULT hr = IoHandle::Adopt(fd, IoKind::File, handle); FAILED(hr))
        return hr;
    // A local connect completes at once or fails: there is nothing to wait for.
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        // Taken before the close, which may change errno.
        const HRESULT hr = LastError();
        handle->close();
        return hr;
    }
    end = PipeEnd(std::move(handle));
    return S_OK;
}

// ---- PipeServer

struct PipeServer::State {
    std::shared_ptr<IoHandle> listener;
    std::filesystem::path path;
    int lockFd = -1; // held locked while the server lives
    gid_t group = 0;
    // Guards `removed`, so that of several calls to Close only one unlinks the path and closes
    // lockFd.
    std::mutex lock;
    bool removed = false;
};

PipeServer::PipeServer() = default;

PipeServer::~PipeServer()
{
    Close();
}

PipeServer::PipeServer(PipeServer&& other) noexcept = default;

PipeServer& PipeServer::operator=(PipeServer&& other) noexcept
{
    if (this != &other) {
        // State has no destructor of its own: without this Close, the old server's lock descriptor
        // would stay open and its socket file in place.
        Close();
        state_ = std::move(other.state_);
    }
    return *this;
}

HRESULT PipeServer::Create(std::string_view name, PipeServer& server)
{
    auto state = std::make_unique<State>();
    if (HRESULT hr = PipePath(name, state->path); FAILED(hr))
        return hr;
    sockaddr_un address;
    if (HRESULT hr = SocketAddressOf(state->path, address); FAILED(hr))
        return hr;
    if (int e = MakeStateFolder(state->path.parent_path(), 02770); e != 0)
        return HresultFromErrno(e, IoKind::File);

    // The lock file tells a live server from a socket left by one that ended. It stays in
    // place: removing it would let two servers each lock a file of their own.
    std::filesystem::path lockPath = state->path;
    // An escaped name holds no dot, so the lock file can never share its name with another pipe's
    // socket.
    lockPath += ".lock";
    state->lockFd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0660);
    if (state->lockFd < 0)
        return LastError();
    auto fail = [&](HRESULT hr) {
        ::close(state->lockFd);
        return hr;
    };
    // The lock belongs to this one open of the file, so a second Create of the same name finds the
    // pipe busy even within one process.
    if (::flock(state->lockFd, LOCK_EX | LOCK_NB) != 0)
        return fail(errno == EWOULDBLOCK ? HRESULT_FROM_WIN32(ERROR_PIPE_BUSY) : LastError());
    // With the lock held, a socket file found here is a leftover. It has to go, because bind fails
    // on a path that exists; ENOENT just means there was none.
    if (::unlink(state->path.c_str()) != 0 && errno != ENOENT)
        return fail(LastError());

    const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return fail(LastError());
    if (HRESULT hr = IoHandle::Adopt(fd, IoKind::File, state->listener); FAILED(hr))
        return fail(hr);
    // For failures once bind has made the socket file: the file is unlinked before fail closes
    // lockFd and so gives up the lock, or a new server's socket could be removed instead.
    auto failBound = [&](HRESULT hr) {
        state->listener->close();
        ::unlink(state->path.c_str());
        return fail(hr);
    };
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        const HRESULT hr = LastError();
        state->listener->close();
        return fail(hr);
    }
    // The folder keeps everyone else out until the socket has its group and mode; nobody
    // can connect before the listen anyway.
    state->group = ServerGroup();
    // When there is no server group, or the file cannot be given to it, the process's own group
    // takes its place. WaitForClient later tests clients against the group stored here.
    if (state->group == static_cast<gid_t>(-1) ||
        ::chown(state->path.c_str(), static_cast<uid_t>(-1), state->group) != 0)
        state->group = ::getegid();
    if (::chmod(state->path.c_str(), 0660) != 0)
        return failBound(LastError());
    if (::listen(fd, kBacklog) != 0)
        return failBound(LastError());
    // Assigning an empty server first closes any pipe that `server` held before, which happens
    // only once the new one is listening.
    server = PipeServer();
    server.state_ = std::move(state);
    return S_OK;
}

HRESULT PipeServer::WaitForClient(PipeEnd& client)
{
    if (!state_)
        return E_HANDLE;
    const std::shared_ptr<IoHandle> listener = state_->listener;
    if (HRESULT hr = detail::CheckFiberCall(listener); FAILED(hr))
        return hr;
    for (;;) {
        ssize_t fd = -1;
        if (HRESULT hr = listener->retry(
                IoHandle::In,
                [&] {
                    return static_cast<ssize_t>(
                        ::accept4(listener->fd(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
                },
                fd);
            FAILED(hr))
            return hr;
        // A refused client is closed and the loop accepts the next one, so the caller never sees
        // it.
        if (!MayUsePipe(static_cast<int>(fd), state_->group)) {
            ::close(static_cast<int>(fd));
            continue;
        }
        std::shared_ptr<IoHandle> handle;
        if (HRESULT hr = IoHandle::Adopt(static_cast<int>(fd), IoKind::File, handle); FAILED(hr))
            return hr;
        client = PipeEnd(std::move(handle));
        return S_OK;
    }
}

void PipeServer::Close()
{
    if (!state_)
        return;
    state_->listener->close();
    std::lock_guard<std::mutex> g(state_->lock);
    if (state_->removed)
        return;
    // A later Close stops at the check above. Closing lockFd twice could hit an unrelated file
    // that had been given the same number meanwhile.
    state_->removed = true;
    // Removed while the lock is held, so a server that starts meanwhile keeps its own socket.
    ::unlink(state_->path.c_str());
    ::close(state_->lockFd);
}

} // namespace Platform::Fiber
