/*
 * Reads and changes one configuration object, known by its identity, through its connection's
 * session. The property data lives in the session's cache: Load gives the entry for the identity,
 * and the methods read or rewrite the entry's props. A property write checks access and whether
 * the text can be held, then takes the session's lock, loads the entry, edits it, marks it dirty
 * and records the identity as changed for the commit. Objects of one connection share that
 * session, so its lock must be held from Load until the last use of the entry. Nothing here
 * commits; that is left to the connection.
 */
#include "Components/Configuration/SettingsStore/ConfigObject.h"

#include "Components/Common/Module/ComErrors.h"
#include "Components/Configuration/SettingsStore/ConfigConnection.h"
#include "Components/Configuration/SettingsStore/ConfigIdentities.h"
#include "Components/Configuration/SettingsStore/ConfigProperties.h"
#include "Components/Configuration/SettingsStore/SettingsStoreModule.h"
#include "Components/Configuration/StoreData/Props.h"
#include "Components/Configuration/StoreData/StoreSession.h"

#include <mutex>

namespace KELvo::SettingsStore {

namespace {

using Platform::Bstr;
using Platform::ComPtr;
using Platform::Variant;
namespace Store = ConfigStore;

// The changes whose every failure is one fixed code, returned without error information.
template <class F>
HRESULT WithFixedFailure(HRESULT code, F&& body) noexcept
{
    try {
        body();
        return Platform::S_OK;
    } catch (...) {
        // Drops the description a throw inside the body may have set, so the client does not read
        // the details of one error beside the code of another.
        Platform::SetErrorInfo(0, nullptr);
        return code;
    }
}

// A value as the Props text stores it: its type letter and its text. Anything but a 16- or
// 32-bit integer, a string or a configuration object is E_NOTIMPL.
struct StoredValue {
    char16_t letter = 0;
    std::u16string text;
};

StoredValue ToStored(const Variant& given)
{
    Variant value;
    // Resolves a by-reference variant first, so the switch sees the type of the value itself.
    if (Platform::FAILED(given.Dereference(&value))) ThrowComError(Platform::E_NOTIMPL);
    switch (value.Type()) {
    case Platform::VT_I2:
        // Both integer widths are stored under one letter, so the width is not kept: a 16-bit 7
        // and a 32-bit 7 make the same stored value.
        return {Store::kLetterInteger, Store::IntegerText(value.I2())};
    case Platform::VT_I4:
        return {Store::kLetterInteger, Store::IntegerText(value.I4())};
    case Platform::VT_BSTR:
        return {Store::kLetterString, std::u16string(value.Str().View())};
    case Platform::VT_DISPATCH:
    // An object is stored as its identity only, not its contents. A null pointer, or an object
    // without IConfigObject, is refused like an unsupported type.
    case Platform::VT_UNKNOWN: {
        ComPtr<IConfigObject> object;
        Bstr id;
        if (!value.Unknown() ||
            Platform::FAILED(value.Unknown()->QueryInterface(IID_IConfigObject, object.PutVoid())) ||
            Platform::FAILED(object->get_ID(&id)))
            ThrowComError(Platform::E_NOTIMPL);
        return {Store::kLetterReference, std::u16string(id.View())};
    }
    default:
        ThrowComError(Platform::E_NOTIMPL);
    }
}

} // namespace

CConfigObject::CConfigObject(ComPtr<CConfigConnection> connection, std::u16string identity)
    : serverLock_(Module()), connection_(std::move(connection)), identity_(std::move(identity))
{
}

Store::CStoreSession& CConfigObject::Session() const
{
    return connection_->Session();
}

// The reference points into the session's cache. The caller must hold the session's lock before
// calling and for as long as it uses the entry.
Store::CacheEntry& CConfigObject::Load()
{
    return Session().LoadForUse(identity_, loadedSession_);
}

// A read-write mode is not enough: a commit view is refused whatever its mode. The E_ACCESSDENIED
// thrown here reaches the client from Lock, Unlock and RemoveAllProperties; inside
// WithFixedFailure it turns into that operation's fixed code.
void CConfigObject::CheckWritable() const
{
    if (!Session().IsReadWrite() || Session().IsCommitView()) ThrowComError(Platform::E_ACCESSDENIED);
}

// The reverse of ToStored: turns a stored letter and text back into a variant.
Variant CConfigObject::ValueOf(char16_t letter, const std::u16string& text)
{
    switch (letter) {
    case Store::kLetterInteger:
        return Variant(Store::ParseInteger(text));
    case Store::kLetterString:
        return Variant(Bstr(text));
    case Store::kLetterReference:
        // A reference becomes a new object on this connection, made without a lookup. A reference
        // to a missing object can therefore still be read; the absence shows only when that object
        // is used.
        return Variant(static_cast<Platform::IDispatch*>(connection_->MakeObject(text).Get()));
    default:
        ThrowComError(Platform::E_NOTIMPL);
    }
}

HRESULT CConfigObject::get_ID(Bstr* id)
{
    if (!id) return SetErrorInfoMessage(Platform::E_INVALIDARG);
    *id = Bstr(identity_);
    return Platform::S_OK;
}

HRESULT CConfigObject::_GetID(Platform::GUID* id)
{
    if (!id) return SetErrorInfoMessage(Platform::E_INVALIDARG);
    // The parser's own result is returned, so an identity that is not a GUID text makes this fail
    // although get_ID works.
    return Platform::GuidFromString(identity_, id);
}

HRESULT CConfigObject::get_Class(Bstr* objectClass)
{
    return Platform::ComBoundary([&] {
        if (!objectClass) ThrowComError(Platform::E_INVALIDARG);
        std::lock_guard lock(Session().Lock());
        // An object without a class gives an empty string and success, unlike get_SD, which fails
        // when its property is missing.
        auto found = Store::FindProperty(Load().props, Store::kObjectClassName);
        *objectClass = Bstr(found ? found->value : std::u16string());
    });
}

HRESULT CConfigObject::get_Properties(IConfigProperties** properties)
{
    return Platform::ComBoundary([&] {
        if (!properties) ThrowComError(Platform::E_INVALIDARG);
        *properties = nullptr;
        PropertyList list;
        // Held over the whole loop: ListProperties reads the cache entry, and ValueOf may make
        // further objects but takes no lock itself.
        std::lock_guard lock(Session().Lock());
        for (const Store::PropertyEntry& e : Store::ListProperties(Load().props))
            list.emplace_back(CConfigProperty::Make(Bstr(e.name), ValueOf(e.letter, e.value)));
        *properties = CConfigProperties::Make(list).Detach();
    });
}

HRESULT CConfigObject::EnumerateProperties(IEnumConfigProperty** properties)
{
    return Platform::ComBoundary([&] {
        if (!properties) ThrowComError(Platform::E_INVALIDARG);
        *properties = nullptr;
        // Shared ownership keeps the list alive for as long as an enumerator holds it, after this
        // call and its lock have ended.
        auto list = std::make_shared<PropertyList>();
        std::lock_guard lock(Session().Lock());
        for (const Store::PropertyEntry& e : Store::ListProperties(Load().props))
            list->emplace_back(CConfigProperty::Make(Bstr(e.name), ValueOf(e.letter, e.value)));
        *properties = CEnumConfigProperty::Make(std::move(list), 0).Detach();
    });
}

HRESULT CConfigObject::get_Property(const Bstr& name, Variant* value)
{
    if (!value) return SetErrorInfoMessage(Platform::E_INVALIDARG);
    *value = Variant();
    // Checked after *value is cleared, so a failed call leaves an empty variant rather than the
    // caller's old one.
    if (name.IsNull()) return SetErrorInfoMessage(Platform::E_INVALIDARG);
    return Platform::ComBoundary([&] {
        std::lock_guard lock(Session().Lock());
        auto found = Store::FindProperty(Load().props, name.View());
        if (!found) ThrowComError(E_CFG_PROPERTY_NOT_FOUND);
        *value = ValueOf(found->letter, found->value);
    });
}

HRESULT CConfigObject::put_Property(const Bstr& name, const Variant& value)
{
    if (name.IsNull()) return SetErrorInfoMessage(Platform::E_INVALIDARG);
    StoredValue stored;
    // The referenced object is asked for its identity before this connection is locked:
    // it may belong to another connection.
    HRESULT hr = WithFixedFailure(E_CFG_CANT_MODIFY_PROPERTY, [&] {
        // Comes before the conversion, so on a read-only connection the given object is not even
        // asked for its identity.
        CheckWritable();
        stored = ToStored(value);
    });
    if (Platform::FAILED(hr)) return hr;
    // A name or value the Props text cannot hold would let the writer add entries of its
    // choice: refused with its own description.
    hr = Platform::ComBoundary([&] { Store::CheckRepresentable(name.View(), stored.text); });
    if (Platform::FAILED(hr)) return hr;
    return WithFixedFailure(E_CFG_CANT_MODIFY_PROPERTY, [&] {
        std::lock_guard lock(Session().Lock());
        Store::CacheEntry& entry = Load();
        Store::WriteProperty(entry.props, name.View(), stored.letter, stored.text);
        entry.dirty = true;
        // Commit asks the listeners only when the created, changed or deleted set has an entry.
        // The dirty mark alone would not bring this write to their notice.
        Session().AddChanged(identity_);
    });
}

// Writes the whole value like put_Property, but through WriteGrowing, whose token the caller
// passes to AppendToString to add to the value later. On failure the token stays 0.
HRESULT CConfigObject::PutGrowingString(const Bstr& name, const Bstr& value, std::uint32_t* token)
{
    if (name.IsNull() || !token) return SetErrorInfoMessage(Platform::E_INVALIDARG);
    *token = 0;
    HRESULT hr = WithFixedFailure(E_CFG_CANT_MODIFY_PROPERTY, [&] { CheckWritable(); });
    if (Platform::FAILED(hr)) return hr;
    hr = Platform::ComBoundary([&] { Store::CheckRepresentable(name.View(), value.View()); });
    if (Platform::FAILED(hr)) return hr;
    return WithFixedFailure(E_CFG_CANT_MODIFY_PROPERTY, [&] {
        std::lock_guard lock(Session().Lock());
        Store::CacheEntry& entry = Load();
        *token = entry.props.WriteGrowing(name.View(), value.View());
        entry.dirty = true;
        Session().AddChanged(identity_);
    });
}

// Has several outcomes: S_OK when the tail was added, S_FALSE when the token did not allow it and
// nothing changed, E_INVALIDARG for text that cannot be held, and the fixed code for other
// failures.
HRESULT CConfigObject::AppendToString(const Bstr& name, std::uint32_t token, const Bstr& tail)
{
    if (name.IsNull()) return SetErrorInfoMessage(Platform::E_INVALIDARG);
    HRESULT hr = WithFixedFailure(E_CFG_CANT_MODIFY_PROPERTY, [&] { CheckWritable(); });
    if (Platform::FAILED(hr)) return hr;
    // Tests the tail by itself; the place where it meets the existing value is tested by
    // AppendString, under the lock.
    hr = Platform::ComBoundary([&] { Store::CheckRepresentable(name.View(), tail.View()); });
    if (Platform::FAILED(hr)) return hr;
    bool appended = false;
    hr = Platform::ComBoundary([&] {
        std::lock_guard lock(Session().Lock());
        Store::CacheEntry& entry = Load();
        // Refused (with its description) only when the tail joins the value into a separator.
        appended = entry.props.AppendString(name.View(), token, tail.View());
        // Without an append the entry is neither marked dirty nor recorded as changed.
        if (!appended) return;
        entry.dirty = true;
        Session().AddChanged(identity_);
    });
    // ComBoundary is used above instead of WithFixedFailure so that this code can be told apart
    // and keep its description; other failures lose theirs below.
    if (hr == Platform::E_INVALIDARG) return hr;
    if (Platform::FAILED(hr)) {
        Platform::SetErrorInfo(0, nullptr);
        return E_CFG_CANT_MODIFY_PROPERTY;
    }
    return appended ? Platform::S_OK : Platform::S_FALSE;
}

// Links a child under this object: the property `name` becomes a reference to it. An empty id gets
// a fresh GUID; a given one may name an existing object, which is then linked instead of created.
HRESULT CConfigObject::CreateObject(const Bstr& name, const Bstr& objectClass, const Bstr& id, IConfigObject** object)
{
    if (name.IsNull() || !object) return SetErrorInfoMessage(Platform::E_INVALIDARG);
    *object = nullptr;
    const std::u16string childClass(objectClass.View());
    const std::u16string child =
        id.Empty() ? Platform::GuidToString16(Platform::NewGuid()) : Store::NormalizeIdentity(id.View());
    // Both texts that will be written are tested before anything is touched, so an unsuitable
    // class or id is refused with its description and the cache unchanged.
    HRESULT hr = Platform::ComBoundary([&] {
        Store::CheckRepresentable(Store::kObjectClassName, childClass);
        Store::CheckRepresentable(name.View(), child);
    });
    if (Platform::FAILED(hr)) return hr;
    ComPtr<IConfigObject> made;
    hr = WithFixedFailure(E_CFG_CANT_CREATE_OBJECT, [&] {
        CheckWritable();
        std::lock_guard lock(Session().Lock());
        Store::CStoreSession& session = Session();
        // Brings the parent into the cache before the child is touched, so a parent that cannot be
        // loaded stops the call early. The returned reference is deliberately not kept; see the
        // second lookup below.
        Load();
        if (session.LoadObject(child)) {
            // An existing object keeps its class when none is given; otherwise the new class
            // replaces the old one.
            if (!childClass.empty()) {
                Store::CacheEntry& existing = session.FindCachedObject(child);
                Store::WriteProperty(existing.props, Store::kObjectClassName, Store::kLetterString, childClass);
                existing.dirty = true;
            }
        } else {
            Store::CacheEntry& added = session.AddCachedObject(child, std::u16string());
            if (!childClass.empty())
                Store::WriteProperty(added.props, Store::kObjectClassName, Store::kLetterString, childClass);
        }
        // Looked up again, because adding the child may have altered the cache since Load.
        Store::CacheEntry& parent = session.FindCachedObject(identity_);
        Store::WriteProperty(parent.props, name.View(), Store::kLetterReference, child);
        parent.dirty = true;
        // Held locally until every step has succeeded, so *object stays null on failure.
        made = connection_->MakeObject(child);
        // The parent counts as changed because it gained a reference.
        session.AddChanged(identity_);
        session.AddCreated(child);
    });
    if (Platform::FAILED(hr)) return hr;
    *object = made.Detach();
    return Platform::S_OK;
}

HRESULT CConfigObject::Delete(const Bstr& name)
{
    if (name.IsNull()) return SetErrorInfoMessage(Platform::E_INVALIDARG);
    return WithFixedFailure(E_CFG_CANT_DELETE_PROPERTY, [&] {
        CheckWritable();
        std::lock_guard lock(Session().Lock());
        Store::CacheEntry& entry = Load();
        // Removing a property that is not there still succeeds, without marking the entry dirty.
        // Only this object's text is edited: deleting a reference does not delete the object it
        // names.
        if (Store::RemoveProperty(entry.props, name.View())) entry.dirty = true;
        Session().AddChanged(identity_);
    });
}

HRESULT CConfigObject::Lock()
{
    return Platform::ComBoundary([&] {
        CheckWritable();
        std::lock_guard lock(Session().Lock());
        // Locks are held in the name of a session, so one must exist before the object can be
        // locked.
        Session().EnsureSession();
        Session().LockObject(identity_);
    });
}

HRESULT CConfigObject::Unlock()
{
    return Platform::ComBoundary([&] {
        CheckWritable();
        std::lock_guard lock(Session().Lock());
        Session().EnsureSession();
        Session().UnlockObject(identity_);
    });
}

HRESULT CConfigObject::get_SD(Bstr* descriptor)
{
    return Platform::ComBoundary([&] {
        if (!descriptor) ThrowComError(Platform::E_INVALIDARG);
        std::lock_guard lock(Session().Lock());
        auto found = Store::FindProperty(Load().props, Store::kSecurityDescriptorName);
        if (!found) ThrowComError(E_CFG_PROPERTY_NOT_FOUND);
        *descriptor = Bstr(found->value);
    });
}

HRESULT CConfigObject::put_SD(const Bstr& descriptor)
{
    if (descriptor.IsNull()) return SetErrorInfoMessage(Platform::E_INVALIDARG);
    // Comes before the access check: on a read-only connection a descriptor that cannot be held is
    // reported as such, while a valid one gives E_CFG_CANT_SET_SD.
    HRESULT hr = Platform::ComBoundary(
        [&] { Store::CheckRepresentable(Store::kSecurityDescriptorName, descriptor.View()); });
    if (Platform::FAILED(hr)) return hr;
    return WithFixedFailure(E_CFG_CANT_SET_SD, [&] {
        CheckWritable();
        std::lock_guard lock(Session().Lock());
        Store::CacheEntry& entry = Load();
        // The descriptor is an ordinary string property under a reserved name, and so is saved
        // with the object's other properties.
        Store::WriteProperty(entry.props, Store::kSecurityDescriptorName, Store::kLetterString, descriptor.View());
        entry.dirty = true;
        Session().AddChanged(identity_);
    });
}

HRESULT CConfigObject::get_LockOwner(Bstr* owner)
{
    return Platform::ComBoundary([&] {
        if (!owner) ThrowComError(Platform::E_INVALIDARG);
        std::lock_guard lock(Session().Lock());
        // Needs no write access, so a read-only connection can ask too, but a session is still set
        // up for the query.
        Session().EnsureSession();
        std::optional<std::u16string> name = Session().LockOwner(identity_);
        *owner = Bstr(name ? *name : std::u16string());
        // An unlocked object is no error: the owner is an empty string and the result S_FALSE.
        return name ? Platform::S_OK : Platform::S_FALSE;
    });
}

HRESULT CConfigObject::get_Parents(IConfigIdentities** parents)
{
    return Platform::ComBoundary([&] {
        if (!parents) ThrowComError(Platform::E_INVALIDARG);
        std::lock_guard lock(Session().Lock());
        *parents = CConfigIdentities::Make(Session().FindParents(identity_)).Detach();
    });
}

HRESULT CConfigObject::RemoveAllProperties()
{
    // Uses ComBoundary, so failures keep their own codes, where Delete reports one fixed code. The
    // entry is marked dirty even if it had no properties.
    return Platform::ComBoundary([&] {
        CheckWritable();
        std::lock_guard lock(Session().Lock());
        Store::CacheEntry& entry = Load();
        Store::RemoveAllProperties(entry.props);
        entry.dirty = true;
        Session().AddChanged(identity_);
    });
}

} // namespace KELvo::SettingsStore
