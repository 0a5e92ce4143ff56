/*
 * Turns the UTF-8 rows of the ledger procedures into the viewer's UTF-16 items, and builds the
 * line types from the string table instead of the database.
 */
#include "Components/Mmc/Tally/ItemLists.h"

#include "Components/Logging/CallLedger/LedgerProcedures.h"
#include "Components/Mmc/Tally/TallyStrings.h"
#include "Platform/Com/Bstr.h"

namespace KELvo::Tally {

namespace Log = Platform::EventLog;

std::u16string TallyText(unsigned id, Log::LANGID language)
{
    if (language == 0) language = Log::ModuleLanguage(Log::ThisModule());
    // A text that is not found becomes an empty string, so a line type without one still gets its
    // entry and key.
    const auto text = Log::LoadString(Log::ThisModule(), id, language);
    return text ? Platform::Utf8ToUtf16(*text) : std::u16string();
}

ItemList LineTypeList(Log::LANGID language)
{
    constexpr int kLineTypes = 23;
    ItemList list;
    // The string ids must follow IDS_FILTERED in code order: code 1 takes IDS_FILTERED + 1.
    for (int code = 1; code <= kLineTypes; ++code)
        list.push_back({TallyText(static_cast<unsigned>(IDS_FILTERED + code), language), u"", code});
    return list;
}

void LoadItemLists(CallLedger::CLedgerProcedures& procedures, ItemLists& lists, Log::LANGID language)
{
    // Emptied first, so a throw while reading numbers leaves parties and lines new, numbers and
    // line types empty.
    lists = {};
    for (const CallLedger::UserRow& u : procedures.GetUserList())
        lists.parties.push_back({Platform::Utf8ToUtf16(u.displayName), Platform::Utf8ToUtf16(u.dialAddress), u.key});
    for (const CallLedger::LineRow& l : procedures.GetLineList())
        lists.lines.push_back({Platform::Utf8ToUtf16(l.lineId), Platform::Utf8ToUtf16(l.dialAddress), l.key});
    for (const CallLedger::NumberRow& n : procedures.GetNumberList())
        lists.numbers.push_back({Platform::Utf8ToUtf16(n.number), Platform::Utf8ToUtf16(n.description), n.key});
    lists.lineTypes = LineTypeList(language);
}

} // namespace KELvo::Tally
