// The rules of the address groups under which translators hang: an access code (digits
// dialled first) or a range of numbers, checked against the dialog's edits, the parent's own
// range, the siblings and, for groups directly under the switchboard's own translator, the
// numbering scheme's "External" line-address ranges, one of which each top-level group keeps.
// The rules answer what to tell the user and which edit it concerns; the dialogs and pages
// show it. Every call runs inside the caller's edit transaction, whose rollback restores an
// External range removed by a check that is then abandoned. Toolkit failures are raised as
// ComErrors.
#pragma once
#include "Components/Configuration/SettingsKit/KELvoSettingsKit.h"
#include "Components/Mmc/ServerConsole/Validators.h"
#include "Platform/Com/ComPtr.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace KELvo::ServerConsole {

// The catch-all access code of a translator ("Other phone numbers"), which no edit can make.
inline constexpr char16_t kCatchAllCode[] = u"X";
inline constexpr char16_t kExternalLineType[] = u"External";
inline constexpr char16_t kAnonymousExternalAccess[] = u"!KelvoExternalAnonymous, Everyone";

// Which edit a fault is about: the code, the range's begin or end; none for the overlap
// message, which has no owner window.
enum class GroupEdit { None, Code, Begin, End };

struct GroupFault {
    std::u16string message;
    GroupEdit edit = GroupEdit::None;
    bool focus = true;  // the edit takes the focus
    bool select = true; // and its whole text is selected
};

using Bounds = std::pair<std::u16string, std::u16string>;

// A group checked: the new group made by the translator, or the fault told.
struct GroupCheck {
    Platform::ComPtr<ICtkSwitchboardAddressGroup> group;
    std::optional<GroupFault> fault;
    explicit operator bool() const { return !fault; }
};

// The switchboard's own translator, reached from any toolkit object.
Platform::ComPtr<ICtkSwitchboardAddressTranslator2> RootTranslator(ICtkObject* object);
bool IsRootTranslator(ICtkSwitchboardAddressTranslator2* translator);
// (p, p) of an access code, (begin, end) of a range; empty for anything else.
Bounds GroupBounds(ICtkSwitchboardAddressGroup* group);
// The group's text as the tree shows it: the code, "begin - end", or "Other phone numbers".
std::u16string GroupText(ICtkSwitchboardAddressGroup* group);

// Every group under the translator, of every service type.
std::vector<Platform::ComPtr<ICtkSwitchboardAddressGroup>> AddressGroupsOf(ICtkSwitchboardAddressTranslator2* translator);

// The field check of both edits of a range, then equal lengths and begin not above end.
std::optional<GroupFault> ValidateRangeEdits(std::u16string_view begin, std::u16string_view end);
// The value has the range's length and lies within it.
bool InsideRange(std::u16string_view value, const Bounds& range);

GroupCheck ValidateAccessCode(std::u16string_view code, ICtkSwitchboardAddressTranslator2* translator,
                              const std::optional<Bounds>& parentRange, ICtkSwitchboardAddressGroup* excluded);
GroupCheck ValidateRange(std::u16string_view begin, std::u16string_view end, ICtkSwitchboardAddressTranslator2* translator,
                         const std::optional<Bounds>& parentRange, ICtkSwitchboardAddressGroup* excluded);

// Removes the External range of the old group (when given), then checks the new group
// against the ranges left.
std::optional<GroupFault> ReplaceExternalRange(ICtkSwitchboardAddressTranslator2* translator,
                                               ICtkSwitchboardAddressGroup* newGroup, ICtkSwitchboardAddressGroup* oldGroup);
// Appends the group's External range ("External Addressing").
void AddExternalRange(ICtkSwitchboardAddressTranslator2* translator, ICtkSwitchboardAddressGroup* group);
// The bounds against every range (the one of the own identity skipped), compared on their
// common length: an access code overlaps every range whose numbers begin with it.
std::optional<GroupFault> CheckExternalOverlap(std::u16string_view begin, std::u16string_view end,
                                               IEnumCtkLineAddressRange* ranges, std::optional<std::u16string> own);
// Gives the translator every external line of the switchboard, unless it already holds as
// many lines as there are external lines.
void AddAllExternalLines(ICtkSwitchboardAddressTranslator2* translator);
// Denies the external anonymous account, allows everyone else.
void SetAnonymousExternalAccess(ICtkSwitchboardAddressTranslator2* translator);

} // namespace KELvo::ServerConsole
