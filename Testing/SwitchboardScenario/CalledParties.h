// The called parties of the calls a virtual PBX places over the software provider's call
// channels (SwitchboardScenario::AddTrunk): every call the provider is asked to make rings, and
// is then answered, found busy or left ringing, each after a delay drawn from a seed (or as a
// case scripts it for a number), on the scenario's virtual clock; an answered party hangs up
// after a drawn talk time. A channel the PBX disconnects reports idle at the next pump. Nothing
// runs on its own: Pump reads what the provider was asked since the last pump and raises the
// channel states due by the clock's time, so a test pumps between moves of the clock.
//
//   Testing::CalledParties far(pbx, 7, {.answerPercent = 60, .busyPercent = 20});
//   ... for (;;) { far.Pump(); pbx.Clock().advance(100ms); }
#pragma once
#include "Testing/SwitchboardScenario/SwitchboardScenario.h"

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <vector>

namespace Testing {

struct CalledPartyOdds {
    // Out of 100 calls; the rest ring until the caller gives up.
    std::uint32_t answerPercent = 50, busyPercent = 25;
    // Ringing before the answer, and before the busy signal.
    std::chrono::milliseconds ringMin{1000}, ringMax{8000};
    std::chrono::milliseconds busyMin{500}, busyMax{3000};
    // How long an answered party talks before hanging up (a maximum of 0: until the other side
    // ends the call).
    std::chrono::milliseconds talkMin{20000}, talkMax{60000};
};

class CalledParties {
public:
    enum class Outcome { Answer, Busy, NoAnswer };
    struct Call {
        std::u16string number;
        Outcome outcome;
        Platform::ULONG channel = 0;
        Platform::Sync::Clock::TimePoint dialled;
        bool answered = false, ended = false;
        Platform::Sync::Clock::TimePoint answeredAt{}; // by the clock, once answered
    };

    CalledParties(SwitchboardScenario& pbx, std::uint32_t seed, CalledPartyOdds odds = {});

    // Every later call to the number ends so, whatever the seed draws.
    void Script(const std::u16string& number, Outcome outcome);
    // Reads the provider's new requests and raises every channel state due by now, in order.
    void Pump();
    // The calls made so far, oldest first.
    std::vector<Call> Calls() const;
    // The calls that are neither ended nor idle again.
    std::size_t Active() const;

private:
    struct Due {
        Platform::Sync::Clock::TimePoint at;
        Platform::ULONG channel;
        KELvo::CCR_STATE state;
        std::size_t call;
    };
    std::chrono::milliseconds Draw(std::chrono::milliseconds low, std::chrono::milliseconds high);
    void Dialled(Platform::ULONG channel, const std::u16string& number);
    void Released(Platform::ULONG channel);

    SwitchboardScenario& pbx_;
    CalledPartyOdds odds_;
    mutable std::mutex lock_;
    std::mt19937 random_;
    std::map<std::u16string, Outcome> scripted_;
    std::size_t seen_ = 0; // requests of the provider already read
    std::vector<Call> calls_;
    std::map<Platform::ULONG, std::size_t> onChannel_; // the call each busy channel carries
    std::vector<Due> due_;
};

} // namespace Testing
