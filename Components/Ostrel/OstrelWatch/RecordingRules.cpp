#include "Components/Ostrel/OstrelWatch/RecordingRules.h"

#include "Components/Common/Module/ComErrors.h"
#include "Components/Common/Module/StringHelpers.h"
#include "Components/Common/PropertyMap/Xml.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Registry/Text.h"

#include <algorithm>
#include <cmath>

namespace KELvo::Ostrel {

using Platform::E_FAIL;

namespace {

constexpr Platform::DWORD kAnyServer = 23;
constexpr std::int32_t kNoAgent = 32;
constexpr std::int32_t kNotLoggedOff = 16;

// A decimal attribute as atol reads it: leading spaces, a sign, digits up to the first
// other character; 0 when absent.
std::int32_t ReadLong(const CRule::Attributes& attributes, const char16_t* name)
{
    const auto it = attributes.find(name);
    if (it == attributes.end())
        return 0;
    const std::u16string& s = it->second;
    std::size_t i = 0;
    while (i < s.size() && (s[i] == u' ' || (s[i] >= u'\t' && s[i] <= u'\r')))
        ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == u'+' || s[i] == u'-'))
        negative = s[i++] == u'-';
    std::int64_t value = 0;
    for (; i < s.size() && s[i] >= u'0' && s[i] <= u'9'; ++i)
        value = std::min<std::int64_t>(value * 10 + (s[i] - u'0'), std::int64_t(1) << 31);
    value = negative ? -value : std::min<std::int64_t>(value, 0x7FFFFFFF);
    return static_cast<std::int32_t>(value);
}

bool SameText(std::u16string_view a, std::u16string_view b) { return BstrEqualsNoCase(a, b); }

bool AnyParty(const CRule& rule, const RuleParties& parties)
{
    return std::any_of(parties.begin(), parties.end(), [&](const RuleParty* p) { return rule.MatchParty(*p); });
}

class CPatternRule : public CRule {
public:
    void ReadAttributes(const Attributes& attributes) override
    {
        const auto it = attributes.find(u"pattern");
        if (it != attributes.end())
            pattern = it->second;
    }
    std::u16string pattern;
};

class CParameterRule : public CRule {
public:
    void ReadAttributes(const Attributes& attributes) override { parameter = ReadLong(attributes, u"parameter"); }
    std::int32_t parameter = 0;
};

// Types 1 and 8 ask the distributor about the party's user at every match, each over a
// connection of its own opened when the rule is made.
class CAgentLookup {
public:
    CAgentLookup()
    {
        ComPtr<ILocationManagerLocalFactory> factory;
        if (Platform::SUCCEEDED(Platform::CoCreateInstance(CLSID_LocationManagerLocalFactory, nullptr, kAnyServer,
                                                           ILocationManagerLocalFactory::iid, factory.PutVoid())) &&
            factory)
            factory->get_Locus(locator_.Put());
        if (Platform::SUCCEEDED(Platform::CoCreateInstance(Acd::CLSID_ACDConnection, nullptr, kAnyServer,
                                                           Acd::IACDConnection::iid, distributor_.PutVoid())) &&
            distributor_)
            distributor_->RegisterCustomState(Bstr(u"Logoff"), Acd::ACDObjectsType_Agent, Bstr(), &logoff_);
    }
    std::int32_t Class(const std::u16string& userId) const
    {
        return AgentClass(locator_.Get(), distributor_.Get(), logoff_, userId);
    }

private:
    ComPtr<ILocationManager> locator_;
    ComPtr<Acd::IACDConnection> distributor_;
    std::int32_t logoff_ = 0;
};

class CUserRule final : public CPatternRule {
public:
    bool MatchParty(const RuleParty& party) const override
    {
        return !party.userId.empty() && SameText(pattern, party.userId);
    }
    std::int32_t Type() const override { return 0; }
};

class CAgentUserRule final : public CPatternRule {
public:
    bool MatchParty(const RuleParty& party) const override
    {
        return !party.userId.empty() && SameText(pattern, party.userId) &&
               (lookup_.Class(party.userId) & kNotLoggedOff) != 0;
    }
    std::int32_t Type() const override { return 1; }

private:
    CAgentLookup lookup_;
};

class CLineRule final : public CPatternRule {
public:
    bool MatchParty(const RuleParty& party) const override { return SameText(pattern, party.lineName); }
    std::int32_t Type() const override { return 2; }
};

class CNumberRule final : public CPatternRule {
public:
    bool MatchParty(const RuleParty& party) const override { return pattern == party.ownNumber; }
    std::int32_t Type() const override { return 3; }
};

