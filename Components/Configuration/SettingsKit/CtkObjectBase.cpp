/*
 * Carries one configuration object through its wrapper's life: attached, loaded, invalidated, then
 * loaded again or found deleted. The registry supplies the object through Attach or AttachNew once
 * the context is set, and EnsureLoaded brings the state back after Invalidate has dropped it.
 * References are stored as configuration objects and become toolkit objects again through the
 * connection's registry. The link's mutex guards loading and the way to the connection; it must be
 * re-entrant because the registry already holds it when it calls Attach.
 */
#include "Components/Configuration/SettingsKit/CtkObjectBase.h"

#include "Components/Common/Module/ComErrors.h"
#include "Components/Configuration/SettingsKit/CtkClass.h"
#include "Components/Configuration/SettingsKit/CtkConnection.h"
#include "Components/Configuration/SettingsKit/CtkGenericClasses.h"
#include "Components/Configuration/SettingsKitSupport/AddressText.h"
#include "Components/Configuration/SettingsKitSupport/ConfigPropertyAccess.h"

namespace KELvo {

using Platform::Variant;

namespace {

// A store call's failure, passed on with the store's error information.
constexpr auto Check = CheckComResult;

// True when the configuration object carries a deletion mark (any integer).
bool MarkedDeleted(IConfigObject* config)
{
    std::int32_t mark = 0;
    // Anything but S_OK reads as not deleted, and the stored number is ignored: a mark of 0 would
    // count just as much as the 1 that Invalidate writes.
    return GetConfigPropertyLong(config, kCtkDeletedProperty, &mark) == Platform::S_OK;
}

} // namespace

CCtkObjectBase* CtkCoreOf(Platform::IUnknown* object) noexcept
{
    if (!object) return nullptr;
    ComPtr<ICtkObjectCore> core;
    // An object that is not the toolkit's fails this query. The core pointer returned carries no
    // reference, since the ComPtr lets go on return, so the caller must keep the object alive
    // itself.
    if (Platform::FAILED(object->QueryInterface(ICtkObjectCore::iid, core.PutVoid())) || !core) return nullptr;
    return core->CtkCore();
}

CtkLock::CtkLock(const CtkLinkPtr& link) : m_link(link)
{
    if (!m_link) ThrowComError(Platform::RPC_E_DISCONNECTED);
    // The link is copied before its mutex is taken, and m_guard is declared after m_link.
    // Destruction therefore unlocks first and drops the link second, so the mutex outlives the
    // guard even if this was the last link.
    m_guard = std::unique_lock(m_link->lock);
}

CtkConnection& CtkLock::Connection() const
{
    // Taking the lock succeeds after the connection has ended; the end shows only here. Work that
    // does not need the connection can still run under a CtkLock.
    if (!m_link->connection) ThrowComError(Platform::RPC_E_DISCONNECTED);
    return *m_link->connection;
}

CCtkObjectBase::~CCtkObjectBase() = default;

void CCtkObjectBase::SetContext(const CtkContext& context)
{
    m_link = context.link;
    m_pClass = context.cls;
}

void CCtkObjectBase::CheckExists() const
{
    if (!m_bExists || !m_spConfigObject) ThrowComError(E_CTK_OBJECT_NOT_FOUND);
}

void CCtkObjectBase::Invalidate(bool deleted)
{
    m_bValid = false;
    // A plain invalidation also lifts an earlier deleted state. The next EnsureLoaded reads the
    // mark afresh, so an object whose mark has gone from the store becomes usable again.
    m_bExists = true;
    if (!deleted) return;
    m_bExists = false;
    if (m_spConfigObject) PutConfigPropertyLong(m_spConfigObject.Get(), kCtkDeletedProperty, 1);
}

void CCtkObjectBase::NoteChanged() noexcept
{
    // CtkLock throws for a missing link, which a noexcept method must not let out. The mutex is
    // taken directly instead, and an object without a link or a live connection is passed over
    // silently.
    if (!m_link) return;
    std::lock_guard lock(m_link->lock);
    if (m_link->connection) m_link->connection->ElementChanged(*this);
}

void CCtkObjectBase::LoadAttached()
{
    Load();
    // Set after Load, so that a load that throws is tried again on the next use, and before
    // AfterLoad, so that a call to EnsureLoaded from there returns at once instead of loading
    // again.
    m_bValid = true;
    AfterLoad();
}

void CCtkObjectBase::EnsureLoaded()
{
    CtkLock lock(m_link);
    CheckExists();
    if (m_bValid) return;
    // The store is asked only when the state has to be loaded; a valid object has already
    // returned. Keeping the answer in m_bExists makes later calls fail in CheckExists until
    // Invalidate(false) resets it.
    if (MarkedDeleted(m_spConfigObject.Get())) {
        m_bExists = false;
        ThrowComError(E_CTK_OBJECT_NOT_FOUND);
    }
    LoadAttached();
}

void CCtkObjectBase::Attach(IConfigObject* config)
{
    if (!config) ThrowComError(Platform::E_INVALIDARG);
    CtkLock lock(m_link);
    if (m_bValid) ThrowComErrorDescription(Platform::E_FAIL, "Assertion failed - !m_bValid");
    m_spConfigObject = config;
    if (!m_bExists) ThrowComError(E_CTK_OBJECT_NOT_FOUND);
    LoadAttached();
}

void CCtkObjectBase::AttachNew(IConfigObject* config)
{
    if (!config) ThrowComError(Platform::E_INVALIDARG);
    CtkLock lock(m_link);
    if (m_spConfigObject) ThrowComErrorDescription(Platform::E_FAIL, "Assertion failed - !m_spConfigObject");
    m_spConfigObject = config;
    if (m_pClass && !m_pClass->ProgId().empty()) {
        Check(PutConfigPropertyString(config, u"__HostProcess", Bstr(u"Switchboard")));
        Check(PutConfigPropertyString(config, u"__ProgID", Bstr(m_pClass->ProgId())));
    }
    // The class writes its initial properties instead of reading them, so no Load follows. If
    // InitNew throws, m_bValid stays false although the configuration object is already held.
    InitNew();
    m_bValid = true;
    AfterLoad();
}

HRESULT CCtkObjectBase::DeleteProperty(std::u16string_view name)
{
    CheckExists();
    return m_spConfigObject->Delete(Bstr(name));
}

HRESULT CCtkObjectBase::GetReference(std::u16string_view name, ICtkObject** out)
{
    if (!out) ThrowComError(Platform::E_INVALIDARG);
    *out = nullptr;
    CheckExists();
    Variant value;
    HRESULT hr = m_spConfigObject->get_Property(Bstr(name), &value);
    if (hr == E_CFG_PROPERTY_NOT_FOUND) return Platform::S_FALSE;
    Check(hr);
    Variant object;
    Check(Platform::ChangeType(object, value, Platform::VT_DISPATCH));
    ComPtr<IConfigObject> config;
    if (!object.Dispatch()) ThrowComError(Platform::E_NOINTERFACE);
    Check(object.Dispatch()->QueryInterface(IID_IConfigObject, config.PutVoid()));
    Bstr id;
    Check(config->get_ID(&id));
    // The null object is recognised by identity before the registry is asked, so no toolkit object
    // is made for it. The empty class shows only once the object has been opened, hence the second
    // test below.
    if (IsEqualNoCase(id.Str().c_str(), kCtkNullObjectId.data())) return Platform::S_FALSE;
    ComPtr<ICtkObject> target;
    CCtkObjectBase* core = nullptr;
    {
        CtkLock lock(m_link);
        target = lock.Connection().GetCtkObject(config.Get(), nullptr, &core);
    }
    if (core->GetClass() == &g_ctkEmptyClass) return Platform::S_FALSE;
    *out = target.Detach();
    return Platform::S_OK;
}

void CCtkObjectBase::PutReference(std::u16string_view name, ICtkObject* target)
{
    CheckExists();
    if (target) {
        Bstr id;
        Check(target->get_Identity(&id));
        // The null object is folded into a null pointer, so both delete the property. To store an
        // explicit none use PutNullReference; GetReference answers S_FALSE in either case.
        if (IsEqualNoCase(id.Str().c_str(), kCtkNullObjectId.data())) target = nullptr;
    }
    if (!target) {
        Check(DeleteProperty(name));
        return;
    }
    ComPtr<Platform::IUnknown> unknown;
    Check(target->get_ConfigObject(unknown.Put()));
    ComPtr<IConfigObject> config;
    Check(unknown->QueryInterface(IID_IConfigObject, config.PutVoid()));
    Check(PutConfigPropertyObject(m_spConfigObject.Get(), name, config.Get()));
}

void CCtkObjectBase::PutNullReference(std::u16string_view name)
{
    CheckExists();
    ComPtr<IConfigObject> nullObject;
    {
        CtkLock lock(m_link);
        nullObject = lock.Connection().GetConfigObjectById(kCtkNullObjectId);
    }
    Check(PutConfigPropertyObject(m_spConfigObject.Get(), name, nullObject.Get()));
}

bool CCtkObjectBase::RenamePrefixInProperty(std::u16string_view name, std::u16string_view oldPrefix,
                                            std::u16string_view newPrefix)
{
    Bstr text;
    if (GetConfigPropertyString(m_spConfigObject.Get(), name, &text) != Platform::S_OK) return false;
    // The property is written only if a prefix was replaced, so an unchanged list costs no store
    // write. An unreadable property counts as unchanged, while a failed write is thrown.
    if (!ReplaceAddressPrefixInList(text, oldPrefix, newPrefix)) return false;
    Check(PutConfigPropertyString(m_spConfigObject.Get(), name, text));
    return true;
}

HRESULT CCtkObjectBase::GetCtkConnection(ICtkConnection** out)
{
    if (!out) return Platform::E_INVALIDARG;
    *out = nullptr;
    return Platform::ComBoundary([&] {
        CtkLock lock(m_link);
        // The reference is taken under the lock, while the link still vouches for the connection,
        // and Detach then passes it to the caller.
        ComPtr<ICtkConnection> connection(&lock.Connection());
        *out = connection.Detach();
    });
}

HRESULT CCtkObjectBase::GetIdentity(Bstr* out)
{
    if (!out) return Platform::E_INVALIDARG;
    *out = Bstr();
    return Platform::ComBoundary([&] {
        CheckExists();
        Check(m_spConfigObject->get_ID(out));
    });
}

HRESULT CCtkObjectBase::GetConfigObject(Platform::IUnknown** out)
{
    if (!out) return Platform::E_INVALIDARG;
    *out = nullptr;
    return Platform::ComBoundary([&] {
        CheckExists();
        Check(m_spConfigObject->QueryInterface(Platform::IID_IUnknown, reinterpret_cast<void**>(out)));
    });
}

HRESULT CCtkObjectBase::Commit()
{
    return Platform::ComBoundary([&] {
        CtkLock lock(m_link);
        // This acts on the connection's whole session, not on the changes of this object alone;
        // Rollback has the same reach.
        return lock.Connection().CommitSession(false);
    });
}

HRESULT CCtkObjectBase::Rollback()
{
    return Platform::ComBoundary([&] {
        CtkLock lock(m_link);
        return lock.Connection().RollbackSession();
    });
}

HRESULT CtkSupportsErrorInfo(REFIID riid, REFIID own, bool withCtkObject) noexcept
{
    if (riid == Platform::IID_IDispatch || riid == own || (withCtkObject && riid == IID_ICtkObject))
        return Platform::S_OK;
    return Platform::S_FALSE;
}

} // namespace KELvo
