// The built-in functions and constants of the language: strings, conversions, type tests,
// math, arrays, dates and object creation.
#include "Platform/Script/VBScript/VbInterpreter.h"

#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/DateTime.h"
#include "Platform/Com/SafeArray.h"
#include "Platform/Com/TypeInfo.h"
#include "Platform/Script/VBScript/VbLexer.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>

namespace Platform::Script::Vb {

namespace {

using Args = std::vector<Variant>;

// Declared ahead of its definition because Rounded, which stands earlier in the math section,
// already calls it.
Variant Numeric0(const Variant& v);

// An argument counts as missing in two cases: the list is too short, or the slot holds the COM
// marker for an omitted optional parameter, a VT_ERROR carrying DISP_E_PARAMNOTFOUND. The second
// case is how a call such as f(a, , c) keeps its later arguments in place.
bool Missing(const Args& a, std::size_t i)
{
    return i >= a.size() || (a[i].Type() == VT_ERROR && a[i].Scode() == DISP_E_PARAMNOTFOUND);
}
// Most functions call this first, and it is what makes direct indexing below least valid.
// Arguments from least upward may still be absent or omitted, so they have to go through Missing,
// Arg or Long.
void Count(const Args& a, std::size_t least, std::size_t most)
{
    if (a.size() < least || a.size() > most) Raise(450);
    // The size test alone would let an omitted slot through, so the required positions are checked
    // one by one.
    for (std::size_t i = 0; i < least; ++i)
        if (Missing(a, i)) Raise(450);
}
// Gives a default Variant for a missing argument, so the caller can test its type without a bounds
// check of its own.
Variant Arg(const Args& a, std::size_t i) { return Missing(a, i) ? Variant() : Plain(a[i]); }
// Looks at the first n arguments only and tolerates a shorter list. Functions pass n to choose
// which arguments make the result Null or an error; a Null beyond n is left to the conversion that
// reads it.
bool AnyNull(const Args& a, std::size_t n)
{
    for (std::size_t i = 0; i < n && i < a.size(); ++i)
        if (Plain(a[i]).IsNull()) return true;
    return false;
}
std::u16string Text(const Variant& v) { return std::u16string(ToText(v).View()); }
Variant Str(std::u16string s) { return Variant(Bstr(std::move(s))); }
// Reads an optional integer. The default is used only when the argument is missing; a value that
// is present goes through ToLong, whatever its type.
std::int32_t Long(const Args& a, std::size_t i, std::int32_t byDefault)
{
    return Missing(a, i) ? byDefault : ToLong(a[i]);
}

// Covers ASCII, Latin-1 and the basic Cyrillic letters by fixed offsets, with no locale involved.
// Each character maps to exactly one character, so the text keeps its length. 0xF7, the division
// sign, sits inside the Latin-1 letter range and is skipped.
char16_t Upper(char16_t c)
{
    if (c >= u'a' && c <= u'z') return static_cast<char16_t>(c - 0x20);
    if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return static_cast<char16_t>(c - 0x20);
    if (c >= 0x430 && c <= 0x44F) return static_cast<char16_t>(c - 0x20);
    if (c >= 0x450 && c <= 0x45F) return static_cast<char16_t>(c - 0x50);
    return c;
}
// Mirror of Upper, with the multiplication sign 0xD7 skipped. The second Cyrillic block lies 0x50
// away from its capitals, not 0x20: 0x401 becomes 0x451.
char16_t Lower(char16_t c)
{
    if (c >= u'A' && c <= u'Z') return static_cast<char16_t>(c + 0x20);
    if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return static_cast<char16_t>(c + 0x20);
    if (c >= 0x410 && c <= 0x42F) return static_cast<char16_t>(c + 0x20);
    if (c >= 0x400 && c <= 0x40F) return static_cast<char16_t>(c + 0x50);
    return c;
}
// Folding is one character to one character, so an offset found in the folded text is valid in the
// original. InStr, Replace and Split depend on this; a folding that changed the length would make
// them cut at the wrong places.
std::u16string Folded(std::u16string s, bool text)
{
    if (text)
        for (char16_t& c : s) c = Lower(c);
    return s;
}
// Compare mode 1 (vbTextCompare) ignores case; 0 (vbBinaryCompare) does not.
bool TextMode(const Args& a, std::size_t i)
{
    // A missing mode reads as 0, binary. The values -1 and 2 pass the range check as well and
    // compare as binary, since only 1 turns folding on.
    const std::int32_t mode = Long(a, i, 0);
    if (mode < -1 || mode > 2) Raise(5);
    return mode == 1;
}

// Builds the one-dimensional Variant array that Array, Split and Filter return. The items are
// moved into the elements, and an empty list makes an array with a count of 0.
Variant Array1(std::vector<Variant> items)
{
    SafeArray array(VT_VARIANT, static_cast<ULONG>(items.size()));
    for (std::size_t i = 0; i < items.size(); ++i) array.Elements()[i] = std::move(items[i]);
    return Variant::FromArray(std::move(array));
}

// --- strings ---

Variant Len(Interpreter&, Args& a)
{
    Count(a, 1, 1);
    if (AnyNull(a, 1)) return Variant::Null();
    // The length is in UTF-16 code units, so a character outside the basic plane counts as two.
    return Variant(static_cast<std::int32_t>(Text(Arg(a, 0)).size()));
}
Variant Left(Interpreter&, Args& a)
{
    Count(a, 2, 2);
    if (AnyNull(a, 1)) return Variant::Null();
    const std::int32_t n = ToLong(a[1]);
    if (n < 0) Raise(5);
    // A count beyond the end is no error, because substr clips it to the text's length. A negative
    // count has to be refused above, as the cast would turn it into a huge one.
    return Str(Text(a[0]).substr(0, static_cast<std::size_t>(n)));
}
Variant Right(Interpreter&, Args& a)
{
    Count(a, 2, 2);
    if (AnyNull(a, 1)) return Variant::Null();
    const std::int32_t n = ToLong(a[1]);
    if (n < 0) Raise(5);
    const std::u16string s = Text(a[0]);
    // The start is clamped to 0 so that the unsigned subtraction cannot wrap. For "abc" and 2 the
    // start is 3 - 2 = 1, giving "bc"; for "abc" and 5 the whole text comes back.
    return Str(s.substr(s.size() > static_cast<std::size_t>(n) ? s.size() - static_cast<std::size_t>(n) : 0));
}
Variant Mid(Interpreter&, Args& a)
{
    Count(a, 2, 3);
    if (AnyNull(a, 1)) return Variant::Null();
    const std::int32_t start = ToLong(a[1]);
    // -1 stands for an omitted length, meaning up to the end. An explicit negative length would
    // look the same, which is why the next test asks Missing again before it raises.
    const std::int32_t length = Long(a, 2, -1);
    if (start < 1 || (!Missing(a, 2) && length < 0)) Raise(5);
    const std::u16string s = Text(a[0]);
    // Returns before substr is reached, since substr throws std::out_of_range for a position past
    // the end. Mid("abc", 2, 1) passes and takes one character from offset 1, "b".
    if (static_cast<std::size_t>(start) > s.size()) return Str(u"");
    return Str(s.substr(static_cast<std::size_t>(start - 1),
                        length < 0 ? std::u16string::npos : static_cast<std::size_t>(length)));
}
// Positions are 1-based and 0 means not found. The optional start comes first in the list, so the
// argument count decides the layout: with two arguments they are the texts, with three or more the
// texts begin at index 1.
Variant InStr(Interpreter&, Args& a)
{
    Count(a, 2, 4);
    std::size_t first = 0;
    std::int32_t start = 1;
    if (a.size() >= 3) {
        if (Arg(a, 0).IsNull()) Raise(94);
        start = ToLong(a[0]);
        if (start < 1) Raise(5);
        first = 1;
    }
    const Variant s1 = Arg(a, first), s2 = Arg(a, first + 1);
    if (s1.IsNull() || s2.IsNull()) return Variant::Null();
    const bool text = a.size() >= 4 && TextMode(a, 3);
    const std::u16string hay = Folded(Text(s1), text), needle = Folded(Text(s2), text);
    // A start past the end finds nothing, and so does any search in an empty text, since start is
    // at least 1. An empty needle in a non-empty text is found at start itself.
    if (static_cast<std::size_t>(start) > hay.size()) return Variant(std::int32_t{0});
    // find returns an offset from the beginning of the text, not from start. InStr(3, "abcabc",
    // "b") searches from offset 2, finds offset 4 and returns 5.
    const std::size_t at = hay.find(needle, static_cast<std::size_t>(start - 1));
    return Variant(static_cast<std::int32_t>(at == std::u16string::npos ? 0 : at + 1));
}
// Searches from the end but reports the position counted from the beginning, like InStr. Here
// start comes after the two texts, and -1 means the last character.
Variant InStrRev(Interpreter&, Args& a)
{
    Count(a, 2, 4);
    if (AnyNull(a, 2)) return Variant::Null();
    const bool text = TextMode(a, 3);
    const std::u16string hay = Folded(Text(a[0]), text), needle = Folded(Text(a[1]), text);
    const std::int32_t start = Long(a, 2, -1);
    if (start == 0 || start < -1) Raise(5);
    if (start != -1 && static_cast<std::size_t>(start) > hay.size()) return Variant(std::int32_t{0});
    // The whole match has to lie within the first start characters, so the last offset it may
    // begin at is start minus the needle's length. With start 5 and a needle of 2 that is offset
    // 3, covering characters 4 and 5. A needle longer than start cannot fit, and the next line
    // returns 0 before this value is used.
    const std::size_t from = start == -1 ? std::u16string::npos : static_cast<std::size_t>(start) - needle.size();
    if (start != -1 && static_cast<std::size_t>(start) < needle.size()) return Variant(std::int32_t{0});
    const std::size_t at = hay.rfind(needle, from);
    return Variant(static_cast<std::int32_t>(at == std::u16string::npos ? 0 : at + 1));
}
// Searches in folded copies but cuts the pieces from the unfolded text, so what is not replaced
// keeps its case. Replace("aXbxc", "x", "-", 1, -1, 1) gives "a-b-c".
Variant Replace(Interpreter&, Args& a)
{
    Count(a, 3, 6);
    if (AnyNull(a, 3)) return Variant::Null();
    const std::u16string source = Text(a[0]), find = Text(a[1]), with = Text(a[2]);
    const std::int32_t start = Long(a, 3, 1), count = Long(a, 4, -1);
    if (start < 1 || count < -1) Raise(5);
    const bool text = TextMode(a, 5);
    // The result begins at start, as the language's Replace returns it.
    const std::u16string s = static_cast<std::size_t>(start - 1) < source.size() ? source.substr(static_cast<std::size_t>(start - 1)) : u"";
    // An empty search text must leave here: find would match it at pos each time without moving
    // on, and with a count of -1 the loop below would not end.
    if (find.empty() || count == 0) return Str(s);
    const std::u16string hay = Folded(s, text), needle = Folded(find, text);
    std::u16string out;
    std::size_t pos = 0;
    std::int32_t done = 0;
    while (count < 0 || done < count) {
        // The search goes on in the source after the last match and not in the output, so
        // replacement text that contains the search text is not replaced again.
        const std::size_t at = hay.find(needle, pos);
        if (at == std::u16string::npos) break;
        out += s.substr(pos, at - pos) + with;
        // Checked after each replacement, so that a short source with a long replacement is
        // stopped while the output grows and not after it is complete.
        CheckTextLength(out.size());
        pos = at + needle.size();
        ++done;
    }
    // Adds what follows the last match, or the whole text when there was none.
    out += s.substr(pos);
    return Str(out);
}
// An empty text gives an array with no elements, and an empty delimiter gives the whole text as
// one element. Otherwise the pieces are cut from the unfolded text at offsets found in the folded
// copy.
Variant Split(Interpreter&, Args& a)
{
    Count(a, 1, 4);
    if (AnyNull(a, 2)) Raise(94);
    const std::u16string s = Text(a[0]);
    const std::u16string delimiter = Missing(a, 1) ? u" " : Text(a[1]);
    const std::int32_t limit = Long(a, 2, -1);
    const bool text = TextMode(a, 3);
    std::vector<Variant> parts;
    if (!s.empty()) {
        if (delimiter.empty()) {
            parts.push_back(Str(s));
        } else {
            const std::u16string hay = Folded(s, text), needle = Folded(delimiter, text);
            std::size_t pos = 0;
            for (;;) {
                // Stops one piece short of a positive limit, because the remainder added after the
                // loop is the last piece. Splitting "a,b,c" at commas with limit 2 gives "a" and
                // "b,c". A negative limit means no limit.
                if (limit >= 0 && static_cast<std::int32_t>(parts.size()) == limit - 1) break;
                const std::size_t at = hay.find(needle, pos);
                if (at == std::u16string::npos) break;
                parts.push_back(Str(s.substr(pos, at - pos)));
                pos = at + needle.size();
            }
            // The remainder counts as a piece even when it is empty, so "a," split at commas gives
            // "a" and an empty text.
            if (limit != 0) parts.push_back(Str(s.substr(pos)));
        }
    }
    return Array1(std::move(parts));
}
Variant Join(Interpreter&, Args& a)
{
    Count(a, 1, 2);
    const Variant list = Arg(a, 0);
    // IsArray has to be tested first, since Array() is used right after it. Arrays of more than
    // one dimension are refused with the same type mismatch.
    if (!list.IsArray() || list.Array()->Dims() != 1) Raise(13);
    const std::u16string delimiter = Missing(a, 1) ? u" " : Text(a[1]);
    std::u16string out;
    bool first = true;
    for (const Variant& item : list.Array()->Elements()) {
        if (!first) out += delimiter;
        first = false;
        // A Null or Empty element adds no text, but its delimiter has been added already, so the
        // number of fields stays equal to the number of elements.
        if (!item.IsNull() && !item.IsEmpty()) out += Text(item);
    }
    return Str(out);
}
// Compares by code unit value after the optional folding, with no locale order. The result is
// brought down to -1, 0 or 1, because compare only promises a sign.
Variant StrComp(Interpreter&, Args& a)
{
    Count(a, 2, 3);
    if (AnyNull(a, 2)) return Variant::Null();
    const bool text = TextMode(a, 2);
    const Bstr bx = ToText(a[0]), by = ToText(a[1]);
    const std::u16string x = Folded(std::u16string(bx.View()), text), y = Folded(std::u16string(by.View()), text);
    int c = x.compare(y);
    if (c == 0) {
        // The same units: the odd byte a byte function left decides, none first.
        int ox = bx.OddByte(), oy = by.OddByte();
        if (text && ox >= 0) ox = Lower(static_cast<char16_t>(ox));
        if (text && oy >= 0) oy = Lower(static_cast<char16_t>(oy));
        c = ox - oy;
    }
    return Variant(static_cast<std::int32_t>(c < 0 ? -1 : c > 0 ? 1 : 0));
}
Variant Case(Args& a, bool upper)
{
    Count(a, 1, 1);
    if (AnyNull(a, 1)) return Variant::Null();
    std::u16string s = Text(a[0]);
    for (char16_t& c : s) c = upper ? Upper(c) : Lower(c);
    return Str(s);
}
Variant UCase(Interpreter&, Args& a) { return Case(a, true); }
Variant LCase(Interpreter&, Args& a) { return Case(a, false); }
// Only the space character is removed; tabs and line breaks stay. Both loops test b < e, so a text
// made of spaces alone ends with b equal to e and gives an empty result.
Variant Trimmed(Args& a, bool left, bool right)
{
    Count(a, 1, 1);
    if (AnyNull(a, 1)) return Variant::Null();
    std::u16string s = Text(a[0]);
    std::size_t b = 0, e = s.size();
    if (left) while (b < e && s[b] == u' ') ++b;
    if (right) while (e > b && s[e - 1] == u' ') --e;
    return Str(s.substr(b, e - b));
}
Variant Trim(Interpreter&, Args& a) { return Trimmed(a, true, true); }
Variant LTrim(Interpreter&, Args& a) { return Trimmed(a, true, false); }
Variant RTrim(Interpreter&, Args& a) { return Trimmed(a, false, true); }
Variant Space(Interpreter&, Args& a)
{
    Count(a, 1, 1);
    const std::int32_t n = ToLong(a[0]);
    if (n < 0) Raise(5);
    CheckTextLength(static_cast<std::size_t>(n));
    return Str(std::u16string(static_cast<std::size_t>(n), u' '));
}
// The second argument is a text, of which only the first character is used, or a character code.
// String(3, "abc") gives "aaa".
Variant StringOf(Interpreter&, Args& a)
{
    Count(a, 2, 2);
    if (AnyNull(a, 2)) return Variant::Null();
    const std::int32_t n = ToLong(a[0]);
    if (n < 0) Raise(5);
    const Variant c = Arg(a, 1);
    char16_t ch;
    if (c.Type() == VT_BSTR) {
        if (c.Str().Empty()) Raise(5);
        ch = c.Str().View()[0];
    } else {
        // A numeric code is reduced to its low byte: 321 is 256 + 65 and gives the character 65,
        // "A".
        ch = static_cast<char16_t>(ToLong(c) & 0xFF);
    }
    CheckTextLength(static_cast<std::size_t>(n));
    return Str(std::u16string(static_cast<std::size_t>(n), ch));
}
Variant StrReverse(Interpreter&, Args& a)
{
    Count(a, 1, 1);
    if (AnyNull(a, 1)) Raise(94);
    std::u16string s = Text(a[0]);
    std::reverse(s.begin(), s.end());
    return Str(s);
}
// The number becomes the UTF-16 code unit directly, with no code page in between, for Chr as well
// as ChrW.
Variant ChrOf(Args& a, bool wide)
{
    Count(a, 1, 1);
    const std::int32_t n = ToLong(a[0]);
    // The wide form also takes negative numbers, so that a code held in a signed 16-bit integer
    // works. The mask below maps it back: -1 becomes 0xFFFF.
    if (wide ? (n < -32768 || n > 65535) : (n < 0 || n > 255)) Raise(5);
    return Str(std::u16string(1, static_cast<char16_t>(n & 0xFFFF)));
}
Variant Chr(Interpreter&, Args& a) { return ChrOf(a, false); }
Variant ChrW(Interpreter&, Args& a) { return ChrOf(a, true); }
// Returns the first code unit as a value from 0 to 65535, not as a signed 16-bit number. ChrW
// accepts that whole range, so the two undo each other.
Variant AscOf(Args& a)
{
    Count(a, 1, 1);
    if (AnyNull(a, 1)) Raise(94);
    const std::u16string s = Text(a[0]);
    if (s.empty()) Raise(5);
    return Variant(static_cast<std::int32_t>(s[0]));
}
Variant Asc(Interpreter&, Args& a) { return AscOf(a); }
Variant AscW(Interpreter&, Args& a) { return AscOf(a); }
Variant Radix(Args& a, int base)
{
    Count(a, 1, 1);
    const Variant v = Arg(a, 0);
    if (v.IsNull()) return v;
    if (v.IsEmpty()) return Str(u"0");
    const std::int32_t n = ToLong(v);
    // The width follows the argument's own type and not the Long it was converted to. An Integer
    // -1 prints as FFFF, while a Long -1 prints as FFFFFFFF.
    const bool word = v.Type() == VT_I2 || v.Type() == VT_UI1 || v.Type() == VT_BOOL;
    const std::uint32_t u = word ? static_cast<std::uint16_t>(n) : static_cast<std::uint32_t>(n);
    // Large enough for the longest result, the 11 octal digits of a 32-bit value and the
    // terminator.
    char text[16];
    std::snprintf(text, sizeof text, base == 16 ? "%X" : "%o", u);
    return Str(Utf8ToUtf16(text));
}
Variant Hex(Interpreter&, Args& a) { return Radix(a, 16); }
Variant Oct(Interpreter&, Args& a) { return Radix(a, 8); }

// --- conversions and type tests ---

Variant Convert(Args& a, VARTYPE vt)
{
    Count(a, 1, 1);
    const Variant v = Arg(a, 0);
    if (v.IsNull()) Raise(94);
    if (vt == VT_BSTR) return Variant(ToText(v));
    Variant out;
    const HRESULT hr = ChangeType(out, v, vt);
    if (hr == DISP_E_OVERFLOW) Raise(6);
    if (FAILED(hr)) Raise(13);
    return out;
}
Variant CInt(Interpreter&, Args& a) { return Convert(a, VT_I2); }
Variant CLng(Interpreter&, Args& a) { return Convert(a, VT_I4); }
Variant CDbl(Interpreter&, Args& a) { return Convert(a, VT_R8); }
Variant CSng(Interpreter&, Args& a) { return Convert(a, VT_R4); }
Variant CStr(Interpreter&, Args& a) { return Convert(a, VT_BSTR); }
Variant CBool(Interpreter&, Args& a) { return Convert(a, VT_BOOL); }
Variant CDate(Interpreter&, Args& a) { return Convert(a, VT_DATE); }
Variant CByte(Interpreter&, Args& a) { return Convert(a, VT_UI1); }
Variant CCur(Interpreter&, Args& a) { return Convert(a, VT_CY); }

Variant IsEmpty(Interpreter&, Args& a)
{
    Count(a, 1, 1);
    return Variant(Arg(a, 0).IsEmpty());
}
Variant IsNull(Interpreter&, Args& a)
{
    Count(a, 1, 1);
    return Variant(Arg(a, 0).IsNull());
}
Variant IsArray(Interpreter&, Args& a)
{
    Count(a, 1, 1);
    return Variant(Arg(a, 0).IsArray());
}
Variant IsObjectFn(Interpreter&, Args& a)
{
    Count(a, 1, 1);
    return Variant(IsObject(Arg(a, 0)));
}
// Asks whether the value would take part in arithmetic. A string counts if it converts to Double;
// dates, objects, errors and Null do not count. The default branch takes the number types, Boolean
// and Empty, and turns arrays away.
Variant IsNumeric(Interpreter&, Args& a)
{
    Count(a, 1, 1);
    const Variant v = Arg(a, 0);
    switch (v.Type()) {
    case VT_NULL: case VT_DATE: case VT_DISPATCH: case VT_UNKNOWN: case VT_ERROR: return Variant(false);
    case VT_BSTR: {
        Variant n;
        return Variant(SUCCEEDED(ChangeType(n, v, VT_R8)));
    }
    default: return Variant(!v.IsArray());
    }
}
// Only a Date or a string that converts to one qualifies. Numbers give False, even though
// ChangeType might turn them into a date.
Variant IsDate(Interpreter&, Args& a)
{
    Count(a, 1, 1);
    const Variant v = Arg(a, 0);
    if (v.Type() == VT_DATE) return Variant(true);
    if (v.Type() != VT_BSTR) return Variant(false);
    Variant d;
    return Variant(SUCCEEDED(ChangeType(d, v, VT_DATE)));
}
const char16_t* TypeNameOf(VARTYPE vt)
{
    switch (vt) {
    case VT_EMPTY: return u"Empty";
    case VT_NULL: return u"Null";
    case VT_I2: return u"Integer";
    case VT_I4: return u"Long";
    case VT_R4: return u"Single";
    case VT_R8: return u"Double";
    case VT_CY: return u"Currency";
    case VT_DATE: return u"Date";
    case VT_BSTR: return u"String";
    case VT_DISPATCH: return u"Object";
    case VT_ERROR: return u"Error";
    case VT_BOOL: return u"Boolean";
    case VT_VARIANT: return u"Variant";
    case VT_UNKNOWN: return u"Unknown";
    case VT_DECIMAL: return u"Decimal";
    case VT_UI1: return u"Byte";
    default: return u"Unknown";
    }
}
// The name an object's type information gives it: its class (IProvideClassInfo) first, else the
// description IDispatch hands out; "Object" where neither names it.
std::u16string ObjectTypeName(IDispatch* d)
{
    ComPtr<ITypeInfo> info;
    Bstr name;
    ComPtr<IDispatch> object(d);
    ComPtr<IProvideClassInfo> classInfo;
    if (SUCCEEDED(object.As(&classInfo)) && classInfo && SUCCEEDED(classInfo->GetClassInfo(info.Put())) && info &&
        SUCCEEDED(info->GetDocumentation(MEMBERID_NIL, &name)) && !name.Empty())
        return std::u16string(name.View());
    // The first attempt may have filled info or name before a later step failed. Both are cleared
    // so that the second attempt begins with empty outputs.
    info.Reset();
    name = Bstr();
    if (SUCCEEDED(d->GetTypeInfo(0, 0, info.Put())) && info && SUCCEEDED(info->GetDocumentation(MEMBERID_NIL, &name)) &&
        !name.Empty())
        return std::u16string(name.View());
    return u"Object";
}
// An array is named after its element type with "()" added, so what Array or Split returns is
// "Variant()". An object variable that holds nothing must be caught before ObjectTypeName, which
// calls through the pointer.
Variant TypeName(Interpreter&, Args& a)
{
    Count(a, 1, 1);
    const Variant v = Arg(a, 0);
    if (v.IsArray()) return Str(std::u16string(TypeNameOf(v.Type() & VT_TYPEMASK)) + u"()");
    if (v.Type() == VT_DISPATCH && !v.Dispatch()) return Str(u"Nothing");
    if (v.Type() == VT_DISPATCH) return Str(ObjectTypeName(v.Dispatch()));
    return Str(TypeNameOf(v.Type()));
}
Variant VarType(Interpreter&, Args& a)
{
    Count(a, 1, 1);
    // The array flag stays in the number: an array of Variants gives 8192 + 12 = 8204, which a
    // script can test against vbArray and vbVariant.
    return Variant(static_cast<std::int32_t>(Arg(a, 0).Type() & ~VT_BYREF));
}

// --- math ---

Variant Rounded(Args& a, double (*f)(double))
{
    Count(a, 1, 1);
    const Variant v = Numeric0(Arg(a, 0));
    if (v.IsNull()) return v;
    switch (v.Type()) {
    case VT_EMPTY: return std::move(Variant().SetI2(0));
    case VT_I2: case VT_I4: case VT_UI1: return v;
    case VT_BOOL: return std::move(Variant().SetI2(v.Bool() ? -1 : 0));
    case VT_R4: return std::move(Variant().SetR4(static_cast<float>(f(v.R4()))));
    case VT_DATE: return Variant::Date(f(v.Dt()));
    default: return Variant(f(ToDouble(v)));
    }
}
// Turns a string into a Double and raises 13 if it does not parse; any other type is returned as
// it is, so the caller can still switch on it.
Variant Numeric0(const Variant& v)
{
    if (v.Type() != VT_BSTR) return v;
    Variant n;
    if (FAILED(ChangeType(n, v, VT_R8))) Raise(13);
    return n;
}
// floor goes down and trunc goes toward zero, so the two differ only for negative fractions:
// Int(-2.5) is -3 and Fix(-2.5) is -2.
Variant Int(Interpreter&, Args& a) { return Rounded(a, [](double d) { return std::floor(d); }); }
Variant Fix(Interpreter&, Args& a) { return Rounded(a, [](double d) { return std::trunc(d); }); }
Variant Abs(Interpreter&, Args& a)
{
    Count(a, 1, 1);
    const Variant v = Numeric0(Arg(a, 0));
    if (v.IsNull()) return v;
    if (v.IsEmpty()) return std::move(Variant().SetI2(0));
    // Uses the interpreter's own comparison and negation instead of converting to Double, so the
    // result's type follows the rules of unary minus. Null and Empty have been dealt with above
    // and do not reach the comparison.
    return Truth(Binary(BinaryOp::Lt, v, Variant(std::int32_t{0}))) ? UnaryMinus(v) : v;
}
Variant Sgn(Interpreter&, Args& a)
{
    Count(a, 1, 1);
    const Variant v = Arg(a, 0);
    // Unlike Abs and Round, which hand Null back, this raises an error for it.
    if (v.IsNull()) Raise(94);
    const double d = ToDouble(v);
    return std::move(Variant().SetI2(static_cast<std::int16_t>(d > 0 ? 1 : d < 0 ? -1 : 0)));
}
Variant Round(Interpreter&, Args& a)
{
    Count(a, 1, 2);
    const Variant v = Numeric0(Arg(a, 0));
    if (v.IsNull()) return v;
    const std::int32_t digits = Long(a, 1, 0);
    if (digits < 0) Raise(5);
    // Whole numbers have nothing to round. Returning them here keeps their type and spares them
    // the trip through Double.
    if (v.Type() == VT_I2 || v.Type() == VT_I4 || v.Type() == VT_UI1) return v;
    const double scale = std::pow(10.0, digits);
    // nearbyint follows the floating-point rounding mode, which by default takes ties to the even
    // neighbour. Round(2.5) is 2, Round(3.5) is 4, and Round(0.25, 1) goes through 2.5 to 2 and
    // gives 0.2.
    const double r = std::nearbyint(ToDouble(v) * scale) / scale; // halves to even
    if (v.Type() == VT_R4) return std::move(Variant().SetR4(static_cast<float>(r)));
    return Variant(r);
}
// Wraps a plain double function as a built-in. The function is a template argument, so each
// instance has the signature the table needs. It reports a bad argument by returning NaN, which
// becomes error 5 here, as does an infinite result such as that of Exp(1000).
template <double (*F)(double)>
Variant MathOf(Interpreter&, Args& a)
{
    Count(a, 1, 1);
    const double x = ToDouble(a[0]);
    const double r = F(x);
    if (std::isnan(r) || std::isinf(r)) Raise(5);
    return Variant(r);
}
double SqrtChecked(double x) { return x < 0 ? NAN : std::sqrt(x); }
double LogChecked(double x) { return x <= 0 ? NAN : std::log(x); }
double Exp(double x) { return std::exp(x); }
double Sin(double x) { return std::sin(x); }
double Cos(double x) { return std::cos(x); }
double Tan(double x) { return std::tan(x); }
double Atn(double x) { return std::atan(x); }

// A single generator state for the whole process: Rnd and Randomize ignore the interpreter they
// are given, so scripts in different interpreters advance the same sequence. It starts from a
// fixed value, so the sequence repeats from run to run until Randomize is called.
std::uint32_t g_seed = 0x50000;
Variant Rnd(Interpreter&, Args& a)
{
    Count(a, 0, 1);
    // A linear congruential step. The multiplication wraps at 32 bits, which unsigned arithmetic
    // allows, and the low 24 bits used below are not affected by the wrap.
    g_seed = g_seed * 1140671485u + 12820163u;
    // Divides 24 bits by 2 to the 24th, so the result is at least 0 and less than 1. A Single
    // holds 24 significant bits, so the cast is exact and the largest value does not round up to
    // 1.
    return std::move(Variant().SetR4(static_cast<float>((g_seed & 0xFFFFFF) / 16777216.0)));
}
Variant Randomize(Interpreter&, Args& a)
{
    Count(a, 0, 1);
    // Without an argument the seed is the low 32 bits of the steady clock's tick count. With one,
    // the seed is that number alone, so the same number brings the same sequence back.
    g_seed = static_cast<std::uint32_t>(
        Missing(a, 0) ? std::chrono::steady_clock::now().time_since_epoch().count() : ToLong(a[0]));
    return Variant();
}

// --- arrays ---

Variant ArrayOf(Interpreter&, Args& a)
{
    std::vector<Variant> items;
    for (const Variant& v : a) items.push_back(Plain(v));
    return Array1(std::move(items));
}
// Dimensions are numbered from 1, and the first is the default. A dimension the array does not
// have makes the lookup fail and raises 9, subscript out of range.
Variant Bound(Args& a, bool upper)
{
    Count(a, 1, 2);
    const Variant v = Arg(a, 0);
    if (!v.IsArray()) Raise(13);
    const std::int32_t dim = Long(a, 1, 1);
    LONG b = 0;
    if (dim < 1 || FAILED(upper ? v.Array()->GetUBound(static_cast<UINT>(dim), &b) : v.Array()->GetLBound(static_cast<UINT>(dim), &b)))
        Raise(9);
    return Variant(static_cast<std::int32_t>(b));
}
Variant UBound(Interpreter&, Args& a) { return Bound(a, true); }
Variant LBound(Interpreter&, Args& a) { return Bound(a, false); }

// --- dates ---

// Linear day numbers (continuous across day 0) and back: an OLE date below zero counts its
// time of day forward from the date's start.
double Linear(DATE d)
{
    const double day = std::trunc(d);
    return day + std::fabs(d - day);
}
// Inverse of Linear. For -0.75 the day is floor = -1 and the time 0.25, and since the day is
// negative the time is subtracted, giving -1.25 again.
DATE FromLinear(double x)
{
    const double day = std::floor(x);
    const double time = x - day;
    return day < 0 && time > 0 ? day - time : day + time;
}
// The way into dates for all the functions below: Null raises 94 and anything that does not
// convert raises 13. The result is a raw DATE, so it has to pass through Linear before any
// arithmetic.
DATE DateOf(const Variant& v)
{
    if (v.IsNull()) Raise(94);
    Variant d;
    if (FAILED(ChangeType(d, v, VT_DATE))) Raise(13);
    return d.Dt();
}
CalendarTime Parts(const Variant& v)
{
    const auto parts = CalendarFromDate(DateOf(v));
    if (!parts) Raise(5);
    return *parts;
}
Variant Now(Interpreter&, Args& a)
{
    Count(a, 0, 0);
    return Variant::Date(CurrentLocalDate());
}
Variant DateFn(Interpreter&, Args& a)
{
    Count(a, 0, 0);
    return Variant::Date(std::floor(CurrentLocalDate()));
}
Variant TimeFn(Interpreter&, Args& a)
{
    Count(a, 0, 0);
    const DATE now = CurrentLocalDate();
    return Variant::Date(now - std::floor(now));
}
Variant Timer(Interpreter&, Args& a)
{
    Count(a, 0, 0);
    const DATE now = CurrentLocalDate();
    // Seconds since local midnight, with their fraction, as a Single.
    return std::move(Variant().SetR4(static_cast<float>((now - std::floor(now)) * 86400.0)));
}
// Two-digit years are split at 30: 29 becomes 2029 and 30 becomes 1930. Negative years and those
// from 100 upward stay as they are.
std::int32_t FullYear(std::int32_t y) { return y >= 0 && y < 30 ? 2000 + y : y >= 30 && y < 100 ? 1900 + y : y; }
// Accepts months and days outside their usual range and carries them over. The two-digit year is
// expanded before the carry, so year 99 with month 13 is January 2000.
DATE Serial(std::int32_t year, std::int32_t month, std::int32_t day)
{
    year = FullYear(year);
    const std::int32_t m0 = month - 1;
    // Division in C++ truncates toward zero, so months below 1 need their own formula to round
    // down. Month 0 has m0 = -1, giving -(12 / 12) = -1 year, and the next line makes the month
    // 12.
    year += m0 >= 0 ? m0 / 12 : -((11 - m0) / 12);
    const std::int32_t m = ((m0 % 12) + 12) % 12 + 1;
    const auto first = DateFromCalendar({year, m, 1, 0, 0, 0, 0});
    if (!first) Raise(5);
    // The day is added as an offset from the first of the month, so it may run over either end.
    // DateSerial(2024, 3, 0) is 29 February 2024.
    return FromLinear(Linear(*first) + day - 1);
}
Variant DateSerial(Interpreter&, Args& a)
{
    Count(a, 3, 3);
    return Variant::Date(Serial(ToLong(a[0]), ToLong(a[1]), ToLong(a[2])));
}
Variant TimeSerial(Interpreter&, Args& a)
{
    Count(a, 3, 3);
    // Computed in double, so large arguments do not overflow, and any part may be negative.
    // TimeSerial(-6, 0, 0) is -0.25 days, which FromLinear turns into -1.75, that is day -1 at
    // 18:00.
    const double seconds = ToLong(a[0]) * 3600.0 + ToLong(a[1]) * 60.0 + ToLong(a[2]);
    return Variant::Date(FromLinear(seconds / 86400.0));
}
Variant Year(Interpreter&, Args& a)
{
    Count(a, 1, 1);
    if (AnyNull(a, 1)) return Variant::Null();
    return std::move(Variant().SetI2(static_cast<std::int16_t>(Parts(a[0]).year)));
}
// The calendar field is a template argument, so Month, Day, Hour, Minute and Second in the table
// are instances of this one body.
template <int CalendarTime::*Field>
Variant PartOf(Interpreter&, Args& a)
{
    Count(a, 1, 1);
    if (AnyNull(a, 1)) return Variant::Null();
    return std::move(Variant().SetI2(static_cast<std::int16_t>(Parts(a[0]).*Field)));
}
Variant Weekday(Interpreter&, Args& a)
{
    Count(a, 1, 2);
    if (AnyNull(a, 1)) return Variant::Null();
    const std::int32_t first = Long(a, 1, 1);
    if (first < 0 || first > 7) Raise(5);
    const int sunday0 = Parts(a[0]).dayOfWeek;
    // first is 1 for Sunday to 7 for Saturday, and 0, the system setting, is treated as Sunday.
    const int base = first == 0 ? 0 : first - 1;
    // Adding 7 keeps the remainder from going negative. With Monday first, base is 1, and a Sunday
    // gives (0 - 1 + 7) % 7 + 1 = 7.
    return std::move(Variant().SetI2(static_cast<std::int16_t>((sunday0 - base + 7) % 7 + 1)));
}
const char16_t* const kMonths[] = {u"January", u"February", u"March", u"April", u"May", u"June",
                                   u"July", u"August", u"September", u"October", u"November", u"December"};
const char16_t* const kDays[] = {u"Sunday", u"Monday", u"Tuesday", u"Wednesday", u"Thursday", u"Friday", u"Saturday"};
Variant MonthName(Interpreter&, Args& a)
{
    Count(a, 1, 2);
    const std::int32_t m = ToLong(a[0]);
    if (m < 1 || m > 12) Raise(5);
    std::u16string name = kMonths[m - 1];
    if (!Missing(a, 1) && Truth(a[1])) name = name.substr(0, 3);
    return Str(name);
}
Variant WeekdayName(Interpreter&, Args& a)
{
    Count(a, 1, 3);
    const std::int32_t w = ToLong(a[0]);
    const std::int32_t first = Long(a, 2, 1);
    if (w < 1 || w > 7 || first < 0 || first > 7) Raise(5);
    // The number counts from the chosen first day: with Monday first, day 1 gives index (0 + 1) %
    // 7 = 1, Monday.
    std::u16string name = kDays[(w - 1 + (first == 0 ? 0 : first - 1)) % 7];
    if (!Missing(a, 1) && Truth(a[1])) name = name.substr(0, 3);
    return Str(name);
}
enum class Interval { Year, Quarter, Month, Day, Week, WeekOfYear, Hour, Minute, Second };
// Translates the interval code, in either case, for DateAdd, DateDiff and DatePart. "y" and "d"
// become the same value, so a caller that must tell them apart has to look at the text again. An
// unknown code raises 5.
Interval IntervalOf(const Variant& v)
{
    const std::u16string s = Folded(Text(v), true);
    if (s == u"yyyy") return Interval::Year;
    if (s == u"q") return Interval::Quarter;
    if (s == u"m") return Interval::Month;
    if (s == u"y" || s == u"d") return Interval::Day;
    if (s == u"w") return Interval::Week;
    if (s == u"ww") return Interval::WeekOfYear;
    if (s == u"h") return Interval::Hour;
    if (s == u"n") return Interval::Minute;
    if (s == u"s") return Interval::Second;
    Raise(5);
}
Variant DateAdd(Interpreter&, Args& a)
{
    Count(a, 3, 3);
    if (AnyNull(a, 3)) return Variant::Null();
    const Interval interval = IntervalOf(a[0]);
    // Only whole steps are added; a fraction is cut off toward zero, so 1.9 counts as 1 and -1.9
    // as -1.
    const double n = std::trunc(ToDouble(a[1]));
    const DATE d = DateOf(Plain(a[2]));
    const double x = Linear(d);
    switch (interval) {
    case Interval::Year: case Interval::Quarter: case Interval::Month: {
        const CalendarTime t = Parts(Plain(a[2]));
        const std::int32_t months = static_cast<std::int32_t>(n) * (interval == Interval::Year ? 12 : interval == Interval::Quarter ? 3 : 1);
        // Counts months from year 0, so the addition needs no carry of its own. November 2023 plus
        // 3 months is 2023 * 12 + 10 + 3 = 24289, which gives year 2024 and month 24289 - 24288 +
        // 1 = 2.
        const std::int32_t total = t.year * 12 + (t.month - 1) + months;
        const std::int32_t year = total >= 0 ? total / 12 : -((11 - total) / 12);
        const std::int32_t month = total - year * 12 + 1;
        // The day is held to the length of the target month: 31 January plus one month is the last
        // day of February and does not run into March.
        const int day = std::min(t.day, DaysInMonth(year, month));
        const auto date = DateFromCalendar({year, month, day, t.hour, t.minute, t.second, 0});
        if (!date) Raise(5);
        return Variant::Date(*date);
    }
    // Days and shorter units are fractions of a day added on the linear scale. Adding to the raw
    // DATE would move the time of day backwards for dates before day 0.
    case Interval::Day: return Variant::Date(FromLinear(x + n));
    case Interval::Week: case Interval::WeekOfYear: return Variant::Date(FromLinear(x + 7 * n));
    case Interval::Hour: return Variant::Date(FromLinear(x + n / 24));
    case Interval::Minute: return Variant::Date(FromLinear(x + n / 1440));
    case Interval::Second: return Variant::Date(FromLinear(x + n / 86400));
    }
    Raise(5);
}
// Counts how many interval boundaries lie between the dates, not how much time has passed: from 31
// December to 1 January is one year, one quarter, one month and one day. The result is negative
// when the second date is earlier.
Variant DateDiff(Interpreter&, Args& a)
{
    Count(a, 3, 5);
    if (AnyNull(a, 3)) return Variant::Null();
    const Interval interval = IntervalOf(a[0]);
    const Variant v1 = Plain(a[1]), v2 = Plain(a[2]);
    const double x1 = Linear(DateOf(v1)), x2 = Linear(DateOf(v2));
    auto result = [](double r) { return Variant(static_cast<std::int32_t>(r)); };
    switch (interval) {
    case Interval::Year: return result(Parts(v2).year - Parts(v1).year);
    case Interval::Quarter: {
        const CalendarTime t1 = Parts(v1), t2 = Parts(v2);
        return result((t2.year * 4 + (t2.month - 1) / 3) - (t1.year * 4 + (t1.month - 1) / 3));
    }
    case Interval::Month: {
        const CalendarTime t1 = Parts(v1), t2 = Parts(v2);
        return result((t2.year * 12 + t2.month) - (t1.year * 12 + t1.month));
    }
    case Interval::Day: return result(std::floor(x2) - std::floor(x1));
    // The exception to boundary counting: this is the number of full seven-day spans, cut toward
    // zero, so 13 days apart gives 1.
    case Interval::Week: return result(std::trunc((std::floor(x2) - std::floor(x1)) / 7));
    case Interval::WeekOfYear: {
        // Sundays crossed: day 0 (1899-12-30) was a Saturday.
        auto week = [](double x) { return std::floor((std::floor(x) + 6) / 7); };
        return result(week(x2) - week(x1));
    }
    // A time on the full hour may be stored a hair below it as a fraction of a day. The small
    // addition keeps floor from placing it in the hour before; minutes get the same treatment, and
    // seconds are rounded instead.
    case Interval::Hour: return result(std::floor(x2 * 24 + 1e-9) - std::floor(x1 * 24 + 1e-9));
    case Interval::Minute: return result(std::floor(x2 * 1440 + 1e-9) - std::floor(x1 * 1440 + 1e-9));
    case Interval::Second: return result(std::round(x2 * 86400) - std::round(x1 * 86400));
    }
    Raise(5);
}


Variant DatePart(Interpreter&, Args& a)
{
    Count(a, 2, 4);
    if (AnyNull(a, 2)) return Variant::Null();
    const Interval interval = IntervalOf(a[0]);
    const Variant v = Plain(a[1]);
    const CalendarTime t = Parts(v);
    const auto january1 = DateFromCalendar({t.year, 1, 1, 0, 0, 0, 0});
    if (!january1) Raise(5);
    // Both dates are floored on the linear scale, so the time of day has no influence, and the 1
    // makes 1 January day 1.
    const int dayOfYear = static_cast<int>(std::floor(Linear(DateOf(v))) - std::floor(Linear(*january1))) + 1;
    const std::int32_t first = Long(a, 2, 1);
    if (first < 0 || first > 7) Raise(5);
    const int base = first == 0 ? 0 : first - 1;
    auto out = [](int n) { return Variant(static_cast<std::int32_t>(n)); };
    switch (interval) {
    case Interval::Year: return out(t.year);
    case Interval::Quarter: return out((t.month - 1) / 3 + 1);
    case Interval::Month: return out(t.month);
    // IntervalOf gave "y" and "d" the same value, so the code itself is read again to choose
    // between day of the year and day of the month.
    case Interval::Day: return out(SameName(Text(a[0]), u"y") ? dayOfYear : t.day);
    case Interval::Week: return out((t.dayOfWeek - base + 7) % 7 + 1);
    case Interval::WeekOfYear: {
        // The week holding January 1 is week 1.
        const auto j1 = CalendarFromDate(*january1);
        // The number of days of the first week that fall before 1 January. If that day is a
        // Wednesday and weeks begin on Sunday, the offset is 3: 4 January gives (3 + 3) / 7 + 1 =
        // 1, and 5 January, a Sunday, gives (4 + 3) / 7 + 1 = 2.
        const int offset = (j1->dayOfWeek - base + 7) % 7;
        return out((dayOfYear - 1 + offset) / 7 + 1);
    }
    case Interval::Hour: return out(t.hour);
    case Interval::Minute: return out(t.minute);
    case Interval::Second: return out(t.second);
    }
    Raise(5);
}
Variant DateValue(Interpreter&, Args& a)
{
    Count(a, 1, 1);
    if (AnyNull(a, 1)) return Variant::Null();
    // trunc and not floor, because the time of a negative DATE points away from zero: -1.25
    // belongs to day -1, and floor would give day -2.
    return Variant::Date(std::trunc(DateOf(Plain(a[0]))));
}
Variant TimeValue(Interpreter&, Args& a)
{
    Count(a, 1, 1);
    if (AnyNull(a, 1)) return Variant::Null();
    const DATE d = DateOf(Plain(a[0]));
    // The absolute value yields the time of day on both sides of day 0: -1.25 gives 0.25, which is
    // 06:00.
    return Variant::Date(std::fabs(d - std::trunc(d)));
}
std::u16string Two(int n)
{
    char text[8];
    std::snprintf(text, sizeof text, "%02d", n);
    return Utf8ToUtf16(text);
}
// The forms of language 9: general, long date, short date, long time, short time.
Variant FormatDateTime(Interpreter&, Args& a)
{
    Count(a, 1, 2);
    if (AnyNull(a, 1)) return Variant::Null();
    const Variant v = Plain(a[0]);
    const std::int32_t format = Long(a, 1, 0);
    if (format < 0 || format > 4) Raise(5);
    const DATE d = DateOf(v);
    // The general form leaves the choice of parts to the normal text conversion of a Date. The
    // other forms are put together below.
    if (format == 0) return Variant(ToText(Variant::Date(d)));
    const CalendarTime t = Parts(v);
    std::u16string out;
    switch (format) {
    case 1:
        out = std::u16string(kDays[t.dayOfWeek]) + u", " + kMonths[t.month - 1] + u" " + Two(t.day) + u", " +
              Utf8ToUtf16(std::to_string(t.year));
        break;
    case 2: {
        Variant s;
        // The time is cut off before the conversion, so the text holds the date alone.
        ChangeType(s, Variant::Date(std::trunc(d)), VT_BSTR);
        out = std::u16string(s.Str().View());
        break;
    }
    case 3: {
        // A time of day alone; midnight too, which as a DATE of 0 would read as a date.
        const double time = std::fabs(d - std::trunc(d));
        Variant s;
        ChangeType(s, Variant::Date(time), VT_BSTR);
        out = time == 0 ? u"12:00:00 AM" : std::u16string(s.Str().View());
        break;
    }
    // Only format 4 arrives here, as the range was checked above: hours on the 24-hour clock and
    // minutes, two digits each.
    default:
        out = Two(t.hour) + u":" + Two(t.minute);
    }
    return Str(out);
}
// FormatNumber(n, digits = 2, leading zero, parentheses for negatives, grouping): the forms of
// language 9 (a point, commas between thousands).
std::u16string NumberText(double value, std::int32_t digits, bool leadingZero, bool parens, bool group)
{
    // The sign is taken off here and put back at the end, so that the grouping and the leading
    // zero deal with digits only.
    const bool negative = value < 0;
    char text[400];
    std::snprintf(text, sizeof text, "%.*f", digits, std::fabs(value));
    std::string s(text);
    const std::size_t point = s.find('.');
    std::string whole = s.substr(0, point), fraction = point == std::string::npos ? "" : s.substr(point);
    if (group)
        for (int i = static_cast<int>(whole.size()) - 3; i > 0; i -= 3) whole.insert(static_cast<std::size_t>(i), ",");
    // Drops the zero only when there is a fraction to show: 0.5 becomes .50, while a zero printed
    // with no decimals stays 0.
    if (whole == "0" && !leadingZero && !fraction.empty()) whole.clear();
    std::string out = whole + fraction;
    // Tests the rounded digits and not the value, so -0.001 with two decimals prints as 0.00
    // without a sign. It reads s, the text before grouping, because a comma would end the parse
    // early.
    const bool zero = std::strtod(s.c_str(), nullptr) == 0;
    if (negative && !zero) out = parens ? "(" + out + ")" : "-" + out;
    return Utf8ToUtf16(out);
}
// -2 is vbUseDefault, and a missing argument reads as the same, so both take the default. Any
// other value is true unless it is 0.
bool Tristate(const Args& a, std::size_t i, bool byDefault)
{
    const std::int32_t v = Long(a, i, -2);
    return v == -2 ? byDefault : v != 0;
}
Variant FormatNumber(Interpreter&, Args& a)
{
    Count(a, 1, 5);
    if (AnyNull(a, 1)) Raise(13);
    // An explicit -1 means the default number of decimals, the same as leaving the argument out.
    std::int32_t digits = Long(a, 1, -1);
    if (digits == -1) digits = 2;
    if (digits < 0 || digits > 99) Raise(5);
    return Str(NumberText(ToDouble(a[0]), digits, Tristate(a, 2, true), Tristate(a, 3, false), Tristate(a, 4, true)));
}
Variant FormatPercent(Interpreter&, Args& a)
{
    Count(a, 1, 5);
    if (AnyNull(a, 1)) Raise(13);
    std::int32_t digits = Long(a, 1, -1);
    if (digits == -1) digits = 2;
    if (digits < 0 || digits > 99) Raise(5);
    // The percent sign is added after the sign handling, so with parentheses asked for, -0.12
    // gives (12.00)%.
    return Str(NumberText(ToDouble(a[0]) * 100, digits, Tristate(a, 2, true), Tristate(a, 3, false), Tristate(a, 4, true)) +
               u"%");
}
// FormatCurrency: the currency of language 9, a dollar sign before the digits and parentheses
// around a negative amount unless asked otherwise.
Variant FormatCurrency(Interpreter&, Args& a)
{
    Count(a, 1, 5);
    if (AnyNull(a, 1)) Raise(13);
    std::int32_t digits = Long(a, 1, -1);
    if (digits == -1) digits = 2;
    if (digits < 0 || digits > 99) Raise(5);
    const double value = ToDouble(a[0]);
    // Formats the magnitude without parentheses, since the sign has to go outside the dollar sign:
    // -1234.5 gives ($1,234.50), or -$1,234.50 with parentheses turned off.
    std::u16string digitsText = NumberText(std::fabs(value), digits, Tristate(a, 2, true), false, Tristate(a, 4, true));
    // An amount that rounds to zero shows no sign, so at least one digit other than 0 has to be in
    // the text.
    const bool negative = value < 0 && std::u16string_view(digitsText).find_first_not_of(u"0.,") != std::u16string_view::npos;
    std::u16string out = u"$" + digitsText;
    if (negative) out = Tristate(a, 3, true) ? u"(" + out + u")" : u"-" + out;
    return Str(out);
}

// --- Escape and Unescape: %XX for the other characters below 256, %uXXXX above ---

bool KeptByEscape(char16_t c)
{
    return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') ||
           std::u16string_view(u"@*_+-./").find(c) != std::u16string_view::npos;
}
Variant Escape(Interpreter&, Args& a)
{
    Count(a, 1, 1);
    if (AnyNull(a, 1)) return Variant::Null();
    const std::u16string s = Text(a[0]);
    // Six characters, as in %u0416, is the most one unit can become. Checking that upper bound
    // first means the loop needs no check, though it also turns away long texts whose real result
    // would be shorter.
    CheckTextLength(s.size() * 6);
    std::u16string out;
    char hex[8];
    for (char16_t c : s) {
        if (KeptByEscape(c)) {
            out += c;
            continue;
        }
        if (c < 256) std::snprintf(hex, sizeof hex, "%%%02X", static_cast<unsigned>(c));
        else std::snprintf(hex, sizeof hex, "%%u%04X", static_cast<unsigned>(c));
        for (const char* p = hex; *p; ++p) out += static_cast<char16_t>(*p);
    }
    return Str(out);
}
int HexDigit(char16_t c)
{
    if (c >= u'0' && c <= u'9') return c - u'0';
    if (c >= u'A' && c <= u'F') return c - u'A' + 10;
    if (c >= u'a' && c <= u'f') return c - u'a' + 10;
    return -1;
}
// The value of n hex digits at s[at], or -1 where they are not all there.
int HexAt(const std::u16string& s, std::size_t at, std::size_t n)
{
    if (at + n > s.size()) return -1;
    int value = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const int d = HexDigit(s[at + i]);
        if (d < 0) return -1;
        value = value * 16 + d;
    }
    return value;
}
// Decodes %uXXXX and %XX, and leaves any % that is not followed by valid digits in the text.
// Results are UTF-16 units, so a surrogate pair written as two %u forms comes back as the same two
// units.
Variant Unescape(Interpreter&, Args& a)
{
    Count(a, 1, 1);
    if (AnyNull(a, 1)) return Variant::Null();
    const std::u16string s = Text(a[0]);
    std::u16string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == u'%') {
            int v = -1;
            if (i + 1 < s.size() && s[i + 1] == u'u' && (v = HexAt(s, i + 2, 4)) >= 0) {
                out += static_cast<char16_t>(v);
                // Skips the u and the four digits; the loop's own step passes the %. The two-digit
                // form below skips 2 in the same way.
                i += 5;
                continue;
            }
            // Also reached by a %u whose digits are not valid. As u is no hex digit this fails
            // too, and the % is copied as it stands.
            if ((v = HexAt(s, i + 1, 2)) >= 0) {
                out += static_cast<char16_t>(v);
                i += 2;
                continue;
            }
        }
        out += s[i]; // a % without its digits stays as it is
    }
    return Str(out);
}

