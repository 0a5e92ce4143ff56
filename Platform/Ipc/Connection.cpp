#include "Platform/Ipc/Connection.h"
#include "Platform/Ipc/ActivationPermissions.h"
#include "Platform/Ipc/Disconnect.h"
#include "Platform/Ipc/CallContext.h"
#include "Platform/Ipc/CallPool.h"
#include "Platform/Ipc/Client.h"
#include "Platform/Ipc/ChannelEvents.h"
#include "Platform/Ipc/Proxy.h"
#include "Platform/Ipc/RemoteObject.h"

#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/ServerProcessEnding.h"
#include "Platform/Com/ErrorInfo.h"

#include <algorithm>
#include <climits>
#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace Platform::Ipc {

namespace {

std::atomic<std::int64_t> g_callTimeoutMs{0};

// Once a frame has begun, the rest of it must follow within this time: a peer that stops
// half-way through a frame holds no thread of this process for longer.
constexpr int kFrameCompletionMs = 10000;
constexpr int kSendTimeoutSeconds = 30;
// A caller looks for its reply this long before it sleeps: most replies come sooner, and
// then arrive without a wake-up.
constexpr std::chrono::microseconds kReplySpin{50};
// What the reader asks of the socket at once: many frames when they are queued.
constexpr std::size_t kInputChunk = 64 * 1024;

// The connection whose reading the current thread does, if any.
thread_local const Connection* t_reading = nullptr;

// While a caller or a call's thread reads a connection in passing: the exported objects whose
// last reference the peer gave back meanwhile. They are released once the thread has given
// up the read role (one may call this very peer, whose reply someone must read), rather than
// handed to another thread.
thread_local std::vector<ComPtr<IUnknown>>* t_released = nullptr;

// Releases an exported object the peer has let go of: later on this thread when it reads in
// passing, else on the call pool (the reader must go on reading).
void ReleaseOffTheReadRole(ComPtr<IUnknown> gone)
{
    if (t_released)
        t_released->push_back(std::move(gone));
    else
        RunOnCallPool([g = std::move(gone)]() mutable { g = nullptr; });
}

std::vector<std::uint8_t> FrameBuffer() { return std::vector<std::uint8_t>(kHeaderSize); }

// The process's connections, so that an object can be cut off from every peer at once.
std::mutex g_connectionsLock;
std::vector<std::weak_ptr<Connection>>& Connections()
{
    static auto* all = new std::vector<std::weak_ptr<Connection>>();
    return *all;
}

void RegisterConnection(const std::shared_ptr<Connection>& c)
{
    std::lock_guard lock(g_connectionsLock);
    auto& all = Connections();
    std::erase_if(all, [](const std::weak_ptr<Connection>& w) { return w.expired(); });
    all.push_back(c);
}

const Bstr kDisconnectedText(u"The object has been disconnected from its clients in other processes");

} // namespace

void SetCallTimeout(std::chrono::milliseconds timeout) { g_callTimeoutMs.store(timeout.count()); }
std::chrono::milliseconds CallTimeout() { return std::chrono::milliseconds(g_callTimeoutMs.load()); }

struct Connection::Pending {
    std::mutex mutex;
    std::condition_variable cv;
    std::atomic<bool> done{false}; // written under mutex; read without it while the caller spins
    HRESULT failure = S_OK;
    std::vector<std::uint8_t> body;

    void Finish(HRESULT hr, std::vector<std::uint8_t>* reply)
    {
        std::lock_guard lock(mutex);
        if (done.load(std::memory_order_relaxed))
            return;
        failure = hr;
        if (reply)
            body.swap(*reply);
        done.store(true, std::memory_order_release);
        cv.notify_one();
    }
};

// A call of the peer, read and checked, ready to run.
struct Connection::Incoming {
    std::uint32_t call;
    ComPtr<IUnknown> object;
    std::uint64_t id;
    IID iid;
    std::uint32_t method;
    std::vector<std::uint8_t> body;
};

