/*
 * Sets up, changes and clears away the phone-set lines, keeping each line's stored properties in
 * step with the child translator of its internal address. Every access list written here goes
 * through PutDescriptor, which stores it on the line and then copies it to that translator, so the
 * translator has to exist first. Setup creates it before the first access list, and removal drops
 * it last. Failures are raised by Check inside the helpers and become HRESULTs at the ComBoundary
 * of the interface bodies.
 */
#include "Components/Configuration/SettingsKit/CtkInternalLine.h"

#include "Components/Common/Module/ComErrors.h"
#include "Components/Common/Security/StringAcl.h"
#include "Components/Configuration/SettingsKit/CtkComputers.h"
#include "Components/Configuration/SettingsKit/CtkConnection.h"
#include "Components/Configuration/SettingsKitSupport/ConfigPropertyAccess.h"
#include "Components/Configuration/SettingsKitSupport/DefaultAccess.h"
#include "Components/Configuration/SettingsStore/SettingsStore.h"
#include "Platform/EventLog/MessageTable.h"

namespace KELvo {

const CCtkClass g_ctkInternalLineClass(u"SwitchboardInternalLine", u"KELvo.Switchboard.Line.Internal",
                                       &CreateCtkInstance<CtkSwitchboardInternalLine>);

using Platform::Variant;

namespace {

constexpr auto Check = CheckComResult;

// The words before a user's display name in the description of the user's phone set.
Bstr PhoneSetOfText()
{
    constexpr std::uint32_t kPhoneSetOf = 102;
    // When the module lacks the string, the description is the user's display name alone.
    const std::optional<std::string> text = Platform::EventLog::LoadString(Platform::EventLog::ThisModule(), kPhoneSetOf);
    return text ? Bstr::FromUtf8(*text) : Bstr(u"");
}

} // namespace

Bstr CCtkInternalLineCore::TranslatorServiceType() const { return Bstr(CTK_AT_INTERNAL_LINE); }

void CCtkInternalLineCore::PutDescriptor(const Bstr& value)
{
    CtkLock lock(m_link);
    EnsureLoaded();
    Check(PutConfigPropertyString(m_spConfigObject.Get(), u"SD", value));
    // A null internal address becomes an empty text, which MirrorDescriptor skips; the line then
    // keeps the only copy.
    MirrorDescriptor(value, {InternalAddress().IsNull() ? std::u16string() : InternalAddress().Str()});
}

HRESULT CCtkInternalLineCore::KindPutSecurityDescriptor(const Bstr& value)
{
    return Platform::ComBoundary([&] { PutDescriptor(value); });
}

void CCtkInternalLineCore::AfterUserDialableUpdate()
{
    // The stored list is parsed and adjusted rather than built anew, because the default access
    // depends on the primary address, which may just have changed. The result goes through
    // PutDescriptor so that the translator gets it too.
    Security::CStringACL acl;
    const Bstr current = StoredText(u"SD");
    acl.Parse(current.View());
    Bstr primary;
    Check(LinePrimaryUserDialableAddress(&primary));
    ApplyDefaultLineAccess(acl, primary.View(), CachedCallCenterSystemUserSid().View());
    PutDescriptor(acl.ToBstr());
}

HRESULT CCtkInternalLineCore::KindPutUser(ICtkUser* user)
{
    return Platform::ComBoundary([&] {
        if (user) {
            std::int32_t type = 0;
            // The internal anonymous user stands for no user of its own.
            if (Platform::SUCCEEDED(user->get_Type(&type)) && type == UT_ANONYMOUS_INTERNAL) user = nullptr;
        }
        if (user) {
            Check(PutLineUser(user));
            Bstr displayName;
            Check(user->get_DisplayName(&displayName));
            const Bstr prefix = PhoneSetOfText();
            Check(PutLineText(u"Description", Bstr(prefix.Str() + (displayName.IsNull() ? u"" : displayName.Str()))));
            return;
        }
        CheckExists();
        Variant previous;
        // Looked up before the user is cleared, since afterwards the property no longer tells
        // whether there was one. Only a line that had "__User" loses its description; on any other
        // line a description typed by hand stays.
        const bool hadUser = Platform::SUCCEEDED(m_spConfigObject->get_Property(Bstr(u"__User"), &previous));
        Check(PutLineUser(nullptr));
        if (hadUser) Check(PutLineText(u"Description", Bstr(u"")));
    });
}

HRESULT CCtkInternalLineCore::KindPutPickupGroup(ICtkSwitchboardPickupGroup* group)
{
    return Platform::ComBoundary([&] {
        // No group is recorded as an explicit null reference, the same state CommonSetup gives a
        // new line, and not by deleting the property.
        if (group)
            PutReference(u"Group", group);
        else
            PutNullReference(u"Group");
    });
}

HRESULT CCtkInternalLineCore::KindPutProvider(ICtkSwitchboardResourceProvider* provider)
{
    if (Kind() != VLT_PROXY_LINE) return Platform::E_ACCESSDENIED;
    return PutProviderReference(provider);
}

HRESULT CCtkInternalLineCore::KindSetup(const Bstr& name, const Bstr& internalAddress)
{
    return Platform::ComBoundary([&] {
        // Held over the whole setup. CommonSetup, Facade and PutDescriptor take the same lock
        // again below, so it has to be re-entrant.
        CtkLock lock(m_link);
        // Comes first because it loads the config object and refreshes the cached addresses;
        // PutDescriptor below reads the internal address from that cache.
        CommonSetup(name, internalAddress);
        Check(PutNonNegative(u"RingingTimeout", 120));
        Check(PutNonNegative(u"RingingPattern", 1));
        const struct {
            const char16_t* service;
            const char16_t* property;
        } assistants[] = {
            {u"DialAssistant", u"DialAssistantAddress"},
            {u"FlashAssistant", u"FlashAssistantAddress"},
            {u"CallWaitingAssistant", u"CallWaitingAssistantAddress"},
        };
        for (const auto& assistant : assistants) {
            ComPtr<ICtkSwitchboardVirtualLine> line;
            // A search that succeeds without finding a line is no failure: the assistant's address
            // is then stored as an empty text, so all three properties exist after setup. An
            // HRESULT failure does stop the setup.
            Check(lock.Connection().FindServiceLine(Bstr(assistant.service), line.Put()));
            Bstr address(u"");
            if (line) Check(line->get_DialableAddress(&address));
            Check(PutConfigPropertyString(m_spConfigObject.Get(), assistant.property, address));
        }
        ComPtr<ICtkSwitchboard> facade = Facade();
        ComPtr<ICtkSwitchboardAddressTranslator2> translator;
        // The translator must exist before PutDescriptor runs: MirrorDescriptor looks it up by the
        // internal address and raises when there is none.
        Check(facade->CreateChildAddressTranslator(internalAddress, TranslatorServiceType(), translator.Put()));
        Check(translator->AddLine(AsGenericLine()));
        PutDescriptor(MakeDefaultAccessText(u""));
        ComPtr<ICtkSwitchboardPickupGroups> groups;
        Check(facade->get_PickupGroups(groups.Put()));
        ComPtr<ICtkSwitchboardPickupGroup> group;
        Check(groups->get_DefaultPickupGroup(group.Put()));
        // Replaces the null group that CommonSetup stored.
        Check(KindPutPickupGroup(group.Get()));
        PutRootTranslator(facade.Get());
    });
}

HRESULT CCtkInternalLineCore::KindBeforeRemove()
{
    return Platform::ComBoundary([&] {
        CtkLock lock(m_link);
        EnsureLoaded();
        // Copied out at the start, as it is still needed for the last step, after the line's other
        // data has been taken down.
        const Bstr internalAddress = InternalAddress();
        // The user-dialable addresses and their translators go first; what is left of them
        // does not keep the line.
        PutLineUserDialableAddresses(Bstr());
        // Without a provider this only removes the line's pool from its present provider; the type
        // -1 and the empty names are never used.
        AssignResource(nullptr, -1, Bstr(), Bstr());
        // Last on purpose: clearing the user-dialable addresses can lead to
        // AfterUserDialableUpdate, which copies the access list to this very translator and would
        // fail if it were gone.
        Facade()->RemoveChildAddressTranslator(internalAddress);
    });
}

HRESULT CCtkInternalLineCore::KindRenamePrefix(const Bstr& oldPrefix, const Bstr& newPrefix)
{
    if (HRESULT hr = RenameLinePrefix(oldPrefix, newPrefix); Platform::FAILED(hr)) return hr;
    // With either prefix empty, the outcome of the generic rename stands and the assistants'
    // addresses are left alone.
    if (oldPrefix.Empty() || newPrefix.Empty()) return Platform::S_OK;
    return Platform::ComBoundary([&] {
        CtkLock lock(m_link);
        EnsureLoaded();
        // These are stored as copies of other lines' dialable addresses, taken at setup or put
        // later, so they do not follow a rename of those lines by themselves.
        for (std::u16string_view name : {u"DialAssistantAddress", u"FlashAssistantAddress", u"CallWaitingAssistantAddress"})
            RenamePrefixInProperty(name, oldPrefix.View(), newPrefix.View());
    });
}

HRESULT CCtkInternalLineCore::LineComputers(ICtkComputers** out)
{
    if (!out) return Platform::E_INVALIDARG;
    *out = nullptr;
    return Platform::ComBoundary([&] {
        CtkLock lock(m_link);
        EnsureLoaded();
        // The collection hangs on the line's "__Computers" property and is created on first use,
        // so even a read through this member can need the config object.
        ComPtr<ICtkObject> computers = lock.Connection().GetOrCreateCtkObjectFromProperty(
            m_spConfigObject.Get(), u"__Computers", &g_ctkComputersClass);
        Check(computers->QueryInterface(IID_ICtkComputers, reinterpret_cast<void**>(out)));
    });
}

HRESULT CCtkInternalLineCore::LineEnumerateComputers(IEnumCtkComputer** out)
{
    if (!out) return Platform::E_INVALIDARG;
    *out = nullptr;
    ComPtr<ICtkComputers> computers;
    if (HRESULT hr = LineComputers(computers.Put()); Platform::FAILED(hr)) return hr;
    // The local collection pointer is released on return; the caller is left with the enumerator
    // alone.
    return computers->EnumerateComputers(out);
}

HRESULT CCtkInternalLineCore::PutNonNegative(std::u16string_view name, std::int32_t value)
{
    // Refused before the config object is touched, so the old value stays. Zero is accepted.
    if (value < 0) return Platform::E_INVALIDARG;
    return Platform::ComBoundary([&] {
        CheckExists();
        return PutConfigPropertyLong(m_spConfigObject.Get(), name, value);
    });
}

HRESULT CCtkInternalLineCore::LineLong(std::u16string_view name, std::int32_t* out)
{
    if (!out) return Platform::E_INVALIDARG;
    *out = 0;
    return Platform::ComBoundary([&] {
        CheckExists();
        return GetConfigPropertyLong(m_spConfigObject.Get(), name, out);
    });
}

HRESULT CCtkInternalLineCore::CallerIdGeneration(Platform::VARIANT_BOOL* out)
{
    if (!out) return Platform::E_INVALIDARG;
    *out = Platform::VARIANT_FALSE;
    ComPtr<ICtkSwitchboardResourceProvider> provider;
    Bstr pool;
    // Only a missing pool or provider is reported as a failure; whatever goes wrong with the
    // setting itself reads as false.
    if (HRESULT hr = PoolOf(&provider, &pool); Platform::FAILED(hr)) return hr;
    // A pool without the setting, one the provider does not know, or a setting that is not
    // a number: the line does not generate.
    Variant value, number;
    provider->get_PoolProperty(-1, pool, Bstr(u"EnableCallerIDGeneration"), &value);
    // The call above may have left error information behind; it is cleared because this member
    // goes on to succeed.
    Platform::SetErrorInfo(0, nullptr);
    if (Platform::SUCCEEDED(Platform::ChangeType(number, value, Platform::VT_I4)) && number.I4() != 0)
        *out = Platform::VARIANT_TRUE;
    return Platform::S_OK;
}

HRESULT CCtkInternalLineCore::PutCallerIdGeneration(Platform::VARIANT_BOOL value)
{
    // VARIANT_TRUE is -1 but is stored as 1, and any other nonzero value likewise; the getter
    // takes every nonzero number as true. Here a failure of the provider is passed to the caller.
    return PutPoolProperty(u"EnableCallerIDGeneration", Variant(std::int32_t{value ? 1 : 0}));
}

} // namespace KELvo
