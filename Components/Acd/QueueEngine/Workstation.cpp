/*
 * Serves one workstation record to COM clients, holding the object's recursive lock while a COM
 * getter or setter touches the record. Address and display name go to the database and then into
 * the record. Property changes meet in the member SetObjectProperties, which gives the record, the
 * database and a callback to the namespace function of the same name; the callback fires the
 * changes to the subscribers of propertiesPoint_.
 */
#include "Components/Acd/QueueEngine/Workstation.h"
#include "Components/Acd/QueueEngine/CallerRights.h"

#include "Platform/Com/ConnectionPoint.h"

namespace KELvo::Acd {

namespace {
using Platform::HRESULT;
}

// The connection point is given the address of lock_, which is declared before it and so is
// already constructed here; keep that order of members.
CACDWorkstation::CACDWorkstation() : propertiesPoint_(this, IID_IACDPropertiesNotification, NotifyPolicy(), &lock_)
{
    // A new subscriber alone gets every property first, under the lock, so no change falls
    // between that picture and the subscription.
    propertiesPoint_.SetAdviseHook([this](Platform::DWORD cookie) {
        PostPropertiesChanged(propertiesPoint_, cookie, AllPropertiesForSubscriber(*this));
    });
}

Platform::ComPtr<CACDWorkstation> CACDWorkstation::Create(const Platform::Db::Row& row)
{
    auto object = Make();
    object->record_.Read(row);
    return object;
}

std::u16string CACDWorkstation::RegistryKey() const
{
    // The same name is the key that the database writes below pass for their row; no setter here
    // changes it.
    return Platform::Utf8ToUtf16(record_.name);
}

HRESULT CACDWorkstation::get_Name(Platform::Bstr* name)
{
    if (!name) return Platform::E_INVALIDARG;
    std::lock_guard lock(lock_);
    *name = Platform::Bstr::FromUtf8(record_.name);
    return Platform::S_OK;
}

HRESULT CACDWorkstation::get_PBXLineAddress(Platform::Bstr* address)
{
    if (!address) return Platform::E_INVALIDARG;
    std::lock_guard lock(lock_);
    *address = Platform::Bstr::FromUtf8(record_.address);
    return Platform::S_OK;
}

// The row first, then the object: a failed write changes nothing.
HRESULT CACDWorkstation::put_PBXLineAddress(const Platform::Bstr& address)
{
    if (!CallerMayConfigure()) return Platform::E_ACCESSDENIED;
    return Platform::ComBoundary([&] {
        // Held over both steps, so that two writers at once cannot leave one address in the row
        // and the other in the object.
        std::lock_guard lock(lock_);
        // Nothing tests a result here: a failure has to arrive as an exception, which skips the
        // assignment below.
        db_->SetWorkstationAddress(record_.name, address.Utf8());
        record_.address = address.Utf8();
        return Platform::S_OK;
    });
}

HRESULT CACDWorkstation::get_DisplayName(Platform::Bstr* name)
{
    if (!name) return Platform::E_INVALIDARG;
    std::lock_guard lock(lock_);
    *name = Platform::Bstr::FromUtf8(record_.displayName);
    return Platform::S_OK;
}

HRESULT CACDWorkstation::put_DisplayName(const Platform::Bstr& name)
{
    if (!CallerMayConfigure()) return Platform::E_ACCESSDENIED;
    return Platform::ComBoundary([&] {
        std::lock_guard lock(lock_);
        db_->SetWorkstationDisplayName(record_.name, name.Utf8());
        record_.displayName = name.Utf8();
        return Platform::S_OK;
    });
}

HRESULT CACDWorkstation::get_Property(const Platform::Bstr& name, Platform::Variant* value)
{
    return Platform::ComBoundary([&] {
        if (!value) ThrowComError(Platform::E_POINTER);
        std::lock_guard lock(lock_);
        *value = record_.GetProperty(name.View());
        return Platform::S_OK;
    });
}

HRESULT CACDWorkstation::put_Property(const Platform::Bstr& name, const Platform::Variant* value)
{
    return Platform::ComBoundary([&] {
        const PropertyMap change = OnePropertyChange(name, value);
        // The change goes in as the run-time map, with no persistent map beside it; the lock is
        // taken inside this call.
        SetObjectProperties(nullptr, &change, static_cast<IACDWorkstation*>(this));
        return Platform::S_OK;
    });
}

HRESULT CACDWorkstation::get_Properties(IACDProperties** properties)
{
    if (!properties) return Platform::E_POINTER;
    *properties = nullptr;
    return Platform::ComBoundary([&] {
        auto object = CSessionProperties::Make();
        // The cast names one of the several bases that derive from IUnknown; a bare conversion of
        // this to IUnknown would be ambiguous.
        object->Init(this, static_cast<IACDWorkstation*>(this));
        return object->QueryInterface(IID_IACDProperties, reinterpret_cast<void**>(properties));
    });
}

HRESULT CACDWorkstation::InterfaceSupportsErrorInfo(Platform::REFIID riid)
{
    return riid == IID_IACDWorkstation || riid == Platform::IID_IDispatch ? Platform::S_OK : Platform::S_FALSE;
}

HRESULT CACDWorkstation::EnumConnectionPoints(Platform::IEnumConnectionPoints** points)
{
    if (!points) return Platform::E_POINTER;
    return Platform::ComBoundary([&] {
        *points = Platform::NewConnectionPointsEnum({&propertiesPoint_}).Detach();
        return Platform::S_OK;
    });
}

HRESULT CACDWorkstation::FindConnectionPoint(Platform::REFIID riid, Platform::IConnectionPoint** point)
{
    if (!point) return Platform::E_POINTER;
    *point = nullptr;
    if (riid != IID_IACDPropertiesNotification) return Platform::CONNECT_E_NOCONNECTION;
    *point = &propertiesPoint_;
    propertiesPoint_.AddRef();
    return Platform::S_OK;
}

void CACDWorkstation::GetAll(PropertyMap& persistent, PropertyMap& runtime)
{
    std::lock_guard lock(lock_);
    record_.GetAll(persistent, runtime);
}

void CACDWorkstation::SetObjectProperties(const PropertyMap* persistent, const PropertyMap* runtime, Platform::IUnknown*)
{
    std::lock_guard lock(lock_);
    // The qualification is needed, since a bare name would find this member instead of the
    // namespace function. The lock is still held when the callback fires, so changes are announced
    // in the order they were made.
    KELvo::Acd::SetObjectProperties(record_, *db_, persistent, runtime,
                                    [&](const PropertyMap& changes) { FirePropertiesChanged(propertiesPoint_, changes); });
}

} // namespace KELvo::Acd
