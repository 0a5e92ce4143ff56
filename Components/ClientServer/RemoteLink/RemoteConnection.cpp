#include "Components/ClientServer/RemoteLink/RemoteConnection.h"

#include "Components/ClientServer/RemoteLink/DispatchSink.h"
#include "Components/ClientServer/RemoteLink/WorkItems.h"
#include "Components/Common/Module/ModuleTimers.h"
#include "Components/ClientServer/RemoteLink/CallerAccount.h"
#include "Components/Common/Module/ThreadToken.h"
#include "Platform/Com/ConnectionPoint.h"
#include "Platform/Com/ErrorInfo.h"
#include "Platform/Com/TypeInfo.h"
#include "Platform/EventLog/EventLog.h"
#include "Platform/Security/Error.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <chrono>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

namespace KELvo::RemoteLink {

using namespace Platform;
using Platform::Security::SEC_E_OK;
using Platform::Security::SEC_I_CONTINUE_NEEDED;

namespace {

class CSignOnTimeout final : public CTask {
public:
    explicit CSignOnTimeout(CRemoteConnection* c) : connection_(c) {}
    void Run() override { connection_->SignOnExpired(); }

private:
    ComPtr<CRemoteConnection> connection_;
};

// The type identity of a dispatch object: its type library's GUID, its type's GUID and the
// library's version. The object model keeps no type libraries, so the library part is what
// the object says through IKelvoTypeLibraryIdentity, else zero; an object without type
// information at all is described by zeros.
void WriteTypeIdentity(BodyWriter& out, IDispatch* object)
{
    GUID type = GUID_NULL;
    ComPtr<ITypeInfo> info;
    if (SUCCEEDED(object->GetTypeInfo(0, 1033, info.Put())) && info) {
        TYPEATTR attr;
        if (SUCCEEDED(info->GetTypeAttr(&attr))) type = attr.guid;
    }
    GUID library = GUID_NULL;
    WORD major = 0, minor = 0;
    ComPtr<IKelvoTypeLibraryIdentity> identity;
    if (SUCCEEDED(object->QueryInterface(IKelvoTypeLibraryIdentity::iid, identity.PutVoid())) && identity &&
        FAILED(identity->GetTypeLibrary(&library, &major, &minor))) {
        library = GUID_NULL;
        major = minor = 0;
    }
    out.Bytes(&library, 16);
    out.Bytes(&type, 16);
    out.U16(major);
    out.U16(minor);
}

} // namespace

CRemoteConnection::CRemoteConnection(CRemoteServer* server, int socket, const std::string& addressText,
                                     std::uint32_t ipv4, std::uint64_t key)
    : server_(server), socket_(socket), address_(addressText), key_(key), limits_(server->limits),
      objects_(IKelvoRemoteObject::iid), dispObjects_(IID_IDispatch)
{
    info_ = CConnectionInfo::Make(addressText, ipv4, this);
    credentials_ = server->Credentials();
}

void CRemoteConnection::StartSignOnTimer()
{
    signOnTimer_ = SetModuleTimer(limits_.authenticationTimeoutMs, std::make_unique<CSignOnTimeout>(this), false);
}

CRemoteConnection::~CRemoteConnection()
{
    info_->Detach();
    if (socket_ >= 0) ::close(socket_);
}

void CRemoteConnection::SignOnExpired()
{
    if (!authenticated_.load()) Close();
}

// ---- epoll side -------------------------------------------------------------------------

std::uint32_t CRemoteConnection::Interest()
{
    std::uint32_t events = EPOLLONESHOT | EPOLLRDHUP;
    if (workItems_.load() < limits_.maxWorkItems) events |= EPOLLIN;
    std::lock_guard g(sendLock_);
    if (outSent_ < out_.size()) events |= EPOLLOUT;
    return events;
}

void CRemoteConnection::BeginWork()
{
    std::lock_guard g(armLock_);
    inWorker_ = true;
}

void CRemoteConnection::EndWork()
{
    std::lock_guard g(armLock_);
    inWorker_ = false;
    if (closed_.load()) return;
    std::lock_guard s(serverLock_);
    if (server_) server_->Modify(this, Interest());
}

void CRemoteConnection::Rearm()
{
    std::lock_guard g(armLock_);
    if (inWorker_ || closed_.load()) return;
    std::lock_guard s(serverLock_);
    if (server_) server_->Modify(this, Interest());
}

void CRemoteConnection::WorkStarted() { ++workItems_; }

void CRemoteConnection::WorkFinished()
{
    if (workItems_.fetch_sub(1) == limits_.maxWorkItems) Rearm();
}

void CRemoteConnection::OnWritable()
{
    bool ok;
    {
        std::lock_guard g(sendLock_);
        ok = FlushLocked();
    }
    if (!ok) Close();
}

void CRemoteConnection::OnReadable()
{
    std::uint8_t chunk[16384];
    while (!closed_.load()) {
        if (workItems_.load() >= limits_.maxWorkItems) return; // resumed when work finishes
        std::uint8_t* target;
        std::size_t want;
        switch (stage_) {
        case Stage::Header:
            target = headerBytes_ + have_;
            want = kShortHeader - have_ + (version_.load() == kFirstVersion ? 0 : 4);
            break;
        case Stage::HeaderTail:
            target = headerBytes_ + have_;
            want = kLongHeader - have_;
            break;
        case Stage::Body:
            target = body_.data() + have_;
            want = body_.size() - have_;
            break;
        case Stage::Skip:
        default:
            target = chunk;
            want = static_cast<std::size_t>(std::min<std::uint64_t>(skip_, sizeof chunk));
            break;
        }
        ssize_t n = want ? ::recv(socket_, target, want, MSG_DONTWAIT) : 0;
        if (want && n == 0) return Close(); // the client closed its side
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) return;
            return Close();
        }
        if (stage_ == Stage::Skip) skip_ -= static_cast<std::uint64_t>(n);
        else have_ += static_cast<std::size_t>(n);
        if (static_cast<std::size_t>(n) < want) continue;
        try {
            if (stage_ == Stage::Header || stage_ == Stage::HeaderTail) HeaderComplete();
            else MessageComplete();
        } catch (const std::exception&) {
            return Close();
        }
    }
}