// --- The byte functions: a text seen as its UTF-16LE bytes ---
// A result with an odd number of bytes keeps its last byte as the string's odd byte, so
// LenB counts it and concatenation carries it on.

std::string Bytes(const Variant& v) { return ToText(v).Bytes(); }
Variant FromBytes(std::string_view bytes) { return Variant(Bstr::FromBytes(bytes)); }
// The bytes of a text with its letters folded for vbTextCompare; an odd byte folds as the
// character of that code.
std::string FoldedBytes(const Variant& v, bool text)
{
    const Bstr b = ToText(v);
    if (!text) return b.Bytes();
    // The text view holds whole units only, so the odd byte is not part of the folded copy and is
    // folded and appended on its own. Without that step, it would be lost from the search.
    Bstr folded(Folded(std::u16string(b.View()), true));
    std::string bytes = folded.Bytes();
    if (b.OddByte() >= 0) bytes += static_cast<char>(Lower(static_cast<char16_t>(b.OddByte())) & 0xFF);
    return bytes;
}
Variant LenB(Interpreter&, Args& a)
{
    Count(a, 1, 1);
    if (AnyNull(a, 1)) return Variant::Null();
    return Variant(static_cast<std::int32_t>(ToText(a[0]).ByteLength()));
}
Variant AscB(Interpreter&, Args& a)
{
    Count(a, 1, 1);
    if (AnyNull(a, 1)) Raise(94);
    const std::string bytes = Bytes(a[0]);
    if (bytes.empty()) Raise(5);
    // The cast through unsigned char keeps bytes from 128 upward positive where char is signed:
    // 0xC8 gives 200 and not -56.
    return Variant(static_cast<std::int32_t>(static_cast<unsigned char>(bytes[0])));
}
Variant ChrB(Interpreter&, Args& a)
{
    Count(a, 1, 1);
    const std::int32_t n = ToLong(a[0]);
    if (n < 0 || n > 255) Raise(5);
    // Makes a string of a single byte, which is half a unit, so it is held as the odd byte and
    // LenB gives 1.
    return FromBytes(std::string(1, static_cast<char>(n)));
}
Variant LeftB(Interpreter&, Args& a)
{
    Count(a, 2, 2);
    if (AnyNull(a, 1)) return Variant::Null();
    const std::int32_t n = ToLong(a[1]);
    if (n < 0) Raise(5);
    // The view points into the temporary returned by Bytes, which lives until the end of this full
    // expression, so it is still valid while FromBytes runs.
    return FromBytes(std::string_view(Bytes(a[0])).substr(0, static_cast<std::size_t>(n)));
}
Variant RightB(Interpreter&, Args& a)
{
    Count(a, 2, 2);
    if (AnyNull(a, 1)) return Variant::Null();
    const std::int32_t n = ToLong(a[1]);
    if (n < 0) Raise(5);
    const std::string bytes = Bytes(a[0]);
    const std::size_t take = std::min(bytes.size(), static_cast<std::size_t>(n));
    return FromBytes(std::string_view(bytes).substr(bytes.size() - take));
}
// Follows the rules of Mid, but start and length count bytes. In "AB" the bytes are 41 00 42 00,
// so MidB("AB", 3, 1) gives the single byte 42.
Variant MidB(Interpreter&, Args& a)
{
    Count(a, 2, 3);
    if (AnyNull(a, 1)) return Variant::Null();
    const std::int32_t start = ToLong(a[1]);
    const std::int32_t length = Long(a, 2, -1);
    if (start < 1 || (!Missing(a, 2) && length < 0)) Raise(5);
    const std::string bytes = Bytes(a[0]);
    if (static_cast<std::size_t>(start) > bytes.size()) return Str(u"");
    return FromBytes(std::string_view(bytes).substr(static_cast<std::size_t>(start - 1),
                                                    length < 0 ? std::string_view::npos : static_cast<std::size_t>(length)));
}
// Same argument layout as InStr, but positions are in bytes: InStrB("AB", "B") is 3. A match may
// begin in the middle of a character.
Variant InStrB(Interpreter&, Args& a)
{
    Count(a, 2, 4);
    std::size_t first = 0;
    std::int32_t start = 1;
    if (a.size() >= 3) {
        if (Arg(a, 0).IsNull()) Raise(94);
        start = ToLong(a[0]);
        if (start < 1) Raise(5);
        first = 1;
    }
    const Variant s1 = Arg(a, first), s2 = Arg(a, first + 1);
    if (s1.IsNull() || s2.IsNull()) return Variant::Null();
    const bool text = a.size() >= 4 && TextMode(a, 3);
    const std::string hay = FoldedBytes(s1, text), needle = FoldedBytes(s2, text);
    if (static_cast<std::size_t>(start) > hay.size()) return Variant(std::int32_t{0});
    const std::size_t at = hay.find(needle, static_cast<std::size_t>(start - 1));
    return Variant(static_cast<std::int32_t>(at == std::string::npos ? 0 : at + 1));
}

