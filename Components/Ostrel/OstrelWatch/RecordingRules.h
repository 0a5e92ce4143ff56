// Which conversations are recorded: the rule trees of the Allowed and Denied texts, read
// from their XML list form, split into rules keyed by user or line and general rules, and
// evaluated on the parties of a call hub. Trees are built once per configuration and only
// read afterwards, from any tracker's thread.
#pragma once
#include "Components/Acd/QueueEngine/QueueEngine.h"
#include "Components/Locus/KELvoLocus.h"
#include "Platform/Com/ComPtr.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace KELvo::Ostrel {

// What the rules read of one party of a hub.
struct RuleParty {
    std::int32_t stateClass = 3; // 0 in progress, 1 connected, 2 on hold, 3 other
    std::u16string lineName;
    std::u16string ownNumber;
    std::u16string userId; // lower case; empty when the line has no owner
    std::int32_t lineKind = 0; // 0 internal, 1 external, 2 virtual
    bool origin = false;       // bit 0x100 of the call's origin is clear
    std::int32_t partyNumber = 0;
};

// The parties of one hub by ascending party number.
using RuleParties = std::vector<const RuleParty*>;

// The share draws of one engine: one generator seeded once, shared by its trackers.
class CRuleRandom {
public:
    explicit CRuleRandom(std::uint32_t seed);
    // A percentage 0..100.
    std::int32_t Percentage();

private:
    std::mutex lock_;
    std::minstd_rand generator_;
};

class CRule {
public:
    using Attributes = std::map<std::u16string, std::u16string>;
    virtual ~CRule() = default;
    virtual bool MatchParty(const RuleParty& party) const;
    // True when some party matches, unless the type decides otherwise.
    virtual bool MatchCall(const RuleParties& parties) const;
    virtual std::int32_t Type() const = 0;
    virtual void ReadAttributes(const Attributes& attributes);

    std::vector<std::unique_ptr<CRule>> children;
};

struct CaseLess {
    bool operator()(const std::u16string& a, const std::u16string& b) const;
};

struct RuleSet {
    std::map<std::u16string, std::shared_ptr<const CRule>, CaseLess> keyed;
    std::vector<std::shared_ptr<const CRule>> general;
};

// The list of top-level rules of a text; ComError E_FAIL with the reader's text for
// malformed input and for a type outside 0 to 10. Share rules draw from random.
std::vector<std::unique_ptr<CRule>> ParseRules(std::u16string_view text, std::shared_ptr<CRuleRandom> random);
// Types 0, 1 and 2 by their pattern (a later one replaces an earlier), the rest in order.
RuleSet SplitRules(std::vector<std::unique_ptr<CRule>> rules);

// The keyed rule of the party's user (internal and external lines) or line (virtual lines)
// decides.
bool IsPartyListed(const RuleSet& rules, const RuleParty& party);
// Some general rule matches the call.
bool CallMatches(const std::vector<std::shared_ptr<const CRule>>& general, const RuleParties& parties);

// The agent class of a user: 32 without such an agent, 0 when the user or the role cannot
// be read; bit 16 while the agent is not logged off. A failing state query raises.
std::int32_t AgentClass(ILocationManager* locator, Acd::IACDConnection* distributor, std::int32_t logoffState,
                        const std::u16string& userId);

} // namespace KELvo::Ostrel
