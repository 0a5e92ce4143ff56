/*
 * Turns the requests a PBX makes of its software provider into simulated far-end behaviour. Pump
 * drives it: each new request for a trunk channel goes to Dialled or Released, which only edit the
 * queue due_, and Pump then sorts that queue and raises what the virtual clock has reached.
 * Entries are never removed from calls_, so an index into it identifies a call in onChannel_ and
 * due_ for good. Dialled, Released and Draw take no lock and rely on Pump holding lock_.
 */
#include "Testing/SwitchboardScenario/CalledParties.h"

#include <algorithm>
#include <sstream>

namespace Testing {

CalledParties::CalledParties(SwitchboardScenario& pbx, std::uint32_t seed, CalledPartyOdds odds)
    : pbx_(pbx), odds_(odds), random_(seed)
{
}

void CalledParties::Script(const std::u16string& number, Outcome outcome)
{
    std::lock_guard guard(lock_);
    scripted_[number] = outcome;
}

std::chrono::milliseconds CalledParties::Draw(std::chrono::milliseconds low, std::chrono::milliseconds high)
{
    // An empty or reversed range gives low, since the distribution needs its lower bound not above
    // its upper one; otherwise both ends can be drawn.
    if (high <= low) return low;
    std::uniform_int_distribution<std::int64_t> d(low.count(), high.count());
    return std::chrono::milliseconds(d(random_));
}

void CalledParties::Dialled(Platform::ULONG channel, const std::u16string& number)
{
    const auto now = pbx_.Clock().now();
    // Every call draws the same amount from the seed, scripted or not, so that one scripted
    // number leaves the others' draws as they were.
    const std::uint32_t roll = std::uniform_int_distribution<std::uint32_t>(0, 99)(random_);
    const auto ring = Draw(odds_.ringMin, odds_.ringMax);
    const auto busy = Draw(odds_.busyMin, odds_.busyMax);
    const auto talk = Draw(odds_.talkMin, odds_.talkMax);
    // With the default odds of 50 and 25, rolls 0 to 49 answer, 50 to 74 are busy and 75 to 99
    // ring on.
    Outcome outcome = roll < odds_.answerPercent                      ? Outcome::Answer
                      : roll < odds_.answerPercent + odds_.busyPercent ? Outcome::Busy
                                                                       : Outcome::NoAnswer;
    if (auto it = scripted_.find(number); it != scripted_.end()) outcome = it->second;
    const std::size_t call = calls_.size();
    calls_.push_back({number, outcome, channel, now});
    onChannel_[channel] = call;
    // The caller's call proceeds once the channel takes the call; the far end rings at once.
    due_.push_back({now, channel, KELvo::CCR_STATE_RINGBACK, call});
    if (outcome == Outcome::Answer) {
        // A ring of 3000 ms and a talk of 20000 ms connect 3 s after dialling and hang up at 23 s.
        due_.push_back({now + ring, channel, KELvo::CCR_STATE_CONNECTED, call});
        if (odds_.talkMax.count() > 0)
            due_.push_back({now + ring + talk, channel, KELvo::CCR_STATE_DISCONNECTED_NORMAL, call});
    } else if (outcome == Outcome::Busy) {
        due_.push_back({now + busy, channel, KELvo::CCR_STATE_DISCONNECTED_BUSY, call});
    }
}

void CalledParties::Released(Platform::ULONG channel)
{
    auto it = onChannel_.find(channel);
    // A channel without a call, such as one disconnected twice, reports no second idle.
    if (it == onChannel_.end()) return;
    const std::size_t call = it->second;
    onChannel_.erase(it);
    calls_[call].ended = true;
    // What the party would still have done is void; the channel is free again.
    due_.erase(std::remove_if(due_.begin(), due_.end(), [&](const Due& d) { return d.call == call; }), due_.end());
    due_.push_back({pbx_.Clock().now(), channel, KELvo::CCR_STATE_IDLE, call});
}

void CalledParties::Pump()
{
    std::lock_guard guard(lock_);
    for (const std::string& request : pbx_.ProviderControl().RequestsSince(seen_)) {
        // Counted before any skip below, so requests for other channels are not read again at the
        // next pump.
        ++seen_;
        std::istringstream in(request);
        std::string verb, destination;
        Platform::ULONG channel = 0;
        in >> verb >> channel;
        if (channel < SwitchboardScenario::FirstChannel() ||
            channel >= SwitchboardScenario::FirstChannel() + SwitchboardScenario::kTrunkChannels)
            continue;
        if (verb == "MakeCall") {
            in >> destination;
            Dialled(channel, Platform::Utf8ToUtf16(destination));
        } else if (verb == "Disconnect") {
            Released(channel);
        }
    }
    const auto now = pbx_.Clock().now();
    // Stability matters for equal times: with a ring delay of 0 the ringback, queued first, must
    // still come before the connect.
    std::stable_sort(due_.begin(), due_.end(), [](const Due& a, const Due& b) { return a.at < b.at; });
    std::size_t raised = 0;
    for (; raised < due_.size() && due_[raised].at <= now; ++raised) {
        const Due& d = due_[raised];
        if (d.state == KELvo::CCR_STATE_CONNECTED) {
            calls_[d.call].answered = true;
            // The due time, not the pump's: an answer due at 3000 ms and pumped at 3050 ms records
            // 3000.
            calls_[d.call].answeredAt = d.at;
        }
        // lock_ is held here, so nothing this call runs on the same thread may call back into this
        // object.
        pbx_.ProviderControl().RaiseChannelState(d.channel, d.state);
    }
    due_.erase(due_.begin(), due_.begin() + static_cast<std::ptrdiff_t>(raised));
}

std::vector<CalledParties::Call> CalledParties::Calls() const
{
    std::lock_guard guard(lock_);
    return calls_;
}

std::size_t CalledParties::Active() const
{
    std::lock_guard guard(lock_);
    // A party that was busy or hung up still counts until the PBX disconnects its channel.
    return onChannel_.size();
}

} // namespace Testing
