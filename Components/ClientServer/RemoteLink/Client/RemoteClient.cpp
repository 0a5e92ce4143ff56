#include "Components/ClientServer/RemoteLink/Client/RemoteClient.h"

#include "Components/ClientServer/RemoteLink/ValueCodec.h"
#include "Platform/Com/ErrorInfo.h"
#include "Platform/Com/Object.h"

#include <arpa/inet.h>
#include <gssapi/gssapi.h>
#include <gssapi/gssapi_krb5.h>
#include <cerrno>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace KELvo::RemoteLink {

using namespace Platform;

namespace {

// Stands for an object of the server on the client's side.
class CPlaceholder final : public ComObject<CPlaceholder, IUnknown> {
public:
    explicit CPlaceholder(std::uint32_t id) : id(id) {}
    const std::uint32_t id;
    static constexpr GUID iid = MakeGuid("{6B0F9F0E-3A51-4C0B-9D7E-2C1D5A7E0B11}");
    HRESULT QueryMore(const IID& riid, void** ppv) override
    {
        *ppv = nullptr;
        if (riid != iid) return E_NOINTERFACE;
        *ppv = this;
        AddRef();
        return S_OK;
    }
};

} // namespace

std::uint32_t CClientTable::Register(IUnknown* object)
{
    if (!object) return 0;
    return IdOf(object);
}

ComPtr<IUnknown> CClientTable::Resolve(std::uint32_t id)
{
    return ComPtr<IUnknown>(static_cast<IUnknown*>(CPlaceholder::Make(id).Get()));
}

std::uint32_t CClientTable::IdOf(IUnknown* placeholder)
{
    if (!placeholder) return 0;
    void* p = nullptr;
    if (FAILED(placeholder->QueryInterface(CPlaceholder::iid, &p))) throw ComError(E_NOINTERFACE, "not a server object");
    auto* h = static_cast<CPlaceholder*>(static_cast<IUnknown*>(p));
    std::uint32_t id = h->id;
    h->Release();
    return id;
}

