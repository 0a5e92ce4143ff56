/*
 * Reads and changes pickup groups through the toolkit's COM interfaces, raising failed HRESULTs as
 * exceptions. Rows and members are snapshots: copied texts beside the COM object they came from.
 * The page model takes its snapshot in the constructor, gathers edits in memory, and touches the
 * toolkit again only in Apply. Each change opens a CConfigEditTransaction and commits as its last
 * toolkit step, so an exception on the way leaves it uncommitted. The sort functions are plain
 * computations that never move the rows, only an order of indices.
 */
#include "Components/Mmc/ServerConsole/Pickup/PickupGroups.h"

#include "Components/Common/Module/ComErrors.h"
#include "Components/Mmc/ConsoleUi/NaturalOrder.h"
#include "Components/Mmc/ServerConsole/ConfigEditTransaction.h"
#include "Components/Mmc/ServerConsole/ServerConsoleText.h"

#include <algorithm>
#include <numeric>
#include <set>

namespace KELvo::ServerConsole {

using namespace Platform;

namespace {

template <class T>
ComPtr<T> Need(HRESULT hr, ComPtr<T> object)
{
    CheckComResult(hr);
    // Success without an object counts as a failure as well, so callers can use the result without
    // a null test.
    if (!object) throw ComError(E_POINTER);
    return object;
}

std::u16string Identity(ICtkObject* object)
{
    Bstr identity;
    CheckComResult(object->get_Identity(&identity));
    return std::u16string(identity.View());
}

// The lines of an enumerator, one at a time until it answers anything but S_OK.
std::vector<ComPtr<ICtkSwitchboardGenericLine>> AllLines(IEnumCtkSwitchboardLine* lines)
{
    std::vector<ComPtr<ICtkSwitchboardGenericLine>> out;
    for (;;) {
        ComPtr<ICtkSwitchboardGenericLine> line;
        std::uint32_t fetched = 0;
        if (lines->Next(1, line.Put(), &fetched) != S_OK || fetched != 1 || !line) break;
        out.push_back(std::move(line));
    }
    return out;
}

} // namespace

ComPtr<ICtkSwitchboardPickupGroups> PickupGroupsOf(ICtkConnection* connection)
{
    if (!connection) throw ComError(E_POINTER);
    ComPtr<ICtkSwitchboard> switchboard;
    switchboard = Need(connection->get_Switchboard(switchboard.Put()), std::move(switchboard));
    ComPtr<ICtkSwitchboardPickupGroups> groups;
    return Need(switchboard->get_PickupGroups(groups.Put()), std::move(groups));
}

PickupGroupRow ReadPickupGroup(ICtkSwitchboardPickupGroup* group)
{
    PickupGroupRow row;
    row.group = ComPtr<ICtkSwitchboardPickupGroup>(group);
    Bstr name, address;
    CheckComResult(group->get_DisplayName(&name));
    CheckComResult(group->get_Address(&address));
    VARIANT_BOOL isDefault = VARIANT_FALSE;
    CheckComResult(group->get_IsDefault(&isDefault));
    row.name = std::u16string(name.View());
    row.address = std::u16string(address.View());
    row.isDefault = isDefault == VARIANT_TRUE;
    return row;
}

std::vector<PickupGroupRow> ReadPickupGroups(ICtkSwitchboardPickupGroups* groups)
{
    std::int32_t count = 0;
    CheckComResult(groups->get_Count(&count));
    std::vector<PickupGroupRow> rows;
    // The collection is indexed from 0, so a count of 3 reads items 0, 1 and 2. One group that
    // cannot be read raises and no partial list is returned.
    for (std::int32_t i = 0; i < count; ++i) {
        ComPtr<ICtkSwitchboardPickupGroup> group;
        group = Need(groups->get_Item(Variant(i), group.Put()), std::move(group));
        rows.push_back(ReadPickupGroup(group.Get()));
    }
    return rows;
}

ComPtr<ICtkSwitchboardPickupGroup> NewPickupGroup(ICtkSwitchboardPickupGroups* groups, std::u16string_view name)
{
    // Tested before the transaction opens, so a missing name never reaches the toolkit.
    if (name.empty()) throw ComError(E_INVALIDARG);
    CConfigEditTransaction transaction(groups);
    ComPtr<ICtkSwitchboardPickupGroup> group;
    group = Need(groups->AddNew(Bstr(name), group.Put()), std::move(group));
    // Set inside the transaction of AddNew: if the address is refused, the new group is not
    // committed either.
    CheckComResult(group->put_Address(Bstr()));
    transaction.Commit();
    return group;
}

bool DeletePickupGroup(ICtkSwitchboardPickupGroups* groups, const PickupGroupRow& row)
{
    // Relies on the flag copied when the row was read; the toolkit is not asked again.
    if (row.isDefault) return false;
    CConfigEditTransaction transaction(groups);
    // The group is named by its object instead of an index, so the order of the collection at this
    // moment does not matter.
    CheckComResult(groups->Remove(Variant(static_cast<IDispatch*>(row.group.Get()))));
    transaction.Commit();
    return true;
}

MemberLine DescribeMemberLine(ICtkSwitchboardGenericLine* line)
{
    if (!line) throw ComError(E_POINTER);
    ComPtr<ICtkSwitchboardProxyLine> proxy;
    // The query serves as a test only: proxy is not used afterwards, but a line without that
    // interface raises here.
    CheckComResult(line->QueryInterface(IidOf<ICtkSwitchboardProxyLine>(), proxy.PutVoid()));
    MemberLine member;
    member.line = ComPtr<ICtkSwitchboardGenericLine>(line);
    ComPtr<ICtkUser> user;
    CheckComResult(line->get_User(user.Put()));
    // Success with no user is a valid answer and leaves both texts empty.
    if (user) {
        Bstr address, name;
        CheckComResult(user->get_PrimaryUserDialableAddress(&address));
        CheckComResult(user->get_DisplayName(&name));
        member.address = std::u16string(address.View());
        member.name = std::u16string(name.View());
    }
    return member;
}

// The transaction object lives until the constructor ends, so the name, address and members are
// all read within it. One failing member makes the whole construction raise.
CPickupGroupPageModel::CPickupGroupPageModel(ComPtr<ICtkSwitchboardPickupGroup> group) : group_(std::move(group))
{
    if (!group_) throw ComError(E_POINTER);
    CConfigEditTransaction reading(group_.Get()); // nothing changes: rolled back
    PickupGroupRow row = ReadPickupGroup(group_.Get());
    name_ = std::move(row.name);
    address_ = std::move(row.address);
    isDefault_ = row.isDefault;
    ComPtr<IEnumCtkSwitchboardLine> lines;
    lines = Need(group_->EnumerateLines(lines.Put()), std::move(lines));
    for (auto& line : AllLines(lines.Get())) members_.push_back(DescribeMemberLine(line.Get()));
}

void CPickupGroupPageModel::SetName(std::u16string name)
{
    // Setting the same text again must not mark the model as modified.
    if (name == name_) return;
    name_ = std::move(name);
    modified_ = true;
}

void CPickupGroupPageModel::Add(const std::vector<ComPtr<ICtkSwitchboardGenericLine>>& lines)
{
    // Duplicates are not looked for here; the selection dialog avoids them by offering
    // CandidateLines, which leaves out the present members.
    for (const auto& line : lines) members_.push_back(DescribeMemberLine(line.Get()));
    modified_ = true;
}

void CPickupGroupPageModel::Remove(std::vector<std::size_t> indices)
{
    // Sorting and dropping duplicates lets the loop erase from the highest index down, so the
    // remaining indices stay valid. For {3, 1, 3} the list becomes {1, 3}, then member 3 goes
    // before member 1; a repeated 3 would otherwise erase a neighbour.
    std::sort(indices.begin(), indices.end());
    indices.erase(std::unique(indices.begin(), indices.end()), indices.end());
    for (auto at = indices.rbegin(); at != indices.rend(); ++at)
        if (*at < members_.size()) members_.erase(members_.begin() + static_cast<std::ptrdiff_t>(*at));
    modified_ = true;
}

std::optional<std::u16string> CPickupGroupPageModel::CheckLeave() const
{
    if (name_.empty()) return Text(IDS_PROVIDE_NAME);
    return std::nullopt;
}

void CPickupGroupPageModel::Apply()
{
    // The membership is replaced as a whole, not compared: a line that stays is detached and
    // joined again, which also carries over the order of members_. An exception before the commit
    // skips the last line too, so the model still counts as modified.
    CConfigEditTransaction transaction(group_.Get());
    CheckComResult(group_->put_DisplayName(Bstr(name_)));
    CheckComResult(group_->put_Address(Bstr(address_)));
    ComPtr<IEnumCtkSwitchboardLine> lines;
    lines = Need(group_->EnumerateLines(lines.Put()), std::move(lines));
    // AllLines collects the lines before the first one is detached, so the enumerator is not
    // walked while the group's membership changes.
    for (auto& line : AllLines(lines.Get())) CheckComResult(line->put_PickupGroup(nullptr));
    for (const MemberLine& member : members_) CheckComResult(group_->AddLine(member.line.Get()));
    transaction.Commit();
    modified_ = false;
}

std::vector<MemberLine> CandidateLines(ICtkConnection* connection, const std::vector<MemberLine>& members)
{
    if (!connection) throw ComError(E_POINTER);
    std::set<std::u16string> taken;
    // Identity texts are compared instead of pointers, so a line is recognised even if the
    // enumerator hands out a different interface pointer for it.
    for (const MemberLine& member : members) taken.insert(Identity(member.line.Get()));
    ComPtr<ICtkSwitchboard> switchboard;
    switchboard = Need(connection->get_Switchboard(switchboard.Put()), std::move(switchboard));
    ComPtr<IEnumCtkSwitchboardLine> lines;
    lines = Need(switchboard->EnumerateLines(VLT_PROXY_LINE, lines.Put()), std::move(lines));
    std::vector<MemberLine> out;
    for (auto& line : AllLines(lines.Get()))
        if (!taken.count(Identity(line.Get()))) out.push_back(DescribeMemberLine(line.Get()));
    return out;
}

int NextSort(int current, int column)
{
    // The shift by one keeps column 0 apart from "no sort" and gives it a sign. From 0, a click on
    // column 1 gives 2, a second click gives -2, and a click on column 0 then gives -1.
    const int key = column + 1;
    if (current == key || current == -key) return -current;
    return current < 0 ? -key : key;
}

std::vector<std::size_t> SortedOrder(const std::vector<MemberLine>& rows, int sort)
{
    std::vector<std::size_t> order(rows.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    if (sort == 0) return order;
    // Undoes the shift of NextSort: -2 means column 1, descending. Columns other than 1 are
    // compared by name.
    const int column = (sort < 0 ? -sort : sort) - 1;
    auto text = [&](std::size_t i) -> const std::u16string& { return column == 1 ? rows[i].address : rows[i].name; };
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        const int c = ConsoleUi::NaturalCompare(text(a), text(b), false);
        // Descending turns the comparison round instead of reversing the finished order, so equal
        // rows keep their original sequence in both directions.
        return sort < 0 ? c > 0 : c < 0;
    });
    return order;
}

} // namespace KELvo::ServerConsole
