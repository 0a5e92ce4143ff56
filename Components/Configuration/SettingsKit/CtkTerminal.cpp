#include "Components/Configuration/SettingsKit/CtkTerminal.h"

#include "Components/Common/Module/ComErrors.h"
#include "Components/Configuration/SettingsKit/CtkCollectionMembers.h"
#include "Components/Configuration/SettingsKit/CtkConnection.h"
#include "Components/Configuration/SettingsKit/CtkTerminalUsers.h"
#include "Components/Configuration/SettingsKitSupport/AddressText.h"
#include "Components/Configuration/SettingsKitSupport/ConfigPropertyAccess.h"
#include "Components/Common/PinHash/PinHash.h"

#include <algorithm>

namespace KELvo {

const CCtkClass g_ctkTerminalClass(u"Terminal", u"", &CreateCtkInstance<CtkTerminal>);

namespace {

constexpr auto Check = CheckComResult;

constexpr std::u16string_view kTypeProperty = u"TerminalType";
constexpr std::u16string_view kAddressProperty = u"Address";
constexpr std::u16string_view kDisplayNameProperty = u"DisplayName";
constexpr std::u16string_view kAliasesProperty = u"WorkstationAliases";
constexpr std::u16string_view kPinHashProperty = u"TerminalPinHash";

Bstr ReadText(IConfigObject* config, std::u16string_view name)
{
    Bstr value;
    Check(GetConfigPropertyString(config, name, &value));
    return value;
}

Bstr IdentityOf(ICtkObject* object)
{
    Bstr id;
    Check(object->get_Identity(&id));
    return id;
}

} // namespace

void CtkTerminal::Load()
{
    IConfigObject* config = m_spConfigObject.Get();
    m_type = ReadText(config, kTypeProperty);
    m_address = ReadText(config, kAddressProperty);
    m_displayName = ReadText(config, kDisplayNameProperty);
    m_aliases = ReadText(config, kAliasesProperty);
    m_pinHash = ReadText(config, kPinHashProperty);
}

void CtkTerminal::InitNew()
{
    IConfigObject* config = m_spConfigObject.Get();
    Check(PutConfigPropertyString(config, kTypeProperty, m_type));
    Check(PutConfigPropertyString(config, kAddressProperty, m_address));
    Check(PutConfigPropertyString(config, kDisplayNameProperty, m_displayName));
    Check(PutConfigPropertyString(config, kAliasesProperty, m_aliases));
    Check(PutConfigPropertyString(config, kPinHashProperty, m_pinHash));
}

HRESULT CtkTerminal::GetCached(const Bstr& cache, Bstr* out)
{
    if (!out) return Platform::E_INVALIDARG;
    *out = Bstr();
    return Platform::ComBoundary([&] {
        CtkLock lock(m_link);
        EnsureLoaded();
        *out = cache;
    });
}

HRESULT CtkTerminal::PutCached(Bstr& cache, std::u16string_view property, const Bstr& value)
{
    return Platform::ComBoundary([&] {
        CtkLock lock(m_link);
        EnsureLoaded();
        cache = value;
        return PutConfigPropertyString(m_spConfigObject.Get(), property, value);
    });
}

HRESULT CtkTerminal::get_Type(Bstr* out) { return GetCached(m_type, out); }
HRESULT CtkTerminal::put_Type(const Bstr& value) { return PutCached(m_type, kTypeProperty, value); }
HRESULT CtkTerminal::get_DisplayName(Bstr* out) { return GetCached(m_displayName, out); }
HRESULT CtkTerminal::put_DisplayName(const Bstr& value) { return PutCached(m_displayName, kDisplayNameProperty, value); }
HRESULT CtkTerminal::get_WorkstationAliases(Bstr* out) { return GetCached(m_aliases, out); }
HRESULT CtkTerminal::put_WorkstationAliases(const Bstr& value) { return PutCached(m_aliases, kAliasesProperty, value); }
HRESULT CtkTerminal::put_PinHash(const Bstr& value) { return PutCached(m_pinHash, kPinHashProperty, value); }

HRESULT CtkTerminal::get_PinHash(Bstr* out)
{
    if (!out) return Platform::E_INVALIDARG;
    // The lock only guards the text against a writer; nothing is loaded.
    std::lock_guard guard(m_link->lock);
    *out = m_pinHash;
    return Platform::S_OK;
}

HRESULT CtkTerminal::get_Address(Bstr* out)
{
    if (!out) return Platform::E_INVALIDARG;
    *out = Bstr();
    return Platform::ComBoundary([&] {
        CtkLock lock(m_link);
        EnsureLoaded();
        return GetConfigPropertyString(m_spConfigObject.Get(), kAddressProperty, out);
    });
}

HRESULT CtkTerminal::put_Address(const Bstr& value)
{
    return Platform::ComBoundary([&] {
        CtkLock lock(m_link);
        EnsureLoaded();
        // Exact comparison here: a change of letter case is a change (and then refused below).
        if (value.View() == m_address.View()) return Platform::S_FALSE;
        ComPtr<ICtkTerminals> terminals;
        Check(lock.Connection().get_Terminals(terminals.Put()));
        ComPtr<ICtkTerminal> holder;
        // The terminal finds itself too when only the letter case changes: refused as well.
        const HRESULT found = terminals->FindTerminalByAddress(value, holder.Put());
        if (found == Platform::S_OK) RaiseComError(E_CTK_OBJECT_EXISTS, nullptr);
        // An address list that cannot be read could hide a terminal of that address. (A null
        // address is looked for by nobody: it is stored as given.)
        if (Platform::FAILED(found) && !value.IsNull()) ThrowComErrorInfo(found);
        m_address = value;
        return PutConfigPropertyString(m_spConfigObject.Get(), kAddressProperty, value);
    });
}

HRESULT CtkTerminal::SetPin(const Bstr& pin)
{
    return Platform::ComBoundary([&] {
        if (!IsDigitString(pin.View())) ThrowComError(Platform::E_INVALIDARG);
        return put_PinHash(Bstr(HashPin(pin.View())));
    });
}

std::vector<ComPtr<ICtkUser>> CtkTerminal::CollectUsers()
{
    CtkLock lock(m_link);
    EnsureLoaded();
    const Bstr own = IdentityOf(this);
    ComPtr<IEnumCtkUser> users;
    Check(lock.Connection().EnumerateUsers(users.Put()));
    struct Bound {
        ComPtr<ICtkUser> user;
        Platform::DATE login = 0;
    };
    std::vector<Bound> bound;
    for (;;) {
        ComPtr<ICtkUser> user;
        Platform::ULONG fetched = 0;
        if (users->Next(1, user.Put(), &fetched) != Platform::S_OK || fetched == 0) break;
        ComPtr<ICtkTerminal> terminal;
        if (user->get_Terminal(terminal.Put()) != Platform::S_OK || !terminal) continue;
        Bstr id;
        if (Platform::FAILED(terminal->get_Identity(&id)) || id.View() != own.View()) continue;
        Platform::DATE login = 0;
        if (Platform::FAILED(user->get_LoginDate(&login))) login = 0;
        bound.push_back({std::move(user), login});
    }
    std::stable_sort(bound.begin(), bound.end(), [](const Bound& a, const Bound& b) { return a.login < b.login; });
    std::vector<ComPtr<ICtkUser>> ordered;
    ordered.reserve(bound.size());
    for (Bound& b : bound) ordered.push_back(std::move(b.user));
    return ordered;
}

HRESULT CtkTerminal::get_Users(ICtkTerminalUsers** out)
{
    if (!out) return Platform::E_INVALIDARG;
    *out = nullptr;
    return Platform::ComBoundary(
        [&] { *out = ComPtr<ICtkTerminalUsers>(CtkTerminalUsers::Make(CollectUsers()).Get()).Detach(); });
}

HRESULT CtkTerminal::EnumerateUsers(IEnumCtkTerminalUser** out)
{
    if (!out) return Platform::E_INVALIDARG;
    *out = nullptr;
    return Platform::ComBoundary(
        [&] { *out = MakeCtkEnumerator<IEnumCtkTerminalUser>(CollectUsers()).Detach(); });
}

HRESULT CtkTerminal::get_Owner(ICtkUser** out)
{
    if (!out) return Platform::E_INVALIDARG;
    *out = nullptr;
    return Platform::ComBoundary([&] {
        std::vector<ComPtr<ICtkUser>> users = CollectUsers();
        if (users.empty()) return Platform::S_FALSE;
        *out = users.back().Detach();
        return Platform::S_OK;
    });
}

HRESULT CtkTerminal::Init(const Bstr& type, const Bstr& address, const Bstr& displayName, const Bstr& aliases,
                          const Bstr& pinHash)
{
    return Platform::ComBoundary([&] {
        CtkLock lock(m_link);
        EnsureLoaded();
        m_type = type;
        m_address = address;
        m_displayName = displayName;
        m_aliases = aliases;
        m_pinHash = pinHash;
        IConfigObject* config = m_spConfigObject.Get();
        Check(PutConfigPropertyString(config, kDisplayNameProperty, displayName));
        Check(PutConfigPropertyString(config, kTypeProperty, type));
        Check(PutConfigPropertyString(config, kAddressProperty, address));
        Check(PutConfigPropertyString(config, kAliasesProperty, aliases));
        Check(PutConfigPropertyString(config, kPinHashProperty, pinHash));
    });
}

HRESULT CtkTerminal::DetachUsers()
{
    return Platform::ComBoundary([&] {
        CtkLock lock(m_link);
        // Each user is unbound on its own: one that cannot be does not keep the others bound.
        for (ComPtr<ICtkUser>& user : CollectUsers()) user->put_Terminal(nullptr);
    });
}

HRESULT CtkTerminal::InterfaceSupportsErrorInfo(REFIID riid)
{
    return CtkSupportsErrorInfo(riid, IID_ICtkTerminal, true);
}

} // namespace KELvo
