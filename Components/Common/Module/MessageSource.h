// Where the error helpers get their texts: the calling module's message table, the
// system table of standard results, and the message formatter.
#pragma once
#include "Components/Common/Module/ComErrors.h"

#include <optional>
#include <string>

namespace KELvo::Detail {

// The raw text of an id (inserts not expanded) from the module's table; nothing when the
// table lacks it.
std::optional<std::u16string> ModuleMessageText(std::uint32_t messageId);
// The same from the system table of standard results.
std::optional<std::u16string> SystemMessageText(std::uint32_t messageId);
// Expands %1..%99 and the escapes of a message text; nothing when the text asks for an
// insert that was not given or is malformed.
std::optional<std::u16string> FormatMessageString(std::u16string_view text, MessageInserts inserts);

} // namespace KELvo::Detail
