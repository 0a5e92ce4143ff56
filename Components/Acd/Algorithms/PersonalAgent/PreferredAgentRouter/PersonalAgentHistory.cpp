/*
 * Reads and writes the stored conversations in ALG_PersonalAgent. The load groups a customer's
 * rows by agent and turns their order into recency ranks; the insert adds one row per call. Both
 * sides turn empty text into NULL, and scoring relies on that to keep customers without an address
 * or identifier apart.
 */
#include "Components/Acd/Algorithms/PersonalAgent/PreferredAgentRouter/PersonalAgentHistory.h"

#include "Platform/Com/Bstr.h"

namespace KELvo::Acd {

namespace {

using Platform::Db::Value;

Value TextOrNull(std::u16string_view text)
{
    // In SQL a comparison with NULL is never true, so an empty address does not match the rows of
    // other customers who have none.
    return text.empty() ? Value() : Value(Platform::Utf16ToUtf8(text));
}

std::int32_t NumberOrZero(const Value& v)
{
    return v.IsNull() ? 0 : static_cast<std::int32_t>(v.AsInt64());
}

} // namespace

ConversationHistory LoadConversationHistory(Platform::Db::Connection& c, std::u16string_view address,
                                            std::u16string_view customerId, double cutOff)
{
    // Equal last dates come in agent order, so a rank never depends on the backend.
    const Platform::Db::Recordset rows = c.Cached(
        "SELECT AgentNumber, SUM(TalkTime) AS TalkTime, COUNT(*) AS TalkCount, MAX(ConversationDate) AS LastTalkDate "
        "FROM ALG_PersonalAgent WHERE (Address = ? OR CustomerID = ?) AND ConversationDate > ? "
        "GROUP BY AgentNumber ORDER BY LastTalkDate DESC, AgentNumber")
                                                 .Query({TextOrNull(address), TextOrNull(customerId), Value(cutOff)});
    ConversationHistory history;
    std::int32_t rank = 0;
    for (const auto& row : rows) {
        // The rank is the row's position: if agents 4 and 7 share the latest date, 4 gets rank 1
        // and 7 gets rank 2.
        ++rank;
        history[NumberOrZero(row["AgentNumber"])] =
            ConversationStats{NumberOrZero(row["TalkTime"]), rank, NumberOrZero(row["TalkCount"])};
    }
    return history;
}

void AddPersonalAgentData(Platform::Db::Connection& c, std::int32_t agent, std::int32_t session,
                          std::int32_t talkTime, const RequestCustomer& customer, double now)
{
    // A request that is not restorable has no row (unless every event is logged): what its end
    // reported is all there is of it.
    if (customer.known) {
        c.Cached("INSERT INTO ALG_PersonalAgent (AgentNumber, SessionNumber, Address, CustomerID, TalkTime, "
                 "ConversationDate) VALUES (?, ?, ?, ?, ?, ?)")
            .Execute({Value(agent), Value(session), TextOrNull(customer.address), TextOrNull(customer.customerId),
                      Value(talkTime), Value(now)});
        // Returning here keeps the second insert from adding the same conversation again.
        return;
    }
    // Copies address and identifier from the request's own row; without such a row nothing is
    // inserted. The values are bound in the order of the question marks, so the session number
    // comes last.
    c.Cached("INSERT INTO ALG_PersonalAgent (AgentNumber, SessionNumber, Address, CustomerID, TalkTime, ConversationDate) "
             "SELECT ?, SessionNumber, Address, CustomerID, ?, ? FROM ACD_CustomerSession WHERE SessionNumber = ?")
        .Execute({Value(agent), Value(talkTime), Value(now), Value(session)});
}

} // namespace KELvo::Acd