void CRemoteConnection::HeaderComplete()
{
    if (stage_ == Stage::Header) {
        MessageHeader h = DecodeHeader(headerBytes_, kShortHeader);
        if (h.version < kFirstVersion || h.version > kServerVersion) {
            MessageHeader reply;
            reply.kind = MK_Result;
            reply.result = kRefusedVersion;
            Send(reply, {}, true);
            return Close();
        }
        if (version_.load() == kFirstVersion && h.version > kFirstVersion) {
            // A client that writes 24-byte headers: its request identifier follows.
            stage_ = Stage::HeaderTail;
            return;
        }
    }
    if (stage_ == Stage::HeaderTail) version_.store(std::max(version_.load(), DecodeHeader(headerBytes_, kShortHeader).version));
    header_ = DecodeHeader(headerBytes_, version_.load() == kFirstVersion ? kShortHeader : kLongHeader);
    have_ = 0;
    const bool signOnKind = header_.kind == MK_AuthBegin || header_.kind == MK_AuthContinue;
    if (!authenticated_.load()) {
        if (signOnKind && header_.bodyLength > limits_.maxSignOnBody) return Close();
        if (!signOnKind) {
            // Nothing a client sends before it signed on is kept: the body is read past.
            skip_ = header_.bodyLength;
            stage_ = Stage::Skip;
            if (skip_ == 0) MessageComplete();
            return;
        }
    } else if (header_.bodyLength > limits_.maxMessageSize) {
        // Administrators learn which client sent what: it may be a client of a newer kind
        // or one probing the server.
        const std::string inserts[] = {address_, std::to_string(header_.bodyLength), std::to_string(limits_.maxMessageSize)};
        Platform::EventLog::ReportEvent(kEventSource, Platform::EventLog::EventType::Warning, 0, kOversizeEventId, inserts);
        return Close();
    }
    body_.assign(header_.bodyLength, 0);
    stage_ = Stage::Body;
    if (header_.bodyLength == 0) MessageComplete();
}

