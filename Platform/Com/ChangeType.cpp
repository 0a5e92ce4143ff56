// The Automation conversion rules.
//
// Numbers: integers convert with range checks; reals, dates and currency convert to
// integers by rounding half to even; anything out of the target's range is
// DISP_E_OVERFLOW. True is -1 (all bits set for unsigned targets), False 0; any non-zero
// number is True. VT_EMPTY is 0, "", False or a null object; VT_NULL converts to nothing
// but VT_NULL and VT_EMPTY.
//
// Text (the invariant English forms): numbers are read with optional surrounding white
// space, sign, ',' digit grouping, decimal point and exponent, and the &H (hexadecimal)
// and &O (octal) forms, which wrap into the sign bit of a signed target of their width
// ("&HFFFF" is -1 as VT_I2, 65535 as VT_I4). Reals are written with 15 (VT_R8) or 7
// (VT_R4) significant digits. Booleans are written "-1"/"0" ("True"/"False" with
// VARIANT_ALPHABOOL) and read as "True"/"False" in any case, or as a number. Anything
// unreadable is DISP_E_TYPEMISMATCH.
//
// Dates are OLE dates: days since 1899-12-30, the fraction the time of day; a date before
// 1899-12-30 is negative and its fraction still counts forward from midnight (-1.25 is
// 1899-12-29 06:00). As text they are "M/D/YYYY h:mm:ss AM" (12-hour clock); a value with
// no time part is written as the date alone and one on day 0 as the time alone. Read are
// "M/D/YYYY", "YYYY-MM-DD", each optionally followed by a time "h:mm[:ss]" with an
// optional AM/PM, or a time alone (day 0). Two-digit years below 30 are 20xx, others 19xx.
// The valid range is 1/1/100 to 12/31/9999.
//
// Currency is a 64-bit count of 1/10000 units.
//
// Objects convert through their default member (DISPID 0, property get).
#include "Platform/Com/Variant.h"

#include "Platform/Com/DateTime.h"
#include "Platform/Com/Dispatch.h"
#include "Platform/Com/ErrorInfo.h"
#include "Platform/Com/SafeArray.h"

#include <algorithm>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>

