/*
 * Listens on a Unix socket and turns the peers it admits into connections. The constructor takes a
 * lock file, binds the socket and starts one acceptor thread, which polls the socket together with
 * an event descriptor. Accepted sockets are checked by the peer's credentials, greeted, and then
 * started as a Connection in the shared list. Stop sets a flag under the mutex, wakes and joins
 * the acceptor, and only then takes the list and ends the connections.
 */
#include "Platform/Ipc/Server.h"
#include "Platform/Ipc/Connection.h"
#include "Platform/Ipc/Frame.h"

#include "Platform/Base/StateFolder.h"
#include "Platform/Base/Win32Errors.h"
#include "Platform/Com/ErrorInfo.h"
#include "Platform/Security/Sid.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace Platform::Ipc {

namespace {

// The variable through which a client that starts a local server learns that it listens.
constexpr const char* kReadyVariable = "KELVO_IPC_READY_FD";

[[noreturn]] void ThrowErrno(const std::string& what, int e)
{
    throw ComError(HRESULT_FROM_WIN32(e == EACCES || e == EPERM ? 5 : e == ENOENT ? 3 : 0x1F),
                   what + ": " + std::strerror(e));
}

// Root and the server's effective user pass without a group lookup. A group of -1 means there is
// none, so nobody else is admitted then.
bool Admitted(const Security::Token& peer)
{
    if (peer.Uid() == 0 || peer.Uid() == ::geteuid())
        return true;
    gid_t group = ServerGroup();
    return group != static_cast<gid_t>(-1) && peer.IsMember(Security::Sid::UnixGroup(group));
}

// The greeting of a new connection; best effort for a peer that is turned away.
void Greet(int fd, FrameKind kind, HRESULT hr)
{
    std::uint8_t frame[kHeaderSize + sizeof(HRESULT)];
    // Only a refusal carries the HRESULT. For Hello the length is 0, and the copied value stays in
    // the buffer unsent. MSG_DONTWAIT keeps a peer that does not read from holding up the
    // acceptor.
    std::uint32_t length = kind == FrameKind::Refused ? sizeof(HRESULT) : 0;
    EncodeHeader(FrameHeader{length, kind, 0}, frame);
    std::memcpy(frame + kHeaderSize, &hr, sizeof hr);
    [[maybe_unused]] ssize_t n = ::send(fd, frame, kHeaderSize + length, MSG_NOSIGNAL | MSG_DONTWAIT);
}

// One byte, then the name this server listens as: a program that may listen under a name
// of its own (one process per client) is found by that name, not by its program's.
void TellStarter(const std::string& name)
{
    const char* text = std::getenv(kReadyVariable);
    if (!text)
        return;
    int fd = std::atoi(text);
    ::unsetenv(kReadyVariable);
    // Descriptors 0 to 2 are left alone, and text that is no number gives 0 from atoi. The
    // variable is already removed, so a second server in this process does not write to a closed
    // descriptor.
    if (fd > 2) {
        const std::string message = '\1' + name;
        [[maybe_unused]] ssize_t n = ::write(fd, message.data(), message.size());
        ::close(fd);
    }
}

} // namespace

// The name becomes a file name in SocketPath. Refusing a leading dot and any slash keeps it inside
// the folder: ".." fails the first test and "a/b" fails in the loop.
bool IsServerName(std::string_view name)
{
    if (name.empty() || name.size() > 64 || name[0] == '.')
        return false;
    for (char c : name)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_'))
            return false;
    return true;
}

std::filesystem::path SocketPath(std::string_view name)
{
    return RunDir() / "ipc" / (std::string(name) + ".sock");
}

struct Server::State {
    std::string name;
    std::filesystem::path path;
    int listenFd = -1;
    int lockFd = -1;
    int wakeFd = -1;
    std::thread acceptor;
    mutable std::mutex mutex; // guards connections and stopped
    std::vector<std::shared_ptr<Connection>> connections;
    std::size_t admitted = 0; // connections ever let in
    bool stopped = false;

    void Accept();
    void Admit(int fd);
};

