// The texts states give the editor (names of exits, validation messages) from this module's
// string table, with a value put in place of the table's marker ("%s", "%ls", "%d"), as
// the pages' texts are; without widgets.
#pragma once
#include "Platform/Com/Bstr.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace KELvo::FlowStep {

// The string with every marker replaced by value.
Platform::Bstr ModuleText(unsigned id, std::u16string_view marker, std::u16string_view value);
// A number in decimal digits ("-12").
std::u16string DecimalText(std::int64_t n);

} // namespace KELvo::FlowStep
