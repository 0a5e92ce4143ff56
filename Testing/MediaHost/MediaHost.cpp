/*
 * Turns the asynchronous notifications of the media processor into blocking calls. Notify stores
 * each event, and WaitFor removes the one whose cookie and code match, so a caller posts a command
 * and sleeps until its answer comes. A leg's address is the cookie of its bridge; the address of a
 * stored pair list is the cookie of a connection command. Legs end before Stop, since ending one
 * waits for an event.
 */
#include "Testing/MediaHost/MediaHost.h"

#include "Components/MediaServer/Voicewire/Stream.h"

#include <algorithm>
#include <atomic>
#include <chrono>

namespace Testing {
namespace {

// Notify is static and gets no host argument, so it finds the host here; the one started last
// receives the events.
std::atomic<MediaHost*> currentHost{nullptr};
constexpr std::chrono::seconds kAnswerPatience{10};

} // namespace

MediaHost::MediaHost() = default;

MediaHost::~MediaHost() { Stop(); }

bool MediaHost::Start(const Options& options, std::string& error)
{
    currentHost.store(this);
    Platform::Sync::IoPort* port = nullptr;
    if (const int rc = CMediaProcessor::instance().start(port, &Notify); rc != 0) {
        error = "the media processor does not start: " + std::to_string(rc);
        return false;
    }
    // Set as soon as the processor runs, so that Stop still shuts it down when a later step of
    // Start fails.
    started_ = true;
    if (RtpStart(port) != 0) {
        error = "the RTP library does not start";
        return false;
    }
    if (RtpConfigAddPortRange(options.address, options.firstPort, options.lastPort) != 0) {
        error = "the port range is refused";
        return false;
    }
    return true;
}

void MediaHost::Stop()
{
    if (!started_)
        return;
    started_ = false;
    RtpStop();
    CMediaProcessor::instance().stop();
    MediaHost* self = this;
    // Cleared only while it still names this host, so one started later keeps its events.
    currentHost.compare_exchange_strong(self, nullptr);
}

void MediaHost::Notify(const MPNotification* n)
{
    MediaHost* host = currentHost.load();
    if (host == nullptr)
        return;
    {
        std::lock_guard<std::mutex> g(host->lock_);
        host->events_.push_back(*n);
    }
    host->changed_.notify_all();
    // Runs on the notifying thread with lock_ released.
    if (host->onEvent)
        host->onEvent(*n);
}

bool MediaHost::WaitFor(void* cookie, std::uint32_t code)
{
    std::unique_lock<std::mutex> g(lock_);
    // The predicate is checked before sleeping, so an answer that came early is still found. Only
    // the low byte is compared, as higher bits can carry data such as a digit. Events that do not
    // match stay stored for other waits.
    return changed_.wait_for(g, kAnswerPatience, [&] {
        const auto it = std::find_if(events_.begin(), events_.end(), [&](const MPNotification& e) {
            return e.cookie == cookie && (e.code & 0xFF) == code;
        });
        if (it == events_.end())
            return false;
        events_.erase(it);
        return true;
    });
}

std::unique_ptr<MediaHost::Leg> MediaHost::Offer(std::vector<std::uint32_t> types, std::uint32_t ptimeMs, bool te2dtmf)
{
    std::unique_ptr<Leg> leg(new Leg);
    leg->host_ = this;
    leg->session_ = RtpSessionCreate(in_addr{});
    if (leg->session_ == nullptr)
        return nullptr;
    // No count is passed with the list, so a zero ends it.
    types.push_back(0);
    rtp_stream_t stream = RtpSessionAddStream(leg->session_, RTP_STREAM_AUDIO, types.data(), nullptr, ptimeMs);
    if (stream == nullptr)
        return nullptr;
    leg->bridge_ = CRTPBridge::create(stream, te2dtmf);
    if (!leg->bridge_)
        return nullptr;
    leg->bridge_->setCookie(leg.get());
    return leg;
}

std::unique_ptr<MediaHost::Leg> MediaHost::Answer(const std::string& offer, bool te2dtmf)
{
    std::unique_ptr<Leg> leg(new Leg);
    leg->host_ = this;
    leg->session_ = RtpSessionCreate(in_addr{});
    if (leg->session_ == nullptr || RtpSessionProcessDescription(leg->session_, offer.c_str()) != 0)
        return nullptr;
    rtp_stream_t stream = RtpSessionGetStream(leg->session_, 0);
    if (stream == nullptr)
        return nullptr;
    leg->bridge_ = CRTPBridge::create(stream, te2dtmf);
    if (!leg->bridge_)
        return nullptr;
    leg->bridge_->setCookie(leg.get());
    return leg;
}

void MediaHost::End(Leg& leg)
{
    if (leg.ended_ || !leg.bridge_)
        return;
    // Set first, so the destructor's call does nothing after an explicit End. The session goes
    // after the wait because the bridge was made on its stream.
    leg.ended_ = true;
    leg.bridge_->Shutdown();
    WaitFor(&leg, RESOURCE_SHUTDOWN);
    RtpSessionDelete(leg.session_);
    leg.session_ = nullptr;
    leg.bridge_.reset();
}

MediaHost::Leg::~Leg()
{
    if (host_ != nullptr)
        host_->End(*this);
    // End returns early for a leg without a bridge, so the session of a failed Offer or Answer is
    // deleted here.
    RtpSessionDelete(session_);
}

std::string MediaHost::Leg::Describe()
{
    char text[1024];
    // Goes in as the room in text and comes back as the length used below.
    std::uint32_t size = sizeof text;
    if (RtpSessionGenerateDescription(session_, text, &size) != 0)
        return {};
    return std::string(text, size);
}

bool MediaHost::Leg::Take(const std::string& sdp)
{
    if (RtpSessionProcessDescription(session_, sdp.c_str()) != 0)
        return false;
    bridge_->reconfig();
    return true;
}

std::uint16_t MediaHost::Leg::port() const { return RtpSessionGetStream(session_, 0)->localPort; }

bool MediaHost::Command(bool connect, std::vector<MPConnectionPair> pairs)
{
    std::vector<MPConnectionPair>* kept = nullptr;
    {
        std::lock_guard<std::mutex> g(lock_);
        // Kept for the host's lifetime: the list stays at its address when commands_ grows, and no
        // later command can get the same cookie and take a late answer for its own.
        commands_.push_back(std::make_unique<std::vector<MPConnectionPair>>(std::move(pairs)));
        kept = commands_.back().get();
    }
    CMediaTopology& topology = CMediaProcessor::instance().topology();
    const int rc = connect ? topology.postConnect(kept->data(), std::uint32_t(kept->size()), kept)
                           : topology.postDisconnect(kept->data(), std::uint32_t(kept->size()), kept);
    return rc == 0 && WaitFor(kept, connect ? CONNECTION_CONNECTED : CONNECTION_DISCONNECTED);
}

bool MediaHost::Connect(std::vector<MPConnectionPair> pairs) { return Command(true, std::move(pairs)); }

bool MediaHost::Disconnect(std::vector<MPConnectionPair> pairs) { return Command(false, std::move(pairs)); }

bool MediaHost::Relay(Leg& a, Leg& b)
{
    return Connect({{a.bridge().source()->handle(), b.bridge().sink()->handle()},
                    {b.bridge().source()->handle(), a.bridge().sink()->handle()}});
}

bool MediaHost::Echo(Leg& leg) { return Connect({{leg.bridge().source()->handle(), leg.bridge().sink()->handle()}}); }

} // namespace Testing
