// One client of the channel: the receive state machine that turns the byte stream into
// messages, the sign-on, both object tables, the handlers of every message kind, and the
// sending side, where each message goes to the socket whole under the send lock.
//
// Locks, in order: the arm lock (epoll interest), then the send lock; each object table's
// lock is taken alone. No lock is held while server objects or sinks are called.
#pragma once
#include "Components/ClientServer/RemoteLink/ConnectionInfo.h"
#include "Components/ClientServer/RemoteLink/ObjectTable.h"
#include "Components/ClientServer/RemoteLink/RemoteLink.h"
#include "Components/ClientServer/RemoteLink/RemoteServer.h"
#include "Components/ClientServer/RemoteLink/Wire.h"
#include "Platform/Com/Dispatch.h"
#include "Platform/Com/Object.h"
#include "Platform/Security/SecurityPackage.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

namespace KELvo::RemoteLink {

class CDispatchSink;

// The event-log source of the channel and its entry for a message above the size limit
// (inserts: the client's address, the body length announced, the limit).
inline constexpr const char* kEventSource = "Kelvo Remote Accessor";
inline constexpr std::uint32_t kOversizeEventId = 0x80000101;
// The channel started with no credentials of its own: inserts the package and the reason.
inline constexpr std::uint32_t kNoCredentialsEventId = 0x80000102;

class CRemoteConnection final : public Platform::ComObject<CRemoteConnection, IKelvoRemoteObjectEventNotification>,
                                public IConnectionEnumerator {
public:
    CRemoteConnection(CRemoteServer* server, int socket, const std::string& addressText, std::uint32_t ipv4,
                      std::uint64_t key);
    ~CRemoteConnection() override;

    // The epoll side, run by one worker at a time between BeginWork and EndWork.
    void BeginWork();
    void EndWork();
    void OnReadable();
    void OnWritable();
    // Re-arms the socket's interest unless a worker holds it (which re-arms on EndWork).
    void Rearm();

    // Ends the connection; only the first call tells the server and the monitor.
    void Close();
    bool IsClosed() const { return closed_.load(); }

    // Sends one message. With wait the caller returns once the socket took it (bounded by the
    // send time-out); without, what the socket cannot take yet waits for the next chance.
    void Send(MessageHeader header, std::span<const std::uint8_t> body, bool wait, bool isEvent = false);

    HRESULT InvokeEvent(IKelvoRemoteObject* pObj, const Platform::Bstr& bstrEventName,
                        const Platform::Variant* pEventData) override;
    // A dispatch sink's event: MK_DispEvent for the object, sent before this returns.
    HRESULT FireDispEvent(std::uint32_t objectId, Platform::DISPID id, const Platform::DISPPARAMS* params);

    void AppendObjects(std::vector<Platform::ComPtr<Platform::IUnknown>>& out) override;
    int Socket() override { return socket_; }

    CConnectionInfo* Info() const { return info_.Get(); }
    std::uint64_t Key() const { return key_; }
    const std::string& Address() const { return address_; }
    std::uint16_t Version() const { return version_.load(); }
    // Arms the sign-on time-out (once the connection is held by the server).
    void StartSignOnTimer();
    // The sign-on time-out ran out: a connection still not signed on ends.
    void SignOnExpired();

    // Work items in flight; reading pauses at the limit.
    void WorkStarted();
    void WorkFinished();

private:
    enum class Stage { Header, HeaderTail, Body, Skip };

    void HeaderComplete();
    void MessageComplete();
    void Dispatch(const MessageHeader& header, std::vector<std::uint8_t> body);
    void Reply(const MessageHeader& request, std::uint32_t kind, HRESULT hr, std::span<const std::uint8_t> body = {});
    // Sends what the socket takes now; false on a hard error. Under the send lock.
    bool FlushLocked();
    std::uint32_t Interest();

    void OnAuth(const MessageHeader& h, std::span<const std::uint8_t> body, bool begin);
    void OnCall(const MessageHeader& h, std::span<const std::uint8_t> body);
    void OnRelease(const MessageHeader& h);
    void OnAdvise(const MessageHeader& h);
    void OnUnadvise(const MessageHeader& h);
    void OnGetDispatch(const MessageHeader& h, std::span<const std::uint8_t> body);
    void OnGetTypeInfo(const MessageHeader& h);
    void OnInvoke(const MessageHeader& h, std::vector<std::uint8_t> body, bool named);
    void OnDispAdvise(const MessageHeader& h, std::span<const std::uint8_t> body);
    void OnDispUnadvise(const MessageHeader& h);
    void UnadviseRemote(const CObjectTable::Entry& entry);
    void UnadviseDispatch(std::uint32_t id, const CObjectTable::Entry& entry);

    friend class CConnectionWork;
    friend class CCallWork;
    friend class CInvokeWork;

    CRemoteServer* server_; // cleared by the first Close
    std::mutex serverLock_;
    int socket_;
    std::string address_;
    std::uint64_t key_;
    ServerLimits limits_;
    std::atomic<bool> closed_{false};
    std::atomic<std::uint16_t> version_{kFirstVersion};
    Platform::ComPtr<CConnectionInfo> info_;
    std::uint32_t signOnTimer_ = 0;

    // Sign-on; touched only by the worker that holds the connection, except the token,
    // which work items copy under tokenLock_.
    std::shared_ptr<Platform::Security::ISecurityCredentials> credentials_;
    std::unique_ptr<Platform::Security::ISecurityContext> context_;
    std::atomic<bool> authenticated_{false};
    std::mutex tokenLock_;
    std::optional<Platform::Security::Token> token_;
    std::string account_; // the signed-on account's name, beside its token

    // Receiving.
    Stage stage_ = Stage::Header;
    std::uint8_t headerBytes_[kLongHeader];
    std::size_t have_ = 0;
    MessageHeader header_;
    std::vector<std::uint8_t> body_;
    std::uint64_t skip_ = 0;

    // Sending: bytes taken from senders but not yet by the socket.
    std::mutex sendLock_;
    std::vector<std::uint8_t> out_;
    std::size_t outSent_ = 0;
    // Bytes ever queued and ever taken by the socket, so a waiting sender knows when its
    // message has gone however the buffer was compacted meanwhile.
    std::uint64_t queuedTotal_ = 0;
    std::uint64_t sentTotal_ = 0;

    // Epoll interest.
    std::mutex armLock_;
    bool inWorker_ = false;
    std::atomic<int> workItems_{0};

    CObjectTable objects_;
    CObjectTable dispObjects_;
    // Dispatch sinks by object identifier; changed under dispObjects_'s lock.
    std::map<std::uint32_t, Platform::ComPtr<CDispatchSink>> dispEvents_;
};

} // namespace KELvo::RemoteLink