void CRemoteConnection::MessageComplete()
{
    const bool skipped = stage_ == Stage::Skip;
    stage_ = Stage::Header;
    have_ = 0;
    MessageHeader h = header_;
    if (skipped) {
        Reply(h, MK_Result, E_ACCESSDENIED);
        return;
    }
    Dispatch(h, std::move(body_));
    body_ = {};
}

// ---- sending ------------------------------------------------------------------------------

bool CRemoteConnection::FlushLocked()
{
    while (outSent_ < out_.size()) {
        ssize_t n = ::send(socket_, out_.data() + outSent_, out_.size() - outSent_, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n > 0) {
            outSent_ += static_cast<std::size_t>(n);
            sentTotal_ += static_cast<std::uint64_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
        return false;
    }
    out_.clear();
    outSent_ = 0;
    return true;
}

void CRemoteConnection::Send(MessageHeader header, std::span<const std::uint8_t> body, bool wait, bool isEvent)
{
    if (closed_.load()) return;
    header.bodyLength = static_cast<std::uint32_t>(body.size());
    header.version = kServerVersion;
    header.reserved = 0;
    const std::size_t size = HeaderSize(version_.load());
    const std::size_t total = size + body.size();
    bool ok = true;
    bool pending;
    {
        std::unique_lock g(sendLock_);
        std::uint8_t head[kLongHeader];
        EncodeHeader(header, size, head);
        std::size_t taken = 0;
        if (outSent_ == out_.size()) {
            // Nothing waits before this message: header and body go in one gather call.
            iovec parts[2] = {{head, size}, {const_cast<std::uint8_t*>(body.data()), body.size()}};
            msghdr msg{};
            msg.msg_iov = parts;
            msg.msg_iovlen = body.empty() ? 1 : 2;
            ssize_t n;
            do {
                n = ::sendmsg(socket_, &msg, MSG_DONTWAIT | MSG_NOSIGNAL);
            } while (n < 0 && errno == EINTR);
            if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) ok = false;
            taken = n > 0 ? static_cast<std::size_t>(n) : 0;
            out_.clear();
            outSent_ = 0;
        } else if (outSent_ > (1u << 20) && outSent_ * 2 > out_.size()) {
            out_.erase(out_.begin(), out_.begin() + static_cast<std::ptrdiff_t>(outSent_));
            outSent_ = 0;
        }
        queuedTotal_ += total;
        sentTotal_ += taken;
        const std::uint64_t end = queuedTotal_;
        if (ok && taken < total) {
            // What the socket did not take waits, in order, for the next chance.
            for (std::size_t i = taken; i < size; ++i) out_.push_back(head[i]);
            const std::size_t bodyFrom = taken > size ? taken - size : 0;
            out_.insert(out_.end(), body.begin() + static_cast<std::ptrdiff_t>(bodyFrom), body.end());
            ok = FlushLocked();
        }
        if (ok && wait) {
            // The caller waits until the socket took its message, without holding the send
            // lock meanwhile: other senders queue behind it and the workers stay free.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limits_.sendTimeoutMs);
            while (ok && sentTotal_ < end && !closed_.load()) {
                g.unlock();
                auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
                pollfd p{socket_, POLLOUT, 0};
                int r = left.count() > 0 ? ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 1000))) : 0;
                g.lock();
                if (r < 0 && errno != EINTR) ok = false;
                else if (left.count() <= 0) ok = false;
                else ok = FlushLocked();
            }
        }
        pending = outSent_ < out_.size();
        if (ok && isEvent && out_.size() - outSent_ > limits_.maxPendingEvents) ok = false;
    }
    if (!ok) return Close();
    if (pending) Rearm();
}

void CRemoteConnection::Reply(const MessageHeader& request, std::uint32_t kind, HRESULT hr,
                              std::span<const std::uint8_t> body)
{
    MessageHeader h;
    h.kind = kind;
    h.objectId = request.objectId;
    h.requestId = request.requestId;
    h.result = hr;
    Send(h, body, false);
}

// ---- closing ------------------------------------------------------------------------------

