// Telephone addresses and the lists of them that users and lines answer to: which
// characters an address may hold, comparisons that treat a null text as empty, and the
// parse, clean-up, comparison, joining and prefix replacement of address lists. A list is
// stored as its entries joined by single commas ("101,102,205").
#pragma once
#include "Platform/Com/Bstr.h"

#include <cstddef>
#include <list>
#include <string>
#include <string_view>

namespace KELvo {

using AddressList = std::list<std::u16string>;

// Only 'A'..'Z' fold; every other character (other scripts included) stays as it is.
char16_t ToLowerAscii(char16_t c);

// Null texts count as empty.
bool IsWideEqual(const char16_t* a, const char16_t* b);
bool IsEqualNoCase(const char16_t* a, const char16_t* b);
// The first n characters of p against s: true for n 0; false when p ends within them. A
// null p equals a null or empty s; a null s equals an empty p.
bool IsWideEqualN(const char16_t* p, const char16_t* s, std::size_t n);
bool IsEqualNoCaseN(const char16_t* p, const char16_t* s, std::size_t n);
// A text as IsEqualNoCase compares it, for keys of a lookup: up to its first NUL, letter
// case aside.
std::u16string FoldedNoCase(std::u16string_view text);

// Every character a digit; the empty text is one.
bool IsDigitString(std::u16string_view text);
// Every character one of "0123456789AaBbCcDd*# -.pPtT,!wW@$"; the empty text is one.
bool IsDialableString(std::u16string_view text);
// One of ",.;:/\+-*^%$#@!|?<>".
bool IsAddressSeparator(char16_t c);

// A negative length means up to the terminator (a null text is empty).
// Cuts at every separator, keeping empty pieces: "1,,2" gives "1", "", "2".
void SplitAddressText(const char16_t* text, std::ptrdiff_t length, AddressList& out);
// Takes every run of characters that are neither separators nor blanks, then normalises;
// the result is NormalizeAddressList's.
bool ParseAddressList(const char16_t* text, std::ptrdiff_t length, AddressList& out);
// Trims blanks (codes up to 32), drops empty entries, entries that are not digit strings
// (the result then becomes false) and later duplicates.
bool NormalizeAddressList(AddressList& list);
// The entries joined by single commas.
void JoinAddressList(const AddressList& list, std::u16string& out);
// The entries of b (in b's order, duplicates kept) that equal no entry of a.
void ListDifference(const AddressList& a, const AddressList& b, AddressList& out);
void CompareAddressLists(const AddressList& a, const AddressList& b, AddressList& onlyInB, AddressList& onlyInA);
// Replaces the old prefix by the new one in every entry of the list text that begins with
// it. False, with the text untouched, when no entry changed; the text is rewritten in the
// stored form otherwise. Raises E_INVALIDARG when either prefix is empty.
bool ReplaceAddressPrefixInList(Platform::Bstr& listText, std::u16string_view oldPrefix, std::u16string_view newPrefix);

} // namespace KELvo
