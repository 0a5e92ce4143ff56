/*
 * Reads and saves one page of settings that live in two places: the right to intervene sits on the
 * user object, the forwarding in a property group found through the user's connection and SID.
 * Reading merges both into one UserForwarding. Saving writes the rights inside a single
 * configuration transaction and, user by user, compares the page with the stored forwarding and
 * writes only the differences in a batch. The transaction is committed after the last user, so an
 * error raised earlier leaves it uncommitted.
 */
#include "Components/Mmc/ServerConsole/Users/UserAdvanced.h"

#include "Components/Common/Module/ComErrors.h"
#include "Components/Locus/KELvoLocus.h"
#include "Components/Mmc/ServerConsole/ConfigEditTransaction.h"
#include "Components/Mmc/ServerConsole/Users/UserLine.h"
#include "Components/ProfileStore/ProfileStore.h"
#include "Platform/Com/Bstr.h"
#include "Platform/Com/Variant.h"

namespace KELvo::ServerConsole {

using namespace Platform;

namespace {

// The user's group (by its SID) in the database its connection reaches.
ComPtr<IPropertyGroup> UserPropertyGroup(ICtkUser* user)
{
    ComPtr<ICtkConnection> connection;
    CheckComResult(user->get_CtkConnection(connection.Put()));
    // A call may succeed and still hand back nothing, so each pointer is checked apart from its
    // result before it is used.
    if (!connection) throw ComError(E_POINTER);
    ComPtr<IUnknown> store;
    CheckComResult(connection->get_ProfileStoreConnection(store.Put()));
    ComPtr<IPropertyManager> manager;
    if (!store) throw ComError(E_NOINTERFACE);
    CheckComResult(store->QueryInterface(IID_IPropertyManager, manager.PutVoid()));
    ComPtr<IPropertyGroup> group;
    CheckComResult(manager->GetPropertyGroup(Bstr(ReadUserText(user, &ICtkUser::get_SID)), group.Put()));
    if (!group) throw ComError(E_POINTER);
    return group;
}

Variant Read(IPropertyGroup* group, const char16_t* name, VARTYPE type)
{
    Variant value, converted;
    CheckComResult(group->GetPropertyValue(RM_READ, Bstr(u""), Bstr(name), &value));
    // A failed call is raised, but a value that is absent or cannot be converted comes back as an
    // empty Variant. Callers therefore test the type before they take the value out.
    if (value.IsEmpty() || value.IsNull() || FAILED(ChangeType(converted, value, type))) return Variant();
    return converted;
}

bool ReadFlag(IPropertyGroup* group, const char16_t* name)
{
    const Variant value = Read(group, name, VT_I4);
    // Any number but zero counts as set: 1 and 2 give true, while 0, a missing value and text that
    // is no number give false.
    return value.Type() == VT_I4 && value.I4() != 0;
}

// The forwarding as the user's group keeps it.
UserForwarding ReadForwarding(IPropertyGroup* group)
{
    UserForwarding values;
    values.forward = ReadFlag(group, u"ForwardMode");
    const Variant address = Read(group, u"ForwardAddress", VT_BSTR);
    if (address.Type() == VT_BSTR) values.address = std::u16string(address.Str().View());
    values.noNotification = ReadFlag(group, u"ForwardNotificationOff");
    return values;
}

Variant WriteValue(const PropertyWrite& write)
{
    if (const auto* number = std::get_if<std::int32_t>(&write.value)) return Variant(*number);
    // The value is a number or text; std::get raises std::bad_variant_access for anything else.
    return Variant(Bstr(std::get<std::u16string>(write.value)));
}

} // namespace

UserForwarding ReadUserForwarding(ICtkUser* user)
{
    if (!user) throw ComError(E_POINTER);
    VARIANT_BOOL intervene = VARIANT_FALSE;
    CheckComResult(user->get_AccessRight(Bstr(AccessRight_CanInterveneAnyCall), &intervene));
    UserForwarding values = ReadForwarding(UserPropertyGroup(user).Get());
    // ReadForwarding leaves this field alone, so it is filled in here from the access right.
    values.intervene = intervene != VARIANT_FALSE;
    return values;
}

void SaveUserForwarding(const std::vector<ComPtr<ICtkUser>>& users, const AdvancedValues& page)
{
    if (users.empty()) return;
    CConfigEditTransaction edit(users.front().Get());
    // Worked out once for all users. No value means that the right is left as it is for every one
    // of them, while false is a real value and is written.
    const std::optional<bool> intervene = InterveneToWrite(page);
    for (const ComPtr<ICtkUser>& user : users) {
        if (intervene)
            CheckComResult(user->put_AccessRight(Bstr(AccessRight_CanInterveneAnyCall),
                                                 *intervene ? VARIANT_TRUE : VARIANT_FALSE));
        // Both conditions must hold for the user's group to be left unopened; if only one does,
        // ForwardingWrites decides what there is to write.
        if (page.forward == TriState::Indeterminate && page.address == kSeveralAddresses) continue;
        ComPtr<IPropertyGroup> group = UserPropertyGroup(user.Get());
        // Each user is compared with its own stored values, so the same page may give writes for
        // one user and none for the next. With none, no batch is opened.
        const std::vector<PropertyWrite> writes = ForwardingWrites(page, ReadForwarding(group.Get()));
        if (writes.empty()) continue;
        CheckComResult(group->BeginBatch());
        bool written = true;
        for (const PropertyWrite& write : writes)
            if (FAILED(group->PutPropertyValue(Bstr(u""), Bstr(write.name), WriteValue(write)))) {
                // The first failure ends the loop: if the second of three writes fails, the third
                // is not tried and the batch with the first is aborted.
                written = false;
                break;
            }
        // A user whose writes fail keeps what it had; the next user is saved all the same.
        if (written) CheckComResult(group->EndBatch());
        else CheckComResult(group->AbortBatch());
    }
    edit.Commit();
}

} // namespace KELvo::ServerConsole