void CRemoteConnection::Close()
{
    CRemoteServer* server;
    {
        std::lock_guard s(serverLock_);
        server = std::exchange(server_, nullptr);
    }
    closed_.store(true);
    if (server) {
        KillModuleTimer(std::exchange(signOnTimer_, 0));
        ::shutdown(socket_, SHUT_RDWR);
    }
    for (auto& e : objects_.TakeAll())
        if (e.cookie) UnadviseRemote(e);
    std::vector<std::pair<std::uint32_t, ComPtr<CDispatchSink>>> sinks;
    std::vector<CObjectTable::Entry> dispEntries;
    {
        std::lock_guard g(dispObjects_.Lock());
        for (auto& [id, sink] : dispEvents_) sinks.emplace_back(id, sink);
        dispEvents_.clear();
    }
    dispEntries = dispObjects_.TakeAll();
    for (auto& e : dispEntries) {
        if (!e.cookie) continue;
        for (auto& [id, sink] : sinks) {
            if (sink->Object() != e.identity.Get()) continue;
            ComPtr<IConnectionPointContainer> container;
            ComPtr<IConnectionPoint> point;
            if (SUCCEEDED(e.identity.As(&container)) && SUCCEEDED(container->FindConnectionPoint(sink->Iid(), point.Put())))
                point->Unadvise(e.cookie);
        }
    }
    if (server) {
        info_->SetState(CS_Disconnected);
        info_->Detach();
        if (auto* monitor = server->Monitor()) monitor->OnConnectionDropped(info_.Get());
        server->Remove(this);
    }
}

void CRemoteConnection::UnadviseRemote(const CObjectTable::Entry& entry)
{
    ComPtr<IConnectionPointContainer> container;
    ComPtr<IConnectionPoint> point;
    if (SUCCEEDED(entry.identity.As(&container)) &&
        SUCCEEDED(container->FindConnectionPoint(IKelvoRemoteObjectEventNotification::iid, point.Put())))
        point->Unadvise(entry.cookie);
}

void CRemoteConnection::UnadviseDispatch(std::uint32_t id, const CObjectTable::Entry& entry)
{
    ComPtr<CDispatchSink> sink;
    {
        std::lock_guard g(dispObjects_.Lock());
        auto it = dispEvents_.find(id);
        if (it == dispEvents_.end()) throw ComError(E_FAIL, "Assertion failed - it!=m_DispEvents.end()");
        sink = it->second;
        dispEvents_.erase(it);
    }
    ComPtr<IConnectionPointContainer> container;
    ComPtr<IConnectionPoint> point;
    if (SUCCEEDED(entry.identity.As(&container)) && SUCCEEDED(container->FindConnectionPoint(sink->Iid(), point.Put())))
        point->Unadvise(entry.cookie);
}

void CRemoteConnection::AppendObjects(std::vector<ComPtr<IUnknown>>& out)
{
    for (auto& o : objects_.Objects()) out.push_back(o);
    for (auto& o : dispObjects_.Objects()) out.push_back(o);
}

// ---- dispatching --------------------------------------------------------------------------

void CRemoteConnection::Dispatch(const MessageHeader& h, std::vector<std::uint8_t> body)
{
    try {
        switch (h.kind) {
        case MK_AuthBegin: return OnAuth(h, body, true);
        case MK_AuthContinue: return OnAuth(h, body, false);
        case MK_Call: return OnCall(h, body);
        case MK_Release: return OnRelease(h);
        case MK_Advise: return OnAdvise(h);
        case MK_Unadvise: return OnUnadvise(h);
        case MK_Ack: return;
        case MK_GetDispatch: return OnGetDispatch(h, body);
        case MK_GetTypeInfo: return OnGetTypeInfo(h);
        case MK_Invoke: return OnInvoke(h, std::move(body), false);
        case MK_InvokeNamed: return OnInvoke(h, std::move(body), true);
        case MK_DispAdvise: return OnDispAdvise(h, body);
        case MK_DispUnadvise: return OnDispUnadvise(h);
        default:
            // A kind the server does not serve: the client speaks something else.
            return Close();
        }
    } catch (const ComError& e) {
        Reply(h, MK_Result, e.Error());
    } catch (const Platform::Security::SecurityError& e) {
        Reply(h, MK_Result, e.Error());
    } catch (const std::bad_alloc&) {
        Reply(h, MK_Result, E_OUTOFMEMORY);
    }
}

