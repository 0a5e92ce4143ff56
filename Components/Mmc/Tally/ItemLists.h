// The four lists the viewer's selection pages pick from and its filters are resolved
// against: parties, numbers and lines of the call log, and the fixed line types.
#pragma once
#include "Components/Mmc/Tally/FilterSettings.h"

#include "Platform/EventLog/MessageTable.h"

namespace KELvo::CallLedger {
class CLedgerProcedures;
}

namespace KELvo::Tally {

struct ItemLists {
    ItemList parties, numbers, lines, lineTypes;

    SharedItemLists Shared() const { return {&parties, &numbers, &lines, &lineTypes}; }
};

// A text of the viewer's string table in the language (0: the module's).
std::u16string TallyText(unsigned id, Platform::EventLog::LANGID language = 0);

// The line types 1 to 23 with their texts in the language; the key is the code.
ItemList LineTypeList(Platform::EventLog::LANGID language = 0);

// Reads the lists again. On a failure (Platform::Db::Error) the lists read before it stay
// filled and the others empty.
void LoadItemLists(CallLedger::CLedgerProcedures& procedures, ItemLists& lists, Platform::EventLog::LANGID language = 0);

} // namespace KELvo::Tally