CRemoteClient::CRemoteClient(const std::string& host, std::uint16_t port, std::uint16_t version, const std::string& from)
    : version_(version)
{
    socket_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (socket_ < 0) throw std::runtime_error("socket failed");
    if (!from.empty()) {
        sockaddr_in local{};
        local.sin_family = AF_INET;
        if (::inet_pton(AF_INET, from.c_str(), &local.sin_addr) != 1 ||
            ::bind(socket_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
            ::close(socket_);
            throw std::runtime_error("cannot bind to " + from);
        }
    }
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    if (::inet_pton(AF_INET, host.c_str(), &a.sin_addr) != 1 ||
        ::connect(socket_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(socket_);
        throw std::runtime_error("cannot connect to " + host + ":" + std::to_string(port));
    }
    int one = 1;
    ::setsockopt(socket_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

CRemoteClient::~CRemoteClient()
{
    if (socket_ >= 0) ::close(socket_);
}

void CRemoteClient::SendRaw(std::span<const std::uint8_t> bytes)
{
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        ssize_t n = ::send(socket_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw std::runtime_error("send failed");
        sent += static_cast<std::size_t>(n);
    }
}

std::uint32_t CRemoteClient::Send(std::uint32_t kind, std::uint32_t objectId, std::span<const std::uint8_t> body,
                                  std::uint32_t requestId)
{
    MessageHeader h;
    h.bodyLength = static_cast<std::uint32_t>(body.size());
    h.kind = kind;
    h.objectId = objectId;
    h.version = version_;
    h.requestId = requestId ? requestId : nextRequest_++;
    const std::size_t size = HeaderSize(version_ == kFirstVersion || version_ < kFirstVersion ? kFirstVersion : version_);
    std::vector<std::uint8_t> bytes(size + body.size());
    EncodeHeader(h, size, bytes.data());
    std::copy(body.begin(), body.end(), bytes.begin() + static_cast<std::ptrdiff_t>(size));
    SendRaw(bytes);
    if (version_ > kFirstVersion && version_ <= kServerVersion) wide_ = true;
    return h.requestId;
}

std::vector<std::uint8_t> CRemoteClient::ReceiveRaw(std::size_t n, std::chrono::milliseconds patience)
{
    std::vector<std::uint8_t> out;
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (out.size() < n && !closed_) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd p{socket_, POLLIN, 0};
        int r = ::poll(&p, 1, static_cast<int>(left.count()));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        std::uint8_t buf[65536];
        ssize_t got = ::recv(socket_, buf, std::min(sizeof buf, n - out.size()), 0);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            closed_ = true;
            break;
        }
        out.insert(out.end(), buf, buf + got);
    }
    return out;
}

std::size_t CRemoteClient::ReplyHeaderSize() const { return wide_ ? kLongHeader : kShortHeader; }

std::optional<Message> CRemoteClient::Receive(std::chrono::milliseconds patience)
{
    const std::size_t size = ReplyHeaderSize();
    auto head = ReceiveRaw(size, patience);
    if (head.size() < size) return std::nullopt;
    Message m;
    m.header = DecodeHeader(head.data(), size);
    if (m.header.bodyLength) {
        m.body = ReceiveRaw(m.header.bodyLength, patience);
        if (m.body.size() < m.header.bodyLength) return std::nullopt;
    }
    return m;
}

bool CRemoteClient::WaitClosed(std::chrono::milliseconds patience)
{
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (!closed_) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        ReceiveRaw(65536, left);
    }
    return true;
}

Message CRemoteClient::Request(std::uint32_t kind, std::uint32_t objectId, std::span<const std::uint8_t> body)
{
    Send(kind, objectId, body);
    for (;;) {
        auto m = Receive();
        if (!m) throw std::runtime_error("no reply");
        if (m->header.kind == MK_Event || m->header.kind == MK_DispEvent) {
            events_.push_back(std::move(*m));
            continue;
        }
        return std::move(*m);
    }
}

std::vector<Message> CRemoteClient::TakeEvents() { return std::exchange(events_, {}); }

HRESULT CRemoteClient::SignOn(std::string_view token, std::vector<std::uint8_t>* answer, bool begin)
{
    std::vector<std::uint8_t> body(token.begin(), token.end());
    Message reply = Request(begin ? MK_AuthBegin : MK_AuthContinue, 0, body);
    if (reply.header.kind == MK_AuthContinue) {
        if (answer) *answer = reply.body;
        return static_cast<HRESULT>(0x00090312);
    }
    return reply.header.result;
}

HRESULT CRemoteClient::SignOnKerberos(const std::string& target, bool negotiate, std::optional<std::size_t> corruptAt)
{
    static gss_OID_desc spnego = {6, const_cast<char*>("\x2b\x06\x01\x05\x05\x02")};
    OM_uint32 minor = 0;
    gss_buffer_desc nameText{target.size(), const_cast<char*>(target.data())};
    gss_name_t name = GSS_C_NO_NAME;
    if (GSS_ERROR(gss_import_name(&minor, &nameText, GSS_C_NT_HOSTBASED_SERVICE, &name)))
        throw std::runtime_error("bad service name " + target);
    gss_ctx_id_t context = GSS_C_NO_CONTEXT;
    std::vector<std::uint8_t> answer;
    HRESULT result = E_FAIL;
    bool first = true;
    for (;;) {
        gss_buffer_desc in{answer.size(), answer.data()};
        gss_buffer_desc out{0, nullptr};
        OM_uint32 major = gss_init_sec_context(&minor, GSS_C_NO_CREDENTIAL, &context, name, negotiate ? &spnego : gss_mech_krb5,
                                               GSS_C_MUTUAL_FLAG, 0, GSS_C_NO_CHANNEL_BINDINGS, first ? GSS_C_NO_BUFFER : &in,
                                               nullptr, &out, nullptr, nullptr);
        if (GSS_ERROR(major)) {
            gss_release_buffer(&minor, &out);
            result = E_FAIL;
            break;
        }
        std::string token(static_cast<char*>(out.value), out.length);
        gss_release_buffer(&minor, &out);
        if (token.empty()) {
            // The server said it is done and the client has nothing more to say.
            break;
        }
        if (corruptAt && *corruptAt < token.size()) token[*corruptAt] = static_cast<char>(token[*corruptAt] ^ 0x5A);
        result = SignOn(token, &answer, first);
        first = false;
        if (result != static_cast<HRESULT>(0x00090312)) break;
    }
    gss_delete_sec_context(&minor, &context, GSS_C_NO_BUFFER);
    gss_release_name(&minor, &name);
    return result;
}

std::vector<std::uint8_t> CRemoteClient::CallBody(std::u16string_view name, const Variant& value, bool wantResult)
{
    CClientTable table;
    BodyWriter out;
    out.TerminatedString(name);
    WriteValue(out, value, table);
    out.U8(wantResult ? 1 : 0);
    return std::move(out.Data());
}

std::vector<std::uint8_t> CRemoteClient::NameBody(std::u16string_view name)
{
    BodyWriter out;
    out.TerminatedString(name);
    return std::move(out.Data());
}

std::vector<std::uint8_t> CRemoteClient::InvokeBody(std::int32_t dispid, std::uint16_t flags, bool wantResult,
                                                    const std::vector<std::uint16_t>& argFlags,
                                                    const std::vector<Variant>& values,
                                                    const std::vector<std::int32_t>* named, IValueTable* table)
{
    CClientTable placeholders;
    IValueTable& objects = table ? *table : placeholders;
    BodyWriter out;
    out.I32(dispid);
    out.U16(flags);
    out.U32(static_cast<std::uint32_t>(argFlags.size()));
    out.U8(wantResult ? 1 : 0);
    for (auto f : argFlags) out.U16(f);
    for (const auto& v : values) WriteValue(out, v, objects);
    if (named) {
        for (auto id : *named) out.I32(id);
        out.U32(static_cast<std::uint32_t>(named->size()));
    }
    return std::move(out.Data());
}

} // namespace KELvo::RemoteLink
