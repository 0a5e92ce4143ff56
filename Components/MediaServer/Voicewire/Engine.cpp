// The engine: the port pool, the type-of-service byte of new sockets, the opening of streams
// and the worker that closes retired ones. One per process.
#include "Components/MediaServer/Voicewire/Stream.h"
#include "Platform/Sync/CompletionQueue.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <strings.h>
#include <system_error>
#include <thread>
#include <vector>

using Platform::E_FAIL;
using Platform::S_FALSE;
using Platform::S_OK;

namespace voicewire {
namespace {

// The rows must stay in step with kAlsoAccepted, since FormatByName reads both with one index.
constexpr PayloadFormat kFormats[] = {
    {RTP_PAYLOAD_PCMA, 8, "PCMA/8000"},
    {RTP_PAYLOAD_PCMU, 0, "PCMU/8000"},
    {RTP_PAYLOAD_TELEPHONE_EVENT, 101, "telephone-event/8000"},
};
// Names also accepted when parsing, by row.
constexpr const char* kAlsoAccepted[] = {"PCMA/8000/1", "PCMU/8000/1", nullptr};

constexpr std::uintptr_t kQuitKey = 0xFFFFFFFFu;
constexpr std::uint8_t kExpeditedForwarding = 184; // DSCP 46

// One RTP port. Its RTCP partner, port + 1, has no record and goes with it.
struct PortRecord {
    std::uint16_t port = 0;
    // Added ranges holding the port, plus 1 while a stream holds it.
    std::uint32_t count = 0;
    bool free = false;
    std::list<PortRecord*>::iterator queued;
};

// The ports of one local address: by number, and the free ones in the order they are to be
// taken.
struct RangeEntry {
    in_addr address{};
    // Owns the records that freeQueue points at, so a record must leave the queue before it is
    // erased, as in Drop.
    std::map<std::uint16_t, std::unique_ptr<PortRecord>> ports;
    std::list<PortRecord*> freeQueue;

    void Enqueue(PortRecord* r)
    {
        r->queued = freeQueue.insert(freeQueue.end(), r);
        r->free = true;
    }
    void Dequeue(PortRecord* r)
    {
        if (r->free)
            freeQueue.erase(r->queued);
        r->free = false;
    }
    // Count − 1; the record goes when nothing holds the port any more.
    void Drop(std::map<std::uint16_t, std::unique_ptr<PortRecord>>::iterator it)
    {
        PortRecord* r = it->second.get();
        if (--r->count == 0) {
            Dequeue(r);
            ports.erase(it);
        }
    }
};

class Engine {
public:
    // Destroying a std::thread that is still joinable terminates the process, so the worker is
    // joined first.
    ~Engine() { Stop(); }

    // A joinable worker_ means the engine runs; a second Start then returns S_OK and keeps the
    // first port. A real start sets the type-of-service byte back to 184, so a different DSCP has
    // to be set after it.
    RTP_HRESULT Start(Platform::Sync::IoPort* port)
    {
        std::lock_guard<std::mutex> g(startLock_);
        if (worker_.joinable())
            return S_OK;
        callerPort_ = port;
        queue_ = std::make_unique<Platform::Sync::CompletionQueue>();
        {
            std::lock_guard<std::mutex> l(lock_);
            tos_ = kExpeditedForwarding;
        }
        try {
            worker_ = std::thread([this] { Work(); });
        } catch (const std::system_error& e) {
            queue_.reset();
            return Platform::HRESULT_FROM_WIN32(e.code().value());
        }
        return S_OK;
    }

    RTP_HRESULT Stop()
    {
        std::lock_guard<std::mutex> g(startLock_);
        if (!worker_.joinable())
            return S_OK;
        queue_->Post(kQuitKey, 0, nullptr);
        // The worker waits on queue_, so it must have ended before the queue goes.
        worker_.join();
        queue_.reset();
        return S_OK;
    }

    void SetTos(std::uint8_t tos)
    {
        std::lock_guard<std::mutex> l(lock_);
        tos_ = tos;
    }