void CRemoteConnection::OnAuth(const MessageHeader& h, std::span<const std::uint8_t> body, bool begin)
{
    if (begin || !context_) {
        context_.reset();
        authenticated_.store(false);
        std::lock_guard g(tokenLock_);
        token_.reset();
        account_.clear();
    }
    if (!context_) {
        if (!credentials_) {
            if (auto* monitor = server_ ? server_->Monitor() : nullptr) monitor->OnAuthenticationFailed(info_.Get());
            throw ComError(Platform::Security::SEC_E_NO_CREDENTIALS, "no credentials");
        }
        context_ = credentials_->NewContext();
    }
    std::vector<std::uint8_t> output;
    HRESULT status = context_->Accept(body, &output);
    if (FAILED(status)) {
        if (auto* monitor = server_ ? server_->Monitor() : nullptr) monitor->OnAuthenticationFailed(info_.Get());
        throw ComError(status, "sign-on refused");
    }
    if (status == SEC_I_CONTINUE_NEEDED) {
        MessageHeader reply;
        reply.kind = MK_AuthContinue;
        reply.requestId = h.requestId;
        Send(reply, output, false);
        return;
    }
    {
        std::lock_guard g(tokenLock_);
        token_ = context_->ClientToken();
        account_ = context_->AccountName();
    }
    info_->SetSignOn(context_->AccountName(), context_->PackageName(), h.version);
    authenticated_.store(true);
    if (auto* monitor = server_ ? server_->Monitor() : nullptr) monitor->OnAuthenticationCompleted(info_.Get());
    MessageHeader reply;
    reply.kind = MK_Result;
    reply.requestId = h.requestId;
    Send(reply, {}, false);
}

void CRemoteConnection::OnCall(const MessageHeader& h, std::span<const std::uint8_t> body)
{
    BodyReader in(body);
    if (body.empty()) throw ComError(E_INVALIDARG, "empty call");
    auto work = std::make_unique<CCallWork>(this, h);
    // The flag is the body's last byte; the name and the value come before it.
    BodyReader front(body.first(body.size() - 1));
    work->name = front.TerminatedString();
    ReadValue(front, objects_, &work->value);
    work->wantResult = body.back() != 0;
    if (h.objectId != 0) {
        CObjectTable::Entry entry;
        if (!objects_.Find(h.objectId, &entry))
            throw ComError(E_FAIL, "Assertion failed - m_Objects.Find(pOvr->m_CurrentMsg.header.dwObjectID,&pObj)");
        work->target = entry.object;
    }
    QueueWork(std::move(work));
}

void CRemoteConnection::OnRelease(const MessageHeader& h)
{
    MessageHeader ack;
    ack.kind = MK_Ack;
    ack.requestId = h.requestId;
    Send(ack, {}, false);
    CObjectTable::Entry entry;
    if (dispObjects_.Find(h.objectId, &entry)) {
        if (entry.cookie && dispObjects_.ExchangeCookie(h.objectId, entry.cookie, 0)) {
            try {
                UnadviseDispatch(h.objectId, entry);
            } catch (const ComError&) {
            }
        }
        dispObjects_.Remove(h.objectId, &entry);
    } else if (objects_.Find(h.objectId, &entry)) {
        if (entry.cookie && objects_.ExchangeCookie(h.objectId, entry.cookie, 0)) UnadviseRemote(entry);
        objects_.Remove(h.objectId, &entry);
    }
}

