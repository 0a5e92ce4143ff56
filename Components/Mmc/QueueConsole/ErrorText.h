// The readable form of a save's error document: the server's refusals put into sentences by
// the error stylesheet, then queue ids, error codes and field names put into words.
#pragma once
#include "Platform/EventLog/MessageTable.h"

#include <string>
#include <string_view>

namespace KELvo::QueueConsole {

class CObjConfiguration;

// The error stylesheet in the language (English unless Russian), as UTF-16 XSL text with
// its declaration.
std::u16string_view ErrorStylesheet(Platform::EventLog::LANGID language);
// Queue ids as the queues' names, the error codes the console knows as their texts and
// "DN" as "Display name", in the language's string table.
std::u16string TranslateCodes(std::u16string_view text, const CObjConfiguration& configuration,
                              Platform::EventLog::LANGID language);
// The error document transformed and translated; the document as it stands when it cannot
// be transformed or the result is empty.
std::u16string ErrorInfoText(std::u16string_view errorDocument, const CObjConfiguration& configuration,
                             Platform::EventLog::LANGID language);
// The language the console's texts are in.
Platform::EventLog::LANGID ConsoleLanguage();
// A string of the console's table in the language; empty when the table has none.
std::u16string ConsoleText(unsigned id, Platform::EventLog::LANGID language = ConsoleLanguage());

} // namespace KELvo::QueueConsole
