#include "Components/Configuration/SettingsKit/CtkSwitchboardLines.h"

#include "Components/Common/Module/ComErrors.h"
#include "Components/Configuration/SettingsKit/CtkCollectionMembers.h"
#include "Components/Configuration/SettingsKit/CtkConnection.h"
#include "Components/Configuration/SettingsKit/CtkGenericLine.h"
#include "Components/Configuration/SettingsKit/CtkGenericLines.h"
#include "Components/Configuration/SettingsKitSupport/AddressText.h"

#include <limits>
#include <string>

namespace KELvo {

const CCtkClass g_ctkSwitchboardLinesClass(u"List", u"KELvo.ORB.Value.List", &CreateCtkInstance<CtkSwitchboardLines>,
                                           CCtkClass::Registration::Unregistered);

using Platform::Variant;

namespace {

void Check(HRESULT hr)
{
    if (Platform::FAILED(hr)) ThrowComErrorInfo(hr);
}

constexpr std::uint32_t kPoolHigh = static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max());

// The number after the prefix: one or more digits that fit the pool; none otherwise.
bool NumberAfter(std::u16string_view address, std::u16string_view prefix, std::uint32_t* out)
{
    if (address.size() <= prefix.size() || address.substr(0, prefix.size()) != prefix) return false;
    std::uint64_t number = 0;
    for (char16_t c : address.substr(prefix.size())) {
        if (c < u'0' || c > u'9') return false;
        number = number * 10 + static_cast<std::uint64_t>(c - u'0');
        // A stored number beyond the pool was never made by it: passed over.
        if (number > kPoolHigh) return false;
    }
    *out = static_cast<std::uint32_t>(number);
    return true;
}

} // namespace

void CtkNumberPool::Reset(std::uint32_t low, std::uint32_t high)
{
    m_intervals.clear();
    m_intervals[low] = high;
}

void CtkNumberPool::Remove(std::uint32_t number)
{
    auto it = m_intervals.upper_bound(number);
    if (it == m_intervals.begin()) return;
    --it;
    const std::uint32_t low = it->first, high = it->second;
    if (number > high) return;
    m_intervals.erase(it);
    if (low < number) m_intervals[low] = number - 1;
    if (number < high) m_intervals[number + 1] = high;
}

void CtkNumberPool::Add(std::uint32_t number)
{
    auto next = m_intervals.upper_bound(number);
    if (next != m_intervals.begin()) {
        auto previous = std::prev(next);
        if (number <= previous->second) return;
    }
    std::uint32_t low = number, high = number;
    if (next != m_intervals.end() && next->first == number + 1) {
        high = next->second;
        next = m_intervals.erase(next);
    }
    if (next != m_intervals.begin()) {
        auto previous = std::prev(next);
        if (previous->second + 1 == number) {
            low = previous->first;
            m_intervals.erase(previous);
        }
    }
    m_intervals[low] = high;
}

bool CtkNumberPool::TakeSmallest(std::uint32_t* out)
{
    if (m_intervals.empty()) return false;
    *out = m_intervals.begin()->first;
    Remove(*out);
    return true;
}

void CtkSwitchboardLines::Invalidate(bool deleted)
{
    m_poolBuilt = false;
    CCtkCollectionBase::Invalidate(deleted);
}

void CtkSwitchboardLines::AfterLoad()
{
    CCtkCollectionBase::AfterLoad();
    m_poolBuilt = false;
}

Bstr CtkSwitchboardLines::InternalPrefix()
{
    CtkLock lock(m_link);
    ComPtr<ICtkNumberingScheme> scheme;
    Check(lock.Connection().get_NumberingScheme(scheme.Put()));
    Bstr prefix;
    Check(scheme->get_InternalLinePrefix(&prefix));
    return prefix;
}

Bstr CtkSwitchboardLines::AllocateInternalAddress()
{
    CtkLock lock(m_link);
    EnsureLoaded();
    const Bstr prefix = InternalPrefix();
    if (!m_poolBuilt) {
        m_pool.Reset(0, kPoolHigh);
        for (std::int32_t i = 0, n = Count(); i < n; ++i) {
            auto* line = dynamic_cast<CCtkGenericLineCore*>(GetEntry(i, true)->core);
            std::uint32_t number = 0;
            if (line && NumberAfter(line->InternalAddress().View(), prefix.View(), &number)) m_pool.Remove(number);
        }
        m_poolBuilt = true;
    }
    std::uint32_t number = 0;
    if (!m_pool.TakeSmallest(&number)) ThrowComError(Platform::E_UNEXPECTED);
    if (m_pool.Empty()) ThrowComErrorDescription(Platform::E_FAIL, "Assertion failed - !m_InternalAddressPool.isEmpty()");
    std::string digits = std::to_string(number);
    if (digits.size() < 7) digits.insert(0, 7 - digits.size(), '0');
    return Bstr(prefix.Str() + std::u16string(digits.begin(), digits.end()));
}

