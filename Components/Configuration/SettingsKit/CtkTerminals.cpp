#include "Components/Configuration/SettingsKit/CtkTerminals.h"

#include "Components/Common/Module/ComErrors.h"
#include "Components/Configuration/SettingsKit/CtkCollectionMembers.h"
#include "Components/Configuration/SettingsKit/CtkConnection.h"
#include "Components/Configuration/SettingsKit/CtkTerminal.h"
#include "Components/Configuration/SettingsKitSupport/AddressText.h"

namespace KELvo {

const CCtkClass g_ctkTerminalsClass(u"Enumeration", u"KELvo.ORB.Value.Enum", &CreateCtkInstance<CtkTerminals>,
                                    CCtkClass::Registration::Unregistered);

using Platform::Variant;

namespace {

constexpr auto Check = CheckComResult;

} // namespace

void CtkTerminals::Invalidate(bool deleted)
{
    m_addresses.reset();
    CCtkCollectionBase::Invalidate(deleted);
}

std::int32_t CtkTerminals::ScanForAddress(const Bstr& address)
{
    CtkLock lock(m_link);
    EnsureLoaded();
    std::int32_t found = -1;
    const std::int32_t count = Count();
    for (std::int32_t i = 0; i < count; ++i) {
        ComPtr<ICtkTerminal> terminal;
        CtkCollectionElementAt(*this, i, IID_ICtkTerminal, terminal.PutVoid());
        Bstr stored;
        Check(terminal->get_Address(&stored));
        // The last match wins: a configuration written by hand may hold an address twice.
        if (IsEqualNoCase(stored.Str().c_str(), address.Str().c_str())) found = i;
    }
    return found;
}

void CtkTerminals::ReadAddress(AddressIndex& index, std::int32_t at)
{
    ComPtr<ICtkTerminal> terminal;
    CtkCollectionElementAt(*this, at, IID_ICtkTerminal, terminal.PutVoid());
    Bstr stored;
    Check(terminal->get_Address(&stored));
    std::u16string& kept = index.addresses[static_cast<std::size_t>(at)];
    if (auto same = index.byAddress.find(kept); same != index.byAddress.end()) {
        same->second.erase(at);
        if (same->second.empty()) index.byAddress.erase(same);
    }
    kept = FoldedNoCase(stored.View());
    index.byAddress[kept].insert(at);
}

std::int32_t CtkTerminals::PositionOfAddress(const Bstr& address)
{
    CtkLock lock(m_link);
    EnsureLoaded();
    ComPtr<IConfigChangeLog> log;
    if (IConfigConnection* session = lock.Connection().Session())
        session->QueryInterface(IConfigChangeLog::iid, log.PutVoid());
    if (!log) return ScanForAddress(address);
    try {
        const std::uint64_t epoch = log->ChangeEpoch();
        if (m_addresses && (m_addresses->reshapes != Reshapes() || m_addresses->epoch != epoch)) m_addresses.reset();
        std::vector<std::u16string> written;
        if (!m_addresses) {
            m_addresses = AddressIndex{};
            m_addresses->reshapes = Reshapes();
            m_addresses->epoch = epoch;
            m_addresses->logPosition = log->ChangedSince(~std::uint64_t{0}, written);
        } else {
            m_addresses->logPosition = log->ChangedSince(m_addresses->logPosition, written);
        }
        AddressIndex& index = *m_addresses;
        for (const std::u16string& identity : written) {
            const auto found = index.byIdentity.find(FoldedNoCase(identity));
            if (found == index.byIdentity.end()) continue;
            for (const std::int32_t at : found->second) ReadAddress(index, at);
        }
        for (const std::int32_t count = Count(); static_cast<std::int32_t>(index.addresses.size()) < count;) {
            const auto at = static_cast<std::int32_t>(index.addresses.size());
            index.addresses.emplace_back();
            ReadAddress(index, at);
            Bstr identity;
            if (const CtkEntryPtr entry = GetEntry(at, false); entry->config) Check(entry->config->get_ID(&identity));
            index.byIdentity[FoldedNoCase(identity.View())].push_back(at);
        }
        // Reading a terminal never changes the list; should one ever do, nothing kept is trusted.
        if (index.reshapes != Reshapes()) ThrowComError(Platform::E_UNEXPECTED);
        const auto found = index.byAddress.find(FoldedNoCase(address.View()));
        return found == index.byAddress.end() ? -1 : *found->second.rbegin();
    } catch (...) {
        // A terminal that cannot be read: asking every terminal gives the failure its own error.
        m_addresses.reset();
        Platform::SetErrorInfo(0, nullptr);
        return ScanForAddress(address);
    }
}

HRESULT CtkTerminals::FindTerminalByAddress(const Bstr& address, ICtkTerminal** out)
{
    if (!out || address.IsNull()) return Platform::E_INVALIDARG;
    *out = nullptr;
    return Platform::ComBoundary([&] {
        CtkLock lock(m_link);
        const std::int32_t at = PositionOfAddress(address);
        if (at < 0) return Platform::S_FALSE;
        CtkCollectionElementAt(*this, at, IID_ICtkTerminal, reinterpret_cast<void**>(out));
        return Platform::S_OK;
    });
}

HRESULT CtkTerminals::AddNew(const Bstr& type, const Bstr& address, const Bstr& displayName, const Bstr& aliases,
                             const Bstr& pinHash, ICtkTerminal** out)
{
    if (!out || address.IsNull()) return Platform::E_INVALIDARG;
    *out = nullptr;
    return Platform::ComBoundary([&] {
        CtkLock lock(m_link);
        if (PositionOfAddress(address) >= 0) RaiseComError(E_CTK_OBJECT_EXISTS, nullptr);
        ComPtr<ICtkObject> made = lock.Connection().NewCtkObject(g_ctkTerminalClass);
        // A display name another terminal has is refused here: it is the element name.
        InsertEntry(-1, MakeNamedEntry(std::u16string(displayName.View()), made));
        ComPtr<ICtkTerminalInternal> internal;
        Check(made->QueryInterface(ICtkTerminalInternal::iid, internal.PutVoid()));
        Check(internal->Init(type, address, displayName, aliases, pinHash));
        ComPtr<ICtkTerminal> terminal;
        Check(made->QueryInterface(IID_ICtkTerminal, terminal.PutVoid()));
        *out = terminal.Detach();
    });
}

HRESULT CtkTerminals::Remove(const Variant& key)
{
    return Platform::ComBoundary([&] {
        CtkLock lock(m_link);
        EnsureLoaded();
        ComPtr<ICtkObject> object;
        if (key.Type() == Platform::VT_BSTR && !key.Str().IsNull()) {
            ComPtr<ICtkTerminal> terminal;
            Check(FindTerminalByAddress(key.Str(), terminal.Put()));
            object = terminal;
        } else if (key.Type() == Platform::VT_DISPATCH) {
            if (!key.Dispatch()) ThrowComError(Platform::E_POINTER);
            Check(key.Dispatch()->QueryInterface(IID_ICtkObject, object.PutVoid()));
        }
        std::int32_t at = -1;
        if (object) {
            at = IndexOfObject(object.Get());
            if (at < 0) RaiseComError(Platform::DISP_E_BADINDEX, nullptr);
        } else {
            // A text that is no terminal's address may still be a position ("1").
            at = CtkItemIndex(key);
            if (at < 0) RaiseComError(Platform::DISP_E_BADINDEX, nullptr);
        }
        ComPtr<ICtkTerminal> terminal;
        Check(get_Item(Variant(at), terminal.Put()));
        ComPtr<ICtkTerminalInternal> internal;
        Check(terminal->QueryInterface(ICtkTerminalInternal::iid, internal.PutVoid()));
        // Users left bound would name a terminal that no longer exists: when they cannot be
        // listed, the terminal stays.
        Check(internal->DetachUsers());
        RemoveAt(at, true);
    });
}

HRESULT CtkTerminals::get_Item(const Variant& key, ICtkTerminal** out)
{
    if (!out) return Platform::E_INVALIDARG;
    *out = nullptr;
    return Platform::ComBoundary([&] {
        CtkLock lock(m_link);
        EnsureLoaded();
        std::int32_t at = -1;
        if (key.Type() == Platform::VT_I4) {
            at = key.I4();
        } else if (key.Type() == Platform::VT_BSTR) {
            at = IndexOfIdentity(key.Str().View());
            if (at < 0) at = PositionOfAddress(key.Str());
        }
        // CtkCollectionElementAt refuses a position outside the list with DISP_E_BADINDEX.
        if (at < 0) ThrowComError(Platform::DISP_E_BADINDEX);
        CtkCollectionElementAt(*this, at, IID_ICtkTerminal, reinterpret_cast<void**>(out));
    });
}

HRESULT CtkTerminals::get_Count(std::int32_t* out) { return CtkCollectionCount(*this, out); }
HRESULT CtkTerminals::get__NewEnum(Platform::IUnknown** out) { return CtkCollectionNewEnum(*this, out); }
HRESULT CtkTerminals::EnumerateTerminals(IEnumCtkTerminal** out)
{
    return CtkCollectionEnumerate<IEnumCtkTerminal, ICtkTerminal>(*this, out);
}

HRESULT CtkTerminals::InterfaceSupportsErrorInfo(REFIID riid)
{
    return CtkSupportsErrorInfo(riid, IID_ICtkTerminals, false);
}

} // namespace KELvo
