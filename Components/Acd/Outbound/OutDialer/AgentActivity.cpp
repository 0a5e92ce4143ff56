/*
 * Turns reports about agent sessions and their calls into the figures predictive pacing asks for.
 * ReportSessionState creates records and cuts elapsed time into window samples, and
 * RequestConnected and RequestDisconnected attach and detach calls. The questions then walk the
 * records MembersOf selects for a campaign. Three pieces of state must stay in step: the records,
 * the totals kept by Count, and the stamp that invalidates the member lists cached in the views.
 */
#include "Components/Acd/Outbound/OutDialer/AgentActivity.h"

#include <atomic>
#include <limits>

namespace KELvo::Outbound {

// The first answer is 1, which leaves 0 for "never filled": a new view's Members holds
// registryStamp 0, matches no registry, and so is built on first use.
std::uint64_t NewActivityStamp()
{
    static std::atomic<std::uint64_t> last{0};
    return ++last;
}

void CStatisticsWindow::Add(TimePoint now, std::int64_t value, std::int64_t windowMs)
{
    // A sample exactly windowMs old stays; with 3600000, one from 3600001 ms ago goes. Samples
    // leave only here, so between calls Sum and Count may still include older ones.
    while (!samples_.empty() &&
           std::chrono::duration_cast<std::chrono::milliseconds>(now - samples_.front().at).count() > windowMs) {
        sum_ -= samples_.front().value;
        samples_.pop_front();
    }
    samples_.push_back({now, value});
    sum_ += value;
}

std::int64_t CStatisticsWindow::SumOfNewest(std::size_t n) const
{
    std::int64_t sum = 0;
    for (auto it = samples_.rbegin(); it != samples_.rend() && n > 0; ++it, --n) sum += it->value;
    return sum;
}

bool CStatisticsWindow::Sufficient(TimePoint now, const ActivitySettings& settings) const
{
    // The emptiness test comes first because front() needs a sample. With the default settings,
    // five samples suffice once the oldest is 90 s old.
    return !samples_.empty() &&
           std::chrono::duration_cast<std::chrono::milliseconds>(now - samples_.front().at).count() >= settings.minimumAgeMs &&
           Count() >= settings.minimumCount;
}

void CAgentActivityRegistry::ReportSessionState(const CAgentEntryKey* entry, std::int32_t state, bool available)
{
    const TimePoint now = clock_.now();
    // An agent in wrap-up is engaged even if reported available. With a wrapupState of 0 no state
    // is treated as wrap-up, and `available` alone decides.
    const int mode = available && !(settings_.wrapupState != 0 && state == settings_.wrapupState) ? 0 : 2;
    auto found = records_.find(entry);
    if (found == records_.end()) {
        Record r;
        r.state = state;
        r.mode = mode;
        r.stateSince = r.modeSince = now;
        Count(records_.emplace(entry, std::move(r)).first->second, +1);
        stamp_ = NewActivityStamp();
        return;
    }
    Record& r = found->second;
    // Time in a state counts only while the agent was free in it.
    if (r.mode == 0) r.stateDurations[r.state].Add(now, Ms(now - r.stateSince), settings_.windowMs);
    r.state = state;
    r.stateSince = now;
    if (mode != r.mode) {
        // Only a change of mode ends an engaged stretch, while a repeated state still restarts
        // stateSince: engaged at 10 s, reported again at 40 s and free at 70 s gives one engaged
        // sample of 60000.
        if (r.mode == 2) r.engaged.Add(now, Ms(now - r.modeSince), settings_.windowMs);
        r.mode = mode;
        r.modeSince = now;
    }
}

void CAgentActivityRegistry::RemoveSession(const CAgentEntryKey* entry)
{
    auto found = records_.find(entry);
    if (found == records_.end()) return;
    // Count reads the record's requests, so it has to run before the erase.
    Count(found->second, -1);
    records_.erase(found);
    // Cached member lists point into records_; the new stamp makes MembersOf rebuild them before a
    // pointer to the erased record is followed.
    stamp_ = NewActivityStamp();
}

void CAgentActivityRegistry::Count(const Record& r, int sign)
{
    // A record counts either as one without requests or once per request: two calls of A and one
    // of B add 2 and 1. A campaign that falls to 0 keeps its entry.
    if (r.requests.empty()) withoutRequests_ += sign;
    for (const auto& [id, request] : r.requests) {
        const std::u16string_view campaign = request.campaignId.View();
        auto found = callsOf_.find(campaign);
        if (found == callsOf_.end()) found = callsOf_.emplace(std::u16string(campaign), 0).first;
        found->second += sign;
    }
}

std::int64_t CAgentActivityRegistry::CallsOf(std::u16string_view campaignId) const
{
    auto found = callsOf_.find(campaignId);
    return found == callsOf_.end() ? 0 : found->second;
}

void CAgentActivityRegistry::RequestConnected(const CAgentEntryKey* entry, const Platform::Bstr& requestId,
                                              const Platform::Bstr& campaignId)
{
    auto found = records_.find(entry);
    if (found == records_.end()) return;
    Count(found->second, -1);
    // A request identifier reported again replaces the campaign and start time, and the two Count
    // calls move the totals along. The stamp stays, since calls do not alter who is a member.
    found->second.requests[std::u16string(requestId.View())] = {campaignId, clock_.now()};
    Count(found->second, +1);
}

void CAgentActivityRegistry::RequestDisconnected(const CAgentEntryKey* entry, const Platform::Bstr& requestId,
                                                 std::int64_t& duration)
{
    auto found = records_.find(entry);
    if (found == records_.end()) return;
    auto request = found->second.requests.find(std::u16string(requestId.View()));
    if (request == found->second.requests.end()) return;
    duration = Ms(clock_.now() - request->second.connected);
    Count(found->second, -1);
    found->second.requests.erase(request);
    Count(found->second, +1);
}

bool CAgentActivityRegistry::Considered(const CAgentEntryKey* entry, const CampaignView& view) const
{
    return entry && view.logins.contains(entry->loginName.View());
}

const CampaignView::Members& CAgentActivityRegistry::MembersOf(const CampaignView& view) const
{
    CampaignView::Members& m = view.members;
    // State changes need no rebuild: the list holds pointers, and std::map keeps its elements in
    // place when others come and go. The cache is written through a const view, so the view needs
    // the owner's lock as well.
    if (m.registryStamp == stamp_ && m.loginsStamp == view.logins.Stamp()) return m;
    m.records.clear();
    if (!view.logins.empty())
        for (const auto& [entry, r] : records_)
            if (Considered(entry, view)) m.records.emplace_back(entry, &r);
    m.registryStamp = stamp_;
    m.loginsStamp = view.logins.Stamp();
    return m;
}

std::int64_t CAgentActivityRegistry::AverageEngagement(const CampaignView& view) const
{
    std::int64_t sum = 0, count = 0;
    for (const auto& [entry, record] : MembersOf(view).records) {
        const Record& r = *record;
        sum += r.engaged.Sum();
        count += r.engaged.Count();
    }
    // Samples weigh equally, not agents: one agent's single sample of 60000 and another's three
    // totalling 60000 give 30000.
    return count == 0 ? 0 : sum / count;
}

Occupancy CAgentActivityRegistry::OccupancyOf(const CampaignView& view) const
{
    std::int64_t E = 0, R = 0, e = 0, r = 0;
    for (const auto& [entry, member] : MembersOf(view).records) {
        const Record& record = *member;
        if (!ReadyOrWrapup(record, view)) continue;
        auto ready = record.stateDurations.find(view.readyState);
        if (ready == record.stateDurations.end()) continue;
        E += record.engaged.Sum();
        R += ready->second.Sum();
        e += record.engaged.SumOfNewest(1);
        r += ready->second.SumOfNewest(1);
    }
    Occupancy o;
    o.ratio = (e + r) == 0 ? 0.0 : static_cast<double>(e) / static_cast<double>(e + r);
    // An E of 45000 and an R of 15000 give a hundredth of 600 and so 75 percent. Under 100 ms in
    // total the hundredth is 0, which the next line keeps out of the division.
    const std::int64_t hundredth = (E + R) / 100;
    o.percent = (E == 0 || hundredth == 0) ? 0 : static_cast<std::int32_t>(E / hundredth);
    return o;
}

SoonFree CAgentActivityRegistry::SoonFreeAgents(
    const CampaignView& view, const std::function<bool(const Platform::Bstr&, std::int64_t)>& stillBusy) const
{
    const TimePoint now = clock_.now();
    SoonFree out;
    const CampaignView::Members& members = MembersOf(view);
    if (withoutRequests_ == 0 && CallsOf(view.campaignId.View()) == 0) {
        // Every agent has calls and none of them is the campaign's: no member counts; the
        // flag needs only one member in the available or the wrap-up state.
        for (const auto& [entry, r] : members.records)
            if (ReadyOrWrapup(*r, view)) {
                out.allAbsent = false;
                break;
            }
        return out;
    }
    for (const auto& [entry, member] : members.records) {
        const Record& r = *member;
        if (view.limit > 0 && out.count >= view.limit) break;
        if (!ReadyOrWrapup(r, view)) continue;
        const Request* ours = nullptr;
        // Requests are ordered by identifier, so with several calls of the campaign the first
        // identifier decides. An agent only on other campaigns' calls clears allAbsent but is not
        // counted.
        for (const auto& [id, request] : r.requests)
            if (request.campaignId.View() == view.campaignId.View()) {
                ours = &request;
                break;
            }
        out.allAbsent = false;
        if (r.requests.empty()) {
            ++out.count;
            ++out.withoutRequests;
            continue;
        }
        if (ours && !stillBusy(ours->campaignId, Ms(now - ours->connected))) ++out.count;
    }
    return out;
}

void CAgentActivityRegistry::IdleAgents(const CampaignView& view, std::vector<const CAgentEntryKey*>& out) const
{
    if (withoutRequests_ == 0) return; // every agent has calls
    // Wrap-up does not qualify here, the view's limit is not applied, and `out` is appended to
    // without being cleared.
    for (const auto& [entry, r] : MembersOf(view).records)
        if (r->state == view.readyState && r->mode == 0 && r->requests.empty()) out.push_back(entry);
}

void CAgentActivityRegistry::TakersOf(const CampaignView& view, CallTakers& out) const
{
    const TimePoint now = clock_.now();
    out.free = 0;
    out.talking.clear();
    for (const auto& [entry, member] : MembersOf(view).records) {
        const Record& r = *member;
        // Free and talking agents share the limit: with 3, two free and one talking end the walk.
        if (view.limit > 0 && out.free + static_cast<std::int64_t>(out.talking.size()) >= view.limit) break;
        if (!ReadyOrWrapup(r, view)) continue;
        if (r.requests.empty()) {
            ++out.free;
            continue;
        }
        for (const auto& [id, request] : r.requests)
            if (request.campaignId.View() == view.campaignId.View()) {
                out.talking.push_back(Ms(now - request.connected));
                break;
            }
    }
}

std::int32_t CAgentActivityRegistry::ReadyAgents(const CampaignView& view) const
{
    std::int32_t count = 0;
    for (const auto& [entry, member] : MembersOf(view).records) {
        const Record& r = *member;
        if (view.limit > 0 && count >= view.limit) break;
        // Wrap-up is left out here, and the mode is not asked: an agent in the ready state counts
        // without calls or with one of this campaign.
        if (r.state != view.readyState) continue;
        bool counts = r.requests.empty();
        for (const auto& [id, request] : r.requests)
            if (request.campaignId.View() == view.campaignId.View()) counts = true;
        if (counts) ++count;
    }
    return count;
}

bool CAgentActivityRegistry::LongestWaitingAgent(const CampaignView& view, const CAgentEntryKey*& out) const
{
    const CAgentEntryKey *free = nullptr, *engaged = nullptr;
    TimePoint freeSince = TimePoint::max(), engagedSince = TimePoint::max();
    bool any = false;
    for (const auto& [entry, member] : MembersOf(view).records) {
        const Record& r = *member;
        any = true;
        // A free agent is preferred to an engaged one, however long the latter has been engaged.
        // The strict comparison keeps the first in registry order on a tie.
        if (r.mode == 0 && r.modeSince < freeSince) free = entry, freeSince = r.modeSince;
        if (r.mode != 0 && r.modeSince < engagedSince) engaged = entry, engagedSince = r.modeSince;
    }
    if (!any) return false;
    out = free ? free : engaged;
    return true;
}

const CStatisticsWindow* CAgentActivityRegistry::StateWindow(const CAgentEntryKey* entry, std::int32_t state) const
{
    auto found = records_.find(entry);
    if (found == records_.end()) return nullptr;
    // Using find instead of [] keeps a question from creating an empty window; null stands for an
    // unknown session or a state without samples.
    auto window = found->second.stateDurations.find(state);
    return window == found->second.stateDurations.end() ? nullptr : &window->second;
}

const CStatisticsWindow* CAgentActivityRegistry::EngagedWindow(const CAgentEntryKey* entry) const
{
    auto found = records_.find(entry);
    return found == records_.end() ? nullptr : &found->second.engaged;
}

} // namespace KELvo::Outbound
