/*
 * Gives switchboard lines their common behaviour: names and addresses, references to user, pickup
 * group, provider and translator, and prefix renames. Name, internal address and dialable address
 * are kept in members that Load fills and Invalidate clears; other values are read from the
 * configuration object at each call. Both ways of setting the user dialable addresses end in
 * UpdateUserDialable, which changes the switchboard's translators before it stores the new list.
 * Members that read the kept values take the connection lock and then call EnsureLoaded. Check
 * throws on failure, and ComBoundary turns that into the result code.
 */
#include "Components/Configuration/SettingsKit/CtkGenericLine.h"

#include "Components/Common/Module/ComErrors.h"
#include "Components/Configuration/SettingsKit/CtkConnection.h"
#include "Components/Configuration/SettingsKitSupport/ConfigPropertyAccess.h"
#include "Components/Configuration/SettingsStore/SettingsStore.h"
#include "Platform/Com/SafeArray.h"

namespace KELvo {

const CCtkClass g_ctkGenericLineClass(u"SwitchboardGenericLine", u"KELvo.Switchboard.Line.Generic",
                                      &CreateCtkInstance<CtkSwitchboardGenericLine>);

using Platform::Variant;

namespace {

constexpr auto Check = CheckComResult;

// Null is read as an empty text. The parser's verdict is dropped, so a malformed stored text
// raises no error here, unlike new input in PutLineUserDialableAddresses.
AddressList ParsedList(const Bstr& text)
{
    AddressList list;
    ParseAddressList(text.IsNull() ? u"" : text.Str().c_str(), -1, list);
    return list;
}

// The referenced toolkit object asked for I; S_FALSE and null when none is referenced.
template <class I>
HRESULT ReferenceAs(CCtkObjectBase& line, std::u16string_view name, I** out)
{
    ComPtr<ICtkObject> object;
    const HRESULT hr = line.GetReference(name, object.Put());
    // S_FALSE and failure codes go back as they are, with out untouched, so callers set it to null
    // first. A failing QueryInterface throws instead, which is why callers run this inside a
    // ComBoundary.
    if (hr != Platform::S_OK) return hr;
    Check(object->QueryInterface(Platform::IidOf<I>(), reinterpret_cast<void**>(out)));
    return Platform::S_OK;
}

} // namespace

HRESULT CtkSwitchboardGenericLine::get_Type(std::int32_t* out)
{
    if (!out) return Platform::E_INVALIDARG;
    return Platform::E_NOTIMPL;
}

void CCtkGenericLineCore::Load()
{
    IConfigObject* config = m_spConfigObject.Get();
    GetConfigPropertyString(config, u"Name", &m_name);
    GetConfigPropertyString(config, u"InternalAddress", &m_internalAddress);
    GetConfigPropertyString(config, u"DialableAddress", &m_dialableAddress);
    // Reported last, so that a watch reading the line again finds the new values.
    NoteChanged();
}

void CCtkGenericLineCore::Invalidate(bool deleted)
{
    m_name = m_internalAddress = m_dialableAddress = Bstr();
    CCtkObjectBase::Invalidate(deleted);
    // The report follows the clearing and the base's own work, so no watch can pick up the old
    // texts from the members.
    NoteChanged();
}

// Gives the configuration object without loading the kept values, for members that go straight to
// the store. It throws when there is none, so a ComBoundary must stand somewhere above the caller.
IConfigObject* CCtkGenericLineCore::Plain() const
{
    if (!m_spConfigObject) ThrowComError(E_CTK_OBJECT_NOT_FOUND);
    return m_spConfigObject.Get();
}

void CCtkGenericLineCore::Initialize(const Bstr& name, const Bstr& internalAddress)
{
    CtkLock lock(m_link);
    IConfigObject* config = Plain();
    Check(PutConfigPropertyString(config, u"Name", name));
    Check(PutConfigPropertyString(config, u"InternalAddress", internalAddress));
    Check(PutConfigPropertyString(config, u"UserDialableAddresses", Bstr(u"")));
    Check(PutConfigPropertyLong(config, u"Disabled", 0));
    PutNullReference(u"Group");
    // The members change only after all the writes have succeeded; a write that throws leaves them
    // as they were and reports no change.
    m_name = name;
    m_internalAddress = internalAddress;
    NoteChanged();
}

Bstr CCtkGenericLineCore::InternalAddress()
{
    CtkLock lock(m_link);
    EnsureLoaded();
    return m_internalAddress;
}

HRESULT CCtkGenericLineCore::LineName(Bstr* out)
{
    if (!out) return Platform::E_INVALIDARG;
    return Platform::ComBoundary([&] {
        CtkLock lock(m_link);
        EnsureLoaded();
        *out = m_name;
    });
}

HRESULT CCtkGenericLineCore::LineInternalAddress(Bstr* out)
{
    if (!out) return Platform::E_INVALIDARG;
    return Platform::ComBoundary([&] { *out = InternalAddress(); });
}

HRESULT CCtkGenericLineCore::LineDialableAddress(Bstr* out)
{
    if (!out) return Platform::E_INVALIDARG;
    return Platform::ComBoundary([&] {
        CtkLock lock(m_link);
        EnsureLoaded();
        *out = m_dialableAddress;
    });
}

HRESULT CCtkGenericLineCore::LineUserDialableAddresses(Bstr* out) { return LineText(u"UserDialableAddresses", out); }

HRESULT CCtkGenericLineCore::PutLineUserDialableAddresses(const Bstr& text)
{
    AddressList next;
    // The whole text is judged before any translator or property is touched, so a refused one
    // leaves the line unchanged.
    if (!ParseAddressList(text.IsNull() ? u"" : text.Str().c_str(), -1, next)) return Platform::E_INVALIDARG;
    return Platform::ComBoundary([&] { UpdateUserDialable(next); });
}

HRESULT CCtkGenericLineCore::LinePrimaryUserDialableAddress(Bstr* out)
{
    if (!out) return Platform::E_INVALIDARG;
    *out = Bstr();
    return Platform::ComBoundary([&] {
        CtkLock lock(m_link);
        EnsureLoaded();
        Bstr stored;
        GetConfigPropertyString(m_spConfigObject.Get(), u"UserDialableAddresses", &stored);
        const AddressList list = ParsedList(stored);
        // The first entry is the primary address, the same one UpdateUserDialable stores as
        // DialableAddress. An empty list leaves the null text set above.
        if (!list.empty()) *out = Bstr(list.front());
    });
}

HRESULT CCtkGenericLineCore::LineUserDialableAddressArray(Variant* out)
{
    if (!out) return Platform::E_INVALIDARG;
    return Platform::ComBoundary([&] {
        Bstr stored;
        GetConfigPropertyString(Plain(), u"UserDialableAddresses", &stored);
        const AddressList list = ParsedList(stored);
        // An empty list gives an array of no elements, not an empty variant. Elements are variants
        // holding texts, numbered from 0 in list order.
        Platform::SafeArray array(Platform::VT_VARIANT, static_cast<Platform::ULONG>(list.size()));
        Platform::LONG i = 0;
        for (const std::u16string& address : list) Check(array.Put({i++}, Variant(Bstr(address))));
        *out = Variant::FromArray(std::move(array));
    });
}

HRESULT CCtkGenericLineCore::PutLineUserDialableAddressArray(const Variant& value)
{
    // Only an array of variants is taken; an array typed as texts is refused even if its contents
    // would do.
    if (value.Type() != (Platform::VT_ARRAY | Platform::VT_VARIANT) || !value.Array()) return Platform::E_INVALIDARG;
    AddressList next;
    for (const Variant& element : value.Array()->Elements()) {
        Variant text;
        // Elements need not be texts: the number 200 becomes "200". One that cannot be converted
        // ends the call before anything is changed.
        if (HRESULT hr = Platform::ChangeType(text, element, Platform::VT_BSTR); Platform::FAILED(hr)) return hr;
        next.push_back(text.Str().IsNull() ? std::u16string() : text.Str().Str());
    }
    // Works on the list in place, so what is compared and stored later is the normalized form.
    if (!NormalizeAddressList(next)) return Platform::E_INVALIDARG;
    return Platform::ComBoundary([&] { UpdateUserDialable(next); });
}

void CCtkGenericLineCore::UpdateUserDialable(const AddressList& next)
{
    CtkLock lock(m_link);
    EnsureLoaded();
    Bstr stored;
    GetConfigPropertyString(m_spConfigObject.Get(), u"UserDialableAddresses", &stored);
    AddressList added, removed;
    // Only the differences reach the translators: with 200 and 201 stored and 201 and 202 wanted,
    // 200 is removed, 202 is added and the translator of 201 is left alone.
    CompareAddressLists(ParsedList(stored), next, added, removed);

    ComPtr<ICtkSwitchboard> switchboard;
    Check(lock.Connection().get_Switchboard(switchboard.Put()));
    // Translators come before the line's own properties: if one of these calls throws,
    // DialableAddress and UserDialableAddresses still hold their old texts.
    for (const std::u16string& address : removed) Check(switchboard->RemoveChildAddressTranslator(Bstr(address)));
    for (const std::u16string& address : added) {
        ComPtr<ICtkSwitchboardAddressTranslator2> translator;
        Check(switchboard->CreateChildAddressTranslator(Bstr(address), TranslatorServiceType(), translator.Put()));
        Check(translator->AddLine(AsGenericLine()));
    }
    // The first user address becomes the dialable one, 201 for the list 201, 202; without user
    // addresses the line falls back on its internal address.
    const Bstr dialable = next.empty() ? m_internalAddress : Bstr(next.front());
    Check(PutConfigPropertyString(m_spConfigObject.Get(), u"DialableAddress", dialable));
    m_dialableAddress = dialable;
    std::u16string joined;
    JoinAddressList(next, joined);
    Check(PutConfigPropertyString(m_spConfigObject.Get(), u"UserDialableAddresses", Bstr(joined)));
    // Called with the lock still held and both properties already stored, so an override sees the
    // finished state.
    AfterUserDialableUpdate();
}

HRESULT CCtkGenericLineCore::LineText(std::u16string_view name, Bstr* out)
{
    if (!out) return Platform::E_INVALIDARG;
    // The store's result is returned, not thrown through Check, so the caller gets the store's own
    // code.
    return Platform::ComBoundary([&] { return GetConfigPropertyString(Plain(), name, out); });
}

HRESULT CCtkGenericLineCore::PutLineText(std::u16string_view name, const Bstr& value)
{
    return Platform::ComBoundary([&] { return PutConfigPropertyString(Plain(), name, value); });
}

HRESULT CCtkGenericLineCore::LineBool(std::u16string_view name, Platform::VARIANT_BOOL* out)
{
    if (!out) return Platform::E_INVALIDARG;
    return Platform::ComBoundary([&] { return GetConfigPropertyBool(Plain(), name, out); });
}

HRESULT CCtkGenericLineCore::PutLineBool(std::u16string_view name, Platform::VARIANT_BOOL value)
{
    return Platform::ComBoundary([&] { return PutConfigPropertyBool(Plain(), name, value); });
}

HRESULT CCtkGenericLineCore::LineUser(ICtkUser** out)
{
    if (!out) return Platform::E_INVALIDARG;
    *out = nullptr;
    return Platform::ComBoundary([&] {
        // Anything but S_OK, a returned failure included, goes on to the anonymous user.
        if (ReferenceAs(*this, u"__User", out) == Platform::S_OK) return Platform::S_OK;
        // No user of its own: the internal anonymous user of the connection's users.
        CtkLock lock(m_link);
        ComPtr<ICtkUsers> users;
        Check(lock.Connection().get_Users(users.Put()));
        Check(users->get_InternalAnonymousUser(out));
        return Platform::S_OK;
    });
}

HRESULT CCtkGenericLineCore::PutLineUser(ICtkUser* user)
{
    return Platform::ComBoundary([&] {
        std::int32_t type = 0;
        // The internal anonymous user stands for no user of the line's own.
        if (user) Check(user->get_Type(&type));
        if (!user || type == UT_ANONYMOUS_INTERNAL) {
            const HRESULT hr = DeleteProperty(u"__User");
            // A property that is not there means the line already has no user of its own, which is
            // the state wanted; other failures are thrown. LineUser then answers the internal
            // anonymous user again.
            if (hr != E_CFG_PROPERTY_NOT_FOUND) Check(hr);
            return;
        }
        PutReference(u"__User", user);
    });
}

HRESULT CCtkGenericLineCore::LinePickupGroup(ICtkSwitchboardPickupGroup** out)
{
    if (!out) return Platform::E_INVALIDARG;
    *out = nullptr;
    return Platform::ComBoundary([&] {
        EnsureLoaded();
        // A line without a group answers S_FALSE and null here, while LineProvider turns the same
        // answer into a failure code.
        return ReferenceAs(*this, u"Group", out);
    });
}

HRESULT CCtkGenericLineCore::LineProvider(ICtkSwitchboardResourceProvider** out)
{
    if (!out) return Platform::E_INVALIDARG;
    *out = nullptr;
    HRESULT hr = Platform::ComBoundary([&] {
        EnsureLoaded();
        return ReferenceAs(*this, u"Provider", out);
    });
    // A line without provider answers the store's own code, without error information.
    if (hr == Platform::S_FALSE) {
        // Clears error information left on the thread by an earlier call, which the caller could
        // otherwise take for the description of this failure.
        Platform::SetErrorInfo(0, nullptr);
        return static_cast<HRESULT>(E_CFG_PROPERTY_NOT_FOUND);
    }
    return hr;
}

HRESULT CCtkGenericLineCore::LineAddressTranslator(ICtkSwitchboardAddressTranslator2** out)
{
    if (!out) return Platform::E_INVALIDARG;
    *out = nullptr;
    return Platform::ComBoundary([&] { return ReferenceAs(*this, u"AddressTranslator", out); });
}

HRESULT CCtkGenericLineCore::PutLineAddressTranslator(ICtkSwitchboardAddressTranslator2* translator)
{
    return Platform::ComBoundary([&] { PutReference(u"AddressTranslator", translator); });
}

HRESULT CCtkGenericLineCore::RenameLinePrefix(const Bstr& oldPrefix, const Bstr& newPrefix)
{
    // Every text begins with an empty prefix, so an empty old one could not single out addresses;
    // the call then succeeds and changes nothing.
    if (oldPrefix.Empty() || newPrefix.Empty()) return Platform::S_OK;
    return Platform::ComBoundary([&] {
        CtkLock lock(m_link);
        EnsureLoaded();
        // With 20 renamed to 30, an internal address 2001 becomes 3001.
        for (std::u16string_view name : {u"InternalAddress", u"UserDialableAddresses", u"DialableAddress"})
            RenamePrefixInProperty(name, oldPrefix.View(), newPrefix.View());
        // The properties were rewritten behind the kept members, so these are read again; Load
        // also reports the change to the watches.
        Load();
    });
}

} // namespace KELvo
