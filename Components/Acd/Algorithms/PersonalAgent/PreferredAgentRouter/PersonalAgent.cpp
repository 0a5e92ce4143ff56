/*
 * Scores one agent for one request and keeps what the scoring needs between calls.
 * RequestDataCache hands out one PersonalAgentRequestData per session number, whose
 * GetAgentPriority merges live and stored conversations into a whole number. PersonalAgentPriority
 * then adds the CRM bonus and a fraction below 1 for the time in the state, so that the fraction
 * only decides between equal whole scores. The cache and the request data have separate locks, and
 * the history query runs under the latter, so the cache stays usable meanwhile.
 */
#include "Components/Acd/Algorithms/PersonalAgent/PreferredAgentRouter/PersonalAgent.h"

#include "Components/Acd/Algorithms/YesNo.h"
#include "Components/Common/PropertyMap/Xml.h"

#include <algorithm>
#include <climits>
#include <cstdint>

namespace KELvo::Acd {

namespace {

constexpr char16_t kElement[] = u"personal_agent_algorithm";
constexpr std::int32_t kBest = 2147483647;
// The double nearest to 1/86401: a day in the state stays below 1.
constexpr double kTieUnit = 1.1573940116433837e-5;
constexpr std::int32_t kTieCap = 86400;

// As the C library's atol: blanks, a sign, digits up to the first other character; a value
// beyond 32 bits is the nearest end of the range.
std::int32_t ReadLong(std::u16string_view text)
{
    std::size_t i = 0;
    while (i < text.size() && (text[i] == u' ' || (text[i] >= u'\t' && text[i] <= u'\r'))) ++i;
    bool negative = false;
    // One sign at most is taken: "-12abc" gives -12, while "+-5" stops at the second sign and
    // gives 0.
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) negative = text[i++] == u'-';
    std::int64_t value = 0;
    for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) {
        value = value * 10 + (text[i] - u'0');
        // Holding the value at 2^32 keeps the next multiplication by 10 well inside 64 bits, yet
        // stays outside the 32-bit range on both sides: "99999999999" ends as 2147483647, and with
        // a minus as -2147483648.
        if (value > std::int64_t{1} << 32) value = std::int64_t{1} << 32;
    }
    value = negative ? -value : value;
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(value, INT32_MIN, INT32_MAX));
}

// Empty and null are one text here, as the history query treats them.
bool SameText(const std::optional<std::u16string>& last, std::u16string_view now)
{
    // Before the first load nothing is remembered, which equals empty text: with address and
    // identifier both empty, GetAgentPriority runs no query.
    return (last ? std::u16string_view(*last) : std::u16string_view()) == now;
}

} // namespace

// The attributes are looked up in a fixed order. With only period="7" and select_kind="2" present,
// the missing use_current_statistics ends the reading, so the period becomes 7 and the kind stays
// 0.
PersonalAgentSettings ReadPersonalAgentSettings(std::u16string_view text)
{
    PersonalAgentSettings settings;
    CXmlReader reader(text);
    CXmlAttributes attributes;
    if (!reader.ReadStartTag(attributes, CXmlReader::TAG_EXPECT_NAME, kElement))
        return settings;
    std::u16string value;
    if (!attributes.FindString(u"period", value)) return settings;
    settings.period = ReadLong(value);
    if (!attributes.FindString(u"use_current_statistics", value)) return settings;
    settings.use_current_statistics = IsYesValue(value);
    if (!attributes.FindString(u"use_crm_agent", value)) return settings;
    settings.use_crm_agent = IsYesValue(value);
    if (!attributes.FindString(u"select_kind", value)) return settings;
    const std::int32_t kind = ReadLong(value);
    if (kind >= 0 && kind <= 2) settings.select_kind = kind;
    return settings;
}

// All four attributes are written, because the reader stops at the first one it misses.
std::u16string WritePersonalAgentSettings(const PersonalAgentSettings& settings)
{
    std::u16string text;
    CXmlWriter writer(text);
    writer.OpenTag(kElement);
    writer.WriteAttribute(u"period", settings.period);
    writer.WriteAttribute(u"use_current_statistics", settings.use_current_statistics ? u"yes" : u"no");
    writer.WriteAttribute(u"use_crm_agent", settings.use_crm_agent ? u"yes" : u"no");
    writer.WriteAttribute(u"select_kind", settings.select_kind);
    writer.EndEmptyTag();
    return text;
}