// Keeps the elements that contain the match, or with include False those that do not, in their
// original order. The comparison uses folded copies, and the elements come back as strings in
// their own case.
Variant Filter(Interpreter&, Args& a)
{
    Count(a, 2, 4);
    const Variant list = Arg(a, 0);
    if (!list.IsArray() || list.Array()->Dims() != 1) Raise(13);
    if (AnyNull(a, 2)) Raise(94);
    const bool include = Missing(a, 2) ? true : Truth(a[2]);
    const bool text = TextMode(a, 3);
    const std::u16string match = Folded(Text(a[1]), text);
    std::vector<Variant> kept;
    for (const Variant& item : list.Array()->Elements()) {
        const std::u16string s = Text(item);
        if ((Folded(s, text).find(match) != std::u16string::npos) == include) kept.push_back(Str(s));
    }
    return Array1(std::move(kept));
}

// --- objects ---

Variant CreateObject(Interpreter& vm, Args& a)
{
    Count(a, 1, 2);
    // The host's permission is checked before the class lookup, so a script without it gets the
    // same 429 as for a class that cannot be made, and nothing is loaded.
    if (!vm.MayCreateObjects()) Raise(429);
    CLSID clsid{};
    ComPtr<IDispatch> object;
    HRESULT hr = CLSIDFromProgID(Text(a[0]), &clsid);
    if (SUCCEEDED(hr)) hr = CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_IDispatch, object.PutVoid());
    if (FAILED(hr)) Raise(429);
    return Variant(object.Get());
}
// GetObject("", progId) makes a new object of the class; binding by name is not offered.
Variant GetObjectFn(Interpreter& vm, Args& a)
{
    Count(a, 0, 2);
    const Variant path = Arg(a, 0);
    if ((path.IsEmpty() || (path.Type() == VT_BSTR && path.Str().Empty())) && !Missing(a, 1)) {
        Args rest{a[1]};
        // Goes through CreateObject instead of creating the object here, so the permission check
        // and the error mapping hold for this way in as well.
        return CreateObject(vm, rest);
    }
    throw RuntimeError{429, 0, u"GetObject binds no object by name", u"VBScript runtime error", {}, false};
}
// What this engine does not offer fails clearly.
Variant NotOffered(Interpreter&, Args&)
{
    throw RuntimeError{5, 0, u"Invalid procedure call or argument: not offered by this engine", u"VBScript runtime error",
                       {}, false};
}