    // Adds first, first + 2 and so on below last, leaving the number above each for RTCP: 10000 to
    // 10004 adds 10000 and 10002. Fails for an address that is not on a running, non-loopback
    // interface.
    RTP_HRESULT AddRange(in_addr address, std::uint16_t first, std::uint16_t last)
    {
        if (first >= last || !IsActiveInterface(address))
            return E_FAIL;
        std::lock_guard<std::mutex> l(lock_);
        RangeEntry* entry = Find(address);
        if (entry == nullptr) {
            entries_.push_back(std::make_unique<RangeEntry>());
            entry = entries_.back().get();
            entry->address = address;
        }
        // p is 32 bits wide: with last = 65535 it can step from 65534 to 65536 and end the loop,
        // where 16 bits would wrap to 0.
        for (std::uint32_t p = first; p < last; p += 2) {
            auto& slot = entry->ports[static_cast<std::uint16_t>(p)];
            if (!slot) {
                slot = std::make_unique<PortRecord>();
                slot->port = static_cast<std::uint16_t>(p);
                entry->Enqueue(slot.get());
            }
            // A range added twice counts twice although its ports are queued once, so each
            // addition needs its own removal.
            ++slot->count;
        }
        return S_OK;
    }

    // Address 0 stands for every address in the pool. A port in use outlives the removal: added
    // once and taken, its count is 2, the removal makes it 1, and ReleasePort drops the record
    // later. S_FALSE means no entry has the address.
    RTP_HRESULT RemoveRange(in_addr address, std::uint16_t first, std::uint16_t last)
    {
        std::lock_guard<std::mutex> l(lock_);
        bool any = false;
        for (auto& entry : entries_) {
            if (address.s_addr != 0 && entry->address.s_addr != address.s_addr)
                continue;
            any = true;
            for (std::uint32_t p = first; p < last; p += 2) {
                auto it = entry->ports.find(static_cast<std::uint16_t>(p));
                if (it != entry->ports.end() && it->second->count > 0)
                    entry->Drop(it);
            }
        }
        return any ? S_OK : S_FALSE;
    }

    // address is read and written: 0 asks for any pooled address, and on success it holds the one
    // that was bound. On failure the result is null, address is unchanged and a port that was
    // taken has been given back.
    _RTP_STREAM* Open(in_addr& address, std::uint32_t type, const std::uint32_t* payloadTypes)
    {
        in_addr bound{};
        std::uint16_t port = 0;
        std::uint8_t tos = 0;
        {
            // The lock ends with this block, because ReleasePort below takes lock_ again and the
            // mutex is not recursive.
            std::lock_guard<std::mutex> l(lock_);
            if (!TakePort(address, bound, port))
                return nullptr;
            tos = tos_;
        }
        auto* stream = new (std::nothrow) _RTP_STREAM;
        if (stream == nullptr) {
            ReleasePort(bound, port);
            return nullptr;
        }
        stream->port = callerPort_;
        stream->rtp = MakeSocket(bound, port, tos);
        stream->rtcp = stream->rtp < 0 ? -1 : MakeSocket(bound, static_cast<std::uint16_t>(port + 1), tos);
        // rtcp is also -1 when the RTP socket failed, so one test covers both. Only the RTP socket
        // joins the caller's I/O port; the worker polls the other.
        if (stream->rtcp < 0 || callerPort_ == nullptr || callerPort_->Associate(stream->rtp) != 0) {
            if (stream->rtp >= 0)
                ::close(stream->rtp);
            if (stream->rtcp >= 0)
                ::close(stream->rtcp);
            delete stream;
            ReleasePort(bound, port);
            return nullptr;
        }
        stream->local = bound;
        stream->localPort = port;
        stream->type = type;
        std::uint32_t n = 0;
        for (; payloadTypes != nullptr && n < kMaxPayloads && payloadTypes[n] != 0; ++n) {
            if (const PayloadFormat* f = FormatByType(payloadTypes[n]))
                stream->payloads[n] = *f;
            else
                stream->payloads[n] = {payloadTypes[n], 0, nullptr};
            stream->payloadSet |= payloadTypes[n];
        }
        // Compact: a type the table does not know holds no entry.
        std::uint32_t used = 0;
        // FitPayloads stops at the first entry of type 0, so a gap would hide what follows. PCMA,
        // an unknown type and PCMU become PCMA and PCMU, with the third slot cleared.
        for (std::uint32_t i = 0; i < n; ++i)
            if (stream->payloads[i].name != nullptr)
                stream->payloads[used++] = stream->payloads[i];
        for (; used < n; ++used)
            stream->payloads[used] = {};
        {
            std::lock_guard<std::mutex> l(lock_);
            // This reference is the worker's own; Work releases it.
            stream->AddRef();
            opened_.push_back(stream);
        }
        address = bound;
        return stream;
    }

