#include "Components/Configuration/SettingsKit/CtkUser.h"

#include "Components/Common/Module/ComErrors.h"
#include "Components/Configuration/SettingsKit/CtkConnection.h"
#include "Components/Configuration/SettingsKit/CtkUserNotificationAddresses.h"
#include "Components/Configuration/SettingsKit/CtkUserPhoneRecords.h"
#include "Components/Configuration/SettingsKit/CtkUserProfile.h"
#include "Components/Configuration/SettingsKit/CtkUserProxyStubLines.h"
#include "Components/Configuration/SettingsKit/CtkUserVirtualLines.h"
#include "Components/Configuration/SettingsKitSupport/AddressText.h"
#include "Components/Configuration/SettingsKitSupport/ConfigPropertyAccess.h"
#include "Components/Common/PinHash/PinHash.h"
#include "Platform/Com/DateTime.h"
#include "Platform/Com/SafeArray.h"

#include <atomic>
#include <optional>
#include <vector>

namespace KELvo {

const CCtkClass g_ctkUserClass(u"User", u"", &CreateCtkInstance<CtkUser>);

using Platform::Variant;
using Platform::VARIANT_BOOL;

namespace {

constexpr auto Check = CheckComResult;

std::atomic<CtkLocalTimeSource> g_loginTimeSource{nullptr};

Platform::DATE LoginTimeNow()
{
    const CtkLocalTimeSource source = g_loginTimeSource.load();
    return source ? source() : Platform::CurrentLocalDate();
}

bool SameText(std::u16string_view a, std::u16string_view b)
{
    return IsEqualNoCase(std::u16string(a).c_str(), std::u16string(b).c_str());
}

// The account name cut at its first backslash: the domain before it, the name after it.
struct AccountParts {
    Bstr domain;
    Bstr name;
};
bool SplitAccountName(const Bstr& account, AccountParts* parts)
{
    const std::u16string_view text = account.View();
    const std::size_t at = text.find(u'\\');
    if (account.IsNull() || at == std::u16string_view::npos) return false;
    parts->domain = Bstr(text.substr(0, at));
    parts->name = Bstr(text.substr(at + 1));
    return true;
}

template <class I>
ComPtr<I> Ask(Platform::IUnknown* object)
{
    ComPtr<I> wanted;
    Check(object->QueryInterface(Platform::IidOf<I>(), wanted.PutVoid()));
    return wanted;
}

// Every element of a typed enumerator, in order; a failing step is raised.
template <class Elem, class IEnum>
std::vector<ComPtr<Elem>> Drain(IEnum* enumerator)
{
    std::vector<ComPtr<Elem>> items;
    for (;;) {
        ComPtr<Elem> item;
        Platform::ULONG fetched = 0;
        const HRESULT hr = enumerator->Next(1, item.Put(), &fetched);
        Check(hr);
        if (hr != Platform::S_OK || fetched == 0) break;
        items.push_back(std::move(item));
    }
    return items;
}

// Takes the line off the virtual PBX by its name; the outcome does not matter.
template <class Line>
void RemoveFromSwitchboard(ICtkSwitchboardLines* lines, Line* line)
{
    Bstr name;
    if (line && Platform::SUCCEEDED(line->get_Name(&name)) && !name.Empty()) lines->Remove(Variant(name));
}

// Empties a user line list from its end; the outcome of each removal does not matter.
template <class List>
void EmptyList(List* list)
{
    std::int32_t count = 0;
    if (!list || Platform::FAILED(list->get_Count(&count))) return;
    for (std::int32_t i = count - 1; i >= 0; --i) list->Remove(Variant(i));
}

} // namespace

void SetCtkLoginTimeSource(CtkLocalTimeSource source) { g_loginTimeSource.store(source); }

CtkUser::CtkUser() = default;
CtkUser::~CtkUser() = default;

void CtkUser::SetNewIdentity(const Bstr& guid, const Bstr& objectName)
{
    m_guid = guid;
    m_objectName = objectName;
    DeriveType();
    NoteChanged();
}

void CtkUser::DeriveType()
{
    std::int32_t type = UT_NORMAL_USER;
    if (SameText(m_objectName.View(), kInternalAnonymousName)) type = UT_ANONYMOUS_INTERNAL;
    else if (SameText(m_objectName.View(), kExternalAnonymousName)) type = UT_ANONYMOUS_EXTERNAL;
    m_type = type;
}

void CtkUser::Load()
{
    Bstr guid, name;
    Check(GetConfigPropertyString(m_spConfigObject.Get(), u"Guid", &guid));
    Check(GetConfigPropertyString(m_spConfigObject.Get(), u"ObjectName", &name));
    m_guid = guid;
    m_objectName = name;
    DeriveType();
    NoteChanged();
}

void CtkUser::InitNew()
{
    IConfigObject* config = m_spConfigObject.Get();
    Check(PutConfigPropertyString(config, u"Guid", m_guid));
    Check(PutConfigPropertyString(config, u"ObjectName", m_objectName));
    DeriveType();
    CtkLock lock(m_link);
    m_virtualLines = Ask<ICtkUserVirtualLines>(
        lock.Connection().CreateCtkObject(config, u"UserVirtualLines", g_ctkUserVirtualLinesClass).Get());
    ComPtr<IConfigObject> rights;
    Check(config->CreateObject(Bstr(u"AccessRights"), Bstr(u"UserAccessRights"), Bstr(), rights.Put()));
    Check(PutConfigPropertyLong(config, u"EnableVoiceMail", 0));
    Check(PutConfigPropertyString(config, u"Mailbox", Bstr()));
    PutNullReference(u"Terminal");
    m_terminalType = 1;
    Check(PutConfigPropertyLong(config, u"UserTerminalType", 1));
    lock.Connection().CreateCtkObject(config, u"NotificationAddresses", g_ctkUserNotificationAddressesClass);
}

void CtkUser::Invalidate(bool deleted)
{
    if (m_link) {
        // Also reached while the connection ends: the lock alone, not the connection.
        std::lock_guard lock(m_link->lock);
        m_virtualLines = nullptr;
        m_proxyLines = nullptr;
        m_stubLines = nullptr;
    }
    CCtkObjectBase::Invalidate(deleted);
    NoteChanged();
}

HRESULT CtkUser::get_Guid(Bstr* out)
{
    if (!out) return Platform::E_INVALIDARG;
    return Platform::ComBoundary([&] {
        CtkLock lock(m_link);
        EnsureLoaded();
        *out = m_guid;
    });
}

HRESULT CtkUser::get_ObjectName(Bstr* out)
{
    if (!out) return Platform::E_INVALIDARG;
    return Platform::ComBoundary([&] {
        CtkLock lock(m_link);
        EnsureLoaded();
        *out = m_objectName;
    });
}

HRESULT CtkUser::get_Type(std::int32_t* out)
{
    if (!out) return Platform::E_INVALIDARG;
    *out = m_type.load();
    return Platform::S_OK;
}

HRESULT CtkUser::get_DisplayName(Bstr* out)
{
    return GetConfigPropertyString(m_spConfigObject.Get(), u"DisplayName", out);
}
HRESULT CtkUser::put_DisplayName(const Bstr& value)
{
    return PutConfigPropertyString(m_spConfigObject.Get(), u"DisplayName", value);
}
HRESULT CtkUser::get_Mailbox(Bstr* out) { return GetConfigPropertyString(m_spConfigObject.Get(), u"Mailbox", out); }
HRESULT CtkUser::put_Mailbox(const Bstr& value)
{
    return Platform::ComBoundary([&] {
        CtkLock lock(m_link);
        EnsureLoaded();
        return PutConfigPropertyString(m_spConfigObject.Get(), u"Mailbox", value);
    });
}
HRESULT CtkUser::get_SID(Bstr* out) { return GetConfigPropertyString(m_spConfigObject.Get(), u"SID", out); }

HRESULT CtkUser::get_AccountName(Bstr* out)
{
    if (!out) return Platform::E_INVALIDARG;
    return Platform::ComBoundary([&] {
        CtkLock lock(m_link);
        EnsureLoaded();
        return GetConfigPropertyString(m_spConfigObject.Get(), u"AccountName", out);
    });
}

ComPtr<ICtkUserVirtualLines> CtkUser::VirtualLineList()
{
    CtkLock lock(m_link);
    EnsureLoaded();
    if (!m_virtualLines)
        m_virtualLines = Ask<ICtkUserVirtualLines>(
            lock.Connection()
                .GetCtkObjectFromProperty(m_spConfigObject.Get(), u"UserVirtualLines", &g_ctkUserVirtualLinesClass)
                .Get());
    return m_virtualLines;
}

HRESULT CtkUser::get_VirtualLines(ICtkUserVirtualLines** out)
{
    if (!out) return Platform::E_INVALIDARG;
    *out = nullptr;
    return Platform::ComBoundary([&] { *out = VirtualLineList().Detach(); });
}

HRESULT CtkUser::EnumerateVirtualLines(IEnumCtkUserVirtualLine** out)
{
    if (!out) return Platform::E_INVALIDARG;
    *out = nullptr;
    return Platform::ComBoundary([&] { return VirtualLineList()->EnumerateVirtualLines(out); });
}

HRESULT CtkUser::get_NotificationAddresses(ICtkUserNotificationAddresses** out)
{
    if (!out) return Platform::E_INVALIDARG;
    *out = nullptr;
    return Platform::ComBoundary([&] {
        CtkLock lock(m_link);
        EnsureLoaded();
        ComPtr<ICtkObject> list = lock.Connection().GetOrCreateCtkObjectFromProperty(
            m_spConfigObject.Get(), u"NotificationAddresses", &g_ctkUserNotificationAddressesClass);
        return list->QueryInterface(IID_ICtkUserNotificationAddresses, reinterpret_cast<void**>(out));
    });
}

ComPtr<ICtkSwitchboardVirtualLine> CtkUser::PersonalAttendantLine()
{
    ComPtr<ICtkUserVirtualLine> userLine;
    Check(VirtualLineList()->FindLineByServiceType(Bstr(kServicePersonalAttendant), userLine.Put()));
    if (!userLine) return nullptr;
    ComPtr<ICtkSwitchboardVirtualLine> line;
    Check(userLine->get_SwitchboardLine(line.Put()));
    return line;
}

HRESULT CtkUser::ServiceAddress(std::u16string_view serviceType, Bstr* out)
{
    if (!out) return Platform::E_INVALIDARG;
    *out = Bstr();
    return Platform::ComBoundary([&] {
        CtkLock lock(m_link);
        ComPtr<ICtkUserVirtualLine> userLine;
        Check(VirtualLineList()->FindLineByServiceType(Bstr(serviceType), userLine.Put()));
        if (!userLine) return Platform::S_FALSE;
        ComPtr<ICtkSwitchboardVirtualLine> line;
        Check(userLine->get_SwitchboardLine(line.Put()));
        return line->get_DialableAddress(out);
    });
}

HRESULT CtkUser::get_PersonalAttendantAdmin(Bstr* out) { return ServiceAddress(kServicePersonalAttendantAdmin, out); }
HRESULT CtkUser::get_VoiceMail(Bstr* out) { return ServiceAddress(kServiceVoiceMail, out); }
HRESULT CtkUser::get_FlashAssistant(Bstr* out) { return ServiceAddress(kServiceFlashAssistant, out); }
HRESULT CtkUser::get_DialAssistant(Bstr* out) { return ServiceAddress(kServiceDialAssistant, out); }
HRESULT CtkUser::get_CallWaitingAssistant(Bstr* out) { return ServiceAddress(kServiceCallWaitingAssistant, out); }

namespace {

// The three readers of the personal attendant's addresses: only a normal user has them.
template <class Out, class Read>
HRESULT ReadAttendant(CtkUser& user, Out* out, Read read)
{
    if (!out) return Platform::E_INVALIDARG;
    *out = Out();
    return Platform::ComBoundary([&] {
        CtkLock lock(user.Link());
        user.EnsureLoaded();
        if (user.CachedType() != UT_NORMAL_USER) return Platform::S_FALSE;
        ComPtr<ICtkSwitchboardVirtualLine> line = user.PersonalAttendantLine();
        if (!line) ThrowComError(Platform::E_UNEXPECTED);
        return read(line.Get(), out);
    });
}

} // namespace

HRESULT CtkUser::get_UserDialableAddresses(Bstr* out)
{
    return ReadAttendant(*this, out, [](ICtkSwitchboardVirtualLine* line, Bstr* text) {
        return line->get_UserDialableAddresses(text);
    });
}
HRESULT CtkUser::get_PrimaryUserDialableAddress(Bstr* out)
{
    return ReadAttendant(*this, out, [](ICtkSwitchboardVirtualLine* line, Bstr* text) {
        return line->get_PrimaryUserDialableAddress(text);
    });
}
HRESULT CtkUser::get_DialableAddress(Bstr* out) { return get_PrimaryUserDialableAddress(out); }
HRESULT CtkUser::get_UserDialableAddressArray(Variant* out)
{
    return ReadAttendant(*this, out, [](ICtkSwitchboardVirtualLine* line, Variant* value) {
        return line->get_UserDialableAddressArray(value);
    });
}

void CtkUser::FollowPrimaryAddress(const Bstr& oldPrimary, ICtkSwitchboardVirtualLine* attendant)
{
    Bstr newPrimary;
    if (Platform::FAILED(attendant->get_PrimaryUserDialableAddress(&newPrimary))) return;
    if (oldPrimary.View() == newPrimary.View()) return;
    Bstr account;
    AccountParts parts;
    if (Platform::FAILED(GetConfigPropertyString(m_spConfigObject.Get(), u"AccountName", &account)) ||
        !SplitAccountName(account, &parts))
        return;
    CtkLock lock(m_link);
    QueueUserPhoneRecordChange(lock.Connection(), oldPrimary, newPrimary, parts.name, parts.domain);
}

HRESULT CtkUser::put_UserDialableAddresses(const Bstr& value)
{
    return Platform::ComBoundary([&] {
        CtkLock lock(m_link);
        EnsureLoaded();
        Bstr oldPrimary;
        {
            ComPtr<ICtkSwitchboardVirtualLine> line;
            if (m_type.load() == UT_NORMAL_USER) {
                try {
                    line = PersonalAttendantLine();
                } catch (const ComError&) {
                    // The old address only decides whether the phone record moves.
                }
            }
            if (line && Platform::FAILED(line->get_PrimaryUserDialableAddress(&oldPrimary))) oldPrimary = Bstr();
        }
        Bstr account;
        Check(GetConfigPropertyString(m_spConfigObject.Get(), u"AccountName", &account));
        AccountParts parts;
        if (!SplitAccountName(account, &parts)) ThrowComError(Platform::E_FAIL);
        if (m_type.load() != UT_NORMAL_USER) ThrowComError(Platform::E_INVALIDARG);
        ComPtr<ICtkSwitchboardVirtualLine> attendant = PersonalAttendantLine();
        if (!attendant) ThrowComError(Platform::E_UNEXPECTED);
        Check(attendant->put_UserDialableAddresses(value));
        UpdateServiceLineAddresses(*this, attendant.Get());
        FollowPrimaryAddress(oldPrimary, attendant.Get());
    });
}

HRESULT CtkUser::put_DialableAddress(const Bstr& value) { return put_UserDialableAddresses(value); }

HRESULT CtkUser::put_UserDialableAddressArray(const Variant& value)
{
    return Platform::ComBoundary([&] {
        CtkLock lock(m_link);
        EnsureLoaded();
        if (m_type.load() != UT_NORMAL_USER) ThrowComError(Platform::E_INVALIDARG);
        ComPtr<ICtkSwitchboardVirtualLine> attendant = PersonalAttendantLine();
        if (!attendant) ThrowComError(Platform::E_UNEXPECTED);
        Bstr oldPrimary;
        if (Platform::FAILED(attendant->get_PrimaryUserDialableAddress(&oldPrimary))) oldPrimary = Bstr();
        Check(attendant->put_UserDialableAddressArray(value));
        UpdateServiceLineAddresses(*this, attendant.Get());
        FollowPrimaryAddress(oldPrimary, attendant.Get());
    });
}

ComPtr<IPropertyGroup> CtkUser::PropertyGroup()
{
    CtkLock lock(m_link);
    ComPtr<Platform::IUnknown> store;
    Check(lock.Connection().get_ProfileStoreConnection(store.Put()));
    ComPtr<IPropertyGroup> group;
    Check(Ask<IPropertyManager>(store.Get())->GetPropertyGroup(m_guid, group.Put()));
    if (!group) ThrowComError(Platform::E_UNEXPECTED);
    return group;
}

HRESULT CtkUser::GetUserProperty(const Bstr& folder, const Bstr& name, Variant* out)
{
    if (!out) return Platform::E_INVALIDARG;
    return Platform::ComBoundary([&] {
        CtkLock lock(m_link);
        EnsureLoaded();
        return PropertyGroup()->GetPropertyValue(RM_READ, folder, name, out);
    });
}

HRESULT CtkUser::PutUserProperty(const Bstr& folder, const Bstr& name, const Variant& value)
{
    return Platform::ComBoundary([&] {
        CtkLock lock(m_link);
        EnsureLoaded();
        return PropertyGroup()->PutPropertyValue(folder, name, value);
    });
}

HRESULT CtkUser::get_PinHash(Bstr* out)
{
    if (!out) return Platform::E_INVALIDARG;
    *out = Bstr();
    return Platform::ComBoundary([&] {
        Variant value;
        Check(GetUserProperty(Bstr(), Bstr(u"AdminPassword"), &value));
        Variant text;
        Check(Platform::ChangeType(text, value, Platform::VT_BSTR));
        *out = text.Str();
    });
}

HRESULT CtkUser::put_PinHash(const Bstr& value)
{
    return Platform::ComBoundary([&] {
        CtkLock lock(m_link);
        EnsureLoaded();
        ComPtr<IPropertyGroup> group = PropertyGroup();
        Check(group->PutPropertyValue(Bstr(), Bstr(u"AdminModeEnabled"), Variant(std::int32_t{1})));
        Check(group->PutPropertyValue(Bstr(), Bstr(u"AdminPassword"), Variant(value)));
        Variant allowed;
        Check(group->GetPropertyValue(RM_READ, Bstr(), Bstr(u"AdminPasswordTriesAllowed"), &allowed));
        Check(group->PutPropertyValue(Bstr(), Bstr(u"AdminPasswordTryCount"), allowed));
    });
}

HRESULT CtkUser::SetPin(const Bstr& pin)
{
    return Platform::ComBoundary([&] {
        if (!IsDigitString(pin.View())) ThrowComError(Platform::E_INVALIDARG);
        Check(put_PinHash(Bstr(HashPin(pin.View()))));
    });
}

ComPtr<IConfigObject> CtkUser::AccessRightsObject()
{
    ComPtr<IConfigObject> rights;
    Check(GetConfigPropertyObject(m_spConfigObject.Get(), u"AccessRights", rights.Put()));
    return rights;
}

HRESULT CtkUser::get_AccessRight(const Bstr& name, VARIANT_BOOL* out)
{
    if (!out) return Platform::E_INVALIDARG;
    *out = Platform::VARIANT_FALSE;
    return Platform::ComBoundary([&] {
        CtkLock lock(m_link);
        EnsureLoaded();
        return GetConfigPropertyBool(AccessRightsObject().Get(), name.View(), out);
    });
}

HRESULT CtkUser::put_AccessRight(const Bstr& name, VARIANT_BOOL value)
{
    return Platform::ComBoundary([&] {
        CtkLock lock(m_link);
        EnsureLoaded();
        return PutConfigPropertyBool(AccessRightsObject().Get(), name.View(), value);
    });
}

HRESULT CtkUser::get_AccessRights(Variant* out)
{
    if (!out) return Platform::E_INVALIDARG;
    return Platform::ComBoundary([&] {
        CtkLock lock(m_link);
        EnsureLoaded();
        std::vector<Bstr> names;
        ComPtr<IConfigObject> rights;
        if (Platform::SUCCEEDED(GetConfigPropertyObject(m_spConfigObject.Get(), u"AccessRights", rights.Put()))) {
            ComPtr<IEnumConfigProperty> properties;
            Check(rights->EnumerateProperties(properties.Put()));
            for (const ComPtr<IConfigProperty>& property : Drain<IConfigProperty>(properties.Get())) {
                Bstr name;
                Check(property->get_Name(&name));
                if (!name.View().starts_with(u"__")) names.push_back(std::move(name));
            }
        }
        Platform::SafeArray array(Platform::VT_VARIANT, static_cast<Platform::ULONG>(names.size()));
        Platform::LONG i = 0;
        for (const Bstr& name : names) Check(array.Put({i++}, Variant(name)));
        *out = Variant::FromArray(std::move(array));
    });
}

HRESULT CtkUser::get_EnableVoiceMail(VARIANT_BOOL* out)
{
    if (!out) return Platform::E_INVALIDARG;
    *out = Platform::VARIANT_FALSE;
    return Platform::ComBoundary([&] {
        CtkLock lock(m_link);
        EnsureLoaded();
        if (m_type.load() != UT_NORMAL_USER) return Platform::S_OK;
        return GetConfigPropertyBool(m_spConfigObject.Get(), u"EnableVoiceMail", out);
    });
}

HRESULT CtkUser::put_EnableVoiceMail(VARIANT_BOOL value)
{
    return Platform::ComBoundary([&] {
        CtkLock lock(m_link);
        EnsureLoaded();
        if (m_type.load() != UT_NORMAL_USER) ThrowComError(Platform::E_ACCESSDENIED);
        VARIANT_BOOL current = Platform::VARIANT_FALSE;
        Check(get_EnableVoiceMail(&current));
        const bool on = value != Platform::VARIANT_FALSE;
        if (on == (current != Platform::VARIANT_FALSE)) return;
        if (on) CreateProfileServiceLines(*this, u"VoiceMail");
        else RemoveProfileServiceLines(*this, u"VoiceMail");
        Check(PutConfigPropertyLong(m_spConfigObject.Get(), u"EnableVoiceMail", on ? 1 : 0));
    });
}

HRESULT CtkUser::get_Terminal(ICtkTerminal** out)
{
    if (!out) return Platform::E_INVALIDARG;
    *out = nullptr;
    return Platform::ComBoundary([&] {
        CtkLock lock(m_link);
        EnsureLoaded();
        ComPtr<ICtkObject> target;
        if (GetReference(u"Terminal", target.Put()) != Platform::S_OK || !target) return Platform::S_FALSE;
        if (Platform::FAILED(target->QueryInterface(IID_ICtkTerminal, reinterpret_cast<void**>(out))))
            return Platform::S_FALSE;
        return Platform::S_OK;
    });
}

void CtkUser::BindTerminal(ICtkTerminal* terminal)
{
    PutReference(u"Terminal", terminal);
    Variant when;
    Check(Platform::ChangeType(when, Variant::Date(LoginTimeNow()), Platform::VT_BSTR));
    Check(PutConfigPropertyString(m_spConfigObject.Get(), u"LoginTime", when.Str()));
}

HRESULT CtkUser::put_Terminal(ICtkTerminal* terminal)
{
    return Platform::ComBoundary([&] {
        CtkLock lock(m_link);
        EnsureLoaded();
        std::optional<ComError> failure;
        if (terminal) {
            try {
                BindTerminal(terminal);
                return;
            } catch (const ComError& e) {
                failure = e;
            }
        }
        PutNullReference(u"Terminal");
        DeleteProperty(u"LoginTime");
        // A binding that was asked for and not stored is no logon.
        if (failure) throw *failure;
    });
}

HRESULT CtkUser::get_LoginDate(Platform::DATE* out)
{
    if (!out) return Platform::E_INVALIDARG;
    *out = 0;
    return Platform::ComBoundary([&] {
        CtkLock lock(m_link);
        EnsureLoaded();
        ComPtr<ICtkTerminal> terminal;
        if (get_Terminal(terminal.Put()) != Platform::S_OK) return Platform::S_FALSE;
        Bstr text;
        Check(GetConfigPropertyString(m_spConfigObject.Get(), u"LoginTime", &text));
        Variant date;
        const HRESULT hr = Platform::ChangeType(date, Variant(text.IsNull() ? Bstr(u"") : text), Platform::VT_DATE);
        if (Platform::SUCCEEDED(hr)) *out = date.Dt();
        return hr;
    });
}

HRESULT CtkUser::get_TerminalType(std::int32_t* out)
{
    if (!out) return Platform::E_INVALIDARG;
    return Platform::ComBoundary([&] {
        CtkLock lock(m_link);
        EnsureLoaded();
        std::int32_t stored = 0;
        if (Platform::SUCCEEDED(GetConfigPropertyLong(m_spConfigObject.Get(), u"UserTerminalType", &stored)))
            m_terminalType = stored;
        *out = m_terminalType;
    });
}

HRESULT CtkUser::put_TerminalType(std::int32_t value)
{
    return Platform::ComBoundary([&] {
        CtkLock lock(m_link);
        EnsureLoaded();
        if (value < 1 || value > 3) ThrowComError(Platform::E_INVALIDARG);
        m_terminalType = value;
        return PutConfigPropertyLong(m_spConfigObject.Get(), u"UserTerminalType", value);
    });
}

HRESULT CtkUser::InitFromDirectory(const Bstr& displayName, const Bstr& sid, const Bstr& accountName)
{
    return Platform::ComBoundary([&] {
        CtkLock lock(m_link);
        EnsureLoaded();
        IConfigObject* config = m_spConfigObject.Get();
        Check(PutConfigPropertyString(config, u"DisplayName", displayName));
        Check(PutConfigPropertyString(config, u"SID", sid));
        Check(PutConfigPropertyString(config, u"AccountName", accountName));
        PutNullReference(u"Terminal");
        Check(PutConfigPropertyString(config, u"LoginTime", Bstr()));
        switch (m_type.load()) {
        case UT_NORMAL_USER:
            CreateProfileServiceLines(*this, kDefaultProfileName);
            Check(CreateProxyStubLines());
            break;
        case UT_ANONYMOUS_INTERNAL:
            for (const char16_t* service : {u"DialAssistant", u"FlashAssistant", u"CallWaitingAssistant"})
                AddServiceLine(*this, Bstr(service));
            break;
        case UT_ANONYMOUS_EXTERNAL: AddServiceLine(*this, Bstr(u"SystemAttendant")); break;
        default: return Platform::E_INVALIDARG;
        }
        lock.Connection().QueueCreateUser(m_guid.View());
        if (m_type.load() == UT_NORMAL_USER) CopyProfileUserProperties(*this);
        return Platform::S_OK;
    });
}

HRESULT CtkUser::PrepareRemove()
{
    return Platform::ComBoundary([&] {
        CtkLock lock(m_link);
        EnsureLoaded();
        if (m_type.load() != UT_NORMAL_USER) return;
        CtkConnection& connection = lock.Connection();
        ComPtr<ICtkSwitchboard> facade;
        ComPtr<ICtkSwitchboardLines> lines;
        if (Platform::SUCCEEDED(connection.get_Switchboard(facade.Put())) && facade) facade->get_Lines(lines.Put());

        ComPtr<ICtkUserProxyLines> proxyLines;
        ComPtr<ICtkUserStubLines> stubLines;
        if (ComPtr<ICtkObject> list =
                connection.FindCtkObjectFromProperty(m_spConfigObject.Get(), u"UserProxyLines", nullptr))
            list->QueryInterface(Platform::IidOf<ICtkUserProxyLines>(), proxyLines.PutVoid());
        if (ComPtr<ICtkObject> list =
                connection.FindCtkObjectFromProperty(m_spConfigObject.Get(), u"UserStubLines", nullptr))
            list->QueryInterface(Platform::IidOf<ICtkUserStubLines>(), stubLines.PutVoid());

        if (lines) {
            ComPtr<IEnumCtkUserVirtualLine> virtualLines;
            Check(VirtualLineList()->EnumerateVirtualLines(virtualLines.Put()));
            for (const auto& userLine : Drain<ICtkUserVirtualLine>(virtualLines.Get())) {
                ComPtr<ICtkSwitchboardVirtualLine> line;
                Check(userLine->get_SwitchboardLine(line.Put()));
                RemoveFromSwitchboard(lines.Get(), line.Get());
            }
            if (proxyLines) {
                ComPtr<IEnumCtkUserProxyLine> items;
                Check(proxyLines->EnumerateProxyLines(items.Put()));
                for (const auto& userLine : Drain<ICtkUserProxyLine>(items.Get())) {
                    ComPtr<ICtkSwitchboardProxyLine> line;
                    Check(userLine->get_SwitchboardLine(line.Put()));
                    RemoveFromSwitchboard(lines.Get(), line.Get());
                }
            }
            if (stubLines) {
                ComPtr<IEnumCtkUserStubLine> items;
                Check(stubLines->EnumerateStubLines(items.Put()));
                for (const auto& userLine : Drain<ICtkUserStubLine>(items.Get())) {
                    ComPtr<ICtkSwitchboardStubLine> line;
                    Check(userLine->get_SwitchboardLine(line.Put()));
                    RemoveFromSwitchboard(lines.Get(), line.Get());
                }
            }
        }
        EmptyList(proxyLines.Get());
        EmptyList(stubLines.Get());

        if (facade) {
            Bstr identity;
            Check(GetIdentity(&identity));
            ComPtr<IEnumCtkSwitchboardLine> internals;
            if (Platform::SUCCEEDED(facade->EnumerateLines(VLT_INTERNAL_LINE, internals.Put())) && internals) {
                for (const auto& generic : Drain<ICtkSwitchboardGenericLine>(internals.Get())) {
                    ComPtr<ICtkUser> owner;
                    Bstr ownerIdentity;
                    if (generic->get_User(owner.Put()) != Platform::S_OK || !owner ||
                        Platform::FAILED(owner->get_Identity(&ownerIdentity)) ||
                        !SameText(ownerIdentity.View(), identity.View()))
                        continue;
                    generic->put_User(nullptr);
                }
            }
        }
        put_Terminal(nullptr);
        connection.QueueDeleteUser(m_guid.View());
    });
}

HRESULT CtkUser::InterfaceSupportsErrorInfo(REFIID riid) { return CtkSupportsErrorInfo(riid, IID_ICtkUser, true); }

} // namespace KELvo
