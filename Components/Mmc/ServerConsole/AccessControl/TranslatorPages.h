// What the General pages of translators edit, without their windows. The page of one group
// node edits its translator's description, lengths and (when it is a code other than the
// catch-all) its access code; the page of several selected groups edits their lengths, the
// strings put before and after the address and the dial-tone and include flags, where a value
// the translators do not share shows as empty (a length), "*" (a string) or neither checked
// nor clear (a flag), and is left as it is unless changed. The checks answer what to tell and
// which edit it concerns; every change runs in one edit transaction. Toolkit failures are
// raised as ComErrors.
#pragma once
#include "Components/Configuration/SettingsKit/KELvoSettingsKit.h"
#include "Components/Mmc/ServerConsole/AccessControl/AddressGroupRules.h"
#include "Platform/Com/ComPtr.h"

#include <optional>
#include <string>
#include <vector>

namespace KELvo::ServerConsole {

// The edits of the pages (their dialog ids).
enum class TranslatorField { None = 0, Code = 202, Begin = 285, End = 286, Description = 268, Prepend = 276,
                             Append = 277, MinLength = 292, MaxLength = 293 };

struct PageFault {
    std::u16string message;
    TranslatorField field = TranslatorField::None;
    bool focus = true;
    bool select = true;
};

inline constexpr char16_t kDiffers[] = u"*";

// The page of one group node.
class CTranslatorGeneralModel {
public:
    // The parent's translator, the node's group, and the parent node's range when it is one.
    // Reads in a transaction on the parent that is rolled back.
    CTranslatorGeneralModel(Platform::ComPtr<ICtkSwitchboardAddressTranslator2> parent,
                            Platform::ComPtr<ICtkSwitchboardAddressGroup> group, std::optional<Bounds> parentRange);

    bool IsRange() const { return range_; }
    bool IsCatchAll() const { return catchAll_; }
    // The code's edit is open for a code other than the catch-all; the description's unless it is.
    bool CodeEditable() const { return !range_ && !catchAll_; }
    ICtkSwitchboardAddressTranslator2* Child() const { return child_.Get(); }
    ICtkSwitchboardAddressGroup* CurrentGroup() const { return current_.Get(); }

    // The fields, as the edits and boxes hold them.
    std::u16string description, code, begin, end, minLength, maxLength, prepend, append;
    bool include = false, wait = false, generate = false;

    // Leaving the page: the group, the strings and the lengths. Runs in a transaction that is
    // rolled back.
    std::optional<PageFault> CheckLeave();
    // Stores the fields in one transaction on the child; a changed access code renames the
    // group (its External range follows at the top level). A fault of the group's check at
    // this moment is answered and nothing is stored.
    std::optional<PageFault> Apply();

private:
    std::optional<PageFault> CheckGroup(Platform::ComPtr<ICtkSwitchboardAddressGroup>* checked);
    std::optional<PageFault> CheckChildrenFit();

    Platform::ComPtr<ICtkSwitchboardAddressTranslator2> parent_, child_;
    Platform::ComPtr<ICtkSwitchboardAddressGroup> current_;
    std::optional<Bounds> parentRange_;
    bool range_ = false, catchAll_ = false;
};

// The page of several selected group nodes.
class CTranslatorsGeneralModel {
public:
    // Reads and merges in a transaction on the parent that is rolled back.
    CTranslatorsGeneralModel(Platform::ComPtr<ICtkSwitchboardAddressTranslator2> parent,
                             std::vector<Platform::ComPtr<ICtkSwitchboardAddressGroup>> groups);

    // Empty when the lengths differ; "*" when the strings do; nothing when the flags do.
    std::u16string minLength, maxLength, prepend, append;
    std::optional<bool> include, wait, generate;

    std::optional<PageFault> Check() const;
    // For each group in selection order; a length left empty, a string left "*" and a flag
    // left undecided are not written.
    void Apply();

private:
    Platform::ComPtr<ICtkSwitchboardAddressTranslator2> parent_;
    std::vector<Platform::ComPtr<ICtkSwitchboardAddressGroup>> groups_;
};

} // namespace KELvo::ServerConsole
