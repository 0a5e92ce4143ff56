// The settings of one filter node of the call log viewer: which calls it lists and how they
// are sorted, and the XML text the node is stored as in console documents and filter files.
#pragma once
#include "Platform/Base/Hresult.h"

#include <cstdint>
#include <string>
#include <vector>

namespace KELvo::Tally {

// One entry of a selection list, and the record of the shared item lists.
struct FilterItem {
    std::u16string DispName;    // what the query matches; may be a pattern with * and ?
    std::u16string DialAddress; // the description the shared lists give; unused by the query
    std::int32_t Key = -1;      // database key, or the line-type code for line types

    friend bool operator==(const FilterItem&, const FilterItem&) = default;
};

using ItemList = std::vector<FilterItem>;

// The four lists the root node loads and every filter node shares. The reader resolves the
// entries it reads against them; a list not set is taken as empty.
struct SharedItemLists {
    const ItemList* parties = nullptr;
    const ItemList* numbers = nullptr;
    const ItemList* lines = nullptr;
    const ItemList* lineTypes = nullptr;
};

struct FilterSettings {
    std::int32_t Interval = 1; // 0 all calls, 1 today, 2 this week, 3 this month, 4 Begin..End
    double Begin = 0.0;        // local OLE dates
    double End = 0.0;
    bool ED = false;
    std::int32_t Duration = 0;
    bool EDMax = false;
    std::int32_t DurationMax = 0;
    bool Hide = true;
    ItemList User, User2, Number, Number2, Line, Line2, Type, Type2;
    bool UDir = false;
    bool NDir = false;
    bool LDir = false;
    bool LTDir = false;
    std::int32_t SortColumn = -1;
    std::int32_t SortDirection = -1;

    SharedItemLists shared;

    // The XML text of the record (names of the node are kept apart by the stream).
    std::u16string ToXmlText() const;
    // Sets the fields the text holds. Text that is not well-formed XML changes nothing and is
    // S_OK; a number that does not convert stops at once with its failure, leaving what was
    // read before it; a date that does not convert is ignored.
    Platform::HRESULT FromXmlText(std::u16string_view text);
};

// Appends the text as XML character data (& < > escaped), and with `quote` also fit for a
// double-quoted attribute.
void AppendXmlEscaped(std::u16string& out, std::u16string_view value, bool quote);

// The en-US automation text of a date ("12/31/2005 11:59:59 PM", "12:00:00 AM" on day 0)
// and back; false (date untouched) when the text is no date.
std::u16string DateText(double date);
bool DateFromText(std::u16string_view text, double& date);

} // namespace KELvo::Tally
