/*
 * Evaluates VBScript's operators and conversions on Variants and reports what goes wrong as
 * RuntimeError exceptions. Binary first resolves both operands with Plain, then hands them to
 * Joined, Compare, Identity, Logical or Arithmetic; the unary operators and the conversions to
 * truth, text and numbers begin with Plain too. Arithmetic and Logical choose the kind of the
 * result from the ranks of their operands and widen it when the value does not fit. Only constant
 * tables outlive a call. Raise and RaiseFromHresult throw, and StatusOf turns such an error back
 * into an HRESULT.
 */
#include "Platform/Script/VBScript/VbRuntime.h"

#include "Platform/Com/Dispatch.h"
#include "Platform/Com/VarCmp.h"

#include <cmath>
#include <limits>

namespace Platform::Script::Vb {

namespace {

struct Known {
    std::int32_t number;
    const char16_t* text;
};

// ErrorText searches this from the front. A number without a row gives an empty text, so a new
// number passed to Raise needs a row to carry a message.
const Known kErrors[] = {
    {5, u"Invalid procedure call or argument"},
    {6, u"Overflow"},
    {7, u"Out of memory"},
    {9, u"Subscript out of range"},
    {10, u"This array is fixed or temporarily locked"},
    {11, u"Division by zero"},
    {13, u"Type mismatch"},
    {14, u"Out of string space"},
    {28, u"Out of stack space"},
    {35, u"Sub or Function not defined"},
    {51, u"Internal error"},
    {91, u"Object variable not set"},
    {92, u"For loop not initialized"},
    {94, u"Invalid use of Null"},
    {424, u"Object required"},
    {429, u"ActiveX component can't create object"},
    {438, u"Object doesn't support this property or method"},
    {450, u"Wrong number of arguments or invalid property assignment"},
    {451, u"Object not a collection"},
    {500, u"Variable is undefined"},
    {501, u"Illegal assignment"},
    {1002, u"Syntax error"},
    {1005, u"Expected '('"},
    {1006, u"Expected ')'"},
    {1010, u"Expected identifier"},
    {1011, u"Expected '='"},
    {1012, u"Expected 'If'"},
    {1013, u"Expected 'To'"},
    {1014, u"Expected 'End'"},
    {1015, u"Expected 'Function'"},
    {1016, u"Expected 'Sub'"},
    {1017, u"Expected 'Then'"},
    {1018, u"Expected 'Wend'"},
    {1019, u"Expected 'Loop'"},
    {1020, u"Expected 'Next'"},
    {1021, u"Expected 'Case'"},
    {1022, u"Expected 'Select'"},
    {1023, u"Expected expression"},
    {1024, u"Expected statement"},
    {1025, u"Expected end of statement"},
    {1026, u"Expected integer constant"},
    {1029, u"Expected 'With'"},
    {1030, u"Identifier too long"},
    {1031, u"Invalid number"},
    {1032, u"Invalid character"},
    {1033, u"Unterminated string constant"},
    {1039, u"Invalid 'exit' statement"},
    {1041, u"Name redefined"},
    {1044, u"Cannot use parentheses when calling a Sub"},
    {1046, u"Expected 'In'"},
};

// The kinds that arithmetic ranks: the result takes the wider of its operands.
enum class Rank { Integer, Long, Single, Double, Currency, Date, Null, String };

// Empty and booleans rank as Integer, so True + True is -1 + -1 and gives the Integer -2. A kind
// not listed ranks as Double, and the conversion in Real then decides whether it has a number at
// all. Callers test ranks for equality, not for order.
Rank RankOf(const Variant& v)
{
    switch (v.Type()) {
    case VT_EMPTY: case VT_BOOL: case VT_UI1: case VT_I2: case VT_I1: return Rank::Integer;
    case VT_I4: case VT_UI2: case VT_INT: return Rank::Long;
    case VT_R4: return Rank::Single;
    case VT_CY: return Rank::Currency;
    case VT_DATE: return Rank::Date;
    case VT_NULL: return Rank::Null;
    case VT_BSTR: return Rank::String;
    default: return Rank::Double;
    }
}

// An integral result in the narrowest of Integer and Long it fits, not narrower than asked;
// a Double beyond.
Variant IntegerResult(std::int64_t n, bool atLeastLong)
{
    // Integer 32767 + 1 is too big for this line and becomes the Long 32768; Long 2147483647 + 1
    // passes the next one too and becomes a Double. With atLeastLong a small result stays Long, so
    // a Long 40000 minus a Long 39999 is the Long 1.
    if (!atLeastLong && n >= -32768 && n <= 32767) return std::move(Variant().SetI2(static_cast<std::int16_t>(n)));
    if (n >= std::numeric_limits<std::int32_t>::min() && n <= std::numeric_limits<std::int32_t>::max())
        return Variant(static_cast<std::int32_t>(n));
    return Variant(static_cast<double>(n));
}

// The value fits 32 bits but is returned in 64, so callers can add, multiply, negate or divide two
// of them without overflow: the largest product is 2 to the power 62. IntegerResult then picks the
// kind.
std::int64_t Integral(const Variant& v)
{
    if (v.Type() == VT_BOOL) return v.Bool() ? -1 : 0;
    if (v.IsEmpty()) return 0;
    Variant n;
    if (FAILED(ChangeType(n, v, VT_I4))) Raise(13);
    return n.I4();
}

// True counts as -1, as in Integral. A number too large for a Double raises 6, and a value that is
// no number raises 13.
double Real(const Variant& v)
{
    if (v.Type() == VT_BOOL) return v.Bool() ? -1 : 0;
    Variant n;
    const HRESULT hr = ChangeType(n, v, VT_R8);
    if (hr == DISP_E_OVERFLOW) Raise(6);
    if (FAILED(hr)) Raise(13);
    return n.R8();
}

// Turns a result outside the range of a Double into Overflow: 10 ^ 400 is infinite in C++ and
// raises 6 here instead of reaching the script.
Variant RealResult(double d)
{
    if (std::isinf(d) || std::isnan(d)) Raise(6);
    return Variant(d);
}

// A string operand of arithmetic is a number (13 when it is none); other values as they are.
Variant Numeric(const Variant& v)
{
    // Null and objects pass through unchanged too, so callers must deal with them themselves. A
    // numeric string becomes a Double, which is why "5" + 1 gives the Double 6 and not an Integer.
    if (v.Type() != VT_BSTR) return v;
    Variant n;
    if (FAILED(ChangeType(n, v, VT_R8))) Raise(13);
    return n;
}

// Two texts one after the other, joined by their bytes when either holds an odd byte (a byte
// function's result), so a string built a byte at a time keeps every byte.
Bstr Joined(const Bstr& a, const Bstr& b)
{
    // Checked before anything is joined, so a result over the limit raises 7 without its text
    // being built first.
    CheckTextLength(a.Length() + b.Length());
    if (a.OddByte() >= 0 || b.OddByte() >= 0) return Bstr::FromBytes(a.Bytes() + b.Bytes());
    std::u16string text(a.View());
    text += b.View();
    return Bstr(std::move(text));
}

// The early returns depend on their order. Null wins over everything, even over an object; two
// strings under + are joined before Numeric could turn them into numbers. So "1" + "2" is "12",
// while "1" + 2 is 3.
Variant Arithmetic(BinaryOp op, const Variant& a0, const Variant& b0)
{
    if (a0.IsNull() || b0.IsNull()) return Variant::Null();
    if (IsObject(a0) || IsObject(b0)) Raise(13);
    if (op == BinaryOp::Add && a0.Type() == VT_BSTR && b0.Type() == VT_BSTR) return Variant(Joined(a0.Str(), b0.Str()));
    // Empty added to a string gives the string as it is. Without this, "abc" + Empty would go to
    // Numeric and raise 13.
    if (op == BinaryOp::Add && (a0.Type() == VT_BSTR || b0.Type() == VT_BSTR) && (a0.IsEmpty() || b0.IsEmpty()))
        return a0.IsEmpty() ? b0 : a0;
    const Variant a = Numeric(a0), b = Numeric(b0);
    // Ranks are taken after Numeric, so neither string nor Null operands are left here: strings
    // have become Doubles and Null has already returned.
    const Rank ra = RankOf(a), rb = RankOf(b);
    const bool integral = (ra == Rank::Integer || ra == Rank::Long) && (rb == Rank::Integer || rb == Rank::Long);
    const bool atLeastLong = ra == Rank::Long || rb == Rank::Long;
    switch (op) {
    case BinaryOp::Add:
    case BinaryOp::Sub:
    case BinaryOp::Mul: {
        if (integral) {
            const std::int64_t x = Integral(a), y = Integral(b);
            const std::int64_t r = op == BinaryOp::Add ? x + y : op == BinaryOp::Sub ? x - y : x * y;
            return IntegerResult(r, atLeastLong);
        }
        const double x = Real(a), y = Real(b);
        const double r = op == BinaryOp::Add ? x + y : op == BinaryOp::Sub ? x - y : x * y;
        // A date plus or minus a number stays a date. The difference of two dates is left out and
        // goes on as a plain number of days: 10 January minus 3 January is 7. A product with a
        // date is a plain number as well.
        if ((ra == Rank::Date || rb == Rank::Date) && op != BinaryOp::Mul &&
            !(ra == Rank::Date && rb == Rank::Date && op == BinaryOp::Sub))
            return Variant::Date(r);
        // Single survives only if no operand is a Double and the result fits a float; a larger one
        // is returned as a Double by RealResult.
        if ((ra == Rank::Single || rb == Rank::Single) && ra != Rank::Double && rb != Rank::Double &&
            std::fabs(r) <= std::numeric_limits<float>::max())
            return std::move(Variant().SetR4(static_cast<float>(r)));
        return RealResult(r);
    }
    case BinaryOp::Div: {
        const double x = Real(a), y = Real(b);
        // 0 / 0 raises Overflow and 5 / 0 raises Division by zero. The test must come before the
        // division, since RealResult would report both as 6.
        if (y == 0) Raise(x == 0 ? 6 : 11);
        return RealResult(x / y);
    }
    case BinaryOp::IntDiv:
    case BinaryOp::Mod: {
        const std::int64_t x = Integral(a), y = Integral(b);
        if (y == 0) Raise(11);
        const std::int64_t r = op == BinaryOp::IntDiv ? x / y : x % y;
        // An operand that was not integral, such as 7.5 or "7", makes the result at least a Long,
        // even where it would fit an Integer.
        return IntegerResult(r, atLeastLong || !integral);
    }
    case BinaryOp::Pow:
        return RealResult(std::pow(Real(a), Real(b)));
    default:
        Raise(51);
    }
}

// Logical operators are bitwise on integers; two booleans give a boolean.
Variant Logical(BinaryOp op, const Variant& a, const Variant& b)
{
    const bool an = a.IsNull(), bn = b.IsNull();
    // Null counts as a boolean here, so False And Null gives the boolean False, while 0 And Null
    // gives the Integer 0.
    const bool bothBool = (a.Type() == VT_BOOL || an) && (b.Type() == VT_BOOL || bn);
    auto result = [&](std::int64_t r) {
        // Integral maps True to -1, all bits set, and False to 0, so the bitwise operators on two
        // booleans give just 0 or -1 and the test against 0 restores the boolean.
        return bothBool ? Variant(r != 0) : IntegerResult(r, RankOf(a) == Rank::Long || RankOf(b) == Rank::Long);
    };
    if (an || bn) {
        // Null is unknown: the result is known only where the other side decides it.
        const Variant& other = an ? b : a;
        if (an && bn) return Variant::Null();
        // Only 0 settles And, and only -1, with every bit set, settles Or. So -1 Or Null is -1,
        // but 5 Or Null is Null because some of its bits stay unknown.
        const std::int64_t o = Integral(other);
        switch (op) {
        case BinaryOp::And: return o == 0 ? result(0) : Variant::Null();
        case BinaryOp::Or: return o == -1 ? result(-1) : Variant::Null();
        case BinaryOp::Imp:
            // a Imp b means (Not a) Or b. With a unknown, only b = -1 makes it true; with b
            // unknown, only a = 0 does, which is the line after this one.
            if (an) return o == -1 ? result(-1) : Variant::Null();
            return o == 0 ? result(-1) : Variant::Null();
        default: return Variant::Null();
        }
    }
    const std::int64_t x = Integral(a), y = Integral(b);
    switch (op) {
    case BinaryOp::And: return result(x & y);
    case BinaryOp::Or: return result(x | y);
    case BinaryOp::Xor: return result(x ^ y);
    case BinaryOp::Eqv: return result(~(x ^ y));
    case BinaryOp::Imp: return result(~x | y);
    default: Raise(51);
    }
}

Variant Compare(BinaryOp op, const Variant& a, const Variant& b)
{
    if (a.IsNull() || b.IsNull()) return Variant::Null();
    Variant x = a, y = b;
    if (IsObject(x) || IsObject(y)) {
        // Objects compare by their default values.
        for (Variant* v : {&x, &y}) {
            // Read into a separate Variant first, because *v holds the object while its default
            // value is being fetched.
            if (!IsObject(*v)) continue;
            Variant value;
            if (!v->Dispatch() || FAILED(GetDefaultValue(v->Dispatch(), &value))) Raise(438);
            *v = value;
        }
    }
    const HRESULT c = VarCmp(x, y, 1024, 0);
    // The operands were tested for Null above, but an object's default value can be Null as well.
    // It must be sorted out before the switch, where Ne, Le and Ge are written as "not" one
    // outcome and would take VARCMP_NULL for true.
    if (c == VARCMP_NULL) return Variant::Null();
    if (FAILED(c)) Raise(13);
    switch (op) {
    case BinaryOp::Eq: return Variant(c == VARCMP_EQ);
    case BinaryOp::Ne: return Variant(c != VARCMP_EQ);
    case BinaryOp::Lt: return Variant(c == VARCMP_LT);
    case BinaryOp::Gt: return Variant(c == VARCMP_GT);
    case BinaryOp::Le: return Variant(c != VARCMP_GT);
    case BinaryOp::Ge: return Variant(c != VARCMP_LT);
    default: Raise(51);
    }
}

// COM promises one IUnknown pointer per object, whichever interface was asked, so two Variants
// holding different interfaces of one object compare equal. The ComPtr gives its reference back on
// return, so the result is for comparing, not for calling. Nothing yields null, which makes
// Nothing Is Nothing true.
IUnknown* Identity(const Variant& v)
{
    IUnknown* object = v.Type() == VT_DISPATCH ? v.Dispatch() : v.Type() == VT_UNKNOWN ? v.Unknown() : nullptr;
    if (!object) return nullptr;
    ComPtr<IUnknown> id;
    object->QueryInterface(IID_IUnknown, id.PutVoid());
    return id.Get();
}

} // namespace

std::u16string ErrorText(std::int32_t number)
{
    for (const Known& k : kErrors)
        if (k.number == number) return k.text;
    return {};
}

// The hr is left 0, which tells StatusOf to derive the status from the number.
void Raise(std::int32_t number)
{
    throw RuntimeError{number, 0, ErrorText(number), u"VBScript runtime error", {}, false};
}

// A code in the table becomes the language's own error only without a description. With one, the
// code itself is kept as the number, so that the text given by the called object is not replaced
// by the table's.
void RaiseFromHresult(HRESULT hr, std::u16string description)
{
    struct Mapped {
        HRESULT hr;
        std::int32_t number;
    };
    static const Mapped mapped[] = {{DISP_E_TYPEMISMATCH, 13}, {DISP_E_OVERFLOW, 6}, {DISP_E_BADPARAMCOUNT, 450},
                                    {DISP_E_PARAMNOTOPTIONAL, 450}, {DISP_E_MEMBERNOTFOUND, 438},
                                    {DISP_E_UNKNOWNNAME, 438}, {DISP_E_BADINDEX, 9}, {E_OUTOFMEMORY, 7},
                                    {DISP_E_DIVBYZERO, 11}};
    for (const Mapped& m : mapped)
        if (m.hr == hr && description.empty()) Raise(m.number);
    // Codes 0x800Axxxx carry a language error number in their low 16 bits: 0x800A01A8 gives 424,
    // "Object required", unless the caller brought its own description.
    if ((static_cast<std::uint32_t>(hr) & 0xFFFF0000u) == 0x800A0000u) {
        const auto number = static_cast<std::int32_t>(hr & 0xFFFF);
        throw RuntimeError{number, 0, description.empty() ? ErrorText(number) : description, u"", {}, false};
    }
    throw RuntimeError{static_cast<std::int32_t>(hr), hr, std::move(description), u"", {}, false};
}

// The opposite direction of RaiseFromHresult. A stored hr wins; a negative number already is an
// HRESULT; any other number is packed behind 0x800A, so 13 becomes 0x800A000D.
HRESULT StatusOf(const RuntimeError& e)
{
    if (e.hr) return e.hr;
    if (e.number < 0) return static_cast<HRESULT>(e.number);
    return static_cast<HRESULT>(0x800A0000u + static_cast<std::uint32_t>(e.number & 0xFFFF));
}

void CheckTextLength(std::size_t length)
{
    if (length > kMaxTextLength) Raise(7);
}

// Nothing, an object Variant with a null pointer, counts as an object too, so callers test the
// pointer before using it.
bool IsObject(const Variant& v) { return v.Type() == VT_DISPATCH || v.Type() == VT_UNKNOWN; }

Variant Plain(const Variant& value)
{
    Variant v;
    if (FAILED(value.Dereference(&v))) Raise(13);
    return v;
}

Variant Binary(BinaryOp op, const Variant& a0, const Variant& b0)
{
    const Variant a = Plain(a0), b = Plain(b0);
    switch (op) {
    case BinaryOp::Concat: {
        // Only two Nulls give Null; a single one counts as an empty text, so Null & "a" is "a". It
        // has to be replaced here, because ToText raises 94 for Null.
        if (a.IsNull() && b.IsNull()) return Variant::Null();
        return Variant(Joined(a.IsNull() ? Bstr(u"") : ToText(a), b.IsNull() ? Bstr(u"") : ToText(b)));
    }
    case BinaryOp::Eq: case BinaryOp::Ne: case BinaryOp::Lt: case BinaryOp::Gt: case BinaryOp::Le: case BinaryOp::Ge:
        return Compare(op, a, b);
    case BinaryOp::Is:
        if (!IsObject(a) || !IsObject(b)) Raise(424);
        return Variant(Identity(a) == Identity(b));
    case BinaryOp::And: case BinaryOp::Or: case BinaryOp::Xor: case BinaryOp::Eqv: case BinaryOp::Imp:
        // Strings are made numbers first: "6" And 3 works on 6 and 3 and gives 2.
        return Logical(op, Numeric(a), Numeric(b));
    default:
        return Arithmetic(op, a, b);
    }
}

Variant UnaryMinus(const Variant& value)
{
    const Variant v = Numeric(Plain(value));
    if (v.IsNull()) return v;
    if (IsObject(v)) Raise(13);
    switch (RankOf(v)) {
    // Negating in 64 bits lets the lowest value grow: the Integer -32768 gives the Long 32768. A
    // True gives 1.
    case Rank::Integer: return IntegerResult(-Integral(v), false);
    case Rank::Long: return IntegerResult(-Integral(v), true);
    case Rank::Single: return std::move(Variant().SetR4(-v.R4()));
    case Rank::Date: return Variant::Date(-v.Dt());
    default: return RealResult(-Real(v));
    }
}

Variant LogicalNot(const Variant& value)
{
    const Variant v = Numeric(Plain(value));
    if (v.IsNull()) return v;
    // A boolean is turned round as a boolean. Any other number has its bits flipped, so Not 5 is
    // -6, which still counts as true.
    if (v.Type() == VT_BOOL) return Variant(!v.Bool());
    return IntegerResult(~Integral(v), RankOf(v) == Rank::Long);
}

bool Truth(const Variant& value)
{
    Variant v = Plain(value);
    // A condition that is Null is false, so an If on it takes its Else branch and raises no error.
    if (v.IsNull()) return false;
    if (IsObject(v)) {
        Variant d;
        if (!v.Dispatch() || FAILED(GetDefaultValue(v.Dispatch(), &d))) Raise(450);
        v = d;
    }
    Variant b;
    if (FAILED(ChangeType(b, v, VT_BOOL))) Raise(13);
    return b.Bool() != 0;
}

Bstr ToText(const Variant& value)
{
    Variant v = Plain(value);
    if (v.IsNull()) Raise(94);
    if (IsObject(v)) {
        Variant d;
        if (!v.Dispatch() || FAILED(GetDefaultValue(v.Dispatch(), &d))) Raise(450);
        v = d;
    }
    Variant s;
    // VARIANT_ALPHABOOL makes a boolean the word True or False; without it the text would be -1 or
    // 0.
    const HRESULT hr = ChangeType(s, v, VT_BSTR, VARIANT_ALPHABOOL);
    if (FAILED(hr)) Raise(13);
    return s.Str();
}

double ToDouble(const Variant& value)
{
    const Variant v = Plain(value);
    // Caught before the conversion, so the script sees "Invalid use of Null" and not a conversion
    // error.
    if (v.IsNull()) Raise(94);
    return Real(v);
}

// A value outside 32 bits, such as 3000000000, raises 6; text that is no number raises 13; Null
// raises 94.
std::int32_t ToLong(const Variant& value)
{
    const Variant v = Plain(value);
    if (v.IsNull()) Raise(94);
    Variant n;
    const HRESULT hr = ChangeType(n, v, VT_I4);
    if (hr == DISP_E_OVERFLOW) Raise(6);
    if (FAILED(hr)) Raise(13);
    return n.I4();
}

} // namespace Platform::Script::Vb
