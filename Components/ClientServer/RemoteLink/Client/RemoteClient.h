// Our own client of the channel, for tools and tests: a blocking TCP connection that writes
// and reads whole messages (or raw bytes), signs on with a token the caller supplies, and
// offers the common requests. Desktop programs are written elsewhere; this client speaks
// exactly what they speak.
#pragma once
#include "Components/ClientServer/RemoteLink/ObjectTable.h"
#include "Components/ClientServer/RemoteLink/Wire.h"
#include "Platform/Com/Variant.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace KELvo::RemoteLink {

struct Message {
    MessageHeader header;
    std::vector<std::uint8_t> body;
};

// The client's side of objects in values: identifiers stand for themselves. Register takes
// nothing (a client sends no objects of its own); Resolve gives a placeholder object whose
// identity tells the identifier (IdOf).
class CClientTable final : public IValueTable {
public:
    std::uint32_t Register(Platform::IUnknown* object) override;
    Platform::ComPtr<Platform::IUnknown> Resolve(std::uint32_t id) override;
    static std::uint32_t IdOf(Platform::IUnknown* placeholder);
};

class CRemoteClient {
public:
    // Connects to host:port (from the local address `from` when given); the version goes
    // into every header the client writes.
    CRemoteClient(const std::string& host, std::uint16_t port, std::uint16_t version = kServerVersion,
                  const std::string& from = {});
    ~CRemoteClient();
    CRemoteClient(const CRemoteClient&) = delete;
    CRemoteClient& operator=(const CRemoteClient&) = delete;

    void SendRaw(std::span<const std::uint8_t> bytes);
    // Writes a header (of this client's size) and the body; requestId is chosen when 0.
    std::uint32_t Send(std::uint32_t kind, std::uint32_t objectId, std::span<const std::uint8_t> body = {},
                       std::uint32_t requestId = 0);
    // The next message, or nothing when none came in time or the server closed.
    std::optional<Message> Receive(std::chrono::milliseconds patience = std::chrono::seconds(10));
    // Raw bytes as they arrive: up to n, or fewer when the connection closed or time ran out.
    std::vector<std::uint8_t> ReceiveRaw(std::size_t n, std::chrono::milliseconds patience = std::chrono::seconds(10));
    // Whether the server closed the connection within the patience (reading past data).
    bool WaitClosed(std::chrono::milliseconds patience = std::chrono::seconds(10));
    bool Closed() const { return closed_; }

    // MK_AuthBegin with the token; the HRESULT of the reply (SEC_I_CONTINUE_NEEDED for an
    // MK_AuthContinue, whose token goes to *answer).
    Platform::HRESULT SignOn(std::string_view token, std::vector<std::uint8_t>* answer = nullptr, bool begin = true);

    // Signs on with the caller's Kerberos ticket (KRB5CCNAME) for the service principal
    // "service@host" (host-based form), through SPNEGO when negotiate; the server's final
    // HRESULT. A token the test wants spoiled has its byte at `corruptAt` flipped.
    Platform::HRESULT SignOnKerberos(const std::string& target, bool negotiate, std::optional<std::size_t> corruptAt = {});

    // Requests, each answered by the next message that is not an event.
    Message Request(std::uint32_t kind, std::uint32_t objectId, std::span<const std::uint8_t> body = {});
    // Events received while waiting for replies, oldest first.
    std::vector<Message> TakeEvents();

    // Body helpers.
    static std::vector<std::uint8_t> CallBody(std::u16string_view name, const Platform::Variant& value, bool wantResult);
    static std::vector<std::uint8_t> NameBody(std::u16string_view name);
    // An invocation: flag words in DISPPARAMS order, values for the in-flagged ones; objects
    // among them are written against `table` (this client's placeholders when none).
    static std::vector<std::uint8_t> InvokeBody(std::int32_t dispid, std::uint16_t flags, bool wantResult,
                                                const std::vector<std::uint16_t>& argFlags,
                                                const std::vector<Platform::Variant>& values,
                                                const std::vector<std::int32_t>* named = nullptr,
                                                IValueTable* table = nullptr);

    std::uint16_t Version() const { return version_; }
    int Socket() const { return socket_; }

private:
    std::size_t ReplyHeaderSize() const;

    int socket_ = -1;
    std::uint16_t version_;
    bool wide_ = false; // the server writes 24-byte headers once it saw a later version
    bool closed_ = false;
    std::uint32_t nextRequest_ = 1;
    std::vector<Message> events_;
};

} // namespace KELvo::RemoteLink
