#include "Components/Common/Module/MessageSource.h"

#include "Platform/EventLog/Format.h"
#include "Platform/EventLog/MessageTable.h"

#include <vector>

namespace KELvo::Detail {

namespace EventLog = Platform::EventLog;

namespace {

std::vector<EventLog::Insert> ToInserts(MessageInserts inserts)
{
    std::vector<EventLog::Insert> out;
    out.reserve(inserts.size());
    for (const MessageInsert& insert : inserts) {
        if (insert.IsNumber())
            out.emplace_back(static_cast<long long>(insert.Number()));
        else
            out.emplace_back(Platform::Utf16ToUtf8(insert.Text()));
    }
    return out;
}

std::optional<std::u16string> RawText(EventLog::ModuleHandle module, std::uint32_t messageId)
{
    if (!module)
        return std::nullopt;
    EventLog::FormatOptions options;
    options.ignoreInserts = true;
    std::string text;
    if (Platform::FAILED(EventLog::FormatMessageText(module, messageId, {}, &text, options)))
        return std::nullopt;
    return Platform::Utf8ToUtf16(text);
}

} // namespace

std::optional<std::u16string> ModuleMessageText(std::uint32_t messageId)
{
    // This library is linked into each module, so the code here names the calling module.
    const EventLog::ModuleHandle module = EventLog::ThisModule();
    if (!module || !EventLog::LoadMessage(module, messageId))
        return std::nullopt;
    return RawText(module, messageId);
}

std::optional<std::u16string> SystemMessageText(std::uint32_t messageId)
{
    return RawText(EventLog::SystemModule(), messageId);
}

std::optional<std::u16string> FormatMessageWithInserts(std::uint32_t messageId, MessageInserts inserts)
{
    const std::vector<EventLog::Insert> args = ToInserts(inserts);
    std::string text;
    EventLog::ModuleHandle module = EventLog::ThisModule();
    if (!module)
        module = EventLog::SystemModule();
    if (Platform::FAILED(EventLog::FormatMessageText(module, messageId, args, &text)))
        return std::nullopt;
    return Platform::Utf8ToUtf16(text);
}

std::optional<std::u16string> FormatMessageString(std::u16string_view text, MessageInserts inserts)
{
    const std::vector<EventLog::Insert> args = ToInserts(inserts);
    std::string out;
    if (Platform::FAILED(EventLog::FormatText(Platform::Utf16ToUtf8(text), args, &out)))
        return std::nullopt;
    return Platform::Utf8ToUtf16(out);
}

} // namespace KELvo::Detail