void CtkSwitchboardLines::ReleaseInternalAddress(std::u16string_view address)
{
    CtkLock lock(m_link);
    std::uint32_t number = 0;
    if (!m_poolBuilt || !NumberAfter(address, InternalPrefix().View(), &number)) return;
    m_pool.Add(number);
}

HRESULT CtkSwitchboardLines::get_Count(std::int32_t* out) { return CtkCollectionCount(*this, out); }
HRESULT CtkSwitchboardLines::get__NewEnum(Platform::IUnknown** out) { return CtkCollectionNewEnum(*this, out); }

std::int32_t CtkSwitchboardLines::Find(const Variant& which, bool byIdentity)
{
    Variant number;
    if (which.Type() != Platform::VT_BSTR && Platform::SUCCEEDED(Platform::ChangeType(number, which, Platform::VT_I4)))
        return number.I4();
    Variant text;
    if (Platform::FAILED(Platform::ChangeType(text, which, Platform::VT_BSTR))) ThrowComError(Platform::DISP_E_BADINDEX);
    const std::u16string key = text.Str().IsNull() ? std::u16string() : text.Str().Str();
    const std::int32_t n = Count();
    for (std::int32_t i = 0; i < n; ++i)
        if (IsEqualNoCase(GetEntry(i, false)->name.c_str(), key.c_str())) return i;
    for (std::int32_t i = 0; i < n; ++i) {
        ComPtr<ICtkSwitchboardGenericLine> line;
        CtkCollectionElementAt(*this, i, IID_ICtkSwitchboardGenericLine, line.PutVoid());
        Bstr name;
        if (Platform::SUCCEEDED(line->get_Name(&name)) && IsEqualNoCase(name.Str().c_str(), key.c_str())) return i;
    }
    if (!byIdentity) return -1;
    for (std::int32_t i = 0; i < n; ++i) {
        Bstr id;
        const CtkEntryPtr entry = GetEntry(i, false);
        if (entry->config && Platform::SUCCEEDED(entry->config->get_ID(&id)) && IsEqualNoCase(id.Str().c_str(), key.c_str()))
            return i;
    }
    return -1;
}

HRESULT CtkSwitchboardLines::get_Item(const Variant& index, ICtkSwitchboardGenericLine** out)
{
    if (!out) return Platform::E_INVALIDARG;
    *out = nullptr;
    return Platform::ComBoundary([&] {
        CtkLock lock(m_link);
        const std::int32_t at = Find(index, true);
        if (at < 0) ThrowComError(Platform::DISP_E_BADINDEX);
        CtkCollectionElementAt(*this, at, IID_ICtkSwitchboardGenericLine, reinterpret_cast<void**>(out));
    });
}

HRESULT CtkSwitchboardLines::Remove(const Variant& which)
{
    return Platform::ComBoundary([&] {
        CtkLock lock(m_link);
        std::int32_t at = -1;
        if (which.Type() == Platform::VT_DISPATCH || which.Type() == Platform::VT_UNKNOWN) {
            ComPtr<ICtkObject> object;
            if (which.Unknown()) which.Unknown()->QueryInterface(IID_ICtkObject, object.PutVoid());
            at = object ? IndexOfObject(object.Get()) : -1;
        } else {
            at = Find(which, false);
        }
        if (at < 0 || at >= Count()) return Platform::S_FALSE;
        CtkEntryPtr entry = GetEntry(at, true);
        auto* line = dynamic_cast<CCtkGenericLineCore*>(entry->core);
        const Bstr address = line ? line->InternalAddress() : Bstr();
        ComPtr<ICtkLineLifecycle> lifecycle;
        Check(entry->object->QueryInterface(IID_ICtkLineLifecycle, lifecycle.PutVoid()));
        Check(lifecycle->BeforeRemove());
        RemoveAt(at, true);
        ReleaseInternalAddress(address.View());
        return Platform::S_OK;
    });
}

std::vector<ComPtr<ICtkSwitchboardGenericLine>> CtkSwitchboardLines::Snapshot()
{
    return CtkCollectionElements<ICtkSwitchboardGenericLine>(*this);
}