void CRemoteConnection::OnAdvise(const MessageHeader& h)
{
    CObjectTable::Entry entry;
    if (!objects_.Find(h.objectId, &entry))
        throw ComError(E_INVALIDARG, "Assertion failed - m_Objects.Find(pOvr->m_CurrentMsg.header.dwObjectID,&pObj)");
    if (entry.cookie != 0)
        throw ComError(E_FAIL, "Assertion failed - (it!=m_Objects.end()) && (it->second.dwCookie==0)");
    ComPtr<IConnectionPointContainer> container;
    HRESULT hr = entry.identity.As(&container);
    if (FAILED(hr)) throw ComError(hr, "the object offers no events");
    ComPtr<IConnectionPoint> point;
    hr = container->FindConnectionPoint(IKelvoRemoteObjectEventNotification::iid, point.Put());
    if (FAILED(hr)) throw ComError(hr, "the object offers no events");
    DWORD cookie = 0;
    hr = point->Advise(static_cast<IKelvoRemoteObjectEventNotification*>(this), &cookie);
    if (FAILED(hr)) throw ComError(hr, "advise failed");
    if (!objects_.ExchangeCookie(h.objectId, 0, cookie)) {
        point->Unadvise(cookie);
        throw ComError(E_FAIL, "Assertion failed - (it!=m_Objects.end()) && (it->second.dwCookie==0)");
    }
    Reply(h, MK_Result, S_OK);
}

void CRemoteConnection::OnUnadvise(const MessageHeader& h)
{
    CObjectTable::Entry entry;
    if (!objects_.Find(h.objectId, &entry))
        throw ComError(E_INVALIDARG, "Assertion failed - m_Objects.Find(pOvr->m_CurrentMsg.header.dwObjectID,&pObj)");
    if (entry.cookie && objects_.ExchangeCookie(h.objectId, entry.cookie, 0)) UnadviseRemote(entry);
    Reply(h, MK_Result, S_OK);
}

void CRemoteConnection::OnGetDispatch(const MessageHeader& h, std::span<const std::uint8_t> body)
{
    BodyReader in(body);
    std::u16string name = in.TerminatedString();
    std::optional<Platform::Security::Token> token;
    std::string account;
    {
        std::lock_guard g(tokenLock_);
        token = token_;
        account = account_;
    }
    if (!token) throw ComError(E_ACCESSDENIED, "the client cannot be impersonated");
    ComPtr<IUnknown> object;
    RunAsClient(*token, account, [&] { object = FindOrCreate(server_, name, /*dispatch*/ true); });
    ComPtr<IDispatch> disp;
    HRESULT hr = object.As(&disp);
    if (FAILED(hr)) throw ComError(hr, "the object has no IDispatch");
    BodyWriter out;
    WriteTypeIdentity(out, disp.Get());
    Variant value(static_cast<IUnknown*>(disp.Get()));
    WriteValue(out, value, dispObjects_);
    Reply(h, MK_DispatchObject, S_OK, out.Data());
}

void CRemoteConnection::OnGetTypeInfo(const MessageHeader& h)
{
    CObjectTable::Entry entry;
    if (!dispObjects_.Find(h.objectId, &entry))
        throw ComError(E_FAIL, "Assertion failed - m_DispObjects.Find(pOvr->m_CurrentMsg.header.dwObjectID,&pDispObj)");
    BodyWriter out;
    WriteTypeIdentity(out, static_cast<IDispatch*>(entry.object.Get()));
    Reply(h, MK_TypeInfo, S_OK, out.Data());
}

void CRemoteConnection::OnInvoke(const MessageHeader& h, std::vector<std::uint8_t> body, bool named)
{
    CObjectTable::Entry entry;
    if (!dispObjects_.Find(h.objectId, &entry))
        throw ComError(E_FAIL, "Assertion failed - m_DispObjects.Find(pOvr->m_CurrentMsg.header.dwObjectID,&pDispObj)");
    auto work = std::make_unique<CInvokeWork>(this, h);
    work->target = ComPtr<IDispatch>(static_cast<IDispatch*>(entry.object.Get()));
    work->Parse(body, named);
    QueueWork(std::move(work));
}

