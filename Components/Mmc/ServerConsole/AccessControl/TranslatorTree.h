// The tree of address translators under "Access control", without its windows: the group
// nodes a translator shows (those of external lines; every one while Shift is held), their
// names and descriptions, which of them may be deleted or get a new access code, New Access
// Code and deletion, and finding a node's group again after a page renamed it. Toolkit
// failures are raised as ComErrors.
#pragma once
#include "Components/Configuration/SettingsKit/KELvoSettingsKit.h"
#include "Components/Mmc/ServerConsole/AccessControl/AddressGroupRules.h"
#include "Platform/Com/ComPtr.h"

#include <optional>
#include <string>
#include <vector>

namespace KELvo::ServerConsole {

struct TranslatorNodeData {
    Platform::ComPtr<ICtkSwitchboardAddressGroup> group;
    Platform::ComPtr<ICtkSwitchboardAddressTranslator2> child;
    std::u16string name;        // the code, "begin - end", or "Other phone numbers"
    std::u16string description; // the child's
    bool isRange = false;
    bool catchAll = false;
};

TranslatorNodeData DescribeGroupNode(ICtkSwitchboardAddressTranslator2* parent, ICtkSwitchboardAddressGroup* group);
// The children of the translator's node in the toolkit's order.
std::vector<TranslatorNodeData> ExpandTranslator(ICtkSwitchboardAddressTranslator2* translator, bool shiftHeld);

// Delete is offered (and a multiple delete goes through) for an access code other than the
// catch-all only: the tree cannot make a range again.
inline bool CanDeleteGroupNode(const TranslatorNodeData& node)
{
    return !node.isRange && !node.catchAll;
}
// "New access code..." is greyed on the catch-all's node.
inline bool NewAccessCodeGreyed(const TranslatorNodeData* node)
{
    return node && node->catchAll;
}

// A new access code under the translator (the parent node's range when it is one): checked,
// its translator of external lines made with the description, included into the dialled
// address, lengths 0 to 15; at the top level with every external line, its External range
// and the security that keeps out external anonymous callers; deeper, inheriting its parent's
// lines. The fault of the check, or nothing when it was made.
std::optional<GroupFault> NewAccessCode(ICtkSwitchboardAddressTranslator2* translator, const std::optional<Bounds>& parentRange,
                                        std::u16string_view code, std::u16string_view description);
// Removes the group's translator; at the top level its External range too. A fault of the
// check of what is left stops it and nothing changes.
std::optional<GroupFault> DeleteAddressGroup(ICtkSwitchboardAddressTranslator2* parent, ICtkSwitchboardAddressGroup* group);
// The parent's group whose translator is the child; null when none is.
Platform::ComPtr<ICtkSwitchboardAddressGroup> FindNodeGroup(ICtkSwitchboardAddressTranslator2* parent,
                                                            ICtkSwitchboardAddressTranslator2* child);

} // namespace KELvo::ServerConsole