    // Returns without closing anything: the worker does that on its next pass, which can be about
    // a second away. The added reference keeps the stream alive until then, even if the caller
    // releases its own.
    void Retire(_RTP_STREAM* stream)
    {
        std::lock_guard<std::mutex> l(lock_);
        stream->AddRef();
        retired_.push_back(stream);
    }

private:
    static bool IsActiveInterface(in_addr address)
    {
        ifaddrs* list = nullptr;
        if (::getifaddrs(&list) != 0)
            return false;
        bool found = false;
        for (ifaddrs* i = list; i != nullptr && !found; i = i->ifa_next) {
            if (i->ifa_addr == nullptr || i->ifa_addr->sa_family != AF_INET)
                continue;
            if ((i->ifa_flags & IFF_UP) == 0 || (i->ifa_flags & IFF_LOOPBACK) != 0)
                continue;
            found = reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr == address.s_addr;
        }
        ::freeifaddrs(list);
        return found;
    }

    static int MakeSocket(in_addr address, std::uint16_t port, std::uint8_t tos)
    {
        const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return -1;
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_addr = address;
        at.sin_port = htons(port);
        if (::setsockopt(fd, IPPROTO_IP, IP_TOS, &tos, 1) != 0 ||
            ::bind(fd, reinterpret_cast<const sockaddr*>(&at), sizeof at) != 0) {
            ::close(fd);
            return -1;
        }
        return fd;
    }

    RangeEntry* Find(in_addr address)
    {
        for (auto& entry : entries_)
            if (entry->address.s_addr == address.s_addr)
                return entry.get();
        return nullptr;
    }

    // Under lock_.
    bool TakePort(in_addr wanted, in_addr& address, std::uint16_t& port)
    {
        // Addresses are tried in the order they were added, so with address 0 the first is used up
        // before the second serves.
        for (auto& entry : entries_) {
            if (wanted.s_addr != 0 && entry->address.s_addr != wanted.s_addr)
                continue;
            if (!entry->freeQueue.empty()) {
                PortRecord* r = entry->freeQueue.front();
                entry->Dequeue(r);
                ++r->count;
                address = entry->address;
                port = r->port;
                return true;
            }
            if (wanted.s_addr != 0)
                return false;
        }
        return false;
    }

    void ReleasePort(in_addr address, std::uint16_t port)
    {
        std::lock_guard<std::mutex> l(lock_);
        RangeEntry* entry = Find(address);
        if (entry == nullptr)
            return;
        auto it = entry->ports.find(port);
        if (it == entry->ports.end())
            return;
        PortRecord* r = it->second.get();
        // The count includes this stream. Above 1, an added range still has the port, so 2 becomes
        // 1 and it is free again. At 1 the range was removed meanwhile, and the record goes.
        if (r->count > 1) {
            --r->count;
            entry->Enqueue(r); // reused after every other free port
        } else {
            entry->Drop(it);
        }
    }

    // Called from the worker alone, so a socket cannot close while DrainControl reads it.
    void Close(_RTP_STREAM* stream)
    {
        if (stream->rtp >= 0) {
            if (stream->port == nullptr || stream->port->Close(stream->rtp) != 0)
                ::close(stream->rtp);
            stream->rtp = -1;
        }
        if (stream->rtcp >= 0) {
            ::close(stream->rtcp);
            stream->rtcp = -1;
        }
        // Comes last, so the number returns to the pool only after both sockets have let go of it.
        ReleasePort(stream->local, stream->localPort);
    }

    // No peer's report is used: what comes to the RTCP port is read and dropped, so that its
    // queue holds at most about a second of it. A pass reads a bounded number, so a flood on
    // one port cannot hold up the others or the closing of retired streams.
    static void DrainControl(_RTP_STREAM* stream)
    {
        constexpr int kMostPerPass = 256;
        char buffer[2048];
        for (int i = 0; i < kMostPerPass && stream->rtcp >= 0; ++i) {
            // One call takes one datagram; what does not fit in the buffer is discarded with it. A
            // negative result, as for an empty queue, ends the pass.
            if (::recv(stream->rtcp, buffer, sizeof buffer, MSG_DONTWAIT) < 0)
                return;
            stream->controlDropped.fetch_add(1, std::memory_order_relaxed);
        }
    }