void CRemoteConnection::OnDispAdvise(const MessageHeader& h, std::span<const std::uint8_t> body)
{
    CObjectTable::Entry entry;
    if (!dispObjects_.Find(h.objectId, &entry) || entry.cookie != 0)
        throw ComError(E_FAIL, "Assertion failed - (it!=m_Objects.end()) && (it->second.dwCookie==0)");
    BodyReader in(body);
    GUID iid;
    auto raw = in.Bytes(16);
    std::memcpy(&iid, raw.data(), 16);
    ComPtr<CDispatchSink> sink = CDispatchSink::Make(this, h.objectId, iid, entry.identity.Get());
    {
        std::lock_guard g(dispObjects_.Lock());
        if (dispEvents_.count(h.objectId))
            throw ComError(E_FAIL, "Assertion failed - FindDispEvent(dwObjectID)==m_DispEvents.end()");
        dispEvents_[h.objectId] = sink;
    }
    auto drop = [&] {
        std::lock_guard g(dispObjects_.Lock());
        dispEvents_.erase(h.objectId);
    };
    ComPtr<IConnectionPointContainer> container;
    ComPtr<IConnectionPoint> point;
    HRESULT hr = entry.identity.As(&container);
    if (SUCCEEDED(hr)) hr = container->FindConnectionPoint(iid, point.Put());
    DWORD cookie = 0;
    if (SUCCEEDED(hr)) hr = point->Advise(static_cast<IDispatch*>(sink.Get()), &cookie);
    if (FAILED(hr)) {
        drop();
        throw ComError(hr, "advise failed");
    }
    if (!dispObjects_.ExchangeCookie(h.objectId, 0, cookie)) {
        point->Unadvise(cookie);
        drop();
        throw ComError(E_FAIL, "Assertion failed - (it!=m_Objects.end()) && (it->second.dwCookie==0)");
    }
    Reply(h, MK_Result, S_OK);
}

void CRemoteConnection::OnDispUnadvise(const MessageHeader& h)
{
    CObjectTable::Entry entry;
    if (!dispObjects_.Find(h.objectId, &entry))
        throw ComError(E_INVALIDARG, "Assertion failed - m_DispObjects.Find(pOvr->m_CurrentMsg.header.dwObjectID,&pObj)");
    if (entry.cookie && dispObjects_.ExchangeCookie(h.objectId, entry.cookie, 0)) UnadviseDispatch(h.objectId, entry);
}

// ---- events -------------------------------------------------------------------------------

HRESULT CRemoteConnection::InvokeEvent(IKelvoRemoteObject* pObj, const Bstr& bstrEventName, const Variant* pEventData)
{
    try {
        if (!pObj) return E_INVALIDARG;
        ComPtr<IUnknown> identity;
        HRESULT hr = pObj->QueryInterface(IID_IUnknown, identity.PutVoid());
        if (FAILED(hr)) return hr;
        // The source is named by its identifier; a source the client never saw enters the table.
        std::uint32_t source = objects_.Register(identity.Get());
        BodyWriter out;
        Variant empty;
        const Variant& data = pEventData ? *pEventData : empty;
        out.Reserve(bstrEventName.Length() * 2 + 2 + ValueSize(data) + 1);
        out.TerminatedString(bstrEventName.View());
        WriteValue(out, data, objects_);
        out.U8(0);
        MessageHeader h;
        h.kind = MK_Event;
        h.objectId = source;
        Send(h, out.Data(), false, true);
        return S_OK;
    } catch (const ComError& e) {
        SetErrorInfo(0, e.Info().Get());
        return e.Error();
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

HRESULT CRemoteConnection::FireDispEvent(std::uint32_t objectId, DISPID id, const DISPPARAMS* params)
{
    try {
        const UINT count = params ? params->cArgs : 0;
        if (count > 32) return DISP_E_TYPEMISMATCH;
        BodyWriter out;
        out.I32(id);
        out.U16(DISPATCH_METHOD);
        out.U32(count);
        out.U8(0);
        for (UINT i = 0; i < count; ++i) out.U16(1);
        for (UINT i = 0; i < count; ++i) WriteValue(out, params->rgvarg[i], dispObjects_);
        MessageHeader h;
        h.kind = MK_DispEvent;
        h.objectId = objectId;
        Send(h, out.Data(), true);
        return S_OK;
    } catch (const ComError& e) {
        SetErrorInfo(0, e.Info().Get());
        return e.Error();
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

} // namespace KELvo::RemoteLink
