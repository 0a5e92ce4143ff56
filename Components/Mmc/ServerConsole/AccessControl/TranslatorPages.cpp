/*
 * Holds the edit state behind the General pages of one or of several translators: the constructors
 * read it from the toolkit into strings and flags, the checks judge it, and Apply writes it back.
 * Reading and checking open a transaction that is left uncommitted; only the two Apply methods
 * commit. Dialog texts stay strings until a check has passed and are turned into numbers late, so
 * the checks must come before Apply. Faults from the field validators and the group rules are both
 * turned into PageFault, which names the edit to return to.
 */
#include "Components/Mmc/ServerConsole/AccessControl/TranslatorPages.h"

#include "Components/Common/Module/ComErrors.h"
#include "Components/Mmc/ServerConsole/ConfigEditTransaction.h"
#include "Components/Mmc/ServerConsole/ServerConsoleText.h"
#include "Components/Mmc/ServerConsole/Validators.h"

#include <algorithm>

namespace KELvo::ServerConsole {

using namespace Platform;

namespace {

constexpr std::int32_t kMaxLength = 100;

// Tests the result before the pointer, so a failing call raises its own code and E_POINTER is left
// for a call that succeeds yet yields nothing.
template <class T>
ComPtr<T> Need(HRESULT hr, ComPtr<T> object)
{
    CheckComResult(hr);
    if (!object) throw ComError(E_POINTER);
    return object;
}

std::u16string Decimal(long long value)
{
    std::string text = std::to_string(value);
    return std::u16string(text.begin(), text.end());
}

// The number of a text of digits, held at a limit far above any address when longer.
std::int64_t Digits(std::u16string_view text)
{
    // Capping before the multiplication keeps the value within 64 bits: the largest number built
    // digit by digit is 999,999,999,999,999,999, and a further digit after 10^17 or more gives the
    // limit, where it then stays.
    constexpr std::int64_t limit = 1'000'000'000'000'000'000;
    std::int64_t value = 0;
    for (char16_t c : text) {
        // Reading ends at the first character that is not a digit, so "12a" gives 12, while empty
        // text or "X" gives 0.
        if (c < u'0' || c > u'9') break;
        value = value >= limit / 10 ? limit : value * 10 + (c - u'0');
    }
    return value;
}
// A length of an edit that passed its check (0 to 100).
std::int32_t Number(const std::u16string& text)
{
    // The clamp makes the narrowing cast lossless whatever the text. It doesn't replace
    // CheckLength: "250" would quietly become 100 here.
    return static_cast<std::int32_t>(std::min<std::int64_t>(Digits(text), kMaxLength));
}

std::optional<PageFault> FromField(std::optional<FieldFault> fault, TranslatorField field)
{
    if (!fault) return std::nullopt;
    return PageFault{std::move(fault->message), field, true, fault->select};
}

// The overlap message belongs to no edit and keeps TranslatorField::None; the group rule's focus
// and selection wishes pass through unchanged.
std::optional<PageFault> FromGroup(const std::optional<GroupFault>& fault)
{
    if (!fault) return std::nullopt;
    TranslatorField field = TranslatorField::None;
    switch (fault->edit) {
    case GroupEdit::Code: field = TranslatorField::Code; break;
    case GroupEdit::Begin: field = TranslatorField::Begin; break;
    case GroupEdit::End: field = TranslatorField::End; break;
    case GroupEdit::None: break;
    }
    return PageFault{fault->message, field, fault->focus, fault->select};
}

// "*" stands for strings that differ among translators, so it is neither validated here nor
// written by Apply. The prepended string is judged first and its fault hides one in the appended
// string.
std::optional<PageFault> CheckStrings(const std::u16string& prepend, const std::u16string& append)
{
    const CDialStringValidator dial;
    if (prepend != kDiffers)
        if (auto fault = FromField(ValidateField(prepend, dial, true), TranslatorField::Prepend)) return fault;
    if (append != kDiffers)
        if (auto fault = FromField(ValidateField(append, dial, true), TranslatorField::Append)) return fault;
    return std::nullopt;
}

std::optional<PageFault> CheckLength(const std::u16string& text, TranslatorField field)
{
    return FromField(ValidateField(text, CNumberRangeValidator(0, kMaxLength), false), field);
}

// Both texts must have passed CheckLength. They are compared as numbers, since as text "10" would
// sort before "9"; equal lengths are accepted, and a fault points at the maximum, as with 5 and 3.
std::optional<PageFault> LengthsOrder(const std::u16string& minimum, const std::u16string& maximum)
{
    if (Number(maximum) < Number(minimum)) return PageFault{Text(IDS_LENGTHS_ORDER), TranslatorField::MaxLength, true, true};
    return std::nullopt;
}

bool Flag(VARIANT_BOOL value)
{
    return value != VARIANT_FALSE;
}

VARIANT_BOOL Bool(bool value)
{
    return value ? VARIANT_TRUE : VARIANT_FALSE;
}

// The string comes by reference because the getter that fills it is called in the other argument.
// Both arguments are evaluated before the body runs, so the view is taken from the filled string,
// and only once the result has been checked.
std::u16string Read(HRESULT hr, const Bstr& text)
{
    CheckComResult(hr);
    return std::u16string(text.View());
}

} // namespace

CTranslatorGeneralModel::CTranslatorGeneralModel(ComPtr<ICtkSwitchboardAddressTranslator2> parent,
                                                 ComPtr<ICtkSwitchboardAddressGroup> group, std::optional<Bounds> parentRange)
    : parent_(std::move(parent)), current_(std::move(group)), parentRange_(std::move(parentRange))
{
    if (!parent_ || !current_) throw ComError(E_POINTER);
    CConfigEditTransaction reading(parent_.Get());
    std::int32_t type = 0;
    CheckComResult(current_->get_Type(&type));
    range_ = type == ADDRESS_GROUP_RANGE;
    const Bounds bounds = GroupBounds(current_.Get());
    if (range_) {
        begin = bounds.first;
        end = bounds.second;
    } else {
        // An access code has two equal bounds, so the first one is the code. For the catch-all,
        // code stays empty and CodeEditable answers false, which keeps Apply from renaming it.
        catchAll_ = bounds.first == kCatchAllCode;
        if (!catchAll_) code = bounds.first;
    }
    child_ = Need(parent_->GetChildAddressTranslator(current_.Get(), child_.Put()), std::move(child_));
    Bstr text;
    description = Read(child_->get_Description(&text), text);
    std::int32_t length = 0;
    CheckComResult(child_->get_MinAddressLength(&length));
    minLength = Decimal(length);
    CheckComResult(child_->get_MaxAddressLength(&length));
    maxLength = Decimal(length);
    VARIANT_BOOL flag = VARIANT_FALSE;
    CheckComResult(parent_->get_IncludeAddressGroupIntoDialableAddress(current_.Get(), &flag));
    include = flag == VARIANT_TRUE;
    Bstr before, after;
    prepend = Read(child_->get_PrefixToPrependAddress(&before), before);
    append = Read(child_->get_AddressSuffix(&after), after);
    CheckComResult(child_->get_WaitForDialtone(&flag));
    wait = Flag(flag);
    CheckComResult(child_->get_GenerateDialtone(&flag));
    generate = Flag(flag);
}

// Passes the current group as the excluded one, so that an unchanged code or range isn't held to
// clash with itself. The catch-all has no code to validate and stands as it is.
std::optional<PageFault> CTranslatorGeneralModel::CheckGroup(ComPtr<ICtkSwitchboardAddressGroup>* checked)
{
    if (range_) {
        GroupCheck check = ValidateRange(begin, end, parent_.Get(), parentRange_, current_.Get());
        if (!check) return FromGroup(check.fault);
        *checked = std::move(check.group);
        // Comes after ValidateRange because comparing the children needs bounds already known to
        // be well formed and in order.
        return CheckChildrenFit();
    }
    if (catchAll_) {
        *checked = current_;
        return std::nullopt;
    }
    GroupCheck check = ValidateAccessCode(code, parent_.Get(), parentRange_, current_.Get());
    if (!check) return FromGroup(check.fault);
    *checked = std::move(check.group);
    return std::nullopt;
}

// Keeps an edited range from shutting out groups already below this translator. With 200 to 299, a
// child code 150 faults the begin, and a child range 250 to 320 faults the end because 320 is
// above 299. The edit gets the focus but its text isn't selected.
std::optional<PageFault> CTranslatorGeneralModel::CheckChildrenFit()
{
    const std::int64_t low = Digits(begin), high = Digits(end);
    for (const auto& group : AddressGroupsOf(child_.Get())) {
        const Bounds bounds = GroupBounds(group.Get());
        // "X" holds no digits and would count as 0, below any begin greater than zero, so a
        // catch-all child would block the edit.
        if (bounds.first == kCatchAllCode) continue;
        if (Digits(bounds.first) < low) return PageFault{Text(IDS_CHILDREN_OUTSIDE_RANGE), TranslatorField::Begin, true, false};
        if (Digits(bounds.second) > high) return PageFault{Text(IDS_CHILDREN_OUTSIDE_RANGE), TranslatorField::End, true, false};
    }
    return std::nullopt;
}

// Answers the first fault found. The order of the two lengths is judged last because it relies on
// both having passed their own check.
std::optional<PageFault> CTranslatorGeneralModel::CheckLeave()
{
    CConfigEditTransaction checking(parent_.Get()); // rolled back: a check stores nothing
    ComPtr<ICtkSwitchboardAddressGroup> checked;
    if (auto fault = CheckGroup(&checked)) return fault;
    if (!catchAll_)
        if (auto fault = CheckStrings(prepend, append)) return fault;
    if (auto fault = CheckLength(minLength, TranslatorField::MinLength)) return fault;
    if (auto fault = CheckLength(maxLength, TranslatorField::MaxLength)) return fault;
    return LengthsOrder(minLength, maxLength);
}

std::optional<PageFault> CTranslatorGeneralModel::Apply()
{
    CConfigEditTransaction transaction(child_.Get());
    ComPtr<ICtkSwitchboardAddressGroup> group = current_;
    // Compared with the stored code, so an untouched code causes neither a second check nor a
    // rename. Ranges and the catch-all are never renamed here.
    const bool renamed = CodeEditable() && code != GroupBounds(current_.Get()).first;
    const bool topLevel = IsRootTranslator(parent_.Get());
    if (renamed) {
        // The check again, in this transaction: at the top level it takes the old code's
        // External range away, and the new code gets its own.
        GroupCheck check = ValidateAccessCode(code, parent_.Get(), parentRange_, current_.Get());
        // Leaving before Commit drops the whole transaction, including an External range the check
        // has already removed.
        if (!check) return FromGroup(check.fault);
        group = std::move(check.group);
        if (topLevel) AddExternalRange(parent_.Get(), group.Get());
        CheckComResult(parent_->RenameAddressGroup(current_.Get(), group.Get()));
    }
    CheckComResult(child_->put_MinAddressLength(Number(minLength)));
    CheckComResult(child_->put_MaxAddressLength(Number(maxLength)));
    if (topLevel) AddAllExternalLines(child_.Get());
    // Uses the new group, since after a rename the parent knows the translator under that one;
    // without a rename it is still the current group.
    CheckComResult(parent_->put_IncludeAddressGroupIntoDialableAddress(group.Get(), Bool(include)));
    CheckComResult(child_->put_Description(Bstr(description)));
    CheckComResult(child_->put_WaitForDialtone(Bool(wait)));
    if (prepend != kDiffers) CheckComResult(child_->put_PrefixToPrependAddress(Bstr(prepend)));
    if (append != kDiffers) CheckComResult(child_->put_AddressSuffix(Bstr(append)));
    CheckComResult(child_->put_GenerateDialtone(Bool(generate)));
    transaction.Commit();
    // Moved on only after the commit, so an error raised earlier leaves the model on the group
    // that is still stored. A later Apply then compares the code with the new group.
    current_ = std::move(group);
    return std::nullopt;
}

CTranslatorsGeneralModel::CTranslatorsGeneralModel(ComPtr<ICtkSwitchboardAddressTranslator2> parent,
                                                   std::vector<ComPtr<ICtkSwitchboardAddressGroup>> groups)
    : parent_(std::move(parent)), groups_(std::move(groups))
{
    // At least one group is required: the merged lengths are dereferenced after the loop and get
    // their values from the first group.
    if (!parent_ || groups_.empty()) throw ComError(E_INVALIDARG);
    CConfigEditTransaction reading(parent_.Get());
    std::optional<std::int32_t> minimum, maximum;
    bool minDiffers = false, maxDiffers = false, first = true;
    std::optional<bool> includeValue, waitValue, generateValue;
    bool includeDiffers = false, waitDiffers = false, generateDiffers = false;
    // Reads first by reference, so that flag may be cleared only at the end of each pass, after
    // all three merges.
    auto mergeFlag = [&](std::optional<bool>& value, bool& differs, bool next) {
        if (first) value = next;
        else if (value != next) differs = true;
    };
    for (const auto& group : groups_) {
        ComPtr<ICtkSwitchboardAddressTranslator2> child;
        child = Need(parent_->GetChildAddressTranslator(group.Get(), child.Put()), std::move(child));
        std::int32_t lo = 0, hi = 0;
        CheckComResult(child->get_MinAddressLength(&lo));
        CheckComResult(child->get_MaxAddressLength(&hi));
        Bstr before, after;
        const std::u16string pre = Read(child->get_PrefixToPrependAddress(&before), before);
        const std::u16string post = Read(child->get_AddressSuffix(&after), after);
        VARIANT_BOOL w = VARIANT_FALSE, inc = VARIANT_FALSE, gen = VARIANT_FALSE;
        CheckComResult(child->get_WaitForDialtone(&w));
        CheckComResult(parent_->get_IncludeAddressGroupIntoDialableAddress(group.Get(), &inc));
        CheckComResult(child->get_GenerateDialtone(&gen));
        if (first) {
            minimum = lo, maximum = hi, prepend = pre, append = post;
        } else {
            if (minimum != lo) minDiffers = true;
            if (maximum != hi) maxDiffers = true;
            // Once set, "*" persists: for "9", "0", "9" the second value sets it, and the third
            // differs from "*" and sets it again. The lengths have no such marker and need
            // separate flags.
            if (prepend != pre) prepend = kDiffers;
            if (append != post) append = kDiffers;
        }
        mergeFlag(waitValue, waitDiffers, Flag(w));
        mergeFlag(includeValue, includeDiffers, inc == VARIANT_TRUE);
        mergeFlag(generateValue, generateDiffers, Flag(gen));
        first = false;
    }
    minLength = minDiffers ? std::u16string() : Decimal(*minimum);
    maxLength = maxDiffers ? std::u16string() : Decimal(*maximum);
    wait = waitDiffers ? std::nullopt : waitValue;
    include = includeDiffers ? std::nullopt : includeValue;
    generate = generateDiffers ? std::nullopt : generateValue;
}

// The order of the lengths is judged only when both are given. With one left empty, Apply fits
// each translator's other length to it.
std::optional<PageFault> CTranslatorsGeneralModel::Check() const
{
    if (auto fault = CheckStrings(prepend, append)) return fault;
    if (!minLength.empty())
        if (auto fault = CheckLength(minLength, TranslatorField::MinLength)) return fault;
    if (!maxLength.empty())
        if (auto fault = CheckLength(maxLength, TranslatorField::MaxLength)) return fault;
    if (!minLength.empty() && !maxLength.empty()) return LengthsOrder(minLength, maxLength);
    return std::nullopt;
}

// Reports no faults, so Check must have passed first. All groups share one transaction: an error
// at the third group also discards what was written to the first two.
void CTranslatorsGeneralModel::Apply()
{
    CConfigEditTransaction transaction(parent_.Get());
    for (const auto& group : groups_) {
        ComPtr<ICtkSwitchboardAddressTranslator2> child;
        child = Need(parent_->GetChildAddressTranslator(group.Get(), child.Put()), std::move(child));
        // Tests whether a choice was made, not its value: a flag holding false is written too.
        if (wait) CheckComResult(child->put_WaitForDialtone(Bool(*wait)));
        if (prepend != kDiffers) CheckComResult(child->put_PrefixToPrependAddress(Bstr(prepend)));
        if (append != kDiffers) CheckComResult(child->put_AddressSuffix(Bstr(append)));
        if (!minLength.empty()) {
            const std::int32_t value = Number(minLength);
            std::int32_t hi = 0;
            CheckComResult(child->get_MaxAddressLength(&hi));
            // Raises the maximum first so that the minimum never exceeds it in between. With 3 to
            // 5 stored and a new minimum of 7, the maximum becomes 7 and then the minimum, even if
            // the maximum was left empty.
            if (hi < value) CheckComResult(child->put_MaxAddressLength(value));
            CheckComResult(child->put_MinAddressLength(value));
        }
        if (!maxLength.empty()) {
            const std::int32_t value = Number(maxLength);
            std::int32_t lo = 0;
            CheckComResult(child->get_MinAddressLength(&lo));
            // The mirror case: with 3 to 5 stored and a new maximum of 2, the minimum drops to 2
            // first. When both lengths were entered, the checked order means the minimum just
            // written isn't touched.
            if (value < lo) CheckComResult(child->put_MinAddressLength(value));
            CheckComResult(child->put_MaxAddressLength(value));
        }
        if (include) CheckComResult(parent_->put_IncludeAddressGroupIntoDialableAddress(group.Get(), Bool(*include)));
        if (generate) CheckComResult(child->put_GenerateDialtone(Bool(*generate)));
    }
    transaction.Commit();
}

} // namespace KELvo::ServerConsole
