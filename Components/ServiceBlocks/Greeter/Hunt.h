// The group hunter's order of calls, apart from the calls themselves: the members tried
// all at once in cycles, or one after another from the first member or from where the
// group's last hunt stopped, within the hunt's total time, and the name under which a
// group keeps that position in the service context.
#pragma once
#include "Platform/Sync/Clock.h"
#include "Platform/Sync/KernelObjects.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace KELvo::Greeter {

inline constexpr std::uint32_t kHuntNoLimit = 0xFFFFFFFFu;

enum class HuntMode : std::int32_t { AllAtOnce = 0, InTurn = 1, RoundRobin = 2 };
// Any other value hunts as InTurn.
HuntMode HuntModeOf(std::int32_t value);

// One member rung on its own.
enum class TurnResult { Answered, Unanswered, Unavailable };
// All members rung at once.
enum class CycleResult { Answered, AllUnanswered, NoneAvailable };

struct HuntRunner {
    // Rings the member for at most ringMs (kHuntNoLimit: no limit).
    std::function<TurnResult(const std::u16string& member, std::uint32_t ringMs)> tryInTurn;
    // Rings every member at once for at most remainingMs (kHuntNoLimit: no limit).
    std::function<CycleResult(std::uint32_t remainingMs)> cycleAll;
    // Round robin: the position the group's last hunt kept, and the one this hunt keeps.
    std::function<std::optional<std::int32_t>()> loadPosition;
    std::function<void(std::int32_t)> savePosition;
    // The pause between cycles of ringing all members.
    std::function<void(std::uint32_t ms)> pause;
    Platform::Sync::Clock* clock = nullptr;
};

struct HuntSettings {
    HuntMode mode = HuntMode::AllAtOnce;
    std::vector<std::u16string> members;
    std::int32_t timeout = 0;           // ms of the whole hunt; 0 no limit; -1 no limit, one cycle
    std::int32_t singleCallTimeout = 0; // ms one member rings in turn; 0 no limit
};

// 0 when the hunt ended in time (answered, nobody available, the cycles over), 1 when its
// total time ran out.
std::int32_t Hunt(const HuntSettings& settings, const HuntRunner& runner);

// "GH_Line_Pos_" and, for each member in order, the decimal digits of its name and "_".
std::u16string HuntPositionName(const std::vector<std::u16string>& members);

// A hunt's hold on a member line while it calls it: a machine-wide named event, so that
// hunts in other sessions and processes pass over a line another hunt is calling. The hold
// ends with the object.
class HuntClaim {
public:
    // Taken unless another hunt holds the line, or the platform cannot make the claim (a
    // name too long to hold): the member then counts as unavailable.
    explicit HuntClaim(const std::u16string& line);
    bool Taken() const { return taken_; }

private:
    Platform::Sync::Event event_;
    bool taken_ = false;
};

} // namespace KELvo::Greeter
