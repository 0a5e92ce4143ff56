// The checks between an edit field and the configuration: the validators of dial strings,
// digits, number ranges and addresses, and the field rules (required, at most 99
// characters, a list of addresses). The rules answer what to tell the user and which part of
// the field to select; the pages show it through the prompter.
#pragma once
#include "Components/Configuration/SettingsKit/KELvoSettingsKit.h"
#include "Platform/Com/ComPtr.h"

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace KELvo::ServerConsole {

class CValidator {
public:
    virtual ~CValidator() = default;
    // On false *message holds the text to show; on true it is untouched.
    virtual bool IsValid(std::u16string_view text, std::u16string* message) const = 0;
};

// 0-9, A-D in both cases, * # blank - . p P t T , ! w W @ $
class CDialStringValidator : public CValidator {
public:
    bool IsValid(std::u16string_view text, std::u16string* message) const override;
};

class CDigitsValidator : public CValidator {
public:
    bool IsValid(std::u16string_view text, std::u16string* message) const override;
};

// Digits only, with a value from minimum to maximum; an empty text counts as 0.
class CNumberRangeValidator : public CValidator {
public:
    CNumberRangeValidator(std::int32_t minimum, std::int32_t maximum) : minimum_(minimum), maximum_(maximum) {}
    bool IsValid(std::u16string_view text, std::u16string* message) const override;

private:
    std::int32_t minimum_;
    std::int32_t maximum_;
};

// Digits only, and either one of the edited object's own addresses or one the numbering
// scheme reports as available. A failing scheme call is raised as a ComError.
class CAddressValidator : public CValidator {
public:
    CAddressValidator(Platform::ComPtr<ICtkNumberingScheme> scheme, std::set<std::u16string> ownAddresses)
        : scheme_(std::move(scheme)), own_(std::move(ownAddresses))
    {
    }
    bool IsValid(std::u16string_view text, std::u16string* message) const override;

private:
    Platform::ComPtr<ICtkNumberingScheme> scheme_;
    std::set<std::u16string> own_;
};

// The pieces of an address list between the separators (blank, comma, semicolon, tab); runs
// of separators count as one.
struct ListPiece {
    std::u16string text;
    std::size_t start = 0; // position in the list text
};
std::vector<ListPiece> SplitAddressList(std::u16string_view list);

// The validator of the connection's numbering scheme over the object's current address list.
CAddressValidator MakeAddressValidator(ICtkConnection* connection, std::u16string_view currentList);

// What a failed field check shows, and what of the field it selects (focus always goes to
// the field): nothing, or the text from selectStart to selectEnd.
struct FieldFault {
    std::u16string message;
    bool select = false;
    std::size_t selectStart = 0;
    std::size_t selectEnd = 0;
};

inline constexpr std::size_t kMaxFieldLength = 99;

// Required (unless empty is allowed), then shorter than 100 characters.
std::optional<FieldFault> CheckMaxLength(std::u16string_view text, bool emptyAllowed);
// Required, then the validator's test.
std::optional<FieldFault> ValidateText(std::u16string_view text, const CValidator& validator, bool emptyAllowed);
// CheckMaxLength, then ValidateText: only the first fault is told.
std::optional<FieldFault> ValidateField(std::u16string_view text, const CValidator& validator, bool emptyAllowed);
// CheckMaxLength, then at least one piece, then each piece by the validator and against
// the pieces before it; a faulty piece is selected.
std::optional<FieldFault> ValidateAddressList(std::u16string_view text, const CValidator& validator, bool emptyAllowed);

// The name New Alias keeps: the entry without white space at its ends; acceptable when it is
// not empty and holds no semicolon.
std::u16string AliasName(std::u16string_view entry);
bool IsAcceptableAlias(std::u16string_view name);

} // namespace KELvo::ServerConsole
