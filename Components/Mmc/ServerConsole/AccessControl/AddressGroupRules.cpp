/*
 * Checks typed codes and ranges against a translator and creates the matching address groups, and
 * reads existing groups back as bounds and text. The checks go from the text itself to the
 * parent's range and then to a trial group that the translator matches against its own. On the
 * root translator the external line address ranges of the numbering scheme must fit as well, and
 * the old group's range is taken out of them before the new one is compared. User mistakes come
 * back as a GroupFault, while COM failures are thrown as ComError. Two further functions give a
 * translator the external lines and its security descriptor.
 */
#include "Components/Mmc/ServerConsole/AccessControl/AddressGroupRules.h"

#include "Components/Common/Module/ComErrors.h"
#include "Components/Mmc/ServerConsole/ServerConsoleText.h"
#include "Platform/Com/Enum.h"

namespace KELvo::ServerConsole {

using namespace Platform;

namespace {

// Throws on a failed call and also on a call that succeeds but yields no object, so callers can
// use the result without a null test.
template <class T>
ComPtr<T> Need(HRESULT hr, ComPtr<T> object)
{
    CheckComResult(hr);
    if (!object) throw ComError(E_POINTER);
    return object;
}

// One flag sets both focus and selection; with false the fault still names its edit but leaves the
// caret where it is.
GroupFault Message(unsigned id, GroupEdit edit, bool focus = true)
{
    return GroupFault{Text(id), edit, focus, focus};
}

// Accepts digits only. The validator's own message is kept, and the edit and focus details are
// added to it.
std::optional<GroupFault> FieldCheck(std::u16string_view text, GroupEdit edit)
{
    auto fault = ValidateField(text, CDigitsValidator(), false);
    if (!fault) return std::nullopt;
    // An empty edit takes the focus without a selection; the others are selected whole.
    return GroupFault{std::move(fault->message), edit, true, !text.empty()};
}

// The object serves only as a way to the connection, so any toolkit object of the right connection
// will do.
ComPtr<ICtkLineAddressRanges> ExternalRanges(ICtkObject* object)
{
    ComPtr<ICtkConnection> connection;
    connection = Need(object->get_CtkConnection(connection.Put()), std::move(connection));
    ComPtr<ICtkNumberingScheme> scheme;
    scheme = Need(connection->get_NumberingScheme(scheme.Put()), std::move(scheme));
    ComPtr<ICtkLineAddressRanges> ranges;
    return Need(scheme->get_LineAddressRanges(Bstr(kExternalLineType), ranges.Put()), std::move(ranges));
}

std::u16string Identity(ICtkObject* object)
{
    Bstr identity;
    CheckComResult(object->get_Identity(&identity));
    return std::u16string(identity.View());
}

// The first n characters of both texts, ordinally: negative, zero or positive.
int CompareHead(std::u16string_view a, std::u16string_view b, std::size_t n)
{
    // The comparison is by text, not by value. With n of 0 both heads are empty and the result is
    // 0, which CheckExternalOverlap relies on.
    return a.substr(0, std::min(n, a.size())).compare(b.substr(0, std::min(n, b.size())));
}

} // namespace

// Goes from the object to its connection, then to the switchboard and its translator. A null
// object is refused before the first call.
ComPtr<ICtkSwitchboardAddressTranslator2> RootTranslator(ICtkObject* object)
{
    if (!object) throw ComError(E_POINTER);
    ComPtr<ICtkConnection> connection;
    connection = Need(object->get_CtkConnection(connection.Put()), std::move(connection));
    ComPtr<ICtkSwitchboard> switchboard;
    switchboard = Need(connection->get_Switchboard(switchboard.Put()), std::move(switchboard));
    ComPtr<ICtkSwitchboardAddressTranslator2> root;
    return Need(switchboard->get_AddressTranslator(root.Put()), std::move(root));
}

// Compares identities and not pointers, because the root is fetched anew and may arrive as a
// different COM object. Each call therefore costs several COM calls.
bool IsRootTranslator(ICtkSwitchboardAddressTranslator2* translator)
{
    if (!translator) throw ComError(E_POINTER);
    return Identity(translator) == Identity(RootTranslator(translator).Get());
}

// A single code comes back as a range of one, so "0" gives "0" and "0" and callers need no
// separate case. A null group or one of another type gives two empty texts.
Bounds GroupBounds(ICtkSwitchboardAddressGroup* group)
{
    if (!group) return {};
    std::int32_t type = 0;
    CheckComResult(group->get_Type(&type));
    if (type == ADDRESS_GROUP_PREFIX) {
        ComPtr<ICtkSwitchboardAddressPrefix> prefix;
        CheckComResult(group->QueryInterface(IidOf<ICtkSwitchboardAddressPrefix>(), prefix.PutVoid()));
        Bstr code;
        CheckComResult(prefix->get_Prefix(&code));
        return {std::u16string(code.View()), std::u16string(code.View())};
    }
    if (type == ADDRESS_GROUP_RANGE) {
        ComPtr<ICtkSwitchboardAddressRange> range;
        CheckComResult(group->QueryInterface(IidOf<ICtkSwitchboardAddressRange>(), range.PutVoid()));
        Bstr begin, end;
        CheckComResult(range->get_RangeBegin(&begin));
        CheckComResult(range->get_RangeEnd(&end));
        return {std::u16string(begin.View()), std::u16string(end.View())};
    }
    return {};
}

// Unlike GroupBounds, this needs a group that is not null. Ranges are dealt with first, so the
// comparison with the catch-all code concerns only the other types.
std::u16string GroupText(ICtkSwitchboardAddressGroup* group)
{
    std::int32_t type = 0;
    CheckComResult(group->get_Type(&type));
    auto [begin, end] = GroupBounds(group);
    if (type == ADDRESS_GROUP_RANGE) return FormatText(IDS_RANGE_NAME, {begin, end});
    if (begin == kCatchAllCode) return Text(IDS_OTHER_NUMBERS);
    return begin;
}

std::vector<ComPtr<ICtkSwitchboardAddressGroup>> AddressGroupsOf(ICtkSwitchboardAddressTranslator2* translator)
{
    ComPtr<IEnumVARIANT> items;
    items = Need(translator->EnumerateAddressGroups(Bstr(), items.Put()), std::move(items));
    std::vector<ComPtr<ICtkSwitchboardAddressGroup>> out;
    for (;;) {
        // A new Variant for each pass, so that the item of the previous pass is released.
        Variant item;
        ULONG fetched = 0;
        if (items->Next(1, &item, &fetched) != S_OK || fetched != 1) break;
        // The enumerator may deliver either interface type. The pointer is borrowed from item and
        // stays valid until QueryInterface has taken a reference of its own.
        IUnknown* object = item.Type() == VT_DISPATCH ? item.Dispatch() : item.Type() == VT_UNKNOWN ? item.Unknown() : nullptr;
        if (!object) throw ComError(E_UNEXPECTED);
        ComPtr<ICtkSwitchboardAddressGroup> group;
        CheckComResult(object->QueryInterface(IidOf<ICtkSwitchboardAddressGroup>(), group.PutVoid()));
        out.push_back(std::move(group));
    }
    return out;
}

// Both edits must hold valid digits before they are compared with each other. Equal ends are
// accepted and make a range of one address.
std::optional<GroupFault> ValidateRangeEdits(std::u16string_view begin, std::u16string_view end)
{
    if (auto fault = FieldCheck(begin, GroupEdit::Begin)) return fault;
    if (auto fault = FieldCheck(end, GroupEdit::End)) return fault;
    // Checked before the order, since text comparison puts "99" above "100" and works for numbers
    // only at equal length.
    if (begin.size() != end.size()) return Message(IDS_RANGE_LENGTHS_DIFFER, GroupEdit::End);
    // Digits of one length compare as numbers do.
    if (begin.compare(end) > 0) return Message(IDS_RANGE_END_BELOW_BEGIN, GroupEdit::End);
    return std::nullopt;
}

// Both ends count as inside. The length test is essential: as text, "25" lies between "200" and
// "299" and would pass without it.
bool InsideRange(std::u16string_view value, const Bounds& range)
{
    return value.size() == range.first.size() && value.compare(range.first) >= 0 && value.compare(range.second) <= 0;
}

// Returns either a fault or a created group, never both. Parent bounds apply only when given, and
// excluded is the group being edited, or null for a new code.
GroupCheck ValidateAccessCode(std::u16string_view code, ICtkSwitchboardAddressTranslator2* translator,
                              const std::optional<Bounds>& parentRange, ICtkSwitchboardAddressGroup* excluded)
{
    GroupCheck check;
    if ((check.fault = FieldCheck(code, GroupEdit::Code))) return check;
    if (parentRange && !InsideRange(code, *parentRange)) {
        check.fault = Message(IDS_PREFIX_OUTSIDE_PARENT, GroupEdit::Code);
        return check;
    }
    ComPtr<ICtkSwitchboardAddressPrefix> prefix;
    prefix = Need(translator->CreateAddressPrefix(Bstr(code), prefix.Put()), std::move(prefix));
    ComPtr<ICtkSwitchboardAddressGroup> group;
    CheckComResult(prefix->QueryInterface(IidOf<ICtkSwitchboardAddressGroup>(), group.PutVoid()));
    ComPtr<ICtkSwitchboardAddressGroup> collision;
    // The translator itself decides about collisions, which is why a trial group is needed.
    // Without excluded, an edited group would collide with itself.
    CheckComResult(translator->MatchAddressEx(group.Get(), excluded, collision.Put()));
    if (collision) {
        check.fault = Message(IDS_PREFIX_CONFLICT, GroupEdit::Code);
        return check;
    }
    // This comes last because ReplaceExternalRange also removes the old external range, which must
    // not happen for a code that another check refuses.
    if (IsRootTranslator(translator) && (check.fault = ReplaceExternalRange(translator, group.Get(), excluded))) return check;
    check.group = std::move(group);
    return check;
}

// Follows the steps of ValidateAccessCode with two ends. Each end is tested against the parent
// separately, so the fault names the edit that is outside, the begin first.
GroupCheck ValidateRange(std::u16string_view begin, std::u16string_view end, ICtkSwitchboardAddressTranslator2* translator,
                         const std::optional<Bounds>& parentRange, ICtkSwitchboardAddressGroup* excluded)
{
    GroupCheck check;
    if ((check.fault = ValidateRangeEdits(begin, end))) return check;
    if (parentRange) {
        if (!InsideRange(begin, *parentRange)) check.fault = Message(IDS_RANGE_OUTSIDE_PARENT, GroupEdit::Begin);
        else if (!InsideRange(end, *parentRange)) check.fault = Message(IDS_RANGE_OUTSIDE_PARENT, GroupEdit::End);
        if (check.fault) return check;
    }
    ComPtr<ICtkSwitchboardAddressRange> range;
    range = Need(translator->CreateAddressRange(Bstr(begin), Bstr(end), range.Put()), std::move(range));
    ComPtr<ICtkSwitchboardAddressGroup> group;
    CheckComResult(range->QueryInterface(IidOf<ICtkSwitchboardAddressGroup>(), group.PutVoid()));
    ComPtr<ICtkSwitchboardAddressGroup> collision;
    CheckComResult(translator->MatchAddressEx(group.Get(), excluded, collision.Put()));
    if (collision) {
        // The conflict concerns the range as a whole, so focus and selection are left alone.
        check.fault = Message(IDS_RANGE_CONFLICT, GroupEdit::End, false);
        return check;
    }
    // As for a single code, the step that changes the external ranges waits until the other checks
    // have passed.
    if (IsRootTranslator(translator) && (check.fault = ReplaceExternalRange(translator, group.Get(), excluded))) return check;
    check.group = std::move(group);
    return check;
}

// Takes out the external range of the old group, if there is one, and then tests the new bounds
// against those that remain. It does not add the new range; AddExternalRange does that.
std::optional<GroupFault> ReplaceExternalRange(ICtkSwitchboardAddressTranslator2* translator,
                                               ICtkSwitchboardAddressGroup* newGroup, ICtkSwitchboardAddressGroup* oldGroup)
{
    ComPtr<ICtkLineAddressRanges> ranges = ExternalRanges(translator);
    if (oldGroup) {
        const Bounds old = GroupBounds(oldGroup);
        std::int32_t count = 0;
        CheckComResult(ranges->get_Count(&count));
        for (std::int32_t i = 0; i < count; ++i) {
            ComPtr<ICtkLineAddressRange> range;
            range = Need(ranges->get_Item(Variant(i), range.Put()), std::move(range));
            Bstr begin, end;
            CheckComResult(range->get_RangeBegin(&begin));
            CheckComResult(range->get_RangeEnd(&end));
            // Only an exact match of both ends is removed; if none matches, the ranges stay as
            // they are.
            if (begin.View() == old.first && end.View() == old.second) {
                Variant which(static_cast<IDispatch*>(range.Get()));
                CheckComResult(ranges->Remove(which));
                // The loop must end here, since count and the index no longer fit the collection
                // after a removal.
                break;
            }
        }
    }
    const Bounds bounds = GroupBounds(newGroup);
    ComPtr<IEnumCtkLineAddressRange> all;
    all = Need(ranges->EnumerateAddressRanges(all.Put()), std::move(all));
    // No range needs to be excepted, because the old one is already gone from the list.
    return CheckExternalOverlap(bounds.first, bounds.second, all.Get(), std::nullopt);
}

// A single code is stored as a range with equal begin and end, as GroupBounds delivers it.
void AddExternalRange(ICtkSwitchboardAddressTranslator2* translator, ICtkSwitchboardAddressGroup* group)
{
    const Bounds bounds = GroupBounds(group);
    ComPtr<ICtkLineAddressRange> added;
    CheckComResult(ExternalRanges(translator)->AddNew(Bstr(bounds.first), Bstr(bounds.second),
                                                      Bstr(Text(IDS_EXTERNAL_ADDRESSING)), -1, added.Put()));
}

// Compares only as many leading digits as the shorter begin has, so a code also overlaps a range
// of longer numbers that starts with it. The enumerator is read from its current position to the
// end or to the first overlap.
std::optional<GroupFault> CheckExternalOverlap(std::u16string_view begin, std::u16string_view end,
                                               IEnumCtkLineAddressRange* ranges, std::optional<std::u16string> own)
{
    if (!ranges) throw ComError(E_POINTER);
    for (;;) {
        ComPtr<ICtkLineAddressRange> range;
        std::uint32_t fetched = 0;
        if (ranges->Next(1, range.Put(), &fetched) != S_OK || fetched != 1 || !range) break;
        // Leaves out the range that is being edited, which would otherwise overlap itself.
        if (own && Identity(range.Get()) == *own) continue;
        Bstr rb, re;
        CheckComResult(range->get_RangeBegin(&rb));
        CheckComResult(range->get_RangeEnd(&re));
        // An empty begin on either side gives 0, and all heads then compare equal, so it counts as
        // an overlap. For "01" against the range "0100" to "0199", n is 2 and both heads are "01".
        const std::size_t n = begin.empty() || rb.View().empty() ? 0 : std::min(begin.size(), rb.View().size());
        const int beginToRangeBegin = CompareHead(begin, rb.View(), n);
        // Three cases count: equal begins, a begin inside the range, and a begin below it with an
        // end that reaches it. With n of 2, "25" against "200" to "300" is the second case, as 25
        // is above 20 and not above 30. For "10" to "20" against "15" to "18" it is the third.
        const bool overlap = beginToRangeBegin == 0 || (beginToRangeBegin > 0 && CompareHead(begin, re.View(), n) <= 0) ||
                             (beginToRangeBegin < 0 && CompareHead(end, rb.View(), n) >= 0);
        if (overlap) return GroupFault{Text(IDS_RANGE_OVERLAP), GroupEdit::None, false, false};
    }
    return std::nullopt;
}

// Compares numbers of lines, not the lines themselves, to see whether anything is left to add. A
// translator without lines skips that test and gets each external line in turn.
void AddAllExternalLines(ICtkSwitchboardAddressTranslator2* translator)
{
    ComPtr<ICtkSwitchboardGenericLines> own;
    own = Need(translator->get_Lines(own.Put()), std::move(own));
    std::int32_t count = 0;
    CheckComResult(own->get_Count(&count));
    ComPtr<ICtkConnection> connection;
    connection = Need(translator->get_CtkConnection(connection.Put()), std::move(connection));
    ComPtr<ICtkSwitchboard> switchboard;
    switchboard = Need(connection->get_Switchboard(switchboard.Put()), std::move(switchboard));
    ComPtr<IEnumCtkSwitchboardLine> lines;
    lines = Need(switchboard->EnumerateLines(VLT_EXTERNAL_LINE, lines.Put()), std::move(lines));
    auto next = [&](ComPtr<ICtkSwitchboardGenericLine>* line) {
        std::uint32_t fetched = 0;
        return lines->Next(1, line->Put(), &fetched) == S_OK && fetched == 1 && *line;
    };
    // With 3 own lines and 3 external ones, nothing follows after the skip and the function
    // returns. With 5 external ones a fourth is found, so the enumerator goes back to the start
    // and the loop below passes all five to AddLine.
    if (count > 0) {
        (void)lines->Skip(static_cast<std::uint32_t>(count));
        ComPtr<ICtkSwitchboardGenericLine> more;
        if (!next(&more)) return;
        CheckComResult(lines->Reset());
    }
    for (ComPtr<ICtkSwitchboardGenericLine> line; next(&line);) CheckComResult(translator->AddLine(line.Get()));
}

// Writes the security descriptor as a whole from a fixed text; it does not read or merge the
// present one.
void SetAnonymousExternalAccess(ICtkSwitchboardAddressTranslator2* translator)
{
    CheckComResult(translator->put_SecurityDescriptor(Bstr(kAnonymousExternalAccess)));
}

} // namespace KELvo::ServerConsole