struct Entry {
    const char16_t* name;
    Builtin fn;
};

// A function can be called from scripts under the name given here, which need not be its C++ name:
// String, Date and GetObject go to StringOf, DateFn and GetObjectFn.
const Entry kBuiltins[] = {
    {u"Len", Len}, {u"Left", Left}, {u"Right", Right}, {u"Mid", Mid}, {u"InStr", InStr}, {u"InStrRev", InStrRev},
    {u"Replace", Replace}, {u"Split", Split}, {u"Join", Join}, {u"StrComp", StrComp}, {u"UCase", UCase},
    {u"LCase", LCase}, {u"Trim", Trim}, {u"LTrim", LTrim}, {u"RTrim", RTrim}, {u"Space", Space},
    {u"String", StringOf}, {u"StrReverse", StrReverse}, {u"Chr", Chr}, {u"ChrW", ChrW}, {u"Asc", Asc},
    {u"AscW", AscW}, {u"Hex", Hex}, {u"Oct", Oct}, {u"CInt", CInt}, {u"CLng", CLng}, {u"CDbl", CDbl},
    {u"CSng", CSng}, {u"CStr", CStr}, {u"CBool", CBool}, {u"CDate", CDate}, {u"CByte", CByte}, {u"CCur", CCur},
    {u"IsEmpty", IsEmpty}, {u"IsNull", IsNull}, {u"IsArray", IsArray}, {u"IsObject", IsObjectFn},
    {u"IsNumeric", IsNumeric}, {u"IsDate", IsDate}, {u"TypeName", TypeName}, {u"VarType", VarType},
    {u"Int", Int}, {u"Fix", Fix}, {u"Abs", Abs}, {u"Sgn", Sgn}, {u"Round", Round},
    {u"Sqr", MathOf<SqrtChecked>}, {u"Log", MathOf<LogChecked>}, {u"Exp", MathOf<Exp>}, {u"Sin", MathOf<Sin>},
    {u"Cos", MathOf<Cos>}, {u"Tan", MathOf<Tan>}, {u"Atn", MathOf<Atn>}, {u"Rnd", Rnd}, {u"Randomize", Randomize},
    {u"Array", ArrayOf}, {u"UBound", UBound}, {u"LBound", LBound}, {u"Now", Now}, {u"Date", DateFn},
    {u"Time", TimeFn}, {u"Timer", Timer}, {u"DateSerial", DateSerial}, {u"TimeSerial", TimeSerial},
    {u"Year", Year}, {u"Month", PartOf<&CalendarTime::month>}, {u"Day", PartOf<&CalendarTime::day>},
    {u"Hour", PartOf<&CalendarTime::hour>}, {u"Minute", PartOf<&CalendarTime::minute>},
    {u"Second", PartOf<&CalendarTime::second>}, {u"Weekday", Weekday}, {u"MonthName", MonthName},
    {u"WeekdayName", WeekdayName}, {u"DateAdd", DateAdd}, {u"DateDiff", DateDiff}, {u"DatePart", DatePart},
    {u"DateValue", DateValue}, {u"TimeValue", TimeValue}, {u"FormatDateTime", FormatDateTime},
    {u"FormatNumber", FormatNumber}, {u"FormatPercent", FormatPercent},
    {u"FormatCurrency", FormatCurrency}, {u"Escape", Escape}, {u"Unescape", Unescape}, {u"LenB", LenB},
    {u"AscB", AscB}, {u"ChrB", ChrB}, {u"LeftB", LeftB}, {u"RightB", RightB}, {u"MidB", MidB}, {u"InStrB", InStrB}, {u"Filter", Filter},
    {u"CreateObject", CreateObject}, {u"GetObject", GetObjectFn}, {u"Eval", NotOffered},
    {u"Execute", NotOffered}, {u"ExecuteGlobal", NotOffered}, {u"GetRef", NotOffered},
};

