#include "Components/Configuration/SettingsKit/CtkServices.h"

#include "Components/Common/Module/ComErrors.h"
#include "Components/Configuration/SettingsKit/CtkCollectionMembers.h"
#include "Components/Configuration/SettingsKit/CtkConnection.h"
#include "Components/Configuration/SettingsKitSupport/AddressText.h"
#include "Components/Configuration/SettingsKitSupport/ConfigPropertyAccess.h"

namespace KELvo {

const CCtkClass g_ctkServiceTypeClass(u"ServiceType", u"", &CreateCtkInstance<CtkServiceType>);
const CCtkClass g_ctkServiceClass(u"Service", u"", &CreateCtkInstance<CtkService>);
const CCtkClass g_ctkServiceTypesClass(u"Enumeration", u"KELvo.ORB.Value.Enum", &CreateCtkInstance<CtkServiceTypes>,
                                       CCtkClass::Registration::Unregistered);
const CCtkClass g_ctkServicesClass(u"Enumeration", u"KELvo.ORB.Value.Enum", &CreateCtkInstance<CtkServices>,
                                   CCtkClass::Registration::Unregistered);

using Platform::Variant;
using Platform::VARIANT_BOOL;

namespace {

constexpr auto Check = CheckComResult;

bool IsObjectVariant(const Variant& value)
{
    return value.Type() == Platform::VT_DISPATCH || value.Type() == Platform::VT_UNKNOWN;
}

// The object a VARIANT holds, as a dispatch object; null when it holds a null pointer.
ComPtr<Platform::IDispatch> DispatchOf(const Variant& value)
{
    Variant converted;
    Check(Platform::ChangeType(converted, value, Platform::VT_DISPATCH));
    return ComPtr<Platform::IDispatch>(converted.Dispatch());
}

// Item of the two lists: a position, or a text key matched against the element names and,
// for service types, against the identities. A key that matches nothing answers
// DISP_E_BADINDEX without error information.
template <class Elem>
HRESULT NamedItem(CCtkCollectionBase& collection, const Variant& index, bool byIdentity, Elem** out)
{
    if (!out) return Platform::E_INVALIDARG;
    *out = nullptr;
    return Platform::ComBoundary([&] {
        CtkLock lock(collection.Link());
        const CtkItemKey key = CtkItemIndexOrKey(index);
        std::int32_t at = -1;
        if (const Bstr* text = std::get_if<Bstr>(&key)) {
            at = collection.IndexOfName(text->View());
            if (at < 0 && byIdentity) at = collection.IndexOfIdentity(text->View());
            if (at < 0) RaiseComError(Platform::DISP_E_BADINDEX, nullptr);
        } else {
            at = std::get<std::int32_t>(key);
        }
        CtkCollectionElementAt(collection, at, Platform::IidOf<Elem>(), reinterpret_cast<void**>(out));
    });
}

} // namespace

HRESULT CtkServiceType::get_Name(Bstr* out) { return GetConfigPropertyString(m_spConfigObject.Get(), u"Name", out); }
HRESULT CtkServiceType::get_ShortName(Bstr* out)
{
    return GetConfigPropertyString(m_spConfigObject.Get(), u"ShortName", out);
}
HRESULT CtkServiceType::get_AutoAnswer(VARIANT_BOOL* out)
{
    return GetConfigPropertyBool(m_spConfigObject.Get(), u"AutoAnswer", out);
}

HRESULT CtkServiceType::get__EventFilter(Platform::IUnknown** out)
{
    if (!out) return Platform::E_INVALIDARG;
    *out = nullptr;
    if (!Exists() || !m_spConfigObject) return E_CTK_OBJECT_NOT_FOUND;
    ComPtr<IConfigObject> filter;
    if (HRESULT hr = GetConfigPropertyObject(m_spConfigObject.Get(), u"EventFilter", filter.Put()); Platform::FAILED(hr))
        return hr;
    return filter->QueryInterface(Platform::IID_IUnknown, reinterpret_cast<void**>(out));
}

HRESULT CtkServiceType::InterfaceSupportsErrorInfo(REFIID riid)
{
    return CtkSupportsErrorInfo(riid, IID_ICtkServiceType, true);
}

void CtkService::InitNew()
{
    Check(PutConfigPropertyString(m_spConfigObject.Get(), u"Name", Bstr(u"")));
    Check(PutConfigPropertyString(m_spConfigObject.Get(), u"Description", Bstr(u"")));
}

HRESULT CtkService::get_ID(Bstr* out) { return GetConfigPropertyString(m_spConfigObject.Get(), u"ID", out); }
HRESULT CtkService::get_Name(Bstr* out) { return GetConfigPropertyString(m_spConfigObject.Get(), u"Name", out); }
HRESULT CtkService::put_Name(const Bstr& value) { return PutConfigPropertyString(m_spConfigObject.Get(), u"Name", value); }
HRESULT CtkService::get_Description(Bstr* out)
{
    return GetConfigPropertyString(m_spConfigObject.Get(), u"Description", out);
}
HRESULT CtkService::put_Description(const Bstr& value)
{
    return PutConfigPropertyString(m_spConfigObject.Get(), u"Description", value);
}
HRESULT CtkService::get_AutoAnswer(VARIANT_BOOL* out)
{
    return GetConfigPropertyBool(m_spConfigObject.Get(), u"AutoAnswer", out);
}
HRESULT CtkService::put_AutoAnswer(VARIANT_BOOL value)
{
    return PutConfigPropertyBool(m_spConfigObject.Get(), u"AutoAnswer", value);
}

HRESULT CtkService::get_Type(ICtkServiceType** out)
{
    if (!out) return Platform::E_INVALIDARG;
    *out = nullptr;
    return Platform::ComBoundary([&] {
        CheckExists();
        CtkLock lock(m_link);
        ComPtr<ICtkObject> type =
            lock.Connection().GetCtkObjectFromProperty(m_spConfigObject.Get(), u"Type", &g_ctkServiceTypeClass);
        Check(type->QueryInterface(IID_ICtkServiceType, reinterpret_cast<void**>(out)));
    });
}

HRESULT CtkService::get__ServiceBlock(Platform::IUnknown** out)
{
    if (!out) return Platform::E_INVALIDARG;
    *out = nullptr;
    return Platform::ComBoundary([&] {
        CheckExists();
        ComPtr<IConfigObject> block;
        if (HRESULT hr = GetConfigPropertyObject(m_spConfigObject.Get(), u"ServiceBlock", block.Put()); Platform::FAILED(hr))
            return hr;
        return block->QueryInterface(Platform::IID_IUnknown, reinterpret_cast<void**>(out));
    });
}

HRESULT CtkService::put__ServiceBlock(Platform::IUnknown* value)
{
    return Platform::ComBoundary([&] {
        CheckExists();
        // The line binding needs a block to run: a service without one could never serve.
        if (!value) ThrowComError(Platform::E_INVALIDARG);
        ComPtr<IConfigObject> block;
        if (HRESULT hr = value->QueryInterface(IID_IConfigObject, block.PutVoid()); Platform::FAILED(hr)) return hr;
        return PutConfigPropertyObject(m_spConfigObject.Get(), u"ServiceBlock", block.Get());
    });
}

HRESULT CtkService::get__EventFilter(Platform::IUnknown** out)
{
    if (!out) return Platform::E_INVALIDARG;
    *out = nullptr;
    return Platform::ComBoundary([&] {
        if (!m_spConfigObject) ThrowComError(E_CTK_OBJECT_NOT_FOUND);
        ComPtr<IConfigObject> filter;
        const HRESULT hr = GetConfigPropertyObject(m_spConfigObject.Get(), u"EventFilter", filter.Put());
        if (hr == E_CFG_PROPERTY_NOT_FOUND) {
            // Not set here: the type's filter serves.
            ComPtr<ICtkServiceType> type;
            Check(get_Type(type.Put()));
            return type->get__EventFilter(out);
        }
        Check(hr);
        Bstr id;
        Check(filter->get_ID(&id));
        if (IsEqualNoCase(id.Str().c_str(), kCtkNullObjectId.data())) return Platform::S_OK;
        return filter->QueryInterface(Platform::IID_IUnknown, reinterpret_cast<void**>(out));
    });
}

HRESULT CtkService::put__EventFilter(Platform::IUnknown* value)
{
    return Platform::ComBoundary([&] {
        CheckExists();
        ComPtr<IConfigObject> filter;
        if (value) {
            Check(value->QueryInterface(IID_IConfigObject, filter.PutVoid()));
        } else {
            // An explicit "none", which hides the type's filter from then on.
            CtkLock lock(m_link);
            filter = lock.Connection().GetConfigObjectById(kCtkNullObjectId);
        }
        Check(PutConfigPropertyObject(m_spConfigObject.Get(), u"EventFilter", filter.Get()));
    });
}

HRESULT CtkService::InterfaceSupportsErrorInfo(REFIID riid)
{
    return CtkSupportsErrorInfo(riid, IID_ICtkService, true);
}

HRESULT CtkServiceTypes::get_Count(std::int32_t* out) { return CtkCollectionCount(*this, out); }
HRESULT CtkServiceTypes::get_Item(const Variant& index, ICtkServiceType** out)
{
    return NamedItem(*this, index, true, out);
}
HRESULT CtkServiceTypes::get__NewEnum(Platform::IUnknown** out) { return CtkCollectionNewEnum(*this, out); }
HRESULT CtkServiceTypes::EnumerateServiceTypes(IEnumCtkServiceType** out)
{
    return CtkCollectionEnumerate<IEnumCtkServiceType, ICtkServiceType>(*this, out);
}
HRESULT CtkServiceTypes::InterfaceSupportsErrorInfo(REFIID riid)
{
    return CtkSupportsErrorInfo(riid, IID_ICtkServiceTypes, false);
}

HRESULT CtkServices::get_Count(std::int32_t* out) { return CtkCollectionCount(*this, out); }
HRESULT CtkServices::get_Item(const Variant& index, ICtkService** out) { return NamedItem(*this, index, false, out); }
HRESULT CtkServices::get__NewEnum(Platform::IUnknown** out) { return CtkCollectionNewEnum(*this, out); }
HRESULT CtkServices::EnumerateServices(IEnumCtkService** out)
{
    return CtkCollectionEnumerate<IEnumCtkService, ICtkService>(*this, out);
}

HRESULT CtkServices::AddNew(const Variant& serviceType, ICtkService** out)
{
    if (!out) return Platform::E_INVALIDARG;
    *out = nullptr;
    return Platform::ComBoundary([&] {
        CtkLock lock(m_link);
        EnsureLoaded();
        ComPtr<ICtkServiceType> type;
        if (IsObjectVariant(serviceType)) {
            Variant converted;
            if (Platform::FAILED(Platform::ChangeType(converted, serviceType, Platform::VT_DISPATCH)) ||
                !converted.Dispatch() ||
                Platform::FAILED(converted.Dispatch()->QueryInterface(IID_ICtkServiceType, type.PutVoid())))
                ThrowComError(Platform::E_INVALIDARG);
        } else {
            ComPtr<ICtkServiceTypes> types;
            Check(lock.Connection().get_ServiceTypes(types.Put()));
            Check(types->get_Item(serviceType, type.Put()));
        }
        Bstr typeName;
        Check(type->get_Name(&typeName));
        const Bstr element = MakeUniqueName(typeName.View());

        CCtkObjectBase* core = nullptr;
        ComPtr<ICtkObject> made = lock.Connection().NewCtkObject(g_ctkServiceClass, &core);
        InsertEntry(-1, MakeNamedEntry(element.Str(), made));
        Check(PutConfigPropertyString(core->Config(), u"ID", element));
        core->PutReference(u"Type", type.Get());
        ComPtr<ICtkService> service;
        Check(made->QueryInterface(IID_ICtkService, service.PutVoid()));
        VARIANT_BOOL autoAnswer = Platform::VARIANT_FALSE;
        Check(type->get_AutoAnswer(&autoAnswer));
        Check(service->put_AutoAnswer(autoAnswer));
        *out = service.Detach();
    });
}

HRESULT CtkServices::Remove(const Variant& index)
{
    return Platform::ComBoundary([&] {
        CtkLock lock(m_link);
        EnsureLoaded();
        std::int32_t at = -1;
        if (IsObjectVariant(index)) {
            ComPtr<Platform::IDispatch> dispatch = DispatchOf(index);
            ComPtr<ICtkObject> object;
            if (dispatch) Check(dispatch->QueryInterface(IID_ICtkObject, object.PutVoid()));
            at = IndexOfObject(object.Get());
        } else {
            const CtkItemKey key = CtkItemIndexOrKey(index);
            const Bstr* name = std::get_if<Bstr>(&key);
            at = name ? IndexOfName(name->View()) : std::get<std::int32_t>(key);
        }
        if (at < 0 || at >= Count()) return Platform::S_FALSE;

        ComPtr<ICtkService> service;
        if (Platform::SUCCEEDED(get_Item(Variant(at), service.Put())) && service) {
            Bstr id;
            Check(service->get_ID(&id));
            ComPtr<ICtkSwitchboard> facade;
            Check(lock.Connection().get_Switchboard(facade.Put()));
            ComPtr<ICtkSwitchboardLines> lines;
            Check(facade->get_Lines(lines.Put()));
            ComPtr<IEnumCtkSwitchboardLine> served;
            Check(lines->EnumerateServiceLines(id, served.Put()));
            for (;;) {
                ComPtr<ICtkSwitchboardGenericLine> line;
                Platform::ULONG fetched = 0;
                if (served->Next(1, line.Put(), &fetched) != Platform::S_OK || fetched == 0) break;
                // A line that cannot go stays; the service goes all the same.
                lines->Remove(Variant(static_cast<Platform::IDispatch*>(line.Get())));
            }
        }
        RemoveAt(at, true);
        return Platform::S_OK;
    });
}

HRESULT CtkServices::InterfaceSupportsErrorInfo(REFIID riid)
{
    return CtkSupportsErrorInfo(riid, IID_ICtkServices, false);
}

} // namespace KELvo
