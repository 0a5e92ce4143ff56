#include "Components/Acd/Outbound/OutDialer/AgentActivity.h"

#include <limits>

namespace KELvo::Outbound {

void CStatisticsWindow::Add(TimePoint now, std::int64_t value, std::int64_t windowMs)
{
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
    return !samples_.empty() &&
           std::chrono::duration_cast<std::chrono::milliseconds>(now - samples_.front().at).count() >= settings.minimumAgeMs &&
           Count() >= settings.minimumCount;
}

void CAgentActivityRegistry::ReportSessionState(const CAgentEntryKey* entry, std::int32_t state, bool available)
{
    const TimePoint now = clock_.now();
    const int mode = available && !(settings_.wrapupState != 0 && state == settings_.wrapupState) ? 0 : 2;
    auto found = records_.find(entry);
    if (found == records_.end()) {
        Record r;
        r.state = state;
        r.mode = mode;
        r.stateSince = r.modeSince = now;
        records_.emplace(entry, std::move(r));
        return;
    }
    Record& r = found->second;
    // Time in a state counts only while the agent was free in it.
    if (r.mode == 0) r.stateDurations[r.state].Add(now, Ms(now - r.stateSince), settings_.windowMs);
    r.state = state;
    r.stateSince = now;
    if (mode != r.mode) {
        if (r.mode == 2) r.engaged.Add(now, Ms(now - r.modeSince), settings_.windowMs);
        r.mode = mode;
        r.modeSince = now;
    }
}

void CAgentActivityRegistry::RemoveSession(const CAgentEntryKey* entry) { records_.erase(entry); }

void CAgentActivityRegistry::RequestConnected(const CAgentEntryKey* entry, const Platform::Bstr& requestId,
                                              const Platform::Bstr& campaignId)
{
    auto found = records_.find(entry);
    if (found == records_.end()) return;
    found->second.requests[std::u16string(requestId.View())] = {campaignId, clock_.now()};
}

void CAgentActivityRegistry::RequestDisconnected(const CAgentEntryKey* entry, const Platform::Bstr& requestId,
                                                 std::int64_t& duration)
{
    auto found = records_.find(entry);
    if (found == records_.end()) return;
    auto request = found->second.requests.find(std::u16string(requestId.View()));
    if (request == found->second.requests.end()) return;
    duration = Ms(clock_.now() - request->second.connected);
    found->second.requests.erase(request);
}

bool CAgentActivityRegistry::Considered(const CAgentEntryKey* entry, const CampaignView& view) const
{
    return entry && view.logins.find(entry->loginName.View()) != view.logins.end();
}

std::int64_t CAgentActivityRegistry::AverageEngagement(const CampaignView& view) const
{
    std::int64_t sum = 0, count = 0;
    for (const auto& [entry, r] : records_) {
        if (!Considered(entry, view)) continue;
        sum += r.engaged.Sum();
        count += r.engaged.Count();
    }
    return count == 0 ? 0 : sum / count;
}

Occupancy CAgentActivityRegistry::OccupancyOf(const CampaignView& view) const
{
    std::int64_t E = 0, R = 0, e = 0, r = 0;
    for (const auto& [entry, record] : records_) {
        if (!ReadyOrWrapup(record, view) || !Considered(entry, view)) continue;
        auto ready = record.stateDurations.find(view.readyState);
        if (ready == record.stateDurations.end()) continue;
        E += record.engaged.Sum();
        R += ready->second.Sum();
        e += record.engaged.SumOfNewest(1);
        r += ready->second.SumOfNewest(1);
    }
    Occupancy o;
    o.ratio = (e + r) == 0 ? 0.0 : static_cast<double>(e) / static_cast<double>(e + r);
    const std::int64_t hundredth = (E + R) / 100;
    o.percent = (E == 0 || hundredth == 0) ? 0 : static_cast<std::int32_t>(E / hundredth);
    return o;
}

SoonFree CAgentActivityRegistry::SoonFreeAgents(
    const CampaignView& view, const std::function<bool(const Platform::Bstr&, std::int64_t)>& stillBusy) const
{
    const TimePoint now = clock_.now();
    SoonFree out;
    for (const auto& [entry, r] : records_) {
        if (view.limit > 0 && out.count >= view.limit) break;
        if (!ReadyOrWrapup(r, view)) continue;
        const Request* ours = nullptr;
        for (const auto& [id, request] : r.requests)
            if (request.campaignId.View() == view.campaignId.View()) {
                ours = &request;
                break;
            }
        // An agent busy only with other campaigns counts for nothing more once the flag
        // is cleared: its membership need not be looked up.
        if (!out.allAbsent && !r.requests.empty() && !ours) continue;
        if (!Considered(entry, view)) continue;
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
    for (const auto& [entry, r] : records_)
        if (r.state == view.readyState && r.mode == 0 && r.requests.empty() && Considered(entry, view))
            out.push_back(entry);
}

std::int32_t CAgentActivityRegistry::ReadyAgents(const CampaignView& view) const
{
    std::int32_t count = 0;
    for (const auto& [entry, r] : records_) {
        if (view.limit > 0 && count >= view.limit) break;
        if (r.state != view.readyState || !Considered(entry, view)) continue;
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
    for (const auto& [entry, r] : records_) {
        if (!Considered(entry, view)) continue;
        any = true;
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
    auto window = found->second.stateDurations.find(state);
    return window == found->second.stateDurations.end() ? nullptr : &window->second;
}

const CStatisticsWindow* CAgentActivityRegistry::EngagedWindow(const CAgentEntryKey* entry) const
{
    auto found = records_.find(entry);
    return found == records_.end() ? nullptr : &found->second.engaged;
}

} // namespace KELvo::Outbound
