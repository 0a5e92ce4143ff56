/*
 * Implements pickup groups, whose membership is stored on the lines and not on the group. Adding a
 * line therefore sets the line's group, and listing a group's lines walks the switchboard's lines
 * and compares group identities. The list object creates groups through the connection and places
 * them as numbered entries. Before it drops a group it redirects the lines that still name it.
 * Work that touches lines or the list runs under the connection's lock, with the state loaded
 * first.
 */
#include "Components/Configuration/SettingsKit/CtkPickupGroups.h"

#include "Components/Common/Module/ComErrors.h"
#include "Components/Configuration/SettingsKit/CtkCollectionMembers.h"
#include "Components/Configuration/SettingsKit/CtkConnection.h"
#include "Components/Configuration/SettingsKitSupport/AddressText.h"
#include "Components/Configuration/SettingsKitSupport/ConfigPropertyAccess.h"

#include <vector>

namespace KELvo {

using Platform::Variant;

const CCtkClass g_ctkPickupGroupClass(u"SwitchboardLineGroup", u"KELvo.Switchboard.Group",
                                      &CreateCtkInstance<CtkSwitchboardPickupGroup>);
const CCtkClass g_ctkPickupGroupsClass(u"List", u"KELvo.ORB.Value.List", &CreateCtkInstance<CtkSwitchboardPickupGroups>,
                                       CCtkClass::Registration::Unregistered);

namespace {

constexpr auto Check = CheckComResult;

bool SameIdentity(const Bstr& a, std::u16string_view b)
{
    // A null string compares as empty. The view is copied because it need not end in a terminator,
    // which the C-string comparison relies on.
    return IsEqualNoCase(a.IsNull() ? u"" : a.Str().c_str(), std::u16string(b).c_str());
}

// The lines of one kind, in line-list order.
std::vector<ComPtr<ICtkSwitchboardGenericLine>> LinesOfType(CtkConnection& connection, std::int32_t type)
{
    ComPtr<ICtkSwitchboard> switchboard;
    Check(connection.get_Switchboard(switchboard.Put()));
    ComPtr<IEnumCtkSwitchboardLine> lines;
    Check(switchboard->EnumerateLines(type, lines.Put()));
    std::vector<ComPtr<ICtkSwitchboardGenericLine>> result;
    for (;;) {
        ComPtr<ICtkSwitchboardGenericLine> line;
        Platform::ULONG fetched = 0;
        const HRESULT hr = lines->Next(1, line.Put(), &fetched);
        Check(hr);
        // Check throws on failures but lets S_FALSE through, so the end of the enumeration is
        // tested separately. The result is a snapshot: later changes to a line's group do not
        // disturb a loop over it.
        if (hr != Platform::S_OK || fetched == 0) break;
        result.push_back(std::move(line));
    }
    return result;
}

// Whether the line's group is the one of that identity; a line whose group cannot be read
// belongs to none.
bool InGroup(ICtkSwitchboardGenericLine* line, std::u16string_view groupId)
{
    ComPtr<ICtkSwitchboardPickupGroup> group;
    if (line->get_PickupGroup(group.Put()) != Platform::S_OK || !group) return false;
    Bstr id;
    // Groups are compared by identity and not by pointer. Unlike a group that cannot be read, a
    // failure to get the identity of one that was read is thrown.
    Check(group->get_Identity(&id));
    return SameIdentity(id, groupId);
}

} // namespace

void CtkSwitchboardPickupGroup::InitNew()
{
    IConfigObject* config = m_spConfigObject.Get();
    // All three texts exist from the start, so a new group reads back empty strings until they are
    // set. AttachNew calls this, when m_spConfigObject is already in place.
    Check(PutConfigPropertyString(config, u"SD", Bstr()));
    Check(PutConfigPropertyString(config, u"DisplayName", Bstr()));
    Check(PutConfigPropertyString(config, u"Address", Bstr()));
}

HRESULT CtkSwitchboardPickupGroup::Text(std::u16string_view name, Bstr* out)
{
    if (!out) return Platform::E_INVALIDARG;
    *out = Bstr();
    return GetConfigPropertyString(m_spConfigObject.Get(), name, out);
}

HRESULT CtkSwitchboardPickupGroup::PutText(std::u16string_view name, const Bstr& value)
{
    // Throwing inside ComBoundary turns the error into a returned HRESULT, as for the other
    // interface members, although this method otherwise just passes on the store's result.
    if (!m_spConfigObject) return Platform::ComBoundary([] { ThrowComError(E_CTK_OBJECT_NOT_FOUND); });
    return PutConfigPropertyString(m_spConfigObject.Get(), name, value);
}

HRESULT CtkSwitchboardPickupGroup::AddLine(ICtkSwitchboardGenericLine* line)
{
    if (!line) return Platform::E_INVALIDARG;
    return Platform::ComBoundary([&] {
        CtkLock lock(m_link);
        EnsureLoaded();
        // Nothing is recorded in the group itself. EnsureLoaded comes first so that a deleted
        // group is refused before the line is made to name it.
        return line->put_PickupGroup(this);
    });
}

HRESULT CtkSwitchboardPickupGroup::EnumerateLines(IEnumCtkSwitchboardLine** out)
{
    if (!out) return Platform::E_INVALIDARG;
    *out = nullptr;
    return Platform::ComBoundary([&] {
        CtkLock lock(m_link);
        EnsureLoaded();
        Bstr id;
        Check(GetIdentity(&id));
        // Only proxy lines are listed: the engine picks calls up among them.
        std::vector<ComPtr<ICtkSwitchboardGenericLine>> kept;
        // Each proxy line is asked for its group, so the cost grows with the number of proxy lines
        // and not with the size of the group. Internal lines naming this group are left out, which
        // is why Remove handles them separately.
        for (ComPtr<ICtkSwitchboardGenericLine>& line : LinesOfType(lock.Connection(), VLT_PROXY_LINE))
            if (InGroup(line.Get(), id.View())) kept.push_back(std::move(line));
        *out = MakeCtkEnumerator<IEnumCtkSwitchboardLine>(std::move(kept)).Detach();
    });
}

HRESULT CtkSwitchboardPickupGroup::get_IsDefault(Platform::VARIANT_BOOL* out)
{
    if (!out) return Platform::E_INVALIDARG;
    *out = Platform::VARIANT_FALSE;
    Bstr id;
    // The default group is known by its fixed identity alone, so neither its name nor its place in
    // the list matters. A failure leaves the answer at VARIANT_FALSE.
    if (HRESULT hr = GetIdentity(&id); Platform::FAILED(hr)) return hr;
    *out = SameIdentity(id, kCtkDefaultPickupGroupId) ? Platform::VARIANT_TRUE : Platform::VARIANT_FALSE;
    return Platform::S_OK;
}

HRESULT CtkSwitchboardPickupGroup::InterfaceSupportsErrorInfo(REFIID riid)
{
    return CtkSupportsErrorInfo(riid, IID_ICtkSwitchboardPickupGroup, true);
}

HRESULT CtkSwitchboardPickupGroups::AddNew(const Bstr& displayName, ICtkSwitchboardPickupGroup** out)
{
    if (!out) return Platform::E_INVALIDARG;
    return Platform::ComBoundary([&] {
        CtkLock lock(m_link);
        EnsureLoaded();
        ComPtr<ICtkObject> made = lock.Connection().NewCtkObject(g_ctkPickupGroupClass);
        // Inserting at Count() appends: with 3 groups the new one takes position 3. This must
        // precede put_DisplayName, because NewCtkObject supplies no configuration object and
        // PutText refuses to write without one.
        InsertEntry(Count(), MakeNumberedEntry(made));
        ComPtr<ICtkSwitchboardPickupGroup> group;
        Check(made->QueryInterface(IID_ICtkSwitchboardPickupGroup, group.PutVoid()));
        Check(group->put_DisplayName(displayName));
        *out = group.Detach();
    });
}

std::int32_t CtkSwitchboardPickupGroups::PositionOf(const Variant& index)
{
    std::int32_t at = -1;
    if (index.Type() == Platform::VT_DISPATCH || index.Type() == Platform::VT_UNKNOWN) {
        ComPtr<ICtkObject> object;
        // A null pointer or an object without ICtkObject leaves the position at -1, which the
        // range test below turns into DISP_E_BADINDEX.
        if (index.Unknown()) index.Unknown()->QueryInterface(IID_ICtkObject, object.PutVoid());
        if (object) at = IndexOfObject(object.Get());
    } else {
        at = CtkItemIndex(index);
    }
    // With 3 groups, positions 0 to 2 pass while -1 and 3 are refused, so Remove can use the
    // result without another test.
    if (at < 0 || at >= Count()) ThrowComError(Platform::DISP_E_BADINDEX);
    return at;
}

HRESULT CtkSwitchboardPickupGroups::Remove(const Variant& index)
{
    return Platform::ComBoundary([&] {
        CtkLock lock(m_link);
        EnsureLoaded();
        const std::int32_t at = PositionOf(index);
        ComPtr<ICtkSwitchboardPickupGroup> group;
        CtkCollectionElementAt(*this, at, IID_ICtkSwitchboardPickupGroup, group.PutVoid());
        Bstr id;
        // The identity is read while the group still exists, since the comparisons below depend on
        // it.
        Check(group->get_Identity(&id));

        ComPtr<IEnumCtkSwitchboardLine> members;
        // EnumerateLines hands out a finished list, so clearing a line's group inside the loop
        // does not make the enumeration skip its neighbours.
        Check(group->EnumerateLines(members.Put()));
        for (;;) {
            ComPtr<ICtkSwitchboardGenericLine> line;
            Platform::ULONG fetched = 0;
            if (members->Next(1, line.Put(), &fetched) != Platform::S_OK || fetched == 0) break;
            Check(line->put_PickupGroup(nullptr));
        }
        // Internal lines name their group too, and would otherwise point at a deleted object:
        // they go back to the default group (or to none, when that is the one removed).
        ComPtr<ICtkSwitchboardPickupGroup> fallback;
        // When the default group itself is removed, fallback stays null and put_PickupGroup clears
        // the line's group. For any other group, a default group that cannot be opened stops the
        // removal here, before the entry is dropped.
        if (!SameIdentity(id, kCtkDefaultPickupGroupId)) Check(get_DefaultPickupGroup(fallback.Put()));
        for (ComPtr<ICtkSwitchboardGenericLine>& line : LinesOfType(lock.Connection(), VLT_INTERNAL_LINE))
            if (InGroup(line.Get(), id.View())) Check(line->put_PickupGroup(fallback.Get()));

        // The entry goes last, so InGroup can still resolve the group through the lines while they
        // are being redirected.
        RemoveAt(at, true);
    });
}

HRESULT CtkSwitchboardPickupGroups::get_Count(std::int32_t* out) { return CtkCollectionCount(*this, out); }

HRESULT CtkSwitchboardPickupGroups::get_Item(const Variant& index, ICtkSwitchboardPickupGroup** out)
{
    return CtkCollectionItem(*this, index, out);
}

HRESULT CtkSwitchboardPickupGroups::get__NewEnum(Platform::IUnknown** out) { return CtkCollectionNewEnum(*this, out); }

HRESULT CtkSwitchboardPickupGroups::EnumeratePickupGroups(IEnumCtkSwitchboardPickupGroup** out)
{
    return CtkCollectionEnumerate<IEnumCtkSwitchboardPickupGroup, ICtkSwitchboardPickupGroup>(*this, out);
}

HRESULT CtkSwitchboardPickupGroups::get_DefaultPickupGroup(ICtkSwitchboardPickupGroup** out)
{
    if (!out) return Platform::E_INVALIDARG;
    *out = nullptr;
    return Platform::ComBoundary([&] {
        ComPtr<ICtkObject> object;
        {
            CtkLock lock(m_link);
            // Opening by identity with no class given lets the store's class name decide, and it
            // works even when the default group is not in this list. The query below then confirms
            // that the object really is a pickup group.
            object = lock.Connection().GetCtkObjectById(kCtkDefaultPickupGroupId, nullptr);
        }
        if (HRESULT hr = object->QueryInterface(IID_ICtkSwitchboardPickupGroup, reinterpret_cast<void**>(out));
            Platform::FAILED(hr))
            ThrowComError(hr);
    });
}

HRESULT CtkSwitchboardPickupGroups::InterfaceSupportsErrorInfo(REFIID riid)
{
    // Unlike a single group, the list does not answer for ICtkObject here, only for IDispatch and
    // its own interface.
    return CtkSupportsErrorInfo(riid, IID_ICtkSwitchboardPickupGroups, false);
}

} // namespace KELvo