    void Work()
    {
        // Below the callers' threads: closing sockets is never urgent.
        const id_t self = static_cast<id_t>(::syscall(SYS_gettid));
        // -1 is also a valid nice value, so errno, cleared first, tells it from a failure. On
        // Linux the thread id limits the change to this thread.
        errno = 0;
        const int nice = ::getpriority(PRIO_PROCESS, self);
        if (errno == 0)
            ::setpriority(PRIO_PROCESS, self, nice + 1);

        std::vector<_RTP_STREAM*> active;
        for (;;) {
            Platform::Sync::CompletionPacket packet;
            // Stop posts the only packet, so until then this is a one-second timer.
            const auto got = queue_->Get(packet, 1000);
            std::vector<_RTP_STREAM*> opened, retired;
            {
                // Both lists are taken under one lock, and opened streams join active before
                // retired ones are looked up. A stream opened and retired between two passes is
                // therefore still found and closed.
                std::lock_guard<std::mutex> l(lock_);
                opened.swap(opened_);
                retired.swap(retired_);
            }
            active.insert(active.end(), opened.begin(), opened.end());
            // Two references end here, the one from Open and the one from Retire. A stream retired
            // twice is closed once; the second time only Retire's reference is dropped.
            for (_RTP_STREAM* r : retired) {
                for (auto it = active.begin(); it != active.end(); ++it) {
                    if (*it == r) {
                        Close(r);
                        (*it)->Release();
                        active.erase(it);
                        break;
                    }
                }
                r->Release();
            }
            for (_RTP_STREAM* s : active)
                DrainControl(s);
            // Tested at the end of the pass, so streams retired before Stop are still closed. The
            // key counts only when a packet arrived.
            if (got != Platform::Sync::CompletionQueue::GetResult::Timeout && packet.key == kQuitKey)
                break;
        }
        for (_RTP_STREAM* s : active)
            s->Release();
    }

    std::mutex startLock_; // orders start and stop; taken before lock_
    std::mutex lock_;      // the pool, the hand-over lists and the type-of-service byte
    std::vector<std::unique_ptr<RangeEntry>> entries_;
    std::vector<_RTP_STREAM*> opened_;
    std::vector<_RTP_STREAM*> retired_;
    std::uint8_t tos_ = kExpeditedForwarding;
    // Not owned; each opened stream keeps a copy of the pointer.
    Platform::Sync::IoPort* callerPort_ = nullptr;
    std::unique_ptr<Platform::Sync::CompletionQueue> queue_;
    std::thread worker_;
};

Engine& TheEngine()
{
    static Engine engine;
    return engine;
}

} // namespace

const PayloadFormat* FormatByType(std::uint32_t type)
{
    for (const PayloadFormat& f : kFormats)
        if (f.type == type)
            return &f;
    return nullptr;
}

const PayloadFormat* FormatByNumber(std::uint32_t number)
{
    for (const PayloadFormat& f : kFormats)
        if (f.number == number)
            return &f;
    return nullptr;
}

// Ignores case, and the clock rate is part of the name: "pcmu/8000/1" gives the PCMU row, "PCMU"
// alone gives null. Lengths are compared first, as a view need not end in a zero.
const PayloadFormat* FormatByName(std::string_view name)
{
    auto same = [&](const char* n) {
        return n != nullptr && std::string_view(n).size() == name.size() &&
               ::strncasecmp(n, name.data(), name.size()) == 0;
    };
    for (std::size_t i = 0; i < std::size(kFormats); ++i)
        if (same(kFormats[i].name) || same(kAlsoAccepted[i]))
            return &kFormats[i];
    return nullptr;
}

_RTP_STREAM* OpenStream(in_addr& address, std::uint32_t type, const std::uint32_t* payloadTypes)
{
    return TheEngine().Open(address, type, payloadTypes);
}

void RetireStream(_RTP_STREAM* stream) { TheEngine().Retire(stream); }

} // namespace voicewire

extern "C" {

RTP_HRESULT RtpStart(Platform::Sync::IoPort* port) { return voicewire::TheEngine().Start(port); }

RTP_HRESULT RtpStop() { return voicewire::TheEngine().Stop(); }

RTP_HRESULT RtpConfigAddPortRange(in_addr address, std::uint16_t first, std::uint16_t last)
{
    return voicewire::TheEngine().AddRange(address, first, last);
}

RTP_HRESULT RtpConfigRemovePortRange(in_addr address, std::uint16_t first, std::uint16_t last)
{
    return voicewire::TheEngine().RemoveRange(address, first, last);
}

// The DSCP fills the upper six bits of the byte, so 46 becomes 184. Values run from 0 to 63, as
// the cast cuts off higher bits, and streams already open keep theirs.
RTP_HRESULT RtpConfigSetDSCP(std::uint8_t dscp)
{
    voicewire::TheEngine().SetTos(static_cast<std::uint8_t>(dscp << 2));
    return Platform::S_OK;
}

} // extern "C"