std::int32_t RelationCode(const RuleParty& a, const RuleParty& b)
{
    if (a.lineKind == 2 || b.lineKind == 2)
        return 4;
    if (a.lineKind == 0)
        return b.lineKind == 0 ? 2 : 1;
    if (b.lineKind == 1)
        return 3;
    return a.origin && b.origin ? 1 : 0;
}

class CRelationRule final : public CParameterRule {
public:
    bool MatchCall(const RuleParties& parties) const override
    {
        return parties.size() >= 2 && RelationCode(*parties[0], *parties[1]) == parameter;
    }
    std::int32_t Type() const override { return 4; }
};

class CAnyRule final : public CRule {
public:
    bool MatchParty(const RuleParty& party) const override
    {
        return std::any_of(children.begin(), children.end(), [&](const auto& c) { return c->MatchParty(party); });
    }
    bool MatchCall(const RuleParties& parties) const override
    {
        return std::any_of(children.begin(), children.end(), [&](const auto& c) { return c->MatchCall(parties); });
    }
    std::int32_t Type() const override { return 5; }
};

class CAllRule final : public CRule {
public:
    bool MatchParty(const RuleParty& party) const override
    {
        return std::all_of(children.begin(), children.end(), [&](const auto& c) { return c->MatchParty(party); });
    }
    bool MatchCall(const RuleParties& parties) const override
    {
        return std::all_of(children.begin(), children.end(), [&](const auto& c) { return c->MatchCall(parties); });
    }
    std::int32_t Type() const override { return 6; }
};

class CNotRule final : public CRule {
public:
    bool MatchParty(const RuleParty& party) const override
    {
        return children.empty() || !children.front()->MatchParty(party);
    }
    bool MatchCall(const RuleParties& parties) const override
    {
        return children.empty() || !children.front()->MatchCall(parties);
    }
    std::int32_t Type() const override { return 7; }
};

class CAgentClassRule final : public CParameterRule {
public:
    bool MatchParty(const RuleParty& party) const override
    {
        return !party.userId.empty() && lookup_.Class(party.userId) == parameter;
    }
    std::int32_t Type() const override { return 8; }

private:
    CAgentLookup lookup_;
};

class CShareRule final : public CParameterRule {
public:
    explicit CShareRule(std::shared_ptr<CRuleRandom> random) : random_(std::move(random)) {}
    bool MatchParty(const RuleParty&) const override { return random_->Percentage() < parameter; }
    bool MatchCall(const RuleParties&) const override { return random_->Percentage() < parameter; }
    std::int32_t Type() const override { return 9; }

private:
    std::shared_ptr<CRuleRandom> random_;
};

class CExternalCallRule final : public CRule {
public:
    bool MatchCall(const RuleParties& parties) const override
    {
        const auto external = std::count_if(parties.begin(), parties.end(), [](auto p) { return p->lineKind == 1; });
        const auto real = std::count_if(parties.begin(), parties.end(), [](auto p) { return p->lineKind != 2; });
        return external >= 1 && real >= 2;
    }
    std::int32_t Type() const override { return 10; }
};

std::unique_ptr<CRule> MakeRule(std::int32_t type, const std::shared_ptr<CRuleRandom>& random)
{
    switch (type) {
    case 0: return std::make_unique<CUserRule>();
    case 1: return std::make_unique<CAgentUserRule>();
    case 2: return std::make_unique<CLineRule>();
    case 3: return std::make_unique<CNumberRule>();
    case 4: return std::make_unique<CRelationRule>();
    case 5: return std::make_unique<CAnyRule>();
    case 6: return std::make_unique<CAllRule>();
    case 7: return std::make_unique<CNotRule>();
    case 8: return std::make_unique<CAgentClassRule>();
    case 9: return std::make_unique<CShareRule>(random);
    case 10: return std::make_unique<CExternalCallRule>();
    default: ThrowComErrorFormat(E_FAIL, u"XML: unknown rule type: '%1'", type);
    }
}