PersonalAgentRequestData::PersonalAgentRequestData(std::int32_t sessionNumber, const PersonalAgentSettings& settings,
                                                   std::shared_ptr<LiveConversationTable> table)
    : m_sessionNumber(sessionNumber), m_settings(settings), m_table(std::move(table))
{
}

double PersonalAgentRequestData::GetAgentPriority(std::int32_t agent, std::u16string_view customerId,
                                                  std::u16string_view address, const HistoryLoader& load, double now)
{
    ConversationStats stats;
    bool live = false;
    if (m_settings.use_current_statistics && m_table) {
        if (auto found = m_table->FindConversation(m_sessionNumber, agent)) {
            stats = *found;
            live = true;
        }
    }
    if (m_settings.period != 0) {
        // The lock is held across the query: candidates scored at the same time for this request
        // wait and then find the history loaded, instead of each running the query.
        std::lock_guard guard(m_lock);
        if (!SameText(m_lastAddress, address) || !SameText(m_lastCustomerId, customerId)) {
            // A failed query is raised before anything of it is remembered as queried.
            ConversationHistory loaded = load(address, customerId, now - m_settings.period);
            ++m_queries;
            // Loads merge by agent number: a later one replaces an agent's record, and agents it
            // does not return keep theirs.
            for (auto& [number, record] : loaded) m_history[number] = record;
            m_lastAddress = std::u16string(address);
            m_lastCustomerId = std::u16string(customerId);
        }
        // LoadConversationHistory files rows without an agent number under 0, so agent 0 is not
        // looked up.
        const auto it = agent == 0 ? m_history.end() : m_history.find(agent);
        if (it != m_history.end()) {
            if (live) {
                // Live talk of 120 s in 1 conversation at rank 2 and a history of 300 s in 3 at
                // rank 1 give 420 s, rank 1 and 4 conversations.
                stats.talkTime += it->second.talkTime;
                stats.recencyRank = std::min(stats.recencyRank, it->second.recencyRank);
                stats.talkCount += it->second.talkCount;
            } else {
                stats = it->second;
            }
        }
    }
    switch (m_settings.select_kind) {
    case 0: return stats.talkTime;
    // A lower rank must score higher: rank 1 gives 2147483646, rank 2 gives 2147483645.
    case 1: return static_cast<double>(kBest - stats.recencyRank);
    case 2: return stats.talkCount;
    default: return 0.0;
    }
}

std::shared_ptr<PersonalAgentRequestData> RequestDataCache::Get(std::int32_t sessionNumber,
                                                                const PersonalAgentSettings& settings,
                                                                const std::shared_ptr<LiveConversationTable>& table)
{
    std::lock_guard guard(m_lock);
    // A hit does not move the entry in the order, so eviction goes by creation, not by use. The
    // settings and table passed in count only when the entry is created.
    if (const auto it = m_items.find(sessionNumber); it != m_items.end()) return it->second.first;
    if (m_items.size() >= kCapacity) {
        // The key is read from the front of the list, so the map entry goes before the list node.
        // A caller still scoring with the evicted data keeps it alive through its shared_ptr.
        m_items.erase(m_order.front());
        m_order.pop_front();
    }
    auto data = std::make_shared<PersonalAgentRequestData>(sessionNumber, settings, table);
    // Appended before the map entry is made, so that std::prev of the end is this number's own
    // node.
    m_order.push_back(sessionNumber);
    m_items.emplace(sessionNumber, std::make_pair(data, std::prev(m_order.end())));
    return data;
}

std::size_t RequestDataCache::Size() const
{
    std::lock_guard guard(m_lock);
    return m_items.size();
}

void RequestDataCache::Clear()
{
    std::lock_guard guard(m_lock);
    m_items.clear();
    m_order.clear();
}

double PersonalAgentPriority(double historyScore, bool useCrmAgent, const std::optional<std::u16string>& crmText,
                             std::u16string_view login, std::int32_t secondsInState)
{
    double priority = historyScore;
    // The bonus lifts a named agent above the best recency score: rank 1 plus a full tie stays
    // below 2147483647. Even near 2^32 a double still resolves one second's share of the tie.
    if (useCrmAgent && crmText && crmText->find(login) != std::u16string::npos) priority += 2147483647.0;
    // 3600 seconds add about 0.0417; 172800 are cut to 86400 and add about 0.99999.
    const std::int32_t n = secondsInState > kTieCap ? kTieCap : secondsInState;
    return priority + n * kTieUnit;
}

} // namespace KELvo::Acd
