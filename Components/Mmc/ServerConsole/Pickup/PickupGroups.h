// The pickup groups of the virtual PBX without their windows: the list of groups, a new
// group, deletion (never of the default group), what a group's page edits (its name, its
// hidden address and its members, users' proxy lines shown by the user's name and primary
// number) with its apply, and the lines the selection dialog offers with its sort. Every
// change runs in one edit transaction, so a refused one changes nothing. Toolkit failures
// are raised as ComErrors.
#pragma once
#include "Components/Configuration/SettingsKit/KELvoSettingsKit.h"
#include "Platform/Com/ComPtr.h"

#include <optional>
#include <string>
#include <vector>

namespace KELvo::ServerConsole {

struct PickupGroupRow {
    Platform::ComPtr<ICtkSwitchboardPickupGroup> group;
    std::u16string name;
    std::u16string address;
    bool isDefault = false;
};

// The switchboard's collection of groups.
Platform::ComPtr<ICtkSwitchboardPickupGroups> PickupGroupsOf(ICtkConnection* connection);
// The groups in the collection's index order.
std::vector<PickupGroupRow> ReadPickupGroups(ICtkSwitchboardPickupGroups* groups);
PickupGroupRow ReadPickupGroup(ICtkSwitchboardPickupGroup* group);
// A group of the name with an empty address; the name must not be empty (the dialog's OK is
// off until it is not).
Platform::ComPtr<ICtkSwitchboardPickupGroup> NewPickupGroup(ICtkSwitchboardPickupGroups* groups, std::u16string_view name);
// Removes the group; false, and nothing done, for the default group.
bool DeletePickupGroup(ICtkSwitchboardPickupGroups* groups, const PickupGroupRow& row);

// A member or candidate: a user's proxy line with the user's name and primary number (both
// empty for a line without a user).
struct MemberLine {
    Platform::ComPtr<ICtkSwitchboardGenericLine> line;
    std::u16string name;
    std::u16string address;
};
// Raises E_NOINTERFACE for a line that is not a proxy line.
MemberLine DescribeMemberLine(ICtkSwitchboardGenericLine* line);

class CPickupGroupPageModel {
public:
    // Reads the group in a transaction that is rolled back; raises for a member that is not
    // a proxy line.
    explicit CPickupGroupPageModel(Platform::ComPtr<ICtkSwitchboardPickupGroup> group);

    ICtkSwitchboardPickupGroup* Group() const { return group_.Get(); }
    const std::u16string& Name() const { return name_; }
    const std::u16string& Address() const { return address_; }
    bool IsDefault() const { return isDefault_; }
    const std::vector<MemberLine>& Members() const { return members_; }
    bool Modified() const { return modified_; }

    void SetName(std::u16string name);
    // Appends the chosen lines in their order; each must be a proxy line.
    void Add(const std::vector<Platform::ComPtr<ICtkSwitchboardGenericLine>>& lines);
    // Removes the members at the indices (any order, out of range ignored).
    void Remove(std::vector<std::size_t> indices);
    // The message that keeps the page (an empty name), or nothing.
    std::optional<std::u16string> CheckLeave() const;
    // Name and address, every line of the group loses it, then the members join in order.
    void Apply();

private:
    Platform::ComPtr<ICtkSwitchboardPickupGroup> group_;
    std::u16string name_, address_;
    bool isDefault_ = false;
    std::vector<MemberLine> members_;
    bool modified_ = false;
};

// The users' proxy lines of the switchboard that are not among the members (by identity).
std::vector<MemberLine> CandidateLines(ICtkConnection* connection, const std::vector<MemberLine>& members);

// The sort of the selection dialog: 0 none, column + 1, negative descending. A click on the
// same column reverses, another column keeps the direction, the first sort ascends.
int NextSort(int current, int column);
// The rows' order under the sort (by the name, column 0, or the address, column 1), in
// natural order, stable.
std::vector<std::size_t> SortedOrder(const std::vector<MemberLine>& rows, int sort);

} // namespace KELvo::ServerConsole