// One list element and its "rule" children; no element at all is an empty list.
void ParseList(CXmlReader& reader, const std::shared_ptr<CRuleRandom>& random,
               std::vector<std::unique_ptr<CRule>>& out)
{
    CXmlReader::DepthGuard level(reader);
    CXmlAttributes list;
    if (!reader.ReadStartTag(list, CXmlReader::TAG_NO_ATTRIBUTES) || !list.HasContent())
        return;
    for (;;) {
        reader.SkipSpaces();
        if (reader.PeekNodeType() == CXmlReader::NODE_END_TAG)
            break;
        CXmlAttributes element;
        reader.ReadStartTag(element, CXmlReader::TAG_REQUIRED | CXmlReader::TAG_EXPECT_NAME, u"rule");
        std::unique_ptr<CRule> rule = MakeRule(element.GetLong(u"__type"), random);
        CRule::Attributes attributes;
        for (std::size_t i = 0; i < element.GetCount(); ++i) {
            const auto& a = element[i];
            std::u16string value;
            XmlUnescapeAppend(a.value, a.valueLength, value);
            attributes[std::u16string(a.name, a.nameLength)] = std::move(value);
        }
        rule->ReadAttributes(attributes);
        if (element.HasContent()) {
            ParseList(reader, random, rule->children);
            reader.ReadEndTag(element);
        }
        out.push_back(std::move(rule));
    }
    reader.ReadEndTag(list);
}

} // namespace

CRuleRandom::CRuleRandom(std::uint32_t seed) : generator_(seed) {}

std::int32_t CRuleRandom::Percentage()
{
    std::lock_guard<std::mutex> g(lock_);
    const auto value = static_cast<double>(generator_() % 32768);
    return static_cast<std::int32_t>(std::lround(value * 100.0 / 32767.0));
}

bool CRule::MatchParty(const RuleParty&) const { return false; }

bool CRule::MatchCall(const RuleParties& parties) const { return AnyParty(*this, parties); }

void CRule::ReadAttributes(const Attributes&) {}

bool CaseLess::operator()(const std::u16string& a, const std::u16string& b) const
{
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        const char32_t x = Platform::Registry::Text::FoldChar(a[i]);
        const char32_t y = Platform::Registry::Text::FoldChar(b[i]);
        if (x != y)
            return x < y;
    }
    return a.size() < b.size();
}

std::vector<std::unique_ptr<CRule>> ParseRules(std::u16string_view text, std::shared_ptr<CRuleRandom> random)
{
    std::vector<std::unique_ptr<CRule>> rules;
    CXmlReader reader(text);
    ParseList(reader, random, rules);
    return rules;
}

RuleSet SplitRules(std::vector<std::unique_ptr<CRule>> rules)
{
    RuleSet set;
    for (auto& rule : rules) {
        const std::int32_t type = rule->Type();
        if (type == 0 || type == 1 || type == 2) {
            const std::u16string key = static_cast<const CPatternRule&>(*rule).pattern;
            set.keyed.insert_or_assign(key, std::shared_ptr<const CRule>(std::move(rule)));
        } else {
            set.general.push_back(std::shared_ptr<const CRule>(std::move(rule)));
        }
    }
    return set;
}

bool IsPartyListed(const RuleSet& rules, const RuleParty& party)
{
    const bool onVirtualLine = party.lineKind == 2;
    if (!onVirtualLine && party.userId.empty())
        return false;
    const auto it = rules.keyed.find(onVirtualLine ? party.lineName : party.userId);
    return it != rules.keyed.end() && it->second->MatchParty(party);
}

bool CallMatches(const std::vector<std::shared_ptr<const CRule>>& general, const RuleParties& parties)
{
    return std::any_of(general.begin(), general.end(), [&](const auto& rule) { return rule->MatchCall(parties); });
}

std::int32_t AgentClass(ILocationManager* locator, Acd::IACDConnection* distributor, std::int32_t logoffState,
                        const std::u16string& userId)
{
    LmUserInfo user;
    if (!locator || Platform::FAILED(locator->_GetUserInfo(Bstr(userId), 4, &user)))
        return 0;
    ComPtr<Acd::IACDAgent> agent;
    if (!distributor || Platform::FAILED(distributor->GetAgentByLoginName(user.strLogonName, agent.Put())) || !agent)
        return kNoAgent;
    Acd::ACDAgentRole role{};
    if (Platform::FAILED(agent->get_AgentRole(&role)))
        return 0;
    std::int32_t agentClass = 0;
    switch (role) {
    case Acd::ACDAgentRole_KnowledgeWorker: agentClass = 4; break;
    case Acd::ACDAgentRole_Agent: agentClass = 1; break;
    case Acd::ACDAgentRole_BlendedAgent: agentClass = 3; break;
    case Acd::ACDAgentRole_Agent_Predictive: agentClass = 5; break;
    case Acd::ACDAgentRole_BlendedAgent_Predictive: agentClass = 7; break;
    default: return 0;
    }
    std::int32_t state = 0;
    CheckComResult(agent->get_State(&state));
    if (state != logoffState)
        agentClass |= kNotLoggedOff;
    return agentClass;
}

} // namespace KELvo::Ostrel
