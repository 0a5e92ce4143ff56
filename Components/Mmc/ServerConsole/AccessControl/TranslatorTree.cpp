/*
 * Turns the address groups of a translator into node data for a tree, and creates or deletes
 * access codes beneath it. ExpandTranslator describes the groups one by one through
 * DescribeGroupNode and filters them by service type. NewAccessCode and DeleteAddressGroup open
 * their transaction before anything else, so a returned fault or a thrown ComError leaves before
 * Commit. Children are reached through their parent and a group.
 */
#include "Components/Mmc/ServerConsole/AccessControl/TranslatorTree.h"

#include "Components/Common/Module/ComErrors.h"
#include "Components/Mmc/ServerConsole/ConfigEditTransaction.h"

namespace KELvo::ServerConsole {

using namespace Platform;

namespace {

constexpr std::int32_t kNewMinLength = 0, kNewMaxLength = 15;

// Success with a null object is raised as E_POINTER too, so callers can use the result without a
// check of their own.
template <class T>
ComPtr<T> Need(HRESULT hr, ComPtr<T> object)
{
    CheckComResult(hr);
    if (!object) throw ComError(E_POINTER);
    return object;
}

std::u16string IdentityOf(ICtkObject* object)
{
    Bstr identity;
    CheckComResult(object->get_Identity(&identity));
    return std::u16string(identity.View());
}

} // namespace

TranslatorNodeData DescribeGroupNode(ICtkSwitchboardAddressTranslator2* parent, ICtkSwitchboardAddressGroup* group)
{
    TranslatorNodeData node;
    node.group = ComPtr<ICtkSwitchboardAddressGroup>(group);
    node.child = Need(parent->GetChildAddressTranslator(group, node.child.Put()), std::move(node.child));
    std::int32_t type = 0;
    CheckComResult(group->get_Type(&type));
    node.isRange = type == ADDRESS_GROUP_RANGE;
    // The range test comes first: a range is never marked as the catch-all, whatever its lower
    // bound, and its bounds aren't read here.
    node.catchAll = !node.isRange && GroupBounds(group).first == kCatchAllCode;
    node.name = GroupText(group);
    Bstr description;
    CheckComResult(node.child->get_Description(&description));
    node.description = std::u16string(description.View());
    return node;
}

std::vector<TranslatorNodeData> ExpandTranslator(ICtkSwitchboardAddressTranslator2* translator, bool shiftHeld)
{
    std::vector<TranslatorNodeData> nodes;
    for (const auto& group : AddressGroupsOf(translator)) {
        TranslatorNodeData node = DescribeGroupNode(translator, group.Get());
        Bstr service;
        CheckComResult(node.child->get_ServiceType(&service));
        // The service type belongs to the child, so the node is described before it can be
        // filtered out.
        if (shiftHeld || service.View() == CTK_AT_EXTERNAL_LINE) nodes.push_back(std::move(node));
    }
    return nodes;
}

std::optional<GroupFault> NewAccessCode(ICtkSwitchboardAddressTranslator2* translator, const std::optional<Bounds>& parentRange,
                                        std::u16string_view code, std::u16string_view description)
{
    CConfigEditTransaction transaction(translator);
    GroupCheck check = ValidateAccessCode(code, translator, parentRange, nullptr);
    if (!check) return check.fault;
    ComPtr<ICtkSwitchboardAddressTranslator2> child;
    child = Need(translator->CreateChildAddressTranslator(check.group.Get(), Bstr(CTK_AT_EXTERNAL_LINE), child.Put()),
                 std::move(child));
    CheckComResult(child->put_Description(Bstr(description)));
    CheckComResult(translator->put_IncludeAddressGroupIntoDialableAddress(check.group.Get(), VARIANT_TRUE));
    // Decides twice below: a child of the root gets its lines added explicitly, a deeper one has
    // InheritParentLines set instead, never both.
    const bool topLevel = IsRootTranslator(translator);
    if (topLevel) {
        AddAllExternalLines(child.Get());
        SetAnonymousExternalAccess(child.Get());
        // Every top-level group keeps its External range, which its deletion takes away.
        AddExternalRange(translator, check.group.Get());
    }
    CheckComResult(child->put_MinAddressLength(kNewMinLength));
    CheckComResult(child->put_MaxAddressLength(kNewMaxLength));
    if (!topLevel) CheckComResult(child->put_InheritParentLines(VARIANT_TRUE));
    transaction.Commit();
    return std::nullopt;
}

std::optional<GroupFault> DeleteAddressGroup(ICtkSwitchboardAddressTranslator2* parent, ICtkSwitchboardAddressGroup* group)
{
    CConfigEditTransaction transaction(parent);
    // The removal comes before the External range is replaced, so that the check there sees the
    // groups that remain. Its fault returns without Commit, which gives up the removal as well.
    CheckComResult(parent->RemoveChildAddressTranslator(group));
    if (IsRootTranslator(parent))
        if (auto fault = ReplaceExternalRange(parent, group, group)) return fault;
    transaction.Commit();
    return std::nullopt;
}

ComPtr<ICtkSwitchboardAddressGroup> FindNodeGroup(ICtkSwitchboardAddressTranslator2* parent,
                                                  ICtkSwitchboardAddressTranslator2* child)
{
    // Identity strings are compared instead of interface pointers, so the child is found even when
    // the parent hands out a different pointer for it.
    const std::u16string wanted = IdentityOf(child);
    for (const auto& group : AddressGroupsOf(parent)) {
        ComPtr<ICtkSwitchboardAddressTranslator2> candidate;
        candidate = Need(parent->GetChildAddressTranslator(group.Get(), candidate.Put()), std::move(candidate));
        if (IdentityOf(candidate.Get()) == wanted) return group;
    }
    return nullptr;
}

} // namespace KELvo::ServerConsole
