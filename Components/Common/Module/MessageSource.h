// Where the error helpers get their texts: the message table of the module they are
// linked into, the system table of standard results, and the message formatter.
#pragma once
#include "Components/Common/Module/ComErrors.h"

#include <optional>
#include <string>

namespace KELvo::Detail {

// The text of an id with its inserts left as written, from the module's table; nothing
// when the table lacks it.
std::optional<std::u16string> ModuleMessageText(std::uint32_t messageId);
// The same from the system table of standard results.
std::optional<std::u16string> SystemMessageText(std::uint32_t messageId);
// The id's text formatted with the inserts: the module's table, else (when the module has
// no such text or it cannot be formatted with these inserts) the system table.
std::optional<std::u16string> FormatMessageWithInserts(std::uint32_t messageId, MessageInserts inserts);
// A format text with its inserts filled; nothing when it cannot be formatted with them.
std::optional<std::u16string> FormatMessageString(std::u16string_view text, MessageInserts inserts);

} // namespace KELvo::Detail
