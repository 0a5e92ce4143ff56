#include "Components/MediaServer/sipendpoint/outbound_routes.h"

#include <algorithm>
#include <deque>

#include "Components/MediaServer/utils/clause_queue.h"

namespace sip_endpoint {

namespace {

std::vector<outbound_entry>& table()
{
    static std::vector<outbound_entry> entries;
    return entries;
}

} // namespace

namespace outbound_route_table {

void add(std::string_view pattern, std::int32_t priority, cc::dial_peer_ref peer)
{
    // Parsed whole first: a text that does not parse adds nothing.
    std::vector<msc::dpattern_alternative> alternatives = dpattern::parse(pattern);
    for (msc::dpattern_alternative& alternative : alternatives)
        table().push_back({std::move(alternative), peer, priority});
}

void remove(std::string_view pattern, std::int32_t priority, const cc::dial_peer* peer)
{
    std::vector<outbound_entry>& entries = table();
    for (const msc::dpattern_alternative& alternative : dpattern::parse(pattern)) {
        const auto found = std::find_if(entries.begin(), entries.end(), [&](const outbound_entry& entry) {
            return entry.peer.get() == peer && entry.priority == priority &&
                   entry.pattern.symbols() == alternative.symbols();
        });
        if (found != entries.end())
            entries.erase(found);
    }
}

route_candidates select(std::string_view destination)
{
    std::vector<const outbound_entry*> kept;
    msc::dpattern_match best;
    for (const outbound_entry& entry : table()) {
        const msc::dpattern_match result = entry.pattern.match(destination);
        if (!result.matched)
            continue;
        if (kept.empty() || msc::is_better_match(result, best)) {
            kept.assign(1, &entry);
            best = result;
        } else if (result.exact == best.exact && result.consumed == best.consumed) {
            kept.push_back(&entry);
        }
    }
    std::stable_sort(kept.begin(), kept.end(),
                     [](const outbound_entry* a, const outbound_entry* b) { return a->priority > b->priority; });
    route_candidates candidates;
    candidates.reserve(kept.size());
    for (const outbound_entry* entry : kept)
        candidates.push_back(entry->peer);
    return candidates;
}

void move_to_back(const cc::dial_peer* peer)
{
    std::vector<outbound_entry>& entries = table();
    (void)std::stable_partition(entries.begin(), entries.end(),
                                [peer](const outbound_entry& entry) { return entry.peer.get() != peer; });
}

void clear()
{
    // Taken first: a peer let go of here may touch the table while it goes.
    std::vector<outbound_entry> taken = std::move(table());
    table().clear();
}

const std::vector<outbound_entry>& entries()
{
    return table();
}

} // namespace outbound_route_table

namespace {

// The leg call control holds while several equally good peers are tried one after the
// other. The leg of the peer being tried reports to the hunting leg's sink face, which
// shares the hunting leg's count; the first ring or answer ends the hunt and from then on
// everything is passed through to call control.
class hunting_call_leg final : public cc::abstract_call_leg {
public:
    hunting_call_leg(cc::call_info info, route_candidates candidates)
        : info_(std::move(info)), candidates_(candidates.begin(), candidates.end())
    {
    }

    void alert(std::uint32_t) override {}
    void connect() override {}
    void disconnect(std::uint32_t cause) override
    {
        const utils::ref<hunting_call_leg> keep(this);
        stop_hunting();
        pass_channel();
        if (cc::abstract_call_leg_ref current = current_)
            current->disconnect(cause);
    }
    void set_sink(cc::call_leg_sink_ref sink) override { upstream_ = std::move(sink); }

    // Asks the next candidate for a leg; when none gives one, the call is over.
    void try_next()
    {
        // Letting go of the leg tried lets go of its hold on this one too.
        const utils::ref<hunting_call_leg> keep(this);
        if (current_) {
            current_->set_sink(nullptr);
            current_.reset();
            channel_.reset();
        }
        while (!candidates_.empty()) {
            const cc::dial_peer_ref peer = std::move(candidates_.front());
            candidates_.pop_front();
            current_ = peer->make_call(info_, cc::call_leg_sink_ref(&face_));
            outbound_route_table::move_to_back(peer.get());
            if (current_)
                return;
        }
        stop_hunting();
        pass_channel();
        // The last peer tried says why the call could not be made.
        if (cc::call_leg_sink_ref upstream = std::move(upstream_))
            upstream->released(last_cause_);
    }

private:
    // What the leg being tried reports; add_ref and release count the hunting leg itself.
    class sink_face final : public cc::call_leg_sink {
    public:
        explicit sink_face(hunting_call_leg& owner) noexcept : owner_(owner) {}
        void add_ref() noexcept override { owner_.add_ref(); }
        void release() noexcept override { owner_.release(); }
        void released(std::uint32_t cause) override { owner_.on_released(cause); }
        void connected() override { owner_.on_progress(&cc::call_leg_sink::connected); }
        void alerting() override { owner_.on_progress(&cc::call_leg_sink::alerting); }
        void media(media_control::media_resource_ref resource) override { owner_.on_media(std::move(resource)); }

    private:
        hunting_call_leg& owner_;
    };

    void on_released(std::uint32_t cause)
    {
        const utils::ref<hunting_call_leg> keep(this);
        last_cause_ = cause;
        if (hunting_) {
            try_next();
            return;
        }
        if (current_)
            current_->set_sink(nullptr);
        if (cc::call_leg_sink_ref upstream = std::move(upstream_))
            upstream->released(cause);
    }

    void on_progress(void (cc::call_leg_sink::*event)())
    {
        const utils::ref<hunting_call_leg> keep(this);
        stop_hunting();
        pass_channel();
        if (cc::call_leg_sink_ref upstream = upstream_)
            ((*upstream).*event)();
    }

    void on_media(media_control::media_resource_ref resource)
    {
        channel_ = std::move(resource);
        if (!hunting_ && upstream_)
            upstream_->media(channel_);
    }

    void stop_hunting()
    {
        hunting_ = false;
        candidates_.clear();
    }

    // The media of the leg that won, for call control.
    void pass_channel()
    {
        if (channel_ && upstream_)
            upstream_->media(channel_);
    }

    cc::call_info info_;
    cc::abstract_call_leg_ref current_;
    media_control::media_resource_ref channel_;
    bool hunting_ = true;
    std::uint32_t last_cause_ = cc::release_cause::failed; // no peer gave a leg: none could be had
    std::deque<cc::dial_peer_ref> candidates_;
    cc::call_leg_sink_ref upstream_;
    sink_face face_{*this};
};

} // namespace

cc::abstract_call_leg_ref sip_make_call(const cc::call_info& info, cc::call_leg_sink_ref sink)
{
    route_candidates candidates = outbound_route_table::select(info.called_address);
    if (candidates.empty())
        return nullptr;
    if (candidates.size() == 1)
        return candidates.front()->make_call(info, std::move(sink));
    utils::ref<hunting_call_leg> hunt = utils::make_counted<hunting_call_leg>(info, std::move(candidates));
    if (!hunt)
        return nullptr;
    hunt->set_sink(std::move(sink));
    if (!utils::post_call([hunt] { hunt->try_next(); }))
        return nullptr;
    return hunt;
}

} // namespace sip_endpoint
