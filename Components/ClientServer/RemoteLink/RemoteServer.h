// The socket server of one accessor: the listening socket, an acceptor thread, worker
// threads on one epoll set that serve every connection, the connections table, and the two
// registries of published objects.
//
// Each connection's socket is armed one-shot, so one worker at a time reads it and the
// messages of a connection are handled one after the other; work handed to the thread pool
// runs beside them.
//
// Locks: the state lock (Start, Shutdown) may be held while the connections lock or the
// registry lock is taken; those two are never held together.
#pragma once
#include "Components/ClientServer/RemoteLink/ConnectionInfo.h"
#include "Components/ClientServer/RemoteLink/RemoteLink.h"
#include "Platform/Com/ComPtr.h"
#include "Platform/Security/SecurityPackage.h"

#include <atomic>
#include <netinet/in.h>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace KELvo::RemoteLink {

class CRemoteConnection;

// What one client may take of the server, from the settings under the suite's RemoteLink
// key (each value written with its default when missing).
struct ServerLimits {
    std::uint32_t maxMessageSize = 16u << 20;       // MaxMessageSize
    std::uint32_t maxConnections = 2048;            // MaxConnections
    std::uint32_t maxConnectionsPerAddress = 64;    // MaxConnectionsPerAddress
    std::uint32_t authenticationTimeoutMs = 30000;  // AuthenticationTimeout
    std::uint32_t maxSignOnBody = 64u << 10;        // bodies read before sign-on
    int maxWorkItems = 64;                          // in flight per connection
    std::size_t maxPendingEvents = 8u << 20;        // unsent event bytes per connection
    int sendTimeoutMs = 120000;

    static ServerLimits FromSettings();
};

class CRemoteServer {
public:
    CRemoteServer();
    ~CRemoteServer();
    CRemoteServer(const CRemoteServer&) = delete;
    CRemoteServer& operator=(const CRemoteServer&) = delete;

    // Settings kept from one Start to the next. Port 0 takes a free port (BoundPort).
    std::int32_t port = 12331;
    std::int32_t threadCount = 3;
    std::string package = "Negotiate";
    // When the package has no credentials of this host (no key of its own configured), the
    // channel still starts: every sign-on is refused and a warning says why.
    bool startWithoutCredentials = false;
    ServerLimits limits;

    void SetMonitor(IConnectionEvents* monitor) { monitor_ = monitor; }
    IConnectionEvents* Monitor() const { return monitor_; }

    // Acquires the package's credentials, listens and starts the threads; raises ComError.
    void Start();
    // Closes every connection and stops the threads; remote-object names are forgotten.
    void Shutdown();
    bool Running() const { return acceptorFlag_.load() != 0; }
    std::uint16_t BoundPort() const { return boundPort_; }

    std::int32_t ConnectionCount();
    std::vector<Platform::ComPtr<IKelvoConnectionInfo>> Snapshot();

    void RegisterRemoteObject(const std::u16string& name, IKelvoRemoteObject* object);
    // A null object takes the name's entry away.
    void RegisterDispatchObject(const std::u16string& name, Platform::IDispatch* object);
    Platform::ComPtr<Platform::IUnknown> FindRemoteObject(const std::u16string& name);
    Platform::ComPtr<Platform::IUnknown> FindDispatchObject(const std::u16string& name);

    // For connections.
    std::shared_ptr<Platform::Security::ISecurityCredentials> Credentials();
    void Modify(CRemoteConnection* connection, std::uint32_t events);
    void Remove(CRemoteConnection* connection);

private:
    void AcceptLoop();
    void WorkerLoop();
    void Accept(int socket, const ::sockaddr_in& peer);

    std::recursive_mutex stateLock_;
    std::recursive_mutex connectionsLock_;
    std::mutex registryLock_;
    std::atomic<int> acceptorFlag_{0};
    IConnectionEvents* monitor_ = nullptr;

    int listen_ = -1;
    int epoll_ = -1;
    int stop_ = -1; // eventfd: the threads end when it is readable
    std::uint16_t boundPort_ = 0;
    std::vector<std::thread> threads_;
    std::mutex credentialsLock_;
    std::shared_ptr<Platform::Security::ISecurityCredentials> credentials_;

    std::uint64_t nextKey_ = 1;
    std::map<std::uint64_t, Platform::ComPtr<CRemoteConnection>> connections_;
    std::map<std::string, std::uint32_t> perAddress_;

    std::map<std::u16string, Platform::ComPtr<IKelvoRemoteObject>> remoteObjects_;
    std::map<std::u16string, Platform::ComPtr<Platform::IDispatch>> dispatchObjects_;
};

} // namespace KELvo::RemoteLink