namespace Platform {

namespace {

// ---------------------------------------------------------------- numbers

struct Num {
    enum Kind { Int, UInt, Real, Cur } kind = Int;
    std::int64_t i = 0;  // Int, and Cur in 1/10000
    std::uint64_t u = 0; // UInt
    double r = 0;        // Real
    // Tells True from the plain number -1: as VT_UI1 the first becomes 255 and the second
    // overflows.
    bool fromBool = false;
    bool radix = false; // from an &H or &O text
};

// 2.5 gives 2 and 3.5 gives 4. Since floor goes downwards, -2.5 has f = -3, which is odd, and
// gives -2. An infinity stays an infinity, so the callers' range checks turn it away.
double RoundHalfEven(double x)
{
    double f = std::floor(x);
    double d = x - f;
    if (d > 0.5) return f + 1;
    if (d < 0.5) return f;
    return std::fmod(f, 2.0) == 0 ? f : f + 1;
}

// Works in integers, so no digit of a large amount is lost in a double. 25000 (2.5) gives 2, 35000
// (3.5) gives 4 and -15000 (-1.5) gives -2. The sign comes from cy rather than q because q can be
// 0: -7500 has to become -1.
std::int64_t CurToIntHalfEven(std::int64_t cy)
{
    std::int64_t q = cy / 10000, r = cy % 10000;
    std::int64_t sign = cy < 0 ? -1 : 1;
    std::int64_t twice = 2 * (r < 0 ? -r : r);
    if (twice > 10000 || (twice == 10000 && (q % 2) != 0)) q += sign;
    return q;
}

// Narrows a number to a signed integer of `bits` width (8, 16, 32 or 64). *out is written only on
// success, and the caller may then cast it to the target type without loss.
HRESULT ToSigned(const Num& n, int bits, std::int64_t* out)
{
    const std::int64_t max = bits == 64 ? std::numeric_limits<std::int64_t>::max() : (std::int64_t(1) << (bits - 1)) - 1;
    // Written as -max - 1 because the lowest value has no positive counterpart in the same width.
    const std::int64_t min = -max - 1;
    switch (n.kind) {
    case Num::Int:
        if (n.i < min || n.i > max) return DISP_E_OVERFLOW;
        *out = n.i;
        return S_OK;
    case Num::UInt:
        // For 16 bits, &HFFFF is 65535, above max, and becomes 65535 - 65536 = -1. &H10000 does
        // not fit the width, so it goes on to the ordinary check and overflows. The 64-bit case is
        // tested first, since shifting a 64-bit value by 64 is undefined.
        if (n.radix && (bits == 64 || n.u < (std::uint64_t(1) << bits))) {
            // &H and &O texts fill the target's width, sign bit included.
            if (bits < 64 && n.u > std::uint64_t(max))
                *out = static_cast<std::int64_t>(n.u) - (std::int64_t(1) << bits);
            else
                *out = static_cast<std::int64_t>(n.u);
            return S_OK;
        }
        if (n.u > std::uint64_t(max)) return DISP_E_OVERFLOW;
        *out = static_cast<std::int64_t>(n.u);
        return S_OK;
    case Num::Real: {
        // NaN makes every comparison false, so it would pass the range check below and reach an
        // undefined cast.
        if (std::isnan(n.r)) return DISP_E_OVERFLOW;
        double x = RoundHalfEven(n.r);
        // The upper bound is tested as x >= 2^(bits-1) because the largest 64-bit integer has no
        // exact double, while the power of two has. Rounding comes first: 32767.5 rounds to 32768
        // and overflows VT_I2.
        double lim = std::ldexp(1.0, bits - 1);
        if (x < -lim || x >= lim) return DISP_E_OVERFLOW;
        *out = static_cast<std::int64_t>(x);
        return S_OK;
    }
    case Num::Cur: {
        std::int64_t q = CurToIntHalfEven(n.i);
        if (q < min || q > max) return DISP_E_OVERFLOW;
        *out = q;
        return S_OK;
    }
    }
    return DISP_E_TYPEMISMATCH;
}

// The unsigned counterpart of ToSigned. Reals and currency are rounded before the sign is tested,
// so -0.4 becomes 0 and is accepted, while -0.6 becomes -1 and overflows.
HRESULT ToUnsigned(const Num& n, int bits, std::uint64_t* out)
{
    const std::uint64_t max = bits == 64 ? std::numeric_limits<std::uint64_t>::max() : (std::uint64_t(1) << bits) - 1;
    switch (n.kind) {
    case Num::Int:
        if (n.fromBool) { // True is all bits set
            *out = static_cast<std::uint64_t>(n.i) & max;
            return S_OK;
        }
        if (n.i < 0 || std::uint64_t(n.i) > max) return DISP_E_OVERFLOW;
        *out = static_cast<std::uint64_t>(n.i);
        return S_OK;
    case Num::UInt:
        if (n.u > max) return DISP_E_OVERFLOW;
        *out = n.u;
        return S_OK;
    case Num::Real: {
        if (std::isnan(n.r)) return DISP_E_OVERFLOW;
        double x = RoundHalfEven(n.r);
        if (x < 0 || x >= std::ldexp(1.0, bits)) return DISP_E_OVERFLOW;
        *out = static_cast<std::uint64_t>(x);
        return S_OK;
    }
    case Num::Cur: {
        std::int64_t q = CurToIntHalfEven(n.i);
        if (q < 0 || std::uint64_t(q) > max) return DISP_E_OVERFLOW;
        *out = static_cast<std::uint64_t>(q);
        return S_OK;
    }
    }
    return DISP_E_TYPEMISMATCH;
}

// Has no failure of its own; 64-bit integers beyond 2^53 may lose their low digits here, so
// integer targets do not pass through it.
double ToDouble(const Num& n)
{
    switch (n.kind) {
    case Num::Int: return static_cast<double>(n.i);
    case Num::UInt: return static_cast<double>(n.u);
    case Num::Real: return n.r;
    case Num::Cur: return static_cast<double>(n.i) / 10000.0;
    }
    return 0;
}

HRESULT ToCur(const Num& n, std::int64_t* out)
{
    // The largest whole number that can be multiplied by 10000 within 64 bits: 922337203685477.
    constexpr std::int64_t limit = std::numeric_limits<std::int64_t>::max() / 10000;
    switch (n.kind) {
    case Num::Int:
        if (n.i > limit || n.i < -limit) return DISP_E_OVERFLOW;
        *out = n.i * 10000;
        return S_OK;
    case Num::UInt:
        if (n.u > std::uint64_t(limit)) return DISP_E_OVERFLOW;
        *out = static_cast<std::int64_t>(n.u) * 10000;
        return S_OK;
    case Num::Real: {
        if (std::isnan(n.r)) return DISP_E_OVERFLOW;
        // Scaling comes before rounding, so four decimals are kept: 1.23456 becomes 12345.6 and
        // then 12346, which is 1.2346.
        double x = RoundHalfEven(n.r * 10000.0);
        if (x < -std::ldexp(1.0, 63) || x >= std::ldexp(1.0, 63)) return DISP_E_OVERFLOW;
        *out = static_cast<std::int64_t>(x);
        return S_OK;
    }
    case Num::Cur:
        *out = n.i;
        return S_OK;
    }
    return DISP_E_TYPEMISMATCH;
}

// Looks at the value before any rounding, so 0.4 and a currency of 0.0001 are both True although
// they would become 0 as integers.
bool IsNonZero(const Num& n)
{
    switch (n.kind) {
    case Num::Int: case Num::Cur: return n.i != 0;
    case Num::UInt: return n.u != 0;
    case Num::Real: return n.r != 0;
    }
    return false;
}

// ---------------------------------------------------------------- text

bool IsSpace(char16_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::u16string_view Trim(std::u16string_view s)
{
    while (!s.empty() && IsSpace(s.front())) s.remove_prefix(1);
    while (!s.empty() && IsSpace(s.back())) s.remove_suffix(1);
    return s;
}

// Folds only the letters A to Z, without asking the locale, so the words it recognizes do not
// change with the user's language.
bool EqualsNoCase(std::u16string_view a, std::string_view b)
{
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char16_t c = a[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char16_t>(c - 'A' + 'a');
        char d = b[i];
        if (d >= 'A' && d <= 'Z') d = static_cast<char>(d - 'A' + 'a');
        if (c != static_cast<unsigned char>(d)) return false;
    }
    return true;
}

bool IsDigit(char16_t c) { return c >= '0' && c <= '9'; }

// Reads a whole text as one number; anything left over after it is DISP_E_TYPEMISMATCH. The text
// is copied to `clean` without its sign and grouping commas, then read as an integer if it had
// neither point nor exponent, else as a double. *out is filled only on success.
HRESULT ParseNumber(std::u16string_view text, Num* out)
{
    std::u16string_view s = Trim(text);
    if (s.empty()) return DISP_E_TYPEMISMATCH;
    if (s[0] == '&') { // &H / &O
        // At least one digit must follow the two prefix characters.
        if (s.size() < 3) return DISP_E_TYPEMISMATCH;
        char16_t k = s[1];
        unsigned base = (k == 'H' || k == 'h') ? 16 : (k == 'O' || k == 'o') ? 8 : 0;
        if (!base) return DISP_E_TYPEMISMATCH;
        std::uint64_t v = 0;
        for (char16_t c : s.substr(2)) {
            // 99 stands for "not a digit" and fails the test against either base, as 8 and 9 do
            // for octal.
            unsigned d = IsDigit(c) ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : (c >= 'A' && c <= 'F') ? c - 'A' + 10 : 99;
            if (d >= base) return DISP_E_TYPEMISMATCH;
            // Tests for overflow before multiplying, as an unsigned product would wrap without
            // notice.
            if (v > (std::numeric_limits<std::uint64_t>::max() - d) / base) return DISP_E_OVERFLOW;
            v = v * base + d;
        }
        out->kind = Num::UInt;
        out->u = v;
        out->radix = true;
        return S_OK;
    }
    std::string clean; // ASCII: sign, digits, point, exponent
    std::size_t i = 0;
    bool negative = false;
    // The sign is kept apart from `clean`: from_chars accepts no leading '+', and no '-' for an
    // unsigned value.
    if (s[i] == '+' || s[i] == '-') {
        negative = s[i] == '-';
        ++i;
    }
    std::size_t intDigits = 0, fracDigits = 0;
    bool lastDigit = false;
    for (; i < s.size(); ++i) {
        if (IsDigit(s[i])) {
            clean += static_cast<char>(s[i]);
            ++intDigits;
            // A comma counts only between two digits, so "1,234" is 1234 while "1,,2" and "1," are
            // refused. The size of the groups is not checked: "1,2,3" reads as 123.
            lastDigit = true;
        } else if (s[i] == ',' && lastDigit && i + 1 < s.size() && IsDigit(s[i + 1])) {
            lastDigit = false; // digit grouping
        } else {
            break;
        }
    }
    bool integral = true;
    if (i < s.size() && s[i] == '.') {
        integral = false;
        clean += '.';
        for (++i; i < s.size() && IsDigit(s[i]); ++i, ++fracDigits)
            clean += static_cast<char>(s[i]);
    }
    // Accepts "5." and ".5" but not a lone "." or sign.
    if (intDigits + fracDigits == 0) return DISP_E_TYPEMISMATCH;
    long exponent = 0;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        integral = false;
        clean += 'e';
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) clean += static_cast<char>(s[i++]);
        std::size_t start = i;
        for (; i < s.size() && IsDigit(s[i]); ++i) {
            clean += static_cast<char>(s[i]);
            // Stops growing once it has reached 100000, so a long row of digits cannot overflow
            // it; `clean` still gets all the digits.
            if (exponent < 100000) exponent = exponent * 10 + (s[i] - '0');
        }
        if (i == start) return DISP_E_TYPEMISMATCH;
        // The character just before the exponent's digits is its sign, or the 'e' when there was
        // none.
        if (clean[clean.size() - (i - start) - 1] == '-') exponent = -exponent;
    }
    if (i != s.size()) return DISP_E_TYPEMISMATCH;

