// The connection's registry: one toolkit object per configuration object for the life of
// the connection, made by the class its configuration class names (or the class asked for).
#include "Components/Common/Module/ComErrors.h"
#include "Components/Configuration/SettingsKit/CtkClass.h"
#include "Components/Configuration/SettingsKit/CtkConnection.h"
#include "Components/Configuration/SettingsKitSupport/ConfigPropertyAccess.h"

namespace KELvo {

using Platform::Variant;

namespace {

constexpr auto Check = CheckComResult;

// The configuration object a property holds; the read's or conversion's failure is raised.
ComPtr<IConfigObject> ObjectOf(const Variant& value)
{
    Variant object;
    Check(Platform::ChangeType(object, value, Platform::VT_DISPATCH));
    // The converted value can still hold a null pointer, which must be caught before the query
    // below dereferences it.
    if (!object.Dispatch()) ThrowComError(Platform::E_NOINTERFACE);
    ComPtr<IConfigObject> config;
    Check(object.Dispatch()->QueryInterface(IID_IConfigObject, config.PutVoid()));
    return config;
}

} // namespace

ComPtr<ICtkObject> CtkConnection::GetCtkObject(IConfigObject* config, const CCtkClass* cls, CCtkObjectBase** core)
{
    if (!config) ThrowComError(Platform::E_INVALIDARG);
    Bstr id;
    Check(config->get_ID(&id));
    // One lock spans lookup, creation and registration, so two threads asking for the same
    // identity cannot each make an object. Attach locks the same mutex again further down, which
    // works because it is recursive.
    std::lock_guard lock(m_link->lock);
    if (auto it = m_registry.find(id.View()); it != m_registry.end()) {
        // Without a class the registered object is accepted whatever it is. A class that is given
        // must be the very same class object, since the pointers are compared, not the names.
        if (cls && it->second.core->GetClass() != cls)
            ThrowComErrorDescription(Platform::E_FAIL,
                                     "Assertion failed - pClass==NULL || (spCtkObject->GetClass() == pClass)");
        if (core) *core = it->second.core;
        return it->second.object;
    }
    if (!cls) {
        Bstr className;
        Check(config->get_Class(&className));
        // The stored class name decides only when the caller named no class. An unknown name
        // raises E_FAIL before anything is made or registered.
        cls = FindCtkClass(className.View());
        if (!cls) RaiseComError(Platform::E_FAIL, nullptr);
    }
    CCtkObjectBase* made = nullptr;
    ComPtr<ICtkObject> object = cls->CreateObject(CtkContext{m_link, cls}, &made);
    // The entry goes in before Attach, so a lookup of the same identity made while the object
    // loads finds this one instead of making a second.
    m_registry.emplace(id.Str(), Registered{object, made});
    // A failed load leaves the object registered; it loads on its next use.
    made->Attach(config);
    if (core) *core = made;
    return object;
}

ComPtr<ICtkObject> CtkConnection::GetCtkObjectById(std::u16string_view id, const CCtkClass* cls, CCtkObjectBase** core)
{
    ComPtr<IConfigObject> config = GetConfigObjectById(id);
    return GetCtkObject(config.Get(), cls, core);
}

ComPtr<ICtkObject> CtkConnection::GetCtkObjectFromProperty(IConfigObject* parent, std::u16string_view name,
                                                           const CCtkClass* cls, CCtkObjectBase** core)
{
    if (!parent) ThrowComError(Platform::E_INVALIDARG);
    Variant value;
    // A missing property is an error here; FindCtkObjectFromProperty is the variant that answers
    // null for it.
    Check(parent->get_Property(Bstr(name), &value));
    return GetCtkObject(ObjectOf(value).Get(), cls, core);
}

ComPtr<ICtkObject> CtkConnection::FindCtkObjectFromProperty(IConfigObject* parent, std::u16string_view name,
                                                            const CCtkClass* cls, CCtkObjectBase** core)
{
    if (!parent) ThrowComError(Platform::E_INVALIDARG);
    Variant value;
    const HRESULT hr = parent->get_Property(Bstr(name), &value);
    // Absence alone gives null. Any other failed read, or a value that is no configuration object,
    // still throws.
    if (hr == E_CFG_PROPERTY_NOT_FOUND) return nullptr;
    Check(hr);
    return GetCtkObject(ObjectOf(value).Get(), cls, core);
}

ComPtr<ICtkObject> CtkConnection::GetOrCreateCtkObjectFromProperty(IConfigObject* parent, std::u16string_view name,
                                                                   const CCtkClass* cls, CCtkObjectBase** core)
{
    if (!parent) ThrowComError(Platform::E_INVALIDARG);
    Variant value;
    if (Platform::FAILED(parent->get_Property(Bstr(name), &value))) {
        // The class is required only on this creating path. When the property can be read, a null
        // class lets the registry choose by the stored class name.
        if (!cls) ThrowComError(Platform::E_INVALIDARG);
        return CreateCtkObject(parent, name, *cls, core);
    }
    return GetCtkObject(ObjectOf(value).Get(), cls, core);
}

ComPtr<ICtkObject> CtkConnection::NewCtkObject(const CCtkClass& cls, CCtkObjectBase** core)
{
    CCtkObjectBase* made = nullptr;
    // The object gets its context here but no configuration object, and it is not in the registry.
    // CheckExists refuses it until RegisterNewObject has run.
    ComPtr<ICtkObject> object = cls.CreateObject(CtkContext{m_link, &cls}, &made);
    if (core) *core = made;
    return object;
}

ComPtr<ICtkObject> CtkConnection::CreateCtkObject(IConfigObject* parent, std::u16string_view name,
                                                  const CCtkClass& cls, CCtkObjectBase** core)
{
    if (!parent) ThrowComError(Platform::E_INVALIDARG);
    CCtkObjectBase* made = nullptr;
    ComPtr<ICtkObject> object = NewCtkObject(cls, &made);
    // If this throws, the local ComPtr gives up its reference, so core is filled in only
    // afterwards and the caller gets no pointer to an object that failed to register.
    RegisterNewObject(parent, name, *made);
    if (core) *core = made;
    return object;
}

void CtkConnection::RegisterNewObject(IConfigObject* parent, std::u16string_view name, CCtkObjectBase& object)
{
    if (!parent) ThrowComError(Platform::E_INVALIDARG);
    const CCtkClass* cls = object.GetClass();
    if (!cls) ThrowComErrorDescription(Platform::E_FAIL, "Assertion failed - pNewObjectClass!=NULL");
    ComPtr<IConfigObject> config;
    // The store object has to come first: AttachNew writes the initial properties into it, and its
    // identity becomes the registry key.
    Check(parent->CreateObject(Bstr(name), Bstr(cls->Name()), Bstr(), config.Put()));
    object.AttachNew(config.Get());
    Bstr id;
    Check(config->get_ID(&id));
    std::lock_guard lock(m_link->lock);
    // Registration follows a successful AttachNew, so a failed initialisation leaves no entry. The
    // entry's ComPtr holds the reference that keeps its plain core pointer usable.
    m_registry.emplace(id.Str(), Registered{ComPtr<ICtkObject>(object.AsCtkObject()), &object});
}

void CtkConnection::DeleteCtkObject(CCtkObjectBase* object, IConfigObject* config) noexcept
{
    try {
        // An object passed in takes precedence and config is then ignored; config serves only to
        // find the registered object by identity.
        if (!object && config) {
            Bstr id;
            if (Platform::FAILED(config->get_ID(&id))) return;
            std::lock_guard lock(m_link->lock);
            if (auto it = m_registry.find(id.View()); it != m_registry.end()) object = it->second.core;
        }
        // The registry entry stays. A later lookup returns this same object with m_bExists false,
        // and EnsureLoaded on it throws.
        if (object) object->Invalidate(true);
    } catch (...) {
        // Deleting is best effort: the caller's own change goes on.
    }
}

ComPtr<IConfigObject> CtkConnection::GetConfigObjectById(std::u16string_view id)
{
    // Without a session no identity can be resolved, and callers see the same code as for a
    // deleted object.
    if (!m_session) ThrowComError(E_CTK_OBJECT_NOT_FOUND);
    ComPtr<IConfigObject> config;
    Check(m_session->get_Object(Bstr(id), config.Put()));
    return config;
}

} // namespace KELvo
