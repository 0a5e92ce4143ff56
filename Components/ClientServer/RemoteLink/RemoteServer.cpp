/*
 * Accepts TCP clients and hands their socket events to worker threads through one epoll set. The
 * acceptor checks the limits, enters each new connection in the table under a fresh key and then
 * adds its socket to epoll. A worker gets only that key back from epoll, looks the connection up
 * and lets it read or write; Modify arms the socket again for the next event. Shutdown wakes all
 * threads through an eventfd, joins them and only then closes the descriptors they were using.
 */
#include "Components/ClientServer/RemoteLink/RemoteServer.h"

#include "Components/ClientServer/RemoteLink/RemoteConnection.h"
#include "Components/Common/Module/RegistryHelpers.h"
#include "Platform/Com/ErrorInfo.h"
#include "Platform/EventLog/EventLog.h"
#include "Platform/Security/Error.h"

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace KELvo::RemoteLink {

using namespace Platform;

namespace {

// Connection keys are counted up from 1, so 0 cannot collide with one of them in the epoll data.
constexpr std::uint64_t kStopKey = 0;

// A failed query or a stored 0 leaves the default in value: with MaxConnections set to 0 the limit
// remains 2048.
void ReadLimit(const Registry::Key& key, const char* name, std::uint32_t& value)
{
    std::uint32_t v = value;
    if (key.QueryOrCreateDword(name, value, v) == 0 && v != 0) value = v;
}

} // namespace

// When the key cannot be opened or created, the built-in defaults are returned and no error is
// raised. The sign-on body, work item, pending event and send time-out limits are not read from
// settings.
ServerLimits ServerLimits::FromSettings()
{
    ServerLimits limits;
    Registry::Key root;
    if (OpenSuiteKey("", Registry::KEY_ALL_ACCESS, root) != 0) return limits;
    Registry::Key key;
    if (root.Create("RemoteLink", key) != 0) return limits;
    ReadLimit(key, "MaxMessageSize", limits.maxMessageSize);
    ReadLimit(key, "MaxConnections", limits.maxConnections);
    ReadLimit(key, "MaxConnectionsPerAddress", limits.maxConnectionsPerAddress);
    ReadLimit(key, "AuthenticationTimeout", limits.authenticationTimeoutMs);
    return limits;
}

CRemoteServer::CRemoteServer() = default;

CRemoteServer::~CRemoteServer()
{
    // The threads capture this, and destroying a std::thread that is still joinable ends the
    // process, so they must be joined first.
    Shutdown();
}

// Returns a shared reference, so credentials in use outlive the reset in Shutdown. The separate
// lock matters: Shutdown holds the state lock while it joins the workers, and a worker waiting for
// that lock here would never finish.
std::shared_ptr<Security::ISecurityCredentials> CRemoteServer::Credentials()
{
    std::lock_guard g(credentialsLock_);
    return credentials_;
}

void CRemoteServer::Start()
{
    std::lock_guard g(stateLock_);
    if (Running()) return;
    std::shared_ptr<Security::ISecurityCredentials> credentials;
    try {
        credentials = Security::AcquireInboundCredentials(package);
    } catch (const Security::SecurityError& e) {
        // Only the missing-credentials error is tolerated, and only when the option is set.
        // credentials then stays null and the start goes on.
        if (!startWithoutCredentials || e.Error() != Security::SEC_E_NO_CREDENTIALS)
            throw ComError(E_FAIL, "Assertion failed - m_Credentials.Acquire(m_bstrAuthProtocol,SECPKG_CRED_INBOUND)");
        const std::string inserts[] = {package, e.what()};
        Platform::EventLog::ReportEvent(kEventSource, Platform::EventLog::EventType::Warning, 0, kNoCredentialsEventId,
                                        inserts);
    }
    {
        std::lock_guard c(credentialsLock_);
        credentials_ = credentials;
    }
    // Closes whatever has been opened so far and always throws, so the code after a fail() call
    // can rely on the step having worked. Setting each descriptor to -1 lets a later Start begin
    // afresh.
    auto fail = [&] {
        if (listen_ >= 0) ::close(std::exchange(listen_, -1));
        if (epoll_ >= 0) ::close(std::exchange(epoll_, -1));
        if (stop_ >= 0) ::close(std::exchange(stop_, -1));
        std::lock_guard c(credentialsLock_);
        credentials_.reset();
        throw ComError(E_FAIL, "Assertion failed - SOCKET_ERROR != nRet");
    };
    listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listen_ < 0) fail();
    int one = 1;
    ::setsockopt(listen_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_addr.s_addr = htonl(INADDR_ANY);
    any.sin_port = htons(static_cast<std::uint16_t>(port));
    if (::bind(listen_, reinterpret_cast<sockaddr*>(&any), sizeof any) != 0) fail();
    if (::listen(listen_, SOMAXCONN) != 0) fail();
    // Closing resets the connection; sends that stall end after the send time-out.
    linger off{1, 0};
    // Whole seconds only: 120000 gives 120, and a value below 1000 gives 0, which the socket takes
    // as no time-out.
    timeval timeout{limits.sendTimeoutMs / 1000, 0};
    if (::setsockopt(listen_, SOL_SOCKET, SO_LINGER, &off, sizeof off) != 0 ||
        ::setsockopt(listen_, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout) != 0 ||
        ::setsockopt(listen_, SOL_SOCKET, SO_KEEPALIVE, &one, sizeof one) != 0)
        fail();
    // With port 0 the system picks the number, so the real one is read back from the socket.
    sockaddr_in bound{};
    socklen_t length = sizeof bound;
    ::getsockname(listen_, reinterpret_cast<sockaddr*>(&bound), &length);
    boundPort_ = ntohs(bound.sin_port);
    epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
    stop_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (epoll_ < 0 || stop_ < 0) fail();
    epoll_event ev{};
    // Level-triggered and not one-shot, unlike the connections: one write to the eventfd must wake
    // all workers, and nobody reads it back.
    ev.events = EPOLLIN;
    ev.data.u64 = kStopKey;
    if (::epoll_ctl(epoll_, EPOLL_CTL_ADD, stop_, &ev) != 0) fail();

    // Set after the last socket call that can fail, so a Start that ends in fail() leaves Running
    // false.
    acceptorFlag_.store(1);
    threads_.emplace_back([this] { AcceptLoop(); });
    // The acceptor counts as one of the threads: a threadCount of 3 gives two workers, and 1 gives
    // none, so no message would be handled.
    for (int i = 1; i < threadCount; ++i) threads_.emplace_back([this] { WorkerLoop(); });
}

// Must not be called on one of the server's own threads, since it joins them. Running stays true
// until the end.
void CRemoteServer::Shutdown()
{
    std::lock_guard g(stateLock_);
    if (!Running()) return;
    std::uint64_t one = 1;
    (void)!::write(stop_, &one, sizeof one);
    {
        std::lock_guard c(connectionsLock_);
        // This only wakes threads blocked on the sockets. Closing them here would let the system
        // reuse a descriptor number that a worker still holds.
        for (auto& [key, connection] : connections_) ::shutdown(connection->Socket(), SHUT_RDWR);
    }
    {
        std::lock_guard r(registryLock_);
        // Published dispatch objects are kept and can be found again after the next Start.
        remoteObjects_.clear();
    }
    // The connections lock is free here because a worker needs it to look up its key before it can
    // come round to the stop event.
    for (auto& t : threads_) t.join();
    threads_.clear();
    {
        std::lock_guard c(connectionsLock_);
        // Closing a connection takes its entry out of the map, which would upset a running
        // iteration, so the first entry is fetched anew each time. The local reference keeps the
        // object alive meanwhile, and the recursive lock lets Remove lock again on this thread.
        while (!connections_.empty()) {
            ComPtr<CRemoteConnection> connection = connections_.begin()->second;
            connection->Close(); // removes itself
            connections_.erase(connection->Key());
        }
        perAddress_.clear();
    }
    ::close(std::exchange(listen_, -1));
    ::close(std::exchange(epoll_, -1));
    ::close(std::exchange(stop_, -1));
    {
        std::lock_guard c(credentialsLock_);
        credentials_.reset();
    }
    acceptorFlag_.store(0);
}

void CRemoteServer::AcceptLoop()
{
    for (;;) {
        pollfd p[2] = {{listen_, POLLIN, 0}, {stop_, POLLIN, 0}};
        if (::poll(p, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        // The stop event is tested before accepting, so a queue of waiting clients cannot delay
        // the end of the thread.
        if (p[1].revents) return;
        sockaddr_in peer{};
        socklen_t length = sizeof peer;
        int s = ::accept4(listen_, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (s < 0) {
            // These errors concern one call or one client or a passing shortage, so the loop polls
            // again; other errors end accepting.
            if (errno == EINTR || errno == EAGAIN || errno == ECONNABORTED || errno == EMFILE || errno == ENFILE)
                continue;
            return;
        }
        try {
            Accept(s, peer);
        } catch (const std::exception&) {
            // That client is dropped; accepting goes on.
        }
    }
}

// Takes over the socket: it is closed here when a limit is reached or no connection object can be
// made.
void CRemoteServer::Accept(int s, const sockaddr_in& peer)
{
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text);
    std::string address = text;
    std::string addressText = address + ":" + std::to_string(ntohs(peer.sin_port));
    int one = 1;
    timeval timeout{limits.sendTimeoutMs / 1000, 0};
    linger off{1, 0};
    ::setsockopt(s, SOL_SOCKET, SO_KEEPALIVE, &one, sizeof one);
    ::setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    ::setsockopt(s, SOL_SOCKET, SO_LINGER, &off, sizeof off);
    // Every message is written whole in one call: holding small ones back gains nothing and
    // costs a round trip's worth of delay.
    ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    ComPtr<CRemoteConnection> connection;
    {
        std::lock_guard c(connectionsLock_);
        // The check and the insertion happen under one lock, so the counts cannot change between
        // them. With a limit of 64 per address, the 64th connection sees 63 and gets in, while the
        // next sees 64 and is closed.
        if (connections_.size() >= limits.maxConnections || perAddress_[address] >= limits.maxConnectionsPerAddress) {
            ::close(s);
            return;
        }
        // Keys are not reused, so a late event for a closed connection finds no entry, even when
        // its descriptor number already belongs to another client.
        std::uint64_t key = nextKey_++;
        try {
            connection = CRemoteConnection::Make(this, s, addressText, peer.sin_addr.s_addr, key);
        } catch (...) {
            ::close(s);
            throw;
        }
        connections_[key] = connection;
        ++perAddress_[address];
    }
    if (monitor_) monitor_->OnNewConnection(connection->Info());
    connection->StartSignOnTimer();
    epoll_event ev{};
    ev.events = EPOLLIN | EPOLLRDHUP | EPOLLONESHOT;
    ev.data.u64 = connection->Key();
    // Added last, so no worker can touch the connection before the monitor has heard of it and the
    // sign-on timer runs.
    if (::epoll_ctl(epoll_, EPOLL_CTL_ADD, s, &ev) != 0) connection->Close();
}

void CRemoteServer::WorkerLoop()
{
    for (;;) {
        epoll_event ev{};
        int n = ::epoll_wait(epoll_, &ev, 1, -1);
        if (n < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (n == 0) continue;
        // epoll_event is packed: copy the key out before taking references to it.
        const std::uint64_t key = ev.data.u64;
        const std::uint32_t events = ev.events;
        if (key == kStopKey) return; // the eventfd stays readable for every worker
        ComPtr<CRemoteConnection> connection;
        {
            std::lock_guard c(connectionsLock_);
            auto it = connections_.find(key);
            if (it != connections_.end()) connection = it->second;
        }
        // The connection was removed between the event and the lookup. When it is found, the local
        // reference keeps it alive without holding the lock during the work.
        if (!connection) continue;
        connection->BeginWork();
        if (events & EPOLLOUT) connection->OnWritable();
        // epoll reports hang-ups and errors even when they were not asked for; they take the read
        // path too.
        if (events & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR)) connection->OnReadable();
        connection->EndWork();
    }
}

// Replaces the whole event set and arms the socket again after a one-shot event. The caller must
// include EPOLLONESHOT, or two workers could serve the connection at once.
void CRemoteServer::Modify(CRemoteConnection* connection, std::uint32_t events)
{
    epoll_event ev{};
    ev.events = events;
    ev.data.u64 = connection->Key();
    ::epoll_ctl(epoll_, EPOLL_CTL_MOD, connection->Socket(), &ev);
}

void CRemoteServer::Remove(CRemoteConnection* connection)
{
    ComPtr<CRemoteConnection> held;
    {
        std::lock_guard c(connectionsLock_);
        auto it = connections_.find(connection->Key());
        // A second call for the same connection ends here, so the address count drops only once.
        if (it == connections_.end()) return;
        if (epoll_ >= 0) ::epoll_ctl(epoll_, EPOLL_CTL_DEL, connection->Socket(), nullptr);
        held = std::move(it->second);
        connections_.erase(it);
        // The count is kept per address without the port, so the part from the last colon on is
        // cut off to get the same text Accept used as its key.
        auto colon = connection->Address().rfind(':');
        auto a = perAddress_.find(connection->Address().substr(0, colon));
        // An entry that reaches 0 is erased, or the map would keep one for each address ever seen.
        if (a != perAddress_.end() && --a->second == 0) perAddress_.erase(a);
    }
    // The table's reference goes here, outside the lock.
}

std::int32_t CRemoteServer::ConnectionCount()
{
    std::lock_guard c(connectionsLock_);
    return static_cast<std::int32_t>(connections_.size());
}

// Takes the references under the lock, so the caller can walk the list while connections come and
// go.
std::vector<ComPtr<IKelvoConnectionInfo>> CRemoteServer::Snapshot()
{
    std::lock_guard c(connectionsLock_);
    std::vector<ComPtr<IKelvoConnectionInfo>> all;
    for (auto& [key, connection] : connections_) all.emplace_back(connection->Info());
    return all;
}

void CRemoteServer::RegisterRemoteObject(const std::u16string& name, IKelvoRemoteObject* object)
{
    std::lock_guard r(registryLock_);
    // A later object replaces an earlier one of the same name. Null is stored as it is and does
    // not erase the entry.
    remoteObjects_[name] = ComPtr<IKelvoRemoteObject>(object);
}

void CRemoteServer::RegisterDispatchObject(const std::u16string& name, IDispatch* object)
{
    std::lock_guard r(registryLock_);
    if (!object) dispatchObjects_.erase(name);
    else dispatchObjects_[name] = ComPtr<IDispatch>(object);
}

// Returns null for an unknown name. The reference is taken under the lock, so the object survives
// being replaced right after.
ComPtr<IUnknown> CRemoteServer::FindRemoteObject(const std::u16string& name)
{
    std::lock_guard r(registryLock_);
    auto it = remoteObjects_.find(name);
    return it == remoteObjects_.end() ? nullptr : ComPtr<IUnknown>(it->second);
}

ComPtr<IUnknown> CRemoteServer::FindDispatchObject(const std::u16string& name)
{
    std::lock_guard r(registryLock_);
    auto it = dispatchObjects_.find(name);
    return it == dispatchObjects_.end() ? nullptr : ComPtr<IUnknown>(it->second);
}

} // namespace KELvo::RemoteLink
