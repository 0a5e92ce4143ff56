/*
 * Turns the server's error document into readable text. ErrorInfoText parses it and the
 * stylesheet, runs the transform and passes the result to TranslateCodes, which swaps ids and
 * codes for names and sentences. When a parse gives no tree, a standard exception is thrown or the
 * result is empty, the document is returned untranslated.
 */
#include "Components/Mmc/QueueConsole/ErrorText.h"

#include "Components/Mmc/QueueConsole/Configuration.h"
#include "Components/Mmc/QueueConsole/QueueConsoleStrings.h"
#include "Platform/Xml/Parser.h"
#include "Platform/Xml/Transform.h"

#include <exception>

namespace KELvo::QueueConsole {

namespace Log = Platform::EventLog;

namespace {

void ReplaceAll(std::u16string& text, std::u16string_view what, std::u16string_view with)
{
    // An empty search text would match at the same place forever; a queue without an id therefore
    // changes nothing.
    if (what.empty())
        return;
    // Inserted text is not searched again, so a replacement may contain the searched text.
    // Replacing X by YY in aXbX moves from through 0, 2 and 4 and gives aYYbYY.
    std::u16string out;
    std::size_t from = 0;
    for (std::size_t at; (at = text.find(what, from)) != std::u16string::npos; from = at + what.size()) {
        out.append(text, from, at - from);
        out += with;
    }
    // A match moves from forward by at least one character, so 0 means there was none and text
    // stays untouched.
    if (from == 0)
        return;
    out.append(text, from, std::u16string::npos);
    text = std::move(out);
}

// Error codes the facade writes, in signed decimal, and the texts that stand for them.
struct CodeText {
    const char16_t* code;
    unsigned stringId;
};
constexpr CodeText kCodes[] = {
    {u"-2147013895", IDS_ERR_NO_SUCH_HOST},
    {u"-2147153651", IDS_ERR_QUEUE_HAS_REQUESTS},
    {u"-2147153660", IDS_ERR_NAME_EXISTS},
    {u"-2147153645", IDS_ERR_KNOWLEDGE_WORKER_IN_QUEUES},
    {u"-2147153646", IDS_ERR_KNOWLEDGE_WORKER_LOGGED_IN},
};

} // namespace

Log::LANGID ConsoleLanguage()
{
    return Log::ModuleLanguage(Log::ThisModule());
}

std::u16string ConsoleText(unsigned id, Log::LANGID language)
{
    const auto text = Log::LoadString(Log::ThisModule(), id, language);
    return text ? Platform::Utf8ToUtf16(*text) : std::u16string();
}

std::u16string TranslateCodes(std::u16string_view text, const CObjConfiguration& configuration, Log::LANGID language)
{
    std::u16string out(text);
    // Uses the current display name, which may be an edit the server has not accepted.
    for (const auto& queue : configuration.queues)
        ReplaceAll(out, queue->id, queue->displayName);
    for (const CodeText& code : kCodes)
        ReplaceAll(out, code.code, ConsoleText(code.stringId, language));
    ReplaceAll(out, u"DN", ConsoleText(IDS_DISPLAY_NAME, language));
    return out;
}

std::u16string ErrorInfoText(std::u16string_view errorDocument, const CObjConfiguration& configuration,
                             Log::LANGID language)
{
    try {
        Platform::Xml::InitLibxml();
        auto settings = std::make_shared<Platform::Xml::SelectionSettings>();
        const auto stylesheet = Platform::Xml::ParseText(Platform::Bstr(ErrorStylesheet(language)), settings);
        const auto document = Platform::Xml::ParseText(Platform::Bstr(errorDocument), settings);
        if (stylesheet.tree && document.tree) {
            const Platform::Bstr result = Platform::Xml::TransformToText(
                *document.tree, reinterpret_cast<xmlNodePtr>(document.tree->Doc()), *stylesheet.tree);
            // A document without an operation Node under Changes produces no text and takes the
            // fallback below.
            if (!result.Empty())
                return TranslateCodes(result.View(), configuration, language);
        }
    } catch (const std::exception&) {
        // Shown as it came.
    }
    return std::u16string(errorDocument);
}

} // namespace KELvo::QueueConsole