HRESULT CtkSwitchboardLines::EnumerateLines(std::int32_t type, IEnumCtkSwitchboardLine** out)
{
    if (!out) return Platform::E_INVALIDARG;
    *out = nullptr;
    return Platform::ComBoundary([&] {
        std::vector<ComPtr<ICtkSwitchboardGenericLine>> lines;
        for (ComPtr<ICtkSwitchboardGenericLine>& line : Snapshot()) {
            if (type >= 0) {
                std::int32_t kind = -1;
                Check(line->get_Type(&kind));
                if (kind != type) continue;
            }
            lines.push_back(std::move(line));
        }
        *out = MakeCtkEnumerator<IEnumCtkSwitchboardLine>(std::move(lines)).Detach();
    });
}

std::vector<ComPtr<ICtkSwitchboardGenericLine>> CtkSwitchboardLines::ServiceLines(const Bstr& service)
{
    // The service of a virtual line comes with the virtual line kind; until then only the
    // whole set can be answered.
    if (!service.Empty()) ThrowComError(Platform::E_NOTIMPL);
    std::vector<ComPtr<ICtkSwitchboardGenericLine>> lines;
    for (ComPtr<ICtkSwitchboardGenericLine>& line : Snapshot()) {
        std::int32_t kind = -1;
        if (Platform::SUCCEEDED(line->get_Type(&kind)) && kind == VLT_VIRTUAL_LINE) lines.push_back(std::move(line));
    }
    return lines;
}

HRESULT CtkSwitchboardLines::EnumerateServiceLines(const Bstr& service, IEnumCtkSwitchboardLine** out)
{
    if (!out) return Platform::E_INVALIDARG;
    *out = nullptr;
    return Platform::ComBoundary(
        [&] { *out = MakeCtkEnumerator<IEnumCtkSwitchboardLine>(ServiceLines(service)).Detach(); });
}

HRESULT CtkSwitchboardLines::GetServiceLines(const Bstr& service, ICtkSwitchboardGenericLines** out)
{
    if (!out) return Platform::E_INVALIDARG;
    *out = nullptr;
    return Platform::ComBoundary([&] { *out = MakeGenericLineList(ServiceLines(service)).Detach(); });
}

// The kinds' creators come with the kinds.
HRESULT CtkSwitchboardLines::CreateExternalLine(std::int32_t, const Bstr&, const Bstr&, ICtkSwitchboardExternalLine** out)
{
    if (out) *out = nullptr;
    return out ? Platform::E_NOTIMPL : Platform::E_INVALIDARG;
}
HRESULT CtkSwitchboardLines::CreateInternalLine(std::int32_t, const Bstr&, const Bstr&, ICtkSwitchboardInternalLine** out)
{
    if (out) *out = nullptr;
    return out ? Platform::E_NOTIMPL : Platform::E_INVALIDARG;
}
HRESULT CtkSwitchboardLines::CreateVirtualLine(const Bstr&, ICtkSwitchboardVirtualLine** out)
{
    if (out) *out = nullptr;
    return out ? Platform::E_NOTIMPL : Platform::E_INVALIDARG;
}
HRESULT CtkSwitchboardLines::CreateNamedVirtualLine(const Bstr&, const Bstr&, ICtkSwitchboardVirtualLine** out)
{
    if (out) *out = nullptr;
    return out ? Platform::E_NOTIMPL : Platform::E_INVALIDARG;
}
HRESULT CtkSwitchboardLines::CreateProxyStubLines(ICtkProxyStubLines** out)
{
    if (out) *out = nullptr;
    return out ? Platform::E_NOTIMPL : Platform::E_INVALIDARG;
}

HRESULT CtkSwitchboardLines::RenamePrefix(const Bstr& oldPrefix, const Bstr& newPrefix)
{
    return Platform::ComBoundary([&] {
        CtkLock lock(m_link);
        for (const ComPtr<ICtkSwitchboardGenericLine>& line : Snapshot()) {
            ComPtr<ICtkAddressPrefixRename> rename;
            if (Platform::FAILED(line->QueryInterface(IID_ICtkAddressPrefixRename, rename.PutVoid())) || !rename) continue;
            Check(rename->RenamePrefix(oldPrefix, newPrefix));
        }
    });
}

HRESULT CtkSwitchboardLines::InterfaceSupportsErrorInfo(REFIID riid)
{
    return CtkSupportsErrorInfo(riid, IID_ICtkSwitchboardLines, false);
}

} // namespace KELvo
