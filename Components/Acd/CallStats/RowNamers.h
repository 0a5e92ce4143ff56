// The row names of the by-date statistics table: which record starts a new row, and what
// each row is called, for one layout of rows (one range, months, days, spans of days, or
// spans within a day, with or without the date).
#pragma once
#include "Platform/Com/Variant.h"

#include <memory>
#include <string>

namespace KELvo::CallStats {

class RowNamer {
public:
    virtual ~RowNamer() = default;
    // Whether a record of this time starts a new row after `rows` completed rows.
    virtual bool Accepts(Platform::DATE eventTime, int rows) = 0;
    // The name of row k, counted from 1.
    virtual std::u16string Name(int k) const = 0;
};

struct RowLayout {
    Platform::DATE rowSize = 0; // a span of days
    int maxRowCount = 0;
    Platform::DATE startTime = 0, endTime = 0;
};

// The namer the layout calls for.
std::unique_ptr<RowNamer> ChooseRowNamer(const RowLayout& layout);

// The format of namer 1 to 6 as the module's string table holds it.
const char* RowNameFormat(int format);

} // namespace KELvo::CallStats