    // Integers stay exact instead of passing through a double. Positive values above the signed
    // 64-bit range become UInt, and digits too many for 64 unsigned bits fall through to the
    // double below, so "18446744073709551616" is read as a Real.
    if (integral) {
        std::uint64_t v = 0;
        auto [p, ec] = std::from_chars(clean.data(), clean.data() + clean.size(), v);
        if (ec == std::errc() && p == clean.data() + clean.size()) {
            if (negative) {
                if (v > std::uint64_t(1) << 63) return DISP_E_OVERFLOW;
                out->kind = Num::Int;
                // 2^63 cannot be held as a positive signed value and then negated, so the minimum
                // is named directly.
                out->i = v == std::uint64_t(1) << 63 ? std::numeric_limits<std::int64_t>::min() : -static_cast<std::int64_t>(v);
            } else if (v <= std::uint64_t(std::numeric_limits<std::int64_t>::max())) {
                out->kind = Num::Int;
                out->i = static_cast<std::int64_t>(v);
            } else {
                out->kind = Num::UInt;
                out->u = v;
            }
            return S_OK;
        }
    }
    double r = 0;
    auto [p, ec] = std::from_chars(clean.data(), clean.data() + clean.size(), r);
    if (ec == std::errc::result_out_of_range) {
        // Too large overflows; too small is zero.
        std::size_t lead = clean.find_first_not_of("0");
        long magnitude = static_cast<long>(intDigits) - static_cast<long>(lead == std::string::npos ? intDigits : std::min(lead, intDigits)) + exponent;
        if (magnitude > 0) return DISP_E_OVERFLOW;
        r = 0;
    } else if (ec != std::errc() || p != clean.data() + clean.size()) {
        return DISP_E_TYPEMISMATCH;
    }
    out->kind = Num::Real;
    out->r = negative ? -r : r;
    return S_OK;
}

// Widens byte by byte, which is right for ASCII only; the texts formatted here are all ASCII.
std::u16string Ascii16(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// %G drops trailing zeros and goes over to an exponent when the digits do not suffice: with 15
// digits 0.1 + 0.2 is "0.3" and 1e15 is "1E+15".
std::u16string FormatReal(double v, int digits)
{
    if (std::isnan(v)) return u"NaN";
    if (std::isinf(v)) return v < 0 ? u"-Infinity" : u"Infinity";
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*G", digits, v);
    std::string s = buf;
    // A negative zero is written like any other zero.
    if (s == "-0") s = "0";
    return Ascii16(s);
}

std::u16string FormatCur(std::int64_t cy)
{
    bool negative = cy < 0;
    // The magnitude is taken in unsigned arithmetic because negating the lowest signed value would
    // overflow.
    std::uint64_t m = negative ? std::uint64_t(0) - static_cast<std::uint64_t>(cy) : static_cast<std::uint64_t>(cy);
    std::string s = std::to_string(m / 10000);
    std::uint64_t frac = m % 10000;
    // 12500 gives "1" and ".2500", trimmed to "1.25"; -5 gives "-0.0005". As frac is not 0, the
    // trimming meets another digit before it reaches the point.
    if (frac) {
        char buf[8];
        std::snprintf(buf, sizeof buf, ".%04u", static_cast<unsigned>(frac));
        std::string f = buf;
        while (f.back() == '0') f.pop_back();
        s += f;
    }
    return Ascii16((negative ? "-" : "") + s);
}

// ---------------------------------------------------------------- dates

constexpr double kMinDate = -657434.0; // 1/1/100
constexpr double kMaxDate = 2958466.0; // 1/1/10000, excluded

HRESULT FormatDate(double date, std::u16string* out)
{
    // Times of the first day lie below it: before day 0 the fraction is subtracted.
    if (std::isnan(date) || date <= kMinDate - 1.0 || date >= kMaxDate) return DISP_E_OVERFLOW;
    // Truncating towards zero, not flooring, yields the day for negative dates too: -1.25 splits
    // into day -1 and 0.25, or 21600 seconds. Floor would give day -2.
    double whole = std::trunc(date);
    std::int64_t day = static_cast<std::int64_t>(whole);
    std::int64_t secs = static_cast<std::int64_t>(std::llround(std::fabs(date - whole) * 86400.0));
    // 0.999999 is 86399.9 seconds, which rounds to 86400. Without the carry it would print as hour
    // 24 of day 0; with it the result is day 1 at midnight, "12/31/1899".
    if (secs >= 86400) { // rounds up into the next day
        secs -= 86400;
        ++day;
    }
    std::string s;
    char buf[64];
    if (day != 0) {
        const CivilDate civil = CivilFromDayNumber(day);
        std::snprintf(buf, sizeof buf, "%u/%u/%lld", civil.month, civil.day, static_cast<long long>(civil.year));
        s = buf;
    }
    // Day 0 has no date part, so its time is written even at midnight: 0.0 gives "12:00:00 AM",
    // never an empty text.
    if (secs != 0 || day == 0) {
        unsigned h = static_cast<unsigned>(secs / 3600), mi = static_cast<unsigned>(secs / 60 % 60), se = static_cast<unsigned>(secs % 60);
        // Hours 0 and 12 both show as 12, and 13 shows as 1.
        unsigned h12 = h % 12 == 0 ? 12 : h % 12;
        std::snprintf(buf, sizeof buf, "%u:%02u:%02u %s", h12, mi, se, h < 12 ? "AM" : "PM");
        if (!s.empty()) s += ' ';
        s += buf;
    }
    *out = Ascii16(s);
    return S_OK;
}

// A reading position in a text. At only looks, Eat steps over a character if it is the expected
// one, and a failed Number may already have moved the position, so its callers give up then.
struct Cursor {
    std::u16string_view s;
    std::size_t i = 0;
    void SkipSpaces() { while (i < s.size() && IsSpace(s[i])) ++i; }
    bool At(char16_t c) const { return i < s.size() && s[i] == c; }
    bool Eat(char16_t c) { return At(c) ? (++i, true) : false; }
    // Up to maxDigits digits; the count read goes to *digits.
    bool Number(unsigned* v, std::size_t* digits = nullptr, std::size_t maxDigits = 4)
    {
        std::size_t start = i;
        unsigned x = 0;
        while (i < s.size() && IsDigit(s[i]) && i - start < maxDigits) x = x * 10 + (s[i++] - '0');
        if (digits) *digits = i - start;
        *v = x;
        // False when no digit was read or when more digits follow than allowed, so "12345" is
        // refused rather than split into 1234 and 5.
        return i > start && !(i < s.size() && IsDigit(s[i]));
    }
};

// Reads an optional date and an optional time, at least one of them, and takes the whole text or
// fails. The first number is read before its meaning is known: the character after it decides
// between hour, month and year.
HRESULT ParseDate(std::u16string_view text, double* out)
{
    Cursor c{Trim(text)};
    if (c.s.empty()) return DISP_E_TYPEMISMATCH;
    std::int64_t day = 0;

    // A date unless the first number is followed by ':'.
    unsigned a, b, y;
    std::size_t aDigits, yDigits;
    if (!c.Number(&a, &aDigits)) return DISP_E_TYPEMISMATCH;
    if (!c.At(':')) {
        char16_t sep = c.At('/') ? u'/' : c.At('-') ? u'-' : 0;
        if (!sep) return DISP_E_TYPEMISMATCH;
        ++c.i;
        // The second separator must be the same as the first, so "1/2-2024" is refused.
        if (!c.Number(&b) || !c.Eat(sep)) return DISP_E_TYPEMISMATCH;
        std::int64_t year;
        unsigned month, dom;
        // Four digits and '-' mean year first. With '/' the first number is still the month, so
        // "2024/01/02" fails the month check below.
        if (aDigits == 4 && sep == '-') { // YYYY-MM-DD
            year = a;
            month = b;
            if (!c.Number(&dom)) return DISP_E_TYPEMISMATCH;
        } else {
            month = a;
            dom = b;
            if (!c.Number(&y, &yDigits)) return DISP_E_TYPEMISMATCH;
            year = y;
            // The number of digits typed decides, not the value: "1/1/05" is 2005, while
            // "1/1/0005" stays year 5 and is out of range.
            if (yDigits <= 2) year += y < 30 ? 2000 : 1900;
        }
        // The order of the tests matters: DaysInMonth is asked only once year and month are known
        // to be valid.
        if (year < 100 || year > 9999 || month < 1 || month > 12 || dom < 1 || dom > static_cast<unsigned>(DaysInMonth(static_cast<int>(year), static_cast<int>(month))))
            return DISP_E_TYPEMISMATCH;
        day = DayNumberFromCivil(year, month, dom);
        c.SkipSpaces();
        if (c.i == c.s.size()) {
            *out = static_cast<double>(day);
            return S_OK;
        }
        // The hour goes into `a`, where a text that starts with a time already has it, so both
        // paths meet below.
        if (!c.Number(&a)) return DISP_E_TYPEMISMATCH;
    }
    // A time: h:mm[:ss] [AM|PM]
    unsigned h = a, mi = 0, se = 0;
    if (!c.Eat(':') || !c.Number(&mi, nullptr, 2)) return DISP_E_TYPEMISMATCH;
    if (c.Eat(':') && !c.Number(&se, nullptr, 2)) return DISP_E_TYPEMISMATCH;
    c.SkipSpaces();
    std::u16string_view rest = c.s.substr(c.i);
    if (!rest.empty()) {
        bool pm = EqualsNoCase(rest, "PM");
        if (!pm && !EqualsNoCase(rest, "AM")) return DISP_E_TYPEMISMATCH;
        if (h < 1 || h > 12) return DISP_E_TYPEMISMATCH;
        // 12 AM becomes 0 and 12 PM stays 12. The 1 to 12 check above has to come first, or "13:00
        // PM" would pass as 1 PM.
        h = h % 12 + (pm ? 12 : 0);
    }
    if (h > 23 || mi > 59 || se > 59) return DISP_E_TYPEMISMATCH;
    // Before day 0 the time is subtracted, the reverse of the split in FormatDate: day -1 at 06:00
    // is -1 - 0.25 = -1.25.
    double t = (h * 3600.0 + mi * 60.0 + se) / 86400.0;
    *out = day < 0 ? static_cast<double>(day) - t : static_cast<double>(day) + t;
    return S_OK;
}

// ---------------------------------------------------------------- the conversion

bool IsScalar(VARTYPE vt)
{
    switch (vt) {
    case VT_I1: case VT_I2: case VT_I4: case VT_I8: case VT_UI1: case VT_UI2: case VT_UI4: case VT_UI8:
    case VT_INT: case VT_UINT: case VT_R4: case VT_R8: case VT_CY: case VT_DATE: case VT_BOOL:
    case VT_BSTR: case VT_ERROR:
        return true;
    default:
        return false;
    }
}

// The dispatch interface of an object, or null when it has none.
ComPtr<IDispatch> QueryDispatch(IUnknown* p)
{
    void* out = nullptr;
    // QueryInterface hands over a reference already counted for the caller; Attach takes it as it
    // is, so that it is released once.
    if (!p || FAILED(p->QueryInterface(IID_IDispatch, &out))) return nullptr;
    return ComPtr<IDispatch>::Attach(static_cast<IDispatch*>(out));
}

// Decides which types may be asked for at all. Types that can only be sources, such as anything by
// reference, are refused here.
bool IsValidTarget(VARTYPE vt)
{
    if (vt & VT_BYREF) return false;
    // The comparison refuses an array type with further flag bits set, which the mask in the
    // second test would otherwise hide.
    if (vt & VT_ARRAY) return (vt & ~VT_ARRAY) <= VT_TYPEMASK && IsSafeArrayElementType(vt & VT_TYPEMASK);
    return vt == VT_EMPTY || vt == VT_NULL || IsScalar(vt) || vt == VT_UNKNOWN || vt == VT_DISPATCH || vt == VT_RECORD;
}

// Turns a scalar into a Num without judging its range; the target's function does that. A date is
// taken as its count of days, so a date at noon rounds like any number ending in .5. Objects,
// arrays and VT_ERROR are not numbers here.
HRESULT SourceNumber(const Variant& src, Num* n)
{
    switch (src.Type()) {
    case VT_EMPTY: n->kind = Num::Int; n->i = 0; return S_OK;
    case VT_I1: n->i = src.I1(); return S_OK;
    case VT_I2: n->i = src.I2(); return S_OK;
    case VT_I4: n->i = src.I4(); return S_OK;
    case VT_INT: n->i = src.Int(); return S_OK;
    case VT_I8: n->i = src.I8(); return S_OK;
    case VT_UI1: n->kind = Num::UInt; n->u = src.UI1(); return S_OK;
    case VT_UI2: n->kind = Num::UInt; n->u = src.UI2(); return S_OK;
    case VT_UI4: n->kind = Num::UInt; n->u = src.UI4(); return S_OK;
    case VT_UINT: n->kind = Num::UInt; n->u = src.UInt(); return S_OK;
    case VT_UI8: n->kind = Num::UInt; n->u = src.UI8(); return S_OK;
    case VT_R4: n->kind = Num::Real; n->r = src.R4(); return S_OK;
    case VT_R8: n->kind = Num::Real; n->r = src.R8(); return S_OK;
    case VT_DATE: n->kind = Num::Real; n->r = src.Dt(); return S_OK;
    case VT_CY: n->kind = Num::Cur; n->i = src.Cy(); return S_OK;
    case VT_BOOL: n->i = src.Bool() ? -1 : 0; n->fromBool = true; return S_OK;
    case VT_BSTR: return ParseNumber(src.Str().View(), n);
    default: return DISP_E_TYPEMISMATCH;
    }
}

// Converts between scalar types, once Convert has dealt with references, equal types, null, arrays
// and objects. Pairs with rules of their own come first (error codes, text, words for booleans,
// dates as text); the rest go through a Num. *out is set only on success.
HRESULT ToScalar(const Variant& src, VARTYPE vt, Variant* out, unsigned short flags)
{
    VARTYPE from = src.Type();
    // Error codes convert only to and from integers.
    if (from == VT_ERROR) {
        if (vt == VT_BSTR || vt == VT_BOOL || vt == VT_R4 || vt == VT_R8 || vt == VT_DATE || vt == VT_CY)
            return DISP_E_TYPEMISMATCH;
        // The code continues as a VT_I4, so it follows the range rules of signed integers: a
        // failure code is negative and overflows an unsigned target.
        Variant i4;
        i4.SetI4(src.Scode());
        return ToScalar(i4, vt, out, flags);
    }
    if (vt == VT_ERROR) {
        if (from == VT_EMPTY || from == VT_BSTR || from == VT_BOOL || from == VT_R4 || from == VT_R8 || from == VT_DATE || from == VT_CY)
            return DISP_E_TYPEMISMATCH;
        Num n;
        HRESULT hr = SourceNumber(src, &n);
        std::int64_t v;
        if (SUCCEEDED(hr)) hr = ToSigned(n, 32, &v);
        if (SUCCEEDED(hr)) out->SetError(static_cast<SCODE>(v));
        return hr;
    }

    if (vt == VT_BSTR) {
        switch (from) {
        case VT_EMPTY: out->SetStr(Bstr(u"")); return S_OK;
        case VT_BOOL:
            // Booleans read as numbers unless the caller asks for words.
            if (flags & VARIANT_ALPHABOOL)
                out->SetStr(Bstr(src.Bool() ? u"True" : u"False"));
            else
                out->SetStr(Bstr(src.Bool() ? u"-1" : u"0"));
            return S_OK;
        case VT_R4: out->SetStr(Bstr(FormatReal(src.R4(), 7))); return S_OK;
        case VT_R8: out->SetStr(Bstr(FormatReal(src.R8(), 15))); return S_OK;
        case VT_CY: out->SetStr(Bstr(FormatCur(src.Cy()))); return S_OK;
        case VT_DATE: {
            std::u16string s;
            HRESULT hr = FormatDate(src.Dt(), &s);
            if (SUCCEEDED(hr)) out->SetStr(Bstr(std::move(s)));
            return hr;
        }
        // Only integer sources get here, the others having their own cases above, so the Num is
        // either Int or UInt.
        default: {
            Num n;
            HRESULT hr = SourceNumber(src, &n);
            if (FAILED(hr)) return hr;
            out->SetStr(Bstr(Ascii16(n.kind == Num::Int ? std::to_string(n.i) : std::to_string(n.u))));
            return S_OK;
        }
        }
    }

    // Only the two words are settled here; other text goes on to the numeric path, where "1" is
    // True and "&H0" is False.
    if (vt == VT_BOOL && from == VT_BSTR) {
        std::u16string_view s = Trim(src.Str().View());
        if (EqualsNoCase(s, "true")) { out->SetBool(true); return S_OK; }
        if (EqualsNoCase(s, "false")) { out->SetBool(false); return S_OK; }
    }
    // Text must have the form of a date or time here; a bare count of days such as "4500" is
    // refused although the number 4500 converts.
    if (vt == VT_DATE && from == VT_BSTR) {
        double d;
        HRESULT hr = ParseDate(src.Str().View(), &d);
        if (SUCCEEDED(hr)) out->SetDate(d);
        return hr;
    }

    Num n;
    HRESULT hr = SourceNumber(src, &n);
    if (FAILED(hr)) return hr;
    std::int64_t i = 0;
    std::uint64_t u = 0;
    switch (vt) {
    case VT_I1: if (SUCCEEDED(hr = ToSigned(n, 8, &i))) out->SetI1(static_cast<std::int8_t>(i)); return hr;
    case VT_I2: if (SUCCEEDED(hr = ToSigned(n, 16, &i))) out->SetI2(static_cast<std::int16_t>(i)); return hr;
    case VT_I4: if (SUCCEEDED(hr = ToSigned(n, 32, &i))) out->SetI4(static_cast<std::int32_t>(i)); return hr;
    case VT_INT: if (SUCCEEDED(hr = ToSigned(n, 32, &i))) out->SetInt(static_cast<std::int32_t>(i)); return hr;
    case VT_I8: if (SUCCEEDED(hr = ToSigned(n, 64, &i))) out->SetI8(i); return hr;
    case VT_UI1: if (SUCCEEDED(hr = ToUnsigned(n, 8, &u))) out->SetUI1(static_cast<std::uint8_t>(u)); return hr;
    case VT_UI2: if (SUCCEEDED(hr = ToUnsigned(n, 16, &u))) out->SetUI2(static_cast<std::uint16_t>(u)); return hr;
    case VT_UI4: if (SUCCEEDED(hr = ToUnsigned(n, 32, &u))) out->SetUI4(static_cast<std::uint32_t>(u)); return hr;
    case VT_UINT: if (SUCCEEDED(hr = ToUnsigned(n, 32, &u))) out->SetUInt(static_cast<std::uint32_t>(u)); return hr;
    case VT_UI8: if (SUCCEEDED(hr = ToUnsigned(n, 64, &u))) out->SetUI8(u); return hr;
    case VT_CY: if (SUCCEEDED(hr = ToCur(n, &i))) out->SetCy(i); return hr;
    // No failure is possible at this point: text that is not a number was already refused by
    // SourceNumber.
    case VT_BOOL: out->SetBool(IsNonZero(n)); return S_OK;
    case VT_R8: {
        double d = ToDouble(n);
        if (std::isinf(d) && n.kind != Num::Real) return DISP_E_OVERFLOW;
        out->SetR8(d);
        return S_OK;
    }
    case VT_R4: {
        double d = ToDouble(n);
        // Only a finite value too large for a float overflows; infinities and NaN pass through as
        // they are.
        if (std::isfinite(d) && std::fabs(d) > FLT_MAX) return DISP_E_OVERFLOW;
        out->SetR4(static_cast<float>(d));
        return S_OK;
    }
    case VT_DATE: {
        double d = ToDouble(n);
        if (std::isnan(d) || d < kMinDate || d >= kMaxDate) return DISP_E_OVERFLOW;
        out->SetDate(d);
        return S_OK;
    }
    default:
        return DISP_E_TYPEMISMATCH;
    }
}

// Applies the rules in an order that matters, each test relying on those before it, and leaves
// plain scalars to ToScalar. It calls itself for a dereferenced value and for the value of an
// object's default member; depth counts only the latter.
HRESULT Convert(const Variant& src, VARTYPE vt, Variant* out, int depth, unsigned short flags)
{
    if (!IsValidTarget(vt)) return DISP_E_BADVARTYPE;
    VARTYPE from = src.Type();
    // References are resolved first, so that all tests below see the type of the value itself.
    if (from & VT_BYREF) {
        Variant value;
        HRESULT hr = src.Dereference(&value);
        return FAILED(hr) ? hr : Convert(value, vt, out, depth, flags);
    }
    // Equal types are copied before any rule can refuse them; this is how arrays, records and
    // VT_NULL convert to their own type.
    if (from == vt) {
        *out = src;
        return S_OK;
    }
    // Any source can become VT_EMPTY, so this stands before the refusals of VT_NULL and arrays.
    if (vt == VT_EMPTY) {
        out->Clear();
        return S_OK;
    }
    if (from == VT_NULL) return DISP_E_TYPEMISMATCH;
    if (vt == VT_NULL) {
        if (from != VT_EMPTY) return DISP_E_TYPEMISMATCH;
        *out = Variant::Null();
        return S_OK;
    }
    // An array of the same type was already copied above, so an array is never converted element
    // by element.
    if ((from & VT_ARRAY) || (vt & VT_ARRAY) || from == VT_RECORD || vt == VT_RECORD) return DISP_E_TYPEMISMATCH;
    if (from == VT_DECIMAL || from == VT_VARIANT) return DISP_E_BADVARTYPE;

    if (vt == VT_UNKNOWN || vt == VT_DISPATCH) {
        if (from == VT_EMPTY) {
            if (vt == VT_UNKNOWN) out->SetUnknown(nullptr);
            else out->SetDispatch(nullptr);
            return S_OK;
        }
        // An IDispatch is an IUnknown already, so nothing has to be asked of the object; the other
        // direction below needs a query that can fail.
        if (from == VT_DISPATCH && vt == VT_UNKNOWN) {
            out->SetUnknown(src.Unknown());
            return S_OK;
        }
        if (from == VT_UNKNOWN && vt == VT_DISPATCH) {
            // A null object stays a null object of the new type instead of failing the query.
            if (!src.Unknown()) {
                out->SetDispatch(nullptr);
                return S_OK;
            }
            ComPtr<IDispatch> d = QueryDispatch(src.Unknown());
            if (!d) return DISP_E_TYPEMISMATCH;
            out->SetDispatch(d.Get());
            return S_OK;
        }
        return DISP_E_TYPEMISMATCH;
    }

    // depth starts at 0 and grows by one for each default member read, so at most nine are read in
    // a row. Without the bound, an object whose default member returns the object itself would
    // recurse until the stack ran out.
    if (from == VT_DISPATCH || from == VT_UNKNOWN) {
        // An object converts through its default member, whose value is converted in turn.
        if (depth > 8) return DISP_E_TYPEMISMATCH;
        ComPtr<IDispatch> d = from == VT_DISPATCH ? ComPtr<IDispatch>(src.Dispatch()) : QueryDispatch(src.Unknown());
        // This covers a null object too: it has no default member to read, so it does not count as
        // 0 or "".
        if (!d) return DISP_E_TYPEMISMATCH;
        Variant value;
        DISPPARAMS none;
        EXCEPINFO excep;
        HRESULT hr = d->Invoke(DISPID_VALUE, GUID_NULL, 0, DISPATCH_PROPERTYGET, &none, &value, &excep, nullptr);
        // The object's own error code goes to the caller unchanged; the details in excep are
        // dropped.
        if (FAILED(hr)) return hr;
        return Convert(value, vt, out, depth + 1, flags);
    }

    return ToScalar(src, vt, out, flags);
}

} // namespace

// The public entry: runs Convert and turns ComError and bad_alloc into result codes; other
// exceptions pass through.
HRESULT ChangeType(Variant& dst, const Variant& src, VARTYPE vt, unsigned short flags)
{
    try {
        // The result is built apart from dst and moved in only on success. So dst keeps its old
        // value when the conversion fails, and dst and src may be the same variant.
        Variant result;
        HRESULT hr = Convert(src, vt, &result, 0, flags);
        if (SUCCEEDED(hr)) dst = std::move(result);
        return hr;
    } catch (const ComError& e) {
        return e.Error();
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

} // namespace Platform
