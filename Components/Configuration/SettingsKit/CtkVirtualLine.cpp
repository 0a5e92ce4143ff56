#include "Components/Configuration/SettingsKit/CtkVirtualLine.h"

#include "Components/Common/Module/ComErrors.h"
#include "Components/Configuration/SettingsKit/CtkConnection.h"
#include "Components/Configuration/SettingsKit/CtkServices.h"
#include "Components/Configuration/SettingsKitSupport/ConfigPropertyAccess.h"
#include "Components/Configuration/SettingsKitSupport/DefaultAccess.h"
#include "Components/Configuration/SettingsStore/SettingsStore.h"

namespace KELvo {

const CCtkClass g_ctkVirtualLineClass(u"SwitchboardVirtualLine", u"KELvo.Switchboard.Line.Virtual",
                                      &CreateCtkInstance<CtkSwitchboardVirtualLine>);

using Platform::Variant;

namespace {

constexpr auto Check = CheckComResult;

// The configuration object behind an object a service hands out; a failed query is raised.
ComPtr<IConfigObject> ConfigObjectOf(Platform::IUnknown* object)
{
    ComPtr<IConfigObject> config;
    if (!object) ThrowComError(Platform::E_POINTER);
    Check(object->QueryInterface(IID_IConfigObject, config.PutVoid()));
    return config;
}

} // namespace

void CCtkVirtualLineCore::Invalidate(bool deleted)
{
    m_serviceType = Bstr();
    CCtkLineKindCore::Invalidate(deleted);
}

void CCtkVirtualLineCore::MirrorToUserDialable()
{
    CtkLock lock(m_link);
    MirrorDescriptor(StoredText(u"SD"), UserDialableList());
}

HRESULT CCtkVirtualLineCore::KindPutUserDialableAddresses(const Bstr& text)
{
    if (HRESULT hr = PutLineUserDialableAddresses(text); Platform::FAILED(hr)) return hr;
    return Platform::ComBoundary([&] { MirrorToUserDialable(); });
}

HRESULT CCtkVirtualLineCore::KindPutUserDialableAddressArray(const Variant& value)
{
    if (HRESULT hr = PutLineUserDialableAddressArray(value); Platform::FAILED(hr)) return hr;
    return Platform::ComBoundary([&] { MirrorToUserDialable(); });
}

HRESULT CCtkVirtualLineCore::KindPutSecurityDescriptor(const Bstr& value)
{
    return Platform::ComBoundary([&] {
        CtkLock lock(m_link);
        EnsureLoaded();
        Check(PutConfigPropertyString(m_spConfigObject.Get(), u"SD", value));
        std::vector<std::u16string> addresses{InternalAddress().IsNull() ? std::u16string() : InternalAddress().Str()};
        for (std::u16string& address : UserDialableList()) addresses.push_back(std::move(address));
        MirrorDescriptor(value, addresses);
    });
}

HRESULT CCtkVirtualLineCore::KindSetup(const Bstr& name, const Bstr& internalAddress)
{
    return Platform::ComBoundary([&] {
        CtkLock lock(m_link);
        CommonSetup(name, internalAddress);
        ComPtr<ICtkSwitchboard> facade = Facade();
        // No service type of its own: the child takes its parent's.
        ComPtr<ICtkSwitchboardAddressTranslator2> translator;
        Check(facade->CreateChildAddressTranslator(internalAddress, Bstr(), translator.Put()));
        Check(translator->AddLine(AsGenericLine()));
        Check(KindPutSecurityDescriptor(MakeDefaultAccessText(u"")));
        PutRootTranslator(facade.Get());
        Check(PutConfigPropertyLong(m_spConfigObject.Get(), u"AutoAnswer", 0));
    });
}

HRESULT CCtkVirtualLineCore::KindBeforeRemove()
{
    return Platform::ComBoundary([&] {
        CtkLock lock(m_link);
        EnsureLoaded();
        const Bstr internalAddress = InternalAddress();
        PutLineUserDialableAddresses(Bstr());
        Check(PutLineService(nullptr));
        Facade()->RemoveChildAddressTranslator(internalAddress);
    });
}

HRESULT CCtkVirtualLineCore::LineService(ICtkService** out)
{
    if (!out) return Platform::E_INVALIDARG;
    *out = nullptr;
    return Platform::ComBoundary([&] {
        CtkLock lock(m_link);
        ComPtr<ICtkObject> service = lock.Connection().GetCtkObjectFromProperty(Config(), u"__Service", &g_ctkServiceClass);
        Check(service->QueryInterface(IID_ICtkService, reinterpret_cast<void**>(out)));
    });
}

HRESULT CCtkVirtualLineCore::PutLineService(ICtkService* service)
{
    return Platform::ComBoundary([&] {
        CtkLock lock(m_link);
        EnsureLoaded();
        m_serviceType = Bstr();
        NoteChanged();
        ComPtr<IConfigObject> handlerLines;
        Check(GetTelephonyEventHandlerLines(static_cast<ICtkConnection*>(&lock.Connection()), handlerLines.Put()));
        Bstr name;
        Check(LineName(&name));
        if (!service) {
            // The line keeps naming its service; only the handler stops answering on it.
            handlerLines->Delete(name);
            return;
        }
        ComPtr<IConfigObject> serviceConfig;
        Check(GetCtkObjectConfigObject(service, serviceConfig.Put()));
        ComPtr<Platform::IUnknown> block;
        Check(service->get__ServiceBlock(block.Put()));
        ComPtr<IConfigObject> blockConfig = ConfigObjectOf(block.Get());
        ComPtr<Platform::IUnknown> filter;
        const HRESULT filterRead = service->get__EventFilter(filter.Put());
        if (filterRead != E_CFG_PROPERTY_NOT_FOUND) Check(filterRead);
        ComPtr<IConfigObject> filterConfig;
        if (Platform::SUCCEEDED(filterRead) && filter) filterConfig = ConfigObjectOf(filter.Get());

        handlerLines->Delete(name);
        ComPtr<IConfigObject> element;
        Check(handlerLines->CreateObject(name, Bstr(u"CallEventHub_Line"), Bstr(), element.Put()));
        Check(PutConfigPropertyString(element.Get(), u"__HostProcess", Bstr(u"CallEventHub")));
        Check(PutConfigPropertyString(element.Get(), u"__ProgID", Bstr(u"KELvo.Switchboard.CallEventHub.Line")));
        Check(PutConfigPropertyString(element.Get(), u"TAPILine", name));
        Check(PutConfigPropertyString(element.Get(), u"ServiceName", Bstr(u"")));
        Check(PutConfigPropertyObject(element.Get(), u"ServiceBlock", blockConfig.Get()));
        if (filterConfig) Check(PutConfigPropertyObject(element.Get(), u"EventFilter", filterConfig.Get()));
        Check(PutConfigPropertyObject(m_spConfigObject.Get(), u"__Service", serviceConfig.Get()));
        NoteChanged();

        Platform::VARIANT_BOOL autoAnswer = Platform::VARIANT_FALSE;
        Check(service->get_AutoAnswer(&autoAnswer));
        Check(PutConfigPropertyLong(m_spConfigObject.Get(), u"AutoAnswer", autoAnswer ? 1 : 0));
    });
}

HRESULT CCtkVirtualLineCore::LineServiceType(Bstr* out)
{
    if (!out) return Platform::E_INVALIDARG;
    *out = Bstr();
    return Platform::ComBoundary([&] {
        CtkLock lock(m_link);
        EnsureLoaded();
        if (m_serviceType.Empty()) {
            ComPtr<ICtkService> service;
            Check(LineService(service.Put()));
            if (!service) return Platform::S_FALSE;
            ComPtr<ICtkServiceType> type;
            Check(service->get_Type(type.Put()));
            Bstr guid;
            Check(type->get_Guid(&guid));
            m_serviceType = guid;
        }
        *out = m_serviceType;
        return Platform::S_OK;
    });
}

HRESULT CCtkVirtualLineCore::LineServiceDisplayName(Bstr* out)
{
    if (!out) return Platform::E_INVALIDARG;
    *out = Bstr();
    return Platform::ComBoundary([&] {
        CtkLock lock(m_link);
        EnsureLoaded();
        ComPtr<ICtkService> service;
        Check(LineService(service.Put()));
        if (!service) return Platform::S_FALSE;
        return service->get_Name(out);
    });
}

} // namespace KELvo
