// The names of the records a new user starts with, from the module's string table.
#pragma once
#include "Platform/Com/Bstr.h"

namespace KELvo::PersonalRules {

inline constexpr unsigned kBusinessHoursName = 101;
inline constexpr unsigned kVipName = 102;
inline constexpr unsigned kBlackListName = 103;
inline constexpr unsigned kAlwaysName = 104;
inline constexpr unsigned kWeekendName = 105;
inline constexpr unsigned kAfterName = 106;

// The English text of the string; null when the table has none. The names are stored in
// the user's rules, which every client reads, so they do not follow the server's language.
Platform::Bstr RuleString(unsigned id);

} // namespace KELvo::PersonalRules
