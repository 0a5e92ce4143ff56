// The three kinds of property the explorer shows and edits, their names in the list's
// "Type" column, and the text of an integer as the user types it in his locale.
#pragma once
#include "Platform/Com/ErrorInfo.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace KELvo::SettingsExplorer {

// The value of the dialog's option buttons; -1 for a "Type" text that names none of them.
enum PropertyKind : std::int32_t { kString = 0, kInteger = 1, kReference = 2, kOtherKind = -1 };

std::u16string_view KindText(PropertyKind kind); // "String", "Integer", "Reference"
PropertyKind KindFromText(std::u16string_view text); // exact comparison

// The locale's marks in numbers.
struct NumberMarks {
    char16_t decimalPoint = u'.';
    char16_t groupSeparator = u',';
};

// A 4-byte signed integer from text in the locale, rounded to the nearest whole number with
// halves to the even one ("12.5" is 12). Throws a ComError (type mismatch, overflow) for
// text that is not such a number.
std::int32_t IntegerFromText(std::u16string_view text, const NumberMarks& marks);

// Throws a failed call's result with the error information it left on the thread.
void Check(Platform::HRESULT hr);

// The text to show for a failure: its description, else the system's text for its code.
std::u16string ErrorText(const Platform::ComError& error);

} // namespace KELvo::SettingsExplorer
