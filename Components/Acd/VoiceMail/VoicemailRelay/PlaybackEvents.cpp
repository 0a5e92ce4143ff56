#include "Components/Acd/VoiceMail/VoicemailRelay/PlaybackEvents.h"

#include "Components/Common/Delivery/DeliveryQueue.h"
#include "Components/Common/Module/ComErrors.h"
#include "Components/Crew/SerialTaskQueue.h"

#include <algorithm>
#include <list>
#include <mutex>
#include <utility>
#include <vector>

namespace KELvo::Acd::VoiceMail {

using Platform::ComPtr;
using Platform::DWORD;
using Platform::HRESULT;

namespace {

using Notification = std::function<HRESULT(IACDPlaybackEvents*)>;

struct Subscription {
    ComPtr<IACDPlaybackEvents> sink;
    DWORD cookie = 0;
    std::unique_ptr<CDeliveryQueue<IACDPlaybackEvents>> queue;
};

} // namespace

struct CPlaybackEventPoint::Shared {
    std::mutex lock;
    std::list<std::shared_ptr<Subscription>> subscriptions; // newest first
    DWORD nextCookie = 1;
};

namespace {

using SharedRef = std::shared_ptr<CPlaybackEventPoint::Shared>;

// The subscription ends: nothing more is delivered and what waits goes; the desktop is let
// go on a pool thread, never on the thread that ended it.
class CReleaseTask final : public CTask {
public:
    explicit CReleaseTask(std::shared_ptr<Subscription> s) : s_(std::move(s)) {}
    void Run() override { s_.reset(); }

private:
    std::shared_ptr<Subscription> s_;
};

void Retire(std::shared_ptr<Subscription> s)
{
    s->queue->Close();
    try {
        QueueJob(new CReleaseTask(std::move(s)));
    } catch (const ComError&) {
        // The pool refused: the last holder lets the desktop go wherever it ends.
    }
}

void DropIdentity(const SharedRef& shared, Platform::IUnknown* sink)
{
    std::vector<std::shared_ptr<Subscription>> gone;
    {
        std::lock_guard g(shared->lock);
        for (auto it = shared->subscriptions.begin(); it != shared->subscriptions.end();) {
            if (Platform::IsSameObject((*it)->sink.Get(), sink)) {
                gone.push_back(*it);
                it = shared->subscriptions.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (auto& s : gone)
        Retire(std::move(s));
}

void PostAll(const SharedRef& shared, const Notification& n)
{
    std::lock_guard g(shared->lock);
    for (const auto& s : shared->subscriptions) {
        try {
            s->queue->Post(n);
        } catch (const ComError&) {
            // The pool refused this one's drain: the others are told all the same.
        }
    }
}

} // namespace

CPlaybackEventPoint::CPlaybackEventPoint(std::function<Platform::IUnknown*()> owner, std::function<bool()> playPending)
    : owner_(owner), playPending_(std::move(playPending)), shared_(std::make_shared<Shared>())
{
}

CPlaybackEventPoint::~CPlaybackEventPoint() { UnadviseAll(); }

HRESULT CPlaybackEventPoint::QueryInterface(Platform::REFIID riid, void** ppv)
{
    if (!ppv) return Platform::E_POINTER;
    if (riid == Platform::IID_IUnknown || riid == Platform::IConnectionPoint::iid) {
        *ppv = static_cast<Platform::IConnectionPoint*>(this);
        AddRef();
        return Platform::S_OK;
    }
    *ppv = nullptr;
    return Platform::E_NOINTERFACE;
}

HRESULT CPlaybackEventPoint::GetConnectionInterface(Platform::IID* piid)
{
    if (!piid) return Platform::E_POINTER;
    *piid = IACDPlaybackEvents::iid;
    return Platform::S_OK;
}

HRESULT CPlaybackEventPoint::GetConnectionPointContainer(Platform::IConnectionPointContainer** ppCPC)
{
    return owner_()->QueryInterface(Platform::IConnectionPointContainer::iid, reinterpret_cast<void**>(ppCPC));
}

HRESULT CPlaybackEventPoint::Advise(Platform::IUnknown* sink, DWORD* cookie)
{
    if (!cookie) return Platform::E_INVALIDARG;
    *cookie = 0;
    ComPtr<IACDPlaybackEvents> typed;
    if (!sink || Platform::FAILED(sink->QueryInterface(IACDPlaybackEvents::iid, typed.PutVoid())) || !typed)
        return Platform::CONNECT_E_CANNOTCONNECT;
    auto s = std::make_shared<Subscription>();
    // The point's pending notifications do not hold its owner: the playback goes when its
    // holders let it go, and what it told its desktops is delivered all the same.
    std::weak_ptr<Shared> weak = shared_;
    const HRESULT made = Platform::ComBoundary([&] {
        s->queue = std::make_unique<CDeliveryQueue<IACDPlaybackEvents>>(
            typed, nullptr, DeliveryPolicy{kPlaybackBacklogLimit, OtherFailure::Ignore, 0},
            [weak](Platform::IUnknown* identity) {
                if (SharedRef shared = weak.lock())
                    DropIdentity(shared, identity);
            });
        return Platform::S_OK;
    });
    if (Platform::FAILED(made)) return made;
    s->sink = std::move(typed);
    std::lock_guard g(shared_->lock);
    s->cookie = shared_->nextCookie++;
    if (shared_->nextCookie == 0) shared_->nextCookie = 1;
    shared_->subscriptions.push_front(s);
    // The newcomer learns where the playback stands.
    Notification first;
    if (playPending_())
        first = [](IACDPlaybackEvents* e) { return e->PlaybackStarted(0, 0); };
    else
        first = [](IACDPlaybackEvents* e) { return e->PlaybackIdle(Platform::VARIANT_TRUE); };
    const HRESULT hr = Platform::ComBoundary([&] {
        s->queue->Post(std::move(first));
        return Platform::S_OK;
    });
    if (Platform::FAILED(hr)) {
        shared_->subscriptions.pop_front();
        return hr;
    }
    *cookie = s->cookie;
    return Platform::S_OK;
}

HRESULT CPlaybackEventPoint::Unadvise(DWORD cookie)
{
    std::shared_ptr<Subscription> gone;
    {
        std::lock_guard g(shared_->lock);
        auto& list = shared_->subscriptions;
        auto it = std::find_if(list.begin(), list.end(), [&](const auto& s) { return s->cookie == cookie; });
        if (it == list.end()) return Platform::CONNECT_E_NOCONNECTION;
        gone = *it;
        list.erase(it);
    }
    Retire(std::move(gone));
    return Platform::S_OK;
}

HRESULT CPlaybackEventPoint::EnumConnections(Platform::IEnumConnections** ppEnum)
{
    if (!ppEnum) return Platform::E_POINTER;
    std::vector<Platform::CONNECTDATA> items;
    std::lock_guard g(shared_->lock);
    for (const auto& s : shared_->subscriptions)
        items.push_back(Platform::CONNECTDATA{s->sink.Get(), s->cookie});
    *ppEnum = Platform::NewConnectionsEnum(items).Detach();
    return Platform::S_OK;
}

void CPlaybackEventPoint::PlaybackStarted()
{
    PostAll(shared_, [](IACDPlaybackEvents* e) { return e->PlaybackStarted(0, 0); });
}

void CPlaybackEventPoint::PlaybackFinished()
{
    PostAll(shared_, [](IACDPlaybackEvents* e) { return e->PlaybackFinished(); });
}

void CPlaybackEventPoint::UnadviseAll()
{
    std::list<std::shared_ptr<Subscription>> all;
    {
        std::lock_guard g(shared_->lock);
        all.swap(shared_->subscriptions);
    }
    for (auto& s : all)
        Retire(std::move(s));
}

} // namespace KELvo::Acd::VoiceMail