Connection::Connection(int fd, Security::Token peer, std::string what)
    : fd_(fd), peer_(std::move(peer)), what_(std::move(what))
{
}

std::shared_ptr<Connection> Connection::Start(int fd, Security::Token peer, std::string what)
{
    // A peer that stops taking what is sent to it ends the connection rather than holding
    // the sender for ever.
    timeval tv{kSendTimeoutSeconds, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    std::shared_ptr<Connection> c(new Connection(fd, std::move(peer), std::move(what)));
    c->watch_ = ::epoll_create1(EPOLL_CLOEXEC);
    epoll_event ev{};
    ev.events = EPOLLIN | EPOLLONESHOT;
    if (c->watch_ >= 0 && ::epoll_ctl(c->watch_, EPOLL_CTL_ADD, fd, &ev) != 0) {
        ::close(c->watch_);
        c->watch_ = -1;
    }
    RegisterConnection(c);
    // The reader keeps the connection alive until it has finished it.
    RunOnCallPool([self = c] { self->ReadLoop(); });
    return c;
}

Connection::~Connection()
{
    if (watch_ >= 0)
        ::close(watch_);
    ::close(fd_);
}

void Connection::Close()
{
    // Wakes the reader, which finishes the connection.
    ::shutdown(fd_, SHUT_RDWR);
}

void Connection::CloseGently()
{
    open_.store(false, std::memory_order_release);
    // Wakes the reader, which finishes the connection after the running calls.
    ::shutdown(fd_, SHUT_RD);
}

void Connection::Join()
{
    if (t_reading == this)
        return;
    std::unique_lock lock(finishMutex_);
    finishedCv_.wait(lock, [&] { return finished_; });
}

void Connection::OnClosed(std::function<void()> callback)
{
    std::lock_guard lock(mutex_);
    onClosed_ = std::move(callback);
}

std::size_t Connection::ExportCount() const
{
    std::lock_guard lock(mutex_);
    return exports_.size();
}

bool Connection::Send(FrameKind kind, std::uint32_t call, std::vector<std::uint8_t>& frame)
{
    if (frame.size() - kHeaderSize > kMaxBody)
        return false;
    EncodeHeader(FrameHeader{static_cast<std::uint32_t>(frame.size() - kHeaderSize), kind, call}, frame.data());
    std::lock_guard lock(writeMutex_);
    std::size_t done = 0;
    while (done < frame.size()) {
        ssize_t n = ::send(fd_, frame.data() + done, frame.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            Close();
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

HRESULT Connection::Call(std::vector<std::uint8_t>& frame, std::vector<std::uint8_t>* reply)
{
    if (frame.size() - kHeaderSize > kMaxBody)
        return RPC_S_CALL_FAILED;
    auto pending = std::make_shared<Pending>();
    std::uint32_t call;
    {
        std::lock_guard lock(mutex_);
        if (!IsOpen())
            return RPC_E_DISCONNECTED;
        call = nextCall_++;
        if (nextCall_ == 0)
            nextCall_ = 1;
        pending_.emplace(call, pending);
    }
    if (!Send(FrameKind::Call, call, frame))
        pending->Finish(RPC_E_DISCONNECTED, nullptr);
    const auto timeout = CallTimeout();
    const auto now = std::chrono::steady_clock::now();
    const auto deadline = timeout.count() > 0 ? now + timeout : std::chrono::steady_clock::time_point::max();
    // The caller reads its reply itself when nobody else reads; while another thread does,
    // it looks for the reply for a moment, ready to take over, before it sleeps.
    const auto spinUntil = now + kReplySpin;
    std::vector<ComPtr<IUnknown>> released;
    for (int i = 1; !pending->done.load(std::memory_order_acquire); ++i) {
        if (TryTakeRole()) {
            t_released = &released;
            Lead(*pending, deadline);
            t_released = nullptr;
            GiveUpRole();
            break;
        }
        if (i % 64 == 0 && std::chrono::steady_clock::now() > spinUntil)
            break;
        SpinPause();
    }
    released.clear();
    std::unique_lock lock(pending->mutex);
    auto isDone = [&] { return pending->done.load(std::memory_order_relaxed); };
    if (timeout.count() > 0) {
        if (!pending->cv.wait_until(lock, deadline, isDone)) {
            pending->done.store(true, std::memory_order_relaxed);
            pending->failure = RPC_E_TIMEOUT;
        }
    } else {
        pending->cv.wait(lock, isDone);
    }
    HRESULT hr = pending->failure;
    reply->swap(pending->body);
    lock.unlock();
    std::lock_guard table(mutex_);
    pending_.erase(call);
    return hr;
}

void Connection::SendRelease(std::uint64_t id, std::uint32_t count)
{
    if (!IsOpen())
        return;
    Writer w;
    w.Buffer() = FrameBuffer();
    Put(w, id);
    Put(w, count);
    Send(FrameKind::Release, 0, w.Buffer());
}

void Connection::Reply(std::uint32_t call, HRESULT hr, const Bstr& description, const std::vector<std::uint8_t>& outs)
{
    Writer w;
    w.Buffer() = FrameBuffer();
    Put(w, hr);
    Put(w, description);
    w.Bytes(outs.data(), outs.size());
    if (!Send(FrameKind::Reply, call, w.Buffer()) && IsOpen()) {
        // Values too large for one frame: the caller learns of it instead.
        Writer e;
        e.Buffer() = FrameBuffer();
        Put(e, RPC_S_CALL_FAILED);
        Put(e, Bstr(u"The reply is larger than the channel carries"));
        Send(FrameKind::Reply, call, e.Buffer());
    }
}

Connection::Read Connection::ReadExact(std::uint8_t* p, std::size_t n, bool frameStart, int wait, bool* clean)
{
    std::size_t done = 0;
    while (done < n) {
        if (inputBegin_ < inputEnd_) {
            std::size_t take = std::min(n - done, inputEnd_ - inputBegin_);
            std::memcpy(p + done, input_.data() + inputBegin_, take);
            inputBegin_ += take;
            done += take;
            continue;
        }
        const bool starting = frameStart && done == 0;
        int flags = 0;
        if (!starting || wait > 0) {
            pollfd pfd{fd_, POLLIN, 0};
            int r = ::poll(&pfd, 1, starting ? wait : kFrameCompletionMs);
            if (r < 0 && errno == EINTR)
                continue;
            if (r == 0) {
                if (starting)
                    return Read::Nothing;
                *clean = false;
                return Read::Ended;
            }
        } else if (wait == 0) {
            flags = MSG_DONTWAIT;
        }
        input_.resize(kInputChunk);
        ssize_t got = ::recv(fd_, input_.data(), input_.size(), flags);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && flags)
            return Read::Nothing;
        if (got <= 0) {
            *clean = starting;
            return Read::Ended;
        }
        inputBegin_ = 0;
        inputEnd_ = static_cast<std::size_t>(got);
    }
    return Read::Done;
}

Connection::Read Connection::ReadFrame(int wait, std::unique_ptr<Incoming>* take)
{
    if (ended_.load() || !IsOpen())
        return Read::Ended;
    bool clean = true;
    std::uint8_t head[kHeaderSize];
    Read got = ReadExact(head, kHeaderSize, true, wait, &clean);
    if (got == Read::Nothing)
        return got;
    if (got == Read::Ended) {
        if (!clean && IsOpen())
            Malformed("the stream ends or stalls inside a frame header");
        return got;
    }
    FrameHeader header;
    const char* why = nullptr;
    if (!DecodeHeader(head, &header, &why)) {
        Malformed(why);
        return Read::Ended;
    }
    std::vector<std::uint8_t> body(header.length);
    if (header.length && ReadExact(body.data(), body.size(), false, -1, &clean) != Read::Done) {
        if (IsOpen())
            Malformed("the stream ends or stalls inside a frame body");
        return Read::Ended;
    }
    std::unique_ptr<Incoming> call;
    try {
        HandleFrame(header, body, &call);
    } catch (const MalformedFrame& e) {
        Malformed(e.what());
        return Read::Ended;
    }
    if (call && take) {
        *take = std::move(call);
    } else if (call) {
        // Calls run on other threads, so one that waits (on its object or on a call back
        // into its caller) never holds up the connection.
        RunOnCallPool([self = shared_from_this(), c = std::shared_ptr<Incoming>(std::move(call))] {
            self->Serve(*c);
        });
    }
    return IsOpen() ? Read::Done : Read::Ended;
}

Connection::Read Connection::ReadBuffered()
{
    while (inputEnd_ - inputBegin_ >= kHeaderSize) {
        FrameHeader header;
        const char* why = nullptr;
        // A malformed header is whole as it is: reading it ends the connection.
        if (DecodeHeader(input_.data() + inputBegin_, &header, &why) &&
            inputEnd_ - inputBegin_ - kHeaderSize < header.length)
            break;
        Read got = ReadFrame(0);
        if (got != Read::Done)
            return got;
    }
    return Read::Done;
}

void Connection::Lead(Pending& pending, std::chrono::steady_clock::time_point deadline)
{
    Read got = Read::Done;
    // Most replies come within moments: the caller looks for its reply on the socket for a
    // while before it sleeps there, so it is not woken either.
    const auto spinUntil = std::min(deadline, std::chrono::steady_clock::now() + kReplySpin);
    while (got != Read::Ended && !pending.done.load(std::memory_order_acquire) &&
           std::chrono::steady_clock::now() < spinUntil) {
        got = ReadFrame(0);
        if (got == Read::Nothing)
            for (int i = 0; i < 16; ++i)
                SpinPause();
    }
    while (got != Read::Ended && !pending.done.load(std::memory_order_acquire)) {
        int wait = -1;
        if (deadline != std::chrono::steady_clock::time_point::max()) {
            auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                break; // the caller times out
            wait = static_cast<int>(std::min<std::int64_t>(left.count(), INT_MAX));
        }
        got = ReadFrame(wait);
    }
    if (got != Read::Ended)
        got = ReadBuffered();
    if (got == Read::Ended) {
        // Nobody reads any more; the reader finishes the connection, and no reply comes.
        ended_.store(true);
        pending.Finish(RPC_E_DISCONNECTED, nullptr);
    }
}

bool Connection::TryTakeRole()
{
    bool free = false;
    if (watch_ < 0 || reading_.load(std::memory_order_relaxed) || !reading_.compare_exchange_strong(free, true))
        return false;
    // The frames that come are this thread's to read: the reader is not woken for them.
    Watch(false);
    return true;
}

void Connection::GiveUpRole()
{
    reading_.store(false);
    // Set after the role is free: bytes already waiting wake the reader at once, and a
    // thread that took the role meanwhile sets the watch again when it gives the role up.
    Watch(true);
}

void Connection::Watch(bool on)
{
    if (watch_ < 0)
        return;
    epoll_event ev{};
    ev.events = on ? EPOLLIN | EPOLLONESHOT : 0;
    ::epoll_ctl(watch_, EPOLL_CTL_MOD, fd_, &ev);
}

void Connection::ReadLoop()
{
    t_reading = this;
    while (true) {
        // Waits for bytes without the role: a caller may take it meanwhile and read them.
        if (!ended_.load()) {
            epoll_event ev{};
            pollfd pfd{fd_, POLLIN, 0};
            if ((watch_ >= 0 ? ::epoll_wait(watch_, &ev, 1, -1) : ::poll(&pfd, 1, -1)) < 0 && errno == EINTR)
                continue;
        }
        bool free = false;
        if (!reading_.compare_exchange_strong(free, true))
            continue; // the holder sets the watch again when it gives the role up
        std::unique_ptr<Incoming> call;
        Read got = ReadFrame(0, &call);
        // Whole frames already read go now; the watch sees only the socket.
        if (got == Read::Done)
            got = ReadBuffered();
        if (got == Read::Ended)
            ended_.store(true);
        GiveUpRole();
        if (call) {
            // The call runs here at once rather than waking another thread for it; a reader
            // of its own watches the connection meanwhile (the call may wait on one back into
            // its caller, whose reply must be read), and finishes it when it ends.
            RunOnCallPool([self = shared_from_this()] { self->ReadLoop(); });
            t_reading = nullptr;
            Serve(*call);
            return;
        }
        if (got == Read::Ended)
            break;
    }
    Finish();
    t_reading = nullptr;
}

void Connection::Malformed(const std::string& why)
{
    open_.store(false, std::memory_order_release);
    if (!reported_.exchange(true))
        ReportBadFrame(what_, peer_, why);
    Close();
}

void Connection::HandleFrame(const FrameHeader& header, std::vector<std::uint8_t>& body,
                             std::unique_ptr<Incoming>* call)
{
    switch (header.kind) {
    case FrameKind::Call:
        *call = HandleCall(header.call, body);
        return;
    case FrameKind::Reply: {
        std::shared_ptr<Pending> pending;
        {
            std::lock_guard lock(mutex_);
            auto it = pending_.find(header.call);
            if (it != pending_.end())
                pending = it->second;
        }
        // A reply nobody waits for belongs to a call that has timed out: it is dropped.
        if (pending)
            pending->Finish(S_OK, &body);
        return;
    }
    case FrameKind::Release:
        HandleRelease(body);
        return;
    case FrameKind::Hello:
    case FrameKind::Refused:
        throw MalformedFrame("a greeting in the middle of a connection");
    }
}

void Connection::HandleRelease(std::vector<std::uint8_t>& body)
{
    Reader r(body);
    std::uint64_t id = r.Scalar<std::uint64_t>();
    std::uint32_t count = r.Scalar<std::uint32_t>();
    r.End();
    ComPtr<IUnknown> gone;
    {
        std::lock_guard lock(mutex_);
        if (disconnected_.count(id))
            return; // its references went when it was cut off
        auto it = exports_.find(id);
        if (it == exports_.end() || count == 0 || count > it->second.refs)
            throw MalformedFrame("a release of references the peer does not hold");
        it->second.refs -= count;
        if (it->second.refs == 0) {
            gone = std::move(it->second.object);
            exportIds_.erase(gone.Get());
            exports_.erase(it);
        }
    }
    // The last release may run code that calls this very peer, which needs the reply read:
    // never while this thread holds the read role.
    if (gone)
        ReleaseOffTheReadRole(std::move(gone));
}

std::unique_ptr<Connection::Incoming> Connection::HandleCall(std::uint32_t call, std::vector<std::uint8_t>& body)
{
    Reader r(body);
    std::uint64_t id = r.Scalar<std::uint64_t>();
    IID iid;
    Get(r, iid);
    std::uint32_t method = r.Scalar<std::uint32_t>();
    ComPtr<IUnknown> object;
    if (id != kActivatorObject) {
        std::unique_lock lock(mutex_);
        if (disconnected_.count(id)) {
            lock.unlock();
            Reply(call, RPC_E_DISCONNECTED, kDisconnectedText, {});
            return nullptr;
        }
        auto it = exports_.find(id);
        if (it == exports_.end())
            throw MalformedFrame("a call to an object the peer holds no reference to");
        object = it->second.object;
    } else if (method != kMethodCreateInstance) {
        throw MalformedFrame("an unknown method of the activator");
    }
    if (!TakeCallSlot()) {
        Reply(call, RPC_E_SERVERCALL_RETRYLATER, Bstr(u"The server is too busy to take the call; try again later"),
              {});
        return nullptr;
    }
    {
        std::lock_guard lock(mutex_);
        ++running_;
    }
    return std::unique_ptr<Incoming>(new Incoming{call, std::move(object), id, iid, method, std::move(body)});
}

void Connection::RunCall(Incoming& call)
{
    struct Work {
        Connection* self;
        IUnknown* object;
        std::uint64_t id;
        IID iid;
        std::uint32_t method;
        std::vector<std::uint8_t>* body;
        Writer outs;
        HRESULT hr = S_OK;
        bool malformed = false;
        std::string why;
    } work{this, call.object.Get(), call.id, call.iid, call.method, &call.body, Writer(this), S_OK, false, {}};

    RunAsCaller(
        peer_,
        [](void* p) {
            auto& w = *static_cast<Work*>(p);
            // Error information left by an earlier call on this thread must not pass for this one's.
            SetErrorInfo(0, nullptr);
            try {
                Reader r(*w.body, w.self);
                r.Scalar<std::uint64_t>();
                IID ignored;
                Get(r, ignored);
                r.Scalar<std::uint32_t>();
                if (w.id == kActivatorObject) {
                    CLSID clsid;
                    IID want;
                    Get(r, clsid);
                    Get(r, want);
                    r.End();
                    // A process ending with its last reference makes nothing more: the
                    // object would go with it. Its client starts a new server instead.
                    if (ServerProcessEnding()) {
                        w.hr = CO_E_SERVER_STOPPING;
                        return;
                    }
                    // The class's access list, when it has one, is checked before the class
                    // is touched.
                    w.hr = CheckClassPermission(clsid, PermissionList::Access, w.self->Peer());
                    if (FAILED(w.hr))
                        return;
                    ComPtr<IUnknown> made;
                    // Only the classes this process registered: never a module loaded, nor
                    // a server started, for a peer.
                    ActivationScope serving;
                    w.hr = CoCreateInstance(clsid, nullptr, CLSCTX_LOCAL_SERVER, want, made.PutVoid());
                    // The last other reference may have gone while it was made: the object,
                    // holding one of its own now, keeps the process from ending only if it
                    // had not begun to.
                    if (SUCCEEDED(w.hr) && ServerProcessEnding()) {
                        made = nullptr;
                        w.hr = CO_E_SERVER_STOPPING;
                    }
                    if (SUCCEEDED(w.hr))
                        PutObject(w.outs, made.Get(), want);
                    return;
                }
                if (w.method == kMethodQueryInterface) {
                    r.End();
                    ComPtr<IUnknown> itf;
                    w.hr = w.object->QueryInterface(w.iid, itf.PutVoid());
                    if (SUCCEEDED(w.hr) && !FindMarshaller(w.iid) && w.iid != IID_IUnknown)
                        w.hr = E_NOINTERFACE; // the peer could not call it anyway
                    return;
                }
                const InterfaceMarshaller* m = FindMarshaller(w.iid);
                ComPtr<IUnknown> itf;
                if (!m || FAILED(w.object->QueryInterface(w.iid, itf.PutVoid()))) {
                    w.hr = E_NOINTERFACE;
                    return;
                }
                w.hr = m->stub(itf.Get(), w.method, r, w.outs);
            } catch (const MalformedFrame& e) {
                w.malformed = true;
                w.why = e.what();
            } catch (const ComError& e) {
                // An [out] value that cannot travel back.
                w.hr = e.Error();
                w.outs.Buffer().clear();
                SetErrorInfo(0, e.Info().Get());
            } catch (const std::bad_alloc&) {
                w.hr = E_OUTOFMEMORY;
                w.outs.Buffer().clear();
            } catch (...) {
                w.hr = RPC_E_SERVERFAULT;
                w.outs.Buffer().clear();
            }
        },
        &work);
    // The slot is free before the caller hears back, so its next call finds it free.
    ReturnCallSlot();
    if (work.malformed) {
        Malformed(work.why);
    } else {
        Bstr description;
        if (FAILED(work.hr)) {
            ComPtr<IErrorInfo> info;
            if (GetErrorInfo(0, info.Put()) == S_OK && info)
                info->GetDescription(&description);
            work.outs.Buffer().clear();
        }
        Reply(call.call, work.hr, description, work.outs.Buffer());
    }
    call.object = nullptr; // the object goes before the connection may be taken for idle
    std::lock_guard lock(mutex_);
    if (--running_ == 0)
        idle_.notify_all();
}

void Connection::Serve(Incoming& call)
{
    RunCall(call);
    for (std::unique_ptr<Incoming> next = NextCall(); next; next = NextCall())
        RunCall(*next);
}

std::unique_ptr<Connection::Incoming> Connection::NextCall()
{
    if (!IsOpen() || ended_.load() || !TryTakeRole())
        return nullptr;
    std::unique_ptr<Incoming> next;
    std::vector<ComPtr<IUnknown>> released;
    t_released = &released;
    Read got = Read::Done;
    const auto until = std::chrono::steady_clock::now() + kReplySpin;
    while (true) {
        got = ReadFrame(0, &next);
        if (next || got == Read::Ended)
            break;
        if (std::chrono::steady_clock::now() >= until) {
            // A thread taken off its core while it looked finds the time up when it is back,
            // and the peer's call may be waiting by then: it reads once more before it goes,
            // rather than leave the call to wake the reader and another thread.
            got = ReadFrame(0, &next);
            break;
        }
        if (got == Read::Nothing)
            for (int i = 0; i < 16; ++i)
                SpinPause();
    }
    // Whole frames already read go now: the reader watches only the socket.
    if (got == Read::Done)
        got = ReadBuffered();
    if (got == Read::Ended)
        ended_.store(true); // the reader finishes the connection
    t_released = nullptr;
    GiveUpRole();
    released.clear();
    return next;
}

void Connection::WriteObject(Writer& w, IUnknown* p, const IID& iid)
{
    if (!p) {
        Put(w, std::uint8_t{0});
        return;
    }
    ComPtr<RemoteObject> remote;
    if (SUCCEEDED(p->QueryInterface(RemoteObject::iid, remote.PutVoid())) && remote->Channel().get() == this) {
        // Back to the process that serves it.
        Put(w, std::uint8_t{2});
        Put(w, remote->Id());
        Put(w, iid);
        return;
    }
    ComPtr<IUnknown> identity;
    if (FAILED(p->QueryInterface(IID_IUnknown, identity.PutVoid())) || !identity)
        throw ComError(E_NOINTERFACE, "An object without an identity cannot be sent to another process");
    std::uint64_t id;
    {
        std::lock_guard lock(mutex_);
        if (!IsOpen())
            throw ComError(RPC_E_DISCONNECTED, "The connection to the other process has ended");
        auto it = exportIds_.find(identity.Get());
        if (it != exportIds_.end()) {
            id = it->second;
        } else {
            id = nextExport_++;
            exportIds_.emplace(identity.Get(), id);
            exports_[id].object = identity;
        }
        ++exports_[id].refs;
    }
    Put(w, std::uint8_t{1});
    Put(w, id);
    Put(w, iid);
}

HRESULT Connection::ReadObject(Reader& r, const IID& iid, void** out)
{
    *out = nullptr;
    std::uint8_t kind = r.Scalar<std::uint8_t>();
    if (kind == 0)
        return S_OK;
    if (kind != 1 && kind != 2)
        throw MalformedFrame("an object reference of unknown kind");
    std::uint64_t id = r.Scalar<std::uint64_t>();
    IID sent;
    Get(r, sent);
    if (kind == 2) {
        ComPtr<IUnknown> object;
        {
            std::lock_guard lock(mutex_);
            if (disconnected_.count(id))
                return RPC_E_DISCONNECTED;
            auto it = exports_.find(id);
            if (it == exports_.end())
                throw MalformedFrame("a reference to an object the peer holds no reference to");
            object = it->second.object;
        }
        return object->QueryInterface(iid, out);
    }
    ComPtr<RemoteObject> remote;
    {
        std::lock_guard lock(mutex_);
        auto it = imports_.find(id);
        if (it != imports_.end() && it->second->TryAddRef()) {
            remote = ComPtr<RemoteObject>::Attach(it->second);
        } else {
            // A new one, also in place of one whose last reference is going right now: that
            // one gives back only the references it counted.
            remote = ComPtr<RemoteObject>(new RemoteObject(shared_from_this(), id));
            imports_[id] = remote.Get();
        }
        ++remote->received;
    }
    return remote->Interface(iid, iid == sent, out);
}

void Connection::DropImport(RemoteObject* object, std::uint64_t id)
{
    std::uint32_t count = 0;
    {
        std::lock_guard lock(mutex_);
        auto it = imports_.find(id);
        if (it != imports_.end() && it->second == object)
            imports_.erase(it);
        count = object->received;
    }
    if (count)
        SendRelease(id, count);
}

bool Connection::DisconnectExport(IUnknown* identity)
{
    ComPtr<IUnknown> gone;
    {
        std::lock_guard lock(mutex_);
        auto id = exportIds_.find(identity);
        if (id == exportIds_.end())
            return false;
        auto it = exports_.find(id->second);
        gone = std::move(it->second.object);
        disconnected_.insert(id->second);
        exports_.erase(it);
        exportIds_.erase(id);
    }
    // The last release may run code that calls back into the channel.
    RunOnCallPool([g = std::move(gone)]() mutable { g = nullptr; });
    return true;
}

std::size_t DisconnectObject(IUnknown* object)
{
    if (!object)
        return 0;
    ComPtr<IUnknown> identity;
    if (FAILED(object->QueryInterface(IID_IUnknown, identity.PutVoid())) || !identity)
        return 0;
    std::vector<std::shared_ptr<Connection>> live;
    {
        std::lock_guard lock(g_connectionsLock);
        for (const auto& w : Connections())
            if (auto c = w.lock())
                live.push_back(std::move(c));
    }
    std::size_t count = 0;
    for (const auto& c : live)
        if (c->DisconnectExport(identity.Get()))
            ++count;
    return count;
}

void Connection::Finish()
{
    open_.store(false, std::memory_order_release);
    std::unordered_map<std::uint32_t, std::shared_ptr<Pending>> pending;
    std::unordered_map<std::uint64_t, Export> exports;
    std::function<void()> onClosed;
    {
        std::lock_guard lock(mutex_);
        pending.swap(pending_);
        onClosed.swap(onClosed_);
    }
    for (auto& [call, p] : pending)
        p->Finish(RPC_E_DISCONNECTED, nullptr);
    {
        // The peer's calls still running here finish first (their calls back to it fail at
        // once now), so whatever they find wrong is told, and the objects they use stay;
        // a call stuck in its object is not waited for long.
        std::unique_lock lock(mutex_);
        idle_.wait_for(lock, std::chrono::milliseconds(kFrameCompletionMs), [&] { return running_ == 0; });
        exports.swap(exports_);
        exportIds_.clear();
    }
    ::shutdown(fd_, SHUT_RDWR);
    // The peer's references go with it. Calls from here on this connection fail at once,
    // so the objects' last releases can run on this thread.
    exports.clear();
    if (onClosed)
        onClosed();
    std::lock_guard lock(finishMutex_);
    finished_ = true;
    finishedCv_.notify_all();
}

} // namespace Platform::Ipc
