/*
 * Looks up in the database the objects that a batch's counter values name by number and writes
 * what it found as one XML document. Gather first reduces the values to four sets of distinct
 * numbers, then queries each set's table and files the rows in the map for their kind, under their
 * number. Write walks those maps without touching the database, so it shows just what Gather has
 * stored and EraseAgent has left. The helpers turn columns into optional texts and dates, and
 * those into attributes.
 */
#include "Components/Acd/SlaEvaluator/Dictionaries.h"

#include "Components/Acd/SlaEvaluator/StateDocument.h"
#include "Components/Acd/SlaEvaluator/TimeStamp.h"
#include "Components/Common/PropertyMap/Xml.h"
#include "Platform/Com/Guid.h"
#include "Platform/Db/Db.h"

#include <algorithm>
#include <functional>
#include <set>

namespace KELvo::SlaEvaluator {

namespace Db = Platform::Db;

namespace {

using Numbers = std::set<std::int32_t>;

// Text of a column as far as its binding holds it; none for NULL.
std::optional<std::u16string> Text(const Db::Value& v, std::size_t capacity)
{
    if (v.IsNull()) return std::nullopt;
    std::u16string text = Platform::Utf8ToUtf16(v.AsText());
    if (text.size() > capacity) text.resize(capacity);
    return text;
}

// Long texts are read whole, up to an embedded NUL.
std::optional<std::u16string> LongText(const Db::Value& v)
{
    if (v.IsNull()) return std::nullopt;
    std::u16string text = Platform::Utf8ToUtf16(v.AsText());
    if (auto nul = text.find(u'\0'); nul != std::u16string::npos) text.resize(nul);
    return text;
}

// Identities are written in registry form; a stored text that is no GUID stays as it is.
std::optional<std::u16string> Guid(const Db::Value& v)
{
    auto text = Text(v, 38);
    if (!text) return text;
    // The parser gets the braced form, so a stored text without braces is wrapped first. Only a
    // copy is wrapped: when parsing fails, the caller gets the column's own text back without
    // added braces.
    std::u16string braced = (!text->empty() && text->front() == u'{') ? *text : u"{" + *text + u"}";
    Platform::GUID g{};
    if (Platform::SUCCEEDED(Platform::GuidFromString(braced, &g))) return Platform::GuidToString16(g);
    return text;
}

// NULL and a date that ValidStoredDate turns down both come out as 0, the value a SessionEntry
// starts with.
Platform::DATE Date(const Db::Value& v)
{
    if (v.IsNull()) return 0.0;
    return ValidStoredDate(v.AsDouble()).value_or(0.0);
}

// How many numbers a statement of the list asks for: the next power of two, at most
// kNumbersPerStatement, so a few statement texts serve every batch and stay prepared.
std::size_t StatementSize(std::size_t numbers)
{
    std::size_t size = 1;
    while (size < numbers && size < kNumbersPerStatement) size *= 2;
    // Doubling can pass the limit, so it is cut here: 3 numbers give 4 and 200 give 256, but 300
    // would give 512 and get 500.
    return std::min(size, kNumbersPerStatement);
}

// Runs `prefix (?,...)` over the numbers in statements of at most kNumbersPerStatement. A
// statement's places left over repeat its last number, which selects no other row.
void QueryIn(Db::Connection& db, const char* prefix, const Numbers& numbers, const std::function<void(const Db::Row&)>& row)
{
    // Works through the set in ascending order, one statement a turn. With 700 numbers the first
    // statement takes 500; the 200 left get a statement of 256 places, 56 of them filled with the
    // last number. An empty set runs no statement at all, so no empty IN list is built.
    auto it = numbers.begin();
    std::size_t left = numbers.size();
    while (it != numbers.end()) {
        const std::size_t size = StatementSize(left);
        std::string sql = prefix;
        sql += '(';
        std::vector<Db::Value> params;
        params.reserve(size);
        for (; it != numbers.end() && params.size() < size; ++it) params.emplace_back(*it);
        left -= params.size();
        while (params.size() < size) params.push_back(params.back());
        for (std::size_t i = 0; i < size; ++i) sql += i ? ",?" : "?";
        sql += ')';
        for (const Db::Row& r : db.Cached(sql).Query(params)) row(r);
    }
}

// Reads the columns both session tables share; both session select lists in Gather have to name
// them.
void ReadSession(const Db::Row& r, SessionEntry& e)
{
    e.persistentId = Guid(r["SessionID"]);
    e.address = Text(r["Address"], 50);
    e.type = Text(r["SessionType"], 32);
    e.start = Date(r["SessionStart"]);
    e.end = Date(r["SessionEnd"]);
    e.properties = LongText(r["Properties"]);
}

// A missing text is handed on as an empty one, so a reader of the document can't tell NULL from an
// empty column.
void WriteText(CXmlWriter& w, std::u16string_view name, const std::optional<std::u16string>& text)
{
    w.WriteAttribute(name, text ? std::u16string_view(*text) : std::u16string_view());
}

// Finishes the element: it ends the start tag and closes the element, so every attribute has to be
// written before this call.
void WriteProperties(CXmlWriter& w, std::u16string_view element, const std::optional<std::u16string>& properties)
{
    w.EndStartTag();
    w.WriteText(u"<![CDATA[");
    if (properties) w.WriteEscaped(*properties);
    w.WriteText(u"]]>");
    w.CloseTag(element);
}

void WriteSession(CXmlWriter& w, const SessionEntry& e)
{
    WriteText(w, u"presistent_id", e.persistentId);
    WriteText(w, u"address", e.address);
    WriteText(w, u"type", e.type);
    WriteDoubleAttributes(w, u"start_date", e.start);
    WriteDoubleAttributes(w, u"end_date", e.end);
}

} // namespace

void CDictionaries::Gather(const CounterValueCollection& values, Db::Connection& db)
{
    // Sets drop repeats, so an agent named by a thousand values is asked for once. The number 0
    // stands for no object and is left out.
    Numbers agents, agentSessions, customerSessions, queues;
    for (const auto& [name, list] : values)
        for (const CounterValue& v : list) {
            if (v.agent) agents.insert(v.agent);
            if (v.agentSession) agentSessions.insert(v.agentSession);
            // A queue is looked up only for a value that names a request.
            if (v.customerSession) {
                customerSessions.insert(v.customerSession);
                if (v.queue) queues.insert(v.queue);
            }
        }
    QueryIn(db, "select AgentNumber,LoginName,DisplayName,Properties,AgentType from ACD_Agent where AgentNumber in ",
            agents, [&](const Db::Row& r) {
                AgentEntry e;
                // An agent is identified by its login name, so this text does not pass through
                // Guid as the queues' and sessions' identities do.
                e.persistentId = Text(r["LoginName"], 100);
                e.displayName = Text(r["DisplayName"], 128);
                e.properties = LongText(r["Properties"]);
                // A NULL type becomes 0, which differs from kServiceAgentType, so such an agent is
                // not filtered as a service agent.
                e.agentType = r["AgentType"].IsNull() ? 0 : r["AgentType"].AsInt32();
                // A number without a row gets no entry. A second Gather on the same object would
                // add to the maps, not start afresh.
                m_agents[r["AgentNumber"].AsInt32()] = std::move(e);
            });
    QueryIn(db,
            "select SessionID,Address,SessionType,SessionStart,SessionEnd,WorkstationName,SessionNumber,Properties "
            "from ACD_AgentSession where SessionNumber in",
            agentSessions, [&](const Db::Row& r) {
                SessionEntry e;
                ReadSession(r, e);
                m_agentSessions[r["SessionNumber"].AsInt32()] = std::move(e);
            });
    QueryIn(db,
            "select SessionID,Address,SessionType,SessionStart,SessionEnd,CustomerID,QueueID,SessionNumber,Properties "
            "from ACD_CustomerSession where SessionNumber in",
            customerSessions, [&](const Db::Row& r) {
                RequestEntry e;
                ReadSession(r, e);
                e.customerId = Text(r["CustomerID"], 50);
                m_requests[r["SessionNumber"].AsInt32()] = std::move(e);
            });
    QueryIn(db, "select DisplayName,QueueID,QueueNumber,Properties from ACD_Queue where QueueNumber in", queues,
            [&](const Db::Row& r) {
                NamedEntry e;
                e.persistentId = Guid(r["QueueID"]);
                e.displayName = Text(r["DisplayName"], 50);
                e.properties = LongText(r["Properties"]);
                m_queues[r["QueueNumber"].AsInt32()] = std::move(e);
            });
}

std::u16string CDictionaries::Write() const
{
    std::u16string out;
    CXmlWriter w(out);
    w.OpenTag(u"dictionaries");
    w.WriteAttribute(u"version", 2);
    w.EndStartTag();
    // The maps are ordered by number, so equal contents are written in the same order.
    for (const auto& [number, e] : m_agents) {
        w.OpenTag(u"agent");
        w.WriteAttribute(u"object_id", number);
        WriteText(w, u"presistent_id", e.persistentId);
        WriteText(w, u"display_name", e.displayName);
        w.WriteAttribute(u"agent_type", e.agentType);
        WriteProperties(w, u"agent", e.properties);
    }
    for (const auto& [number, e] : m_queues) {
        w.OpenTag(u"acd_queue");
        w.WriteAttribute(u"object_id", number);
        WriteText(w, u"presistent_id", e.persistentId);
        WriteText(w, u"display_name", e.displayName);
        WriteProperties(w, u"acd_queue", e.properties);
    }
    for (const auto& [number, e] : m_requests) {
        w.OpenTag(u"request");
        w.WriteAttribute(u"object_id", number);
        WriteText(w, u"customer_id", e.customerId);
        WriteSession(w, e);
        WriteProperties(w, u"request", e.properties);
    }
    for (const auto& [number, e] : m_agentSessions) {
        w.OpenTag(u"agent_session");
        w.WriteAttribute(u"object_id", number);
        WriteSession(w, e);
        WriteProperties(w, u"agent_session", e.properties);
    }
    w.CloseTag(u"dictionaries");
    return out;
}

} // namespace KELvo::SlaEvaluator