// A constant is a string when text is set and a number when it is null; number is ignored for
// strings.
struct Constant {
    const char16_t* name;
    std::int32_t number;
    const char16_t* text;
};

// The numbers from vbEmpty to vbArray equal the VARTYPE values that VarType returns, and the date
// and compare constants equal the codes the functions above accept, so a change on one side has to
// be made on the other.
const Constant kConstants[] = {
    {u"vbCrLf", 0, u"\r\n"}, {u"vbNewLine", 0, u"\r\n"}, {u"vbCr", 0, u"\r"}, {u"vbLf", 0, u"\n"},
    {u"vbTab", 0, u"\t"}, {u"vbNullString", 0, u""}, {u"vbBack", 0, u"\b"}, {u"vbFormFeed", 0, u"\f"},
    {u"vbVerticalTab", 0, u"\v"},
    {u"vbBinaryCompare", 0, nullptr}, {u"vbTextCompare", 1, nullptr},
    {u"vbEmpty", 0, nullptr}, {u"vbNull", 1, nullptr}, {u"vbInteger", 2, nullptr}, {u"vbLong", 3, nullptr},
    {u"vbSingle", 4, nullptr}, {u"vbDouble", 5, nullptr}, {u"vbCurrency", 6, nullptr}, {u"vbDate", 7, nullptr},
    {u"vbString", 8, nullptr}, {u"vbObject", 9, nullptr}, {u"vbError", 10, nullptr}, {u"vbBoolean", 11, nullptr},
    {u"vbVariant", 12, nullptr}, {u"vbDataObject", 13, nullptr}, {u"vbDecimal", 14, nullptr},
    {u"vbByte", 17, nullptr}, {u"vbArray", 8192, nullptr},
    {u"vbSunday", 1, nullptr}, {u"vbMonday", 2, nullptr}, {u"vbTuesday", 3, nullptr}, {u"vbWednesday", 4, nullptr},
    {u"vbThursday", 5, nullptr}, {u"vbFriday", 6, nullptr}, {u"vbSaturday", 7, nullptr},
    {u"vbUseSystemDayOfWeek", 0, nullptr}, {u"vbFirstJan1", 1, nullptr}, {u"vbFirstFourDays", 2, nullptr},
    {u"vbFirstFullWeek", 3, nullptr}, {u"vbGeneralDate", 0, nullptr}, {u"vbLongDate", 1, nullptr},
    {u"vbShortDate", 2, nullptr}, {u"vbLongTime", 3, nullptr}, {u"vbShortTime", 4, nullptr},
    {u"vbObjectError", static_cast<std::int32_t>(0x80040000u), nullptr}, {u"vbUseDefault", -2, nullptr},
    {u"vbTrue", -1, nullptr}, {u"vbFalse", 0, nullptr},
    {u"vbOKOnly", 0, nullptr}, {u"vbOKCancel", 1, nullptr}, {u"vbYesNo", 4, nullptr}, {u"vbCritical", 16, nullptr},
    {u"vbInformation", 64, nullptr}, {u"vbOK", 1, nullptr}, {u"vbCancel", 2, nullptr}, {u"vbYes", 6, nullptr},
    {u"vbNo", 7, nullptr},
};

} // namespace

// A linear search with SameName; null tells the caller that the name is no built-in.
Builtin FindBuiltin(std::u16string_view name)
{
    for (const Entry& e : kBuiltins)
        if (SameName(e.name, name)) return e.fn;
    return nullptr;
}

// Writes to value only when the name is found, so on False the caller's variable is unchanged.
// value must point to a Variant.
bool BuiltinConstant(std::u16string_view name, Variant* value)
{
    // Handled apart from the table, because its texts are read as zero-terminated strings and one
    // holding a single NUL would come out empty. Here the length of 1 is given explicitly.
    if (SameName(name, u"vbNullChar")) {
        *value = Variant(Bstr(std::u16string(1, u'\0')));
        return true;
    }
    for (const Constant& c : kConstants) {
        if (!SameName(c.name, name)) continue;
        if (c.text) *value = Variant(c.text);
        else *value = Variant(c.number);
        return true;
    }
    return false;
}

} // namespace Platform::Script::Vb
