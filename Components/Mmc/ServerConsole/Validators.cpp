/*
 * Checks the text of edit fields and says which part of a field to select when it is refused. The
 * validators decide whether a text passes and supply the message; the functions that return an
 * optional FieldFault add the selection, and an empty optional means accepted. ValidateField and
 * ValidateAddressList test emptiness and length before a validator runs, so a numbering scheme is
 * not asked about a text that is too long. SplitAddressList serves both sides of the address
 * check: it yields the object's own addresses for the validator and the pieces to be tested. A
 * failing scheme call leaves as an exception, not as a fault.
 */
#include "Components/Mmc/ServerConsole/Validators.h"

#include "Components/Mmc/ServerConsole/ServerConsoleText.h"
#include "Components/Common/Module/ComErrors.h"

#include <cwctype>
#include <mutex>

namespace KELvo::ServerConsole {

using namespace Platform;

namespace {

constexpr std::u16string_view kDialStringChars = u"0123456789AaBbCcDd*# -.pPtT,!wW@$";

bool AllIn(std::u16string_view text, std::u16string_view set)
{
    // An empty text passes, because there is no character outside the set. Refusing emptiness is
    // left to the emptyAllowed tests further down.
    return text.find_first_not_of(set) == std::u16string_view::npos;
}

// The digits' set comes from the string table once and is kept for the process; two page
// threads may ask for it first at the same time.
const std::u16string& Digits()
{
    static std::once_flag once;
    static std::u16string digits;
    std::call_once(once, [] {
        digits = Text(IDS_DIGITS);
        // An empty set would refuse every text that is not empty, so a missing string falls back
        // to the ten digits.
        if (digits.empty()) digits = u"1234567890";
    });
    return digits;
}

bool DigitsOnly(std::u16string_view text, std::u16string* message)
{
    if (AllIn(text, Digits())) return true;
    *message = Text(IDS_ONLY_DIGITS);
    return false;
}

FieldFault Fault(unsigned id, bool selectAll = false, std::size_t length = 0)
{
    FieldFault fault{Text(id)};
    fault.select = selectAll;
    fault.selectEnd = length;
    return fault;
}

} // namespace

bool CDialStringValidator::IsValid(std::u16string_view text, std::u16string* message) const
{
    if (AllIn(text, kDialStringChars)) return true;
    *message = Text(IDS_DIAL_STRING_CHARS);
    return false;
}

bool CDigitsValidator::IsValid(std::u16string_view text, std::u16string* message) const
{
    return DigitsOnly(text, message);
}

bool CNumberRangeValidator::IsValid(std::u16string_view text, std::u16string* message) const
{
    if (!DigitsOnly(text, message)) return false;
    // Leading digits in decimal; a run too long for the range is out of it anyway.
    long long value = 0;
    for (char16_t c : text) {
        // Stopping above 0x7FFFFFFF keeps the sum far from overflow: "2147483648" breaks off at
        // its last digit. The value reached is already above any 32-bit maximum, so the test below
        // refuses it. "007" counts as 7.
        value = value * 10 + (c - u'0');
        if (value > 0x7FFFFFFFLL) break;
    }
    if (value >= minimum_ && value <= maximum_) return true;
    *message = FormatText(IDS_NUMBER_RANGE, {static_cast<long long>(minimum_), static_cast<long long>(maximum_)});
    return false;
}

bool CAddressValidator::IsValid(std::u16string_view text, std::u16string* message) const
{
    if (!DigitsOnly(text, message)) return false;
    // The object's own addresses pass before the scheme is asked, so an unchanged address stays
    // valid whatever the scheme reports for it.
    if (own_.count(std::u16string(text))) return true;
    VARIANT_BOOL available = VARIANT_FALSE;
    // A missing scheme becomes E_POINTER and is raised like a failed call; neither is taken for a
    // used address.
    const HRESULT hr = scheme_ ? scheme_->IsAddressAvailable(Bstr(text), &available) : E_POINTER;
    if (FAILED(hr)) KELvo::ThrowComErrorInfo(hr);
    if (available) return true;
    *message = Text(IDS_ADDRESS_USED);
    return false;
}

std::vector<ListPiece> SplitAddressList(std::u16string_view list)
{
    std::u16string separators = Text(IDS_ADDRESS_SEPARATORS);
    if (separators.empty()) separators = u" ,;\t";
    std::vector<ListPiece> pieces;
    std::size_t at = 0;
    while ((at = list.find_first_not_of(separators, at)) != std::u16string_view::npos) {
        // The last piece has no separator after it, and the minimum turns npos into the list's
        // end. "12, 34" gives "12" at 0 and "34" at 4.
        const std::size_t end = std::min(list.find_first_of(separators, at), list.size());
        pieces.push_back({std::u16string(list.substr(at, end - at)), at});
        at = end;
    }
    return pieces;
}

CAddressValidator MakeAddressValidator(ICtkConnection* connection, std::u16string_view currentList)
{
    ComPtr<ICtkNumberingScheme> scheme;
    const HRESULT hr = connection ? connection->get_NumberingScheme(scheme.Put()) : E_POINTER;
    if (FAILED(hr)) KELvo::ThrowComErrorInfo(hr);
    std::set<std::u16string> own;
    for (ListPiece& piece : SplitAddressList(currentList)) own.insert(std::move(piece.text));
    return CAddressValidator(std::move(scheme), std::move(own));
}

std::optional<FieldFault> CheckMaxLength(std::u16string_view text, bool emptyAllowed)
{
    if (!emptyAllowed && text.empty()) return Fault(IDS_PROVIDE_VALUE);
    if (text.size() <= kMaxFieldLength) return std::nullopt;
    // 99 characters pass and 100 are refused, with the whole text selected.
    return Fault(IDS_MAX_LENGTH, true, text.size());
}

std::optional<FieldFault> ValidateText(std::u16string_view text, const CValidator& validator, bool emptyAllowed)
{
    if (!emptyAllowed && text.empty()) return Fault(IDS_PROVIDE_VALUE);
    std::u16string message;
    if (validator.IsValid(text, &message)) return std::nullopt;
    FieldFault fault{std::move(message), true, 0, text.size()};
    return fault;
}

std::optional<FieldFault> ValidateField(std::u16string_view text, const CValidator& validator, bool emptyAllowed)
{
    if (auto fault = CheckMaxLength(text, emptyAllowed)) return fault;
    return ValidateText(text, validator, emptyAllowed);
}

std::optional<FieldFault> ValidateAddressList(std::u16string_view text, const CValidator& validator, bool emptyAllowed)
{
    if (auto fault = CheckMaxLength(text, emptyAllowed)) return fault;
    const std::vector<ListPiece> pieces = SplitAddressList(text);
    // A text of separators alone, such as " , ", passes the length check but has no piece to
    // validate.
    if (pieces.empty()) return Fault(IDS_ADDRESS_INVALID, true, text.size());
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        const ListPiece& piece = pieces[i];
        std::u16string message;
        bool bad = !validator.IsValid(piece.text, &message);
        // Pieces are compared as text with the earlier ones, so the later of two equal addresses
        // is selected: in "201 202 201" positions 8 to 11.
        for (std::size_t j = 0; !bad && j < i; ++j)
            if (pieces[j].text == piece.text) {
                message = Text(IDS_DUPLICATE_ADDRESS);
                bad = true;
            }
        if (bad) return FieldFault{std::move(message), true, piece.start, piece.start + piece.text.size()};
    }
    return std::nullopt;
}

std::u16string AliasName(std::u16string_view entry)
{
    // White space is cut in the ASCII range only; a no-break space at an end stays part of the
    // name.
    auto space = [](char16_t c) { return c < 0x80 && std::iswspace(static_cast<wint_t>(c)); };
    std::size_t begin = 0, end = entry.size();
    while (begin < end && space(entry[begin])) ++begin;
    while (end > begin && space(entry[end - 1])) --end;
    return std::u16string(entry.substr(begin, end - begin));
}

bool IsAcceptableAlias(std::u16string_view name)
{
    return !name.empty() && name.find(u';') == std::u16string_view::npos;
}

} // namespace KELvo::ServerConsole
