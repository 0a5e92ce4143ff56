#include "Components/ServiceBlocks/Greeter/Hunt.h"

#include "Platform/Com/Bstr.h"

#include <chrono>

namespace KELvo::Greeter {

HuntMode HuntModeOf(std::int32_t value)
{
    return value == 0 ? HuntMode::AllAtOnce : value == 2 ? HuntMode::RoundRobin : HuntMode::InTurn;
}

std::u16string HuntPositionName(const std::vector<std::u16string>& members)
{
    std::u16string name = u"GH_Line_Pos_";
    for (const std::u16string& member : members) {
        for (char16_t c : member)
            if (c >= u'0' && c <= u'9') name.push_back(c);
        name.push_back(u'_');
    }
    return name;
}

HuntClaim::HuntClaim(const std::u16string& line)
{
    bool existed = false;
    const Platform::HRESULT hr = Platform::Sync::Event::Create(
        false, false, "Global\\KELvo.AA.GroupHunter." + Platform::Utf16ToUtf8(line), event_, &existed);
    taken_ = hr >= 0 && !existed;
    if (!taken_) event_.Close();
}

namespace {

// The hunt's total time on the runner's clock.
class TotalTimer {
public:
    TotalTimer(Platform::Sync::Clock& clock, std::int32_t timeout) : clock_(clock), start_(clock.now()), timeout_(timeout)
    {
    }
    std::uint32_t Remaining() const
    {
        if (timeout_ <= 0) return kHuntNoLimit;
        const auto elapsed =
            std::chrono::duration_cast<std::chrono::milliseconds>(clock_.now() - start_).count();
        return elapsed >= timeout_ ? 0 : static_cast<std::uint32_t>(timeout_ - elapsed);
    }

private:
    Platform::Sync::Clock& clock_;
    Platform::Sync::Clock::TimePoint start_;
    std::int32_t timeout_;
};

constexpr std::uint32_t kPauseBetweenCycles = 500;

} // namespace

std::int32_t Hunt(const HuntSettings& settings, const HuntRunner& runner)
{
    const std::size_t count = settings.members.size();
    if (count == 0) return 0;
    const TotalTimer timer(*runner.clock, settings.timeout);
    const bool oneCycle = settings.timeout == -1;

    if (settings.mode == HuntMode::AllAtOnce) {
        for (;;) {
            const std::uint32_t remaining = timer.Remaining();
            if (remaining == 0) return 1;
            if (runner.cycleAll(remaining) != CycleResult::AllUnanswered || oneCycle) return 0;
            runner.pause(kPauseBetweenCycles);
        }
    }

    const bool keeps = settings.mode == HuntMode::RoundRobin;
    std::size_t position = 0;
    if (keeps) {
        const std::optional<std::int32_t> kept = runner.loadPosition();
        if (kept && *kept >= 0 && static_cast<std::size_t>(*kept) < count) position = static_cast<std::size_t>(*kept);
    }
    auto save = [&] {
        if (keeps) runner.savePosition(static_cast<std::int32_t>(position));
    };
    const std::size_t start = position;
    const std::uint32_t ring =
        settings.singleCallTimeout <= 0 ? kHuntNoLimit : static_cast<std::uint32_t>(settings.singleCallTimeout);
    bool reached = false, unavailable = false;
    for (;;) {
        if (timer.Remaining() == 0) {
            save();
            return 1;
        }
        const std::u16string& member = settings.members[position];
        position = (position + 1) % count;
        switch (runner.tryInTurn(member, ring)) {
        case TurnResult::Answered:
            save();
            return 0;
        case TurnResult::Unanswered:
            reached = true;
            break;
        case TurnResult::Unavailable:
            unavailable = true;
            break;
        }
        if (position != start) continue;
        if (unavailable) {
            save();
            return 0;
        }
        if (oneCycle || !reached) {
            save();
            return timer.Remaining() == 0 ? 1 : 0;
        }
        reached = false;
    }
}

} // namespace KELvo::Greeter