Server::Server(std::string name) : state_(std::make_unique<State>())
{
    State& s = *state_;
    if (!IsServerName(name))
        throw ComError(E_INVALIDARG, "Not a server name: \"" + name + "\"");
    s.name = std::move(name);
    s.path = SocketPath(s.name);
    if (int e = MakeStateFolder(s.path.parent_path(), 02770))
        ThrowErrno("Cannot make the folder " + s.path.parent_path().string(), e);
    sockaddr_un addr{};
    // One byte must remain for the terminating zero, which the copy below leaves to the zeroed
    // addr. With the 108 bytes Linux gives sun_path, a path of 107 bytes fits and one of 108 is
    // refused.
    if (s.path.native().size() >= sizeof addr.sun_path)
        throw ComError(HRESULT_FROM_WIN32(206), "The socket path is too long: " + s.path.string());

    // The lock file tells a live server from a socket left behind by a dead one.
    std::string lockPath = s.path.string() + ".lock";
    s.lockFd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0660);
    if (s.lockFd < 0)
        ThrowErrno("Cannot open " + lockPath, errno);
    // The kernel drops this lock when its holder dies. Once it is ours, a socket file at the path
    // has no live server, and it can be unlinked before bind, which fails on an existing file.
    if (::flock(s.lockFd, LOCK_EX | LOCK_NB) != 0) {
        ::close(s.lockFd);
        throw ComError(HRESULT_FROM_WIN32(1056), "Another process serves as \"" + s.name + "\"");
    }
    ::unlink(s.path.c_str());
    s.listenFd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, s.path.c_str(), s.path.native().size());
    // Made without any access for others from the start: fchmod cannot reach a socket file.
    mode_t old = ::umask(0117);
    // The mask gives the socket file 0777 & ~0117 = 0660. The error is saved in e before other
    // calls can change errno.
    int bound = s.listenFd < 0 ? -1 : ::bind(s.listenFd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    int e = errno;
    ::umask(old);
    if (bound != 0 || ::listen(s.listenFd, 128) != 0) {
        e = bound != 0 ? e : errno;
        if (s.listenFd >= 0)
            ::close(s.listenFd);
        ::close(s.lockFd);
        ThrowErrno("Cannot listen at " + s.path.string(), e);
    }
    gid_t group = ServerGroup();
    if (group != static_cast<gid_t>(-1) && ::chown(s.path.c_str(), static_cast<uid_t>(-1), group) != 0) {
        // Not a member of the group: the socket keeps the creator's group.
    }
    s.wakeFd = ::eventfd(0, EFD_CLOEXEC);
    // Started after the descriptors it polls are set. The starter is told last, when the socket
    // already listens.
    s.acceptor = std::thread([&s] { s.Accept(); });
    TellStarter(s.name);
}

Server::~Server() { Stop(); }

const std::string& Server::Name() const { return state_->name; }

std::size_t Server::ConnectionCount() const
{
    std::lock_guard lock(state_->mutex);
    std::size_t n = 0;
    // A connection that ended stays in the list until the next peer is admitted, so the size alone
    // would count too many.
    for (auto& c : state_->connections)
        n += c->IsOpen();
    return n;
}

std::size_t Server::AdmittedCount() const
{
    std::lock_guard lock(state_->mutex);
    return state_->admitted;
}

std::string Server::ProgramName()
{
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string("kelvo") : exe.stem().string();
}

void Server::State::Accept()
{
    while (true) {
        pollfd fds[2] = {{listenFd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        // Checked before the socket, so a waiting peer cannot delay Stop. The event is never read
        // and stays signalled.
        if (fds[1].revents)
            return;
        int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0)
            Admit(fd);
    }
}

void Server::State::Admit(int fd)
{
    std::optional<Security::Token> peer;
    try {
        peer = Security::Token::OfPeer(fd);
    } catch (const std::exception&) {
        ::close(fd);
        return;
    }
    if (!Admitted(*peer)) {
        Greet(fd, FrameKind::Refused, E_ACCESSDENIED);
        ::close(fd);
        return;
    }
    Greet(fd, FrameKind::Hello, S_OK);
    std::string what = "\"" + name + "\" #" + std::to_string(fd);
    auto c = Connection::Start(fd, std::move(*peer), what);
    std::lock_guard lock(mutex);
    // Ended connections leave the list as new ones come.
    std::erase_if(connections, [](const std::shared_ptr<Connection>& x) { return !x->IsOpen(); });
    // Stop may set the flag while this peer is being greeted. Its connection is then closed here
    // and neither listed nor counted.
    if (stopped) {
        c->Close();
        return;
    }
    connections.push_back(std::move(c));
    ++admitted;
}

// The order matters: the acceptor is joined without the mutex, which Admit needs, and the list is
// taken once nothing can be added. The lock file is closed last, so that no new server can own the
// name while this one still unlinks the socket. A later call returns at once.
void Server::Stop()
{
    State& s = *state_;
    std::vector<std::shared_ptr<Connection>> connections;
    {
        std::lock_guard lock(s.mutex);
        if (s.stopped)
            return;
        s.stopped = true;
    }
    std::uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(s.wakeFd, &one, sizeof one);
    if (s.acceptor.joinable())
        s.acceptor.join();
    {
        std::lock_guard lock(s.mutex);
        connections.swap(s.connections);
    }
    // All connections are told to close before the first is waited for, so they wind down side by
    // side.
    for (auto& c : connections)
        c->CloseGently();
    for (auto& c : connections)
        c->Join();
    ::unlink(s.path.c_str());
    ::close(s.listenFd);
    ::close(s.wakeFd);
    ::close(s.lockFd);
}

} // namespace Platform::Ipc
