// The personal-agent history in the distributor's database: the customer's conversations
// read back per agent, and one finished conversation recorded (ALG_AddPersonalAgentData).
#pragma once
#include "Components/Acd/Algorithms/PersonalAgent/PreferredAgentRouter/PersonalAgent.h"
#include "Platform/Db/Db.h"

namespace KELvo::Acd {

// Per agent, the conversations at the address or with the customer identifier later than the
// cut-off: talk time summed, the count, and the rank of the latest (1 for the agent who
// talked last). An empty address or identifier matches nothing. Raises Db::Error.
ConversationHistory LoadConversationHistory(Platform::Db::Connection& c, std::u16string_view address,
                                            std::u16string_view customerId, double cutOff);

// Records a conversation of the agent with the customer session, dated `now`, with the
// request's address and customer identifier as its end reported them. Without them (an end
// that carried no view of the request) they are read from the session's row, and a session
// the database does not hold records nothing. Raises Db::Error.
void AddPersonalAgentData(Platform::Db::Connection& c, std::int32_t agent, std::int32_t session,
                          std::int32_t talkTime, const RequestCustomer& customer, double now);

} // namespace KELvo::Acd
