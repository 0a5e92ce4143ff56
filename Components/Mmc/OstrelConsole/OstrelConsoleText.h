// The snap-in's texts in the language of the module, with their "%s" places filled in order.
#pragma once
#include "Platform/EventLog/MessageTable.h"

#include <initializer_list>
#include <string>
#include <string_view>

namespace KELvo::OstrelConsole {

std::u16string OstrelText(unsigned id, Platform::EventLog::LANGID language = 0);
std::u16string OstrelText(unsigned id, std::initializer_list<std::u16string_view> values,
                          Platform::EventLog::LANGID language = 0);

} // namespace KELvo::OstrelConsole
