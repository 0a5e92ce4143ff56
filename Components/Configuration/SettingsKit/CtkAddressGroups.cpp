#include "Components/Configuration/SettingsKit/CtkAddressGroups.h"

#include "Components/Common/Module/ComErrors.h"
#include "Components/Common/Module/ModuleLock.h"
#include "Components/Configuration/SettingsKitSupport/AddressText.h"
#include "Platform/Com/Enum.h"

namespace KELvo {

using Platform::Bstr;

CtkAddressPrefixObject::CtkAddressPrefixObject() : CtkSwitchboardAddressPrefix(ModuleLockSink())
{
    m_type = ADDRESS_GROUP_PREFIX;
}

HRESULT CtkAddressPrefixObject::get_Type(std::int32_t* out)
{
    if (!out) return Platform::E_INVALIDARG;
    *out = ADDRESS_GROUP_PREFIX;
    return Platform::S_OK;
}

HRESULT CtkAddressPrefixObject::get_Length(std::int32_t* out) { return CtkSwitchboardAddressPrefix::get_Length(out); }
HRESULT CtkAddressPrefixObject::get_Prefix(Bstr* out) { return CtkSwitchboardAddressPrefix::get_Prefix(out); }
HRESULT CtkAddressPrefixObject::put_Prefix(const Bstr& prefix) { return CtkSwitchboardAddressPrefix::put_Prefix(prefix); }

CtkAddressRangeObject::CtkAddressRangeObject() : CtkSwitchboardAddressRange(ModuleLockSink())
{
    m_type = ADDRESS_GROUP_RANGE;
}

HRESULT CtkAddressRangeObject::get_Type(std::int32_t* out)
{
    if (!out) return Platform::E_INVALIDARG;
    *out = ADDRESS_GROUP_RANGE;
    return Platform::S_OK;
}

HRESULT CtkAddressRangeObject::get_Length(std::int32_t* out) { return CtkSwitchboardAddressRange::get_Length(out); }
HRESULT CtkAddressRangeObject::get_RangeBegin(Bstr* out) { return CtkSwitchboardAddressRange::get_RangeBegin(out); }
HRESULT CtkAddressRangeObject::put_RangeBegin(const Bstr& begin) { return CtkSwitchboardAddressRange::put_RangeBegin(begin); }
HRESULT CtkAddressRangeObject::get_RangeEnd(Bstr* out) { return CtkSwitchboardAddressRange::get_RangeEnd(out); }
HRESULT CtkAddressRangeObject::put_RangeEnd(const Bstr& end) { return CtkSwitchboardAddressRange::put_RangeEnd(end); }

HRESULT CtkAddressGroupList::get_Count(std::int32_t* out)
{
    if (!out) return Platform::E_INVALIDARG;
    *out = static_cast<std::int32_t>(m_groups.size());
    return Platform::S_OK;
}

HRESULT CtkAddressGroupList::get_Item(const Platform::Variant& index, ICtkSwitchboardAddressGroup** out)
{
    if (!out) return Platform::E_INVALIDARG;
    *out = nullptr;
    Platform::Variant number;
    if (HRESULT hr = Platform::ChangeType(number, index, Platform::VT_I4); Platform::FAILED(hr))
        return Platform::ComBoundary([&] { ThrowComError(hr); });
    const std::int32_t i = number.I4();
    if (i < 0 || static_cast<std::size_t>(i) >= m_groups.size()) return Platform::DISP_E_BADINDEX;
    ComPtr<ICtkSwitchboardAddressGroup> group = m_groups[static_cast<std::size_t>(i)];
    *out = group.Detach();
    return Platform::S_OK;
}

HRESULT CtkAddressGroupList::get__NewEnum(Platform::IUnknown** out)
{
    if (!out) return Platform::E_INVALIDARG;
    *out = nullptr;
    return Platform::ComBoundary([&] {
        std::vector<Platform::Variant> items;
        for (const ComPtr<ICtkSwitchboardAddressGroup>& group : m_groups)
            items.emplace_back(static_cast<Platform::IDispatch*>(group.Get()));
        *out = Platform::MakeEnumVariant(std::move(items)).Detach();
    });
}

HRESULT CtkAddressGroupList::InterfaceSupportsErrorInfo(Platform::REFIID riid)
{
    return riid == Platform::IID_IDispatch || riid == IID_ICtkSwitchboardAddressGroups ? Platform::S_OK
                                                                                        : Platform::S_FALSE;
}

namespace {

bool IsKeyRunChar(char16_t c) { return (c >= u'0' && c <= u'9') || c == u'X'; }

// The run of key characters at pos; pos moves past it.
std::u16string_view TakeRun(std::u16string_view key, std::size_t& pos)
{
    const std::size_t start = pos;
    while (pos < key.size() && IsKeyRunChar(key[pos])) ++pos;
    return key.substr(start, pos - start);
}

} // namespace

std::optional<CtkAddressGroupValue> ParseAddressGroupKey(std::u16string_view key, bool withFlag)
{
    if (key.size() < (withFlag ? 5u : 3u)) return std::nullopt;
    const bool range = key.substr(0, 2) == u"R:";
    if (!range && key.substr(0, 2) != u"P:") return std::nullopt;
    std::size_t pos = 2;
    CtkAddressGroupValue value;
    value.First = TakeRun(key, pos);
    if (value.First.empty()) return std::nullopt;
    if (range) {
        if (pos >= key.size() || key[pos] != u':') return std::nullopt;
        ++pos;
        value.Second = TakeRun(key, pos);
        if (value.Second.size() != value.First.size() || value.Second < value.First) return std::nullopt;
    }
    if (withFlag) {
        if (key.size() - pos != 2 || key[pos] != u',') return std::nullopt;
        if (key[pos + 1] == u'Y') value.IncludeInDialableAddress = true;
        else if (key[pos + 1] != u'N') return std::nullopt;
        pos += 2;
    }
    if (pos != key.size()) return std::nullopt;
    return value;
}

std::optional<std::u16string> FormatAddressGroupKey(const CtkAddressGroupValue& value, bool withFlag)
{
    if (value.First.empty()) return std::nullopt;
    std::u16string key = value.IsRange() ? u"R:" + value.First + u":" + value.Second : u"P:" + value.First;
    if (withFlag) key += value.IncludeInDialableAddress ? u",Y" : u",N";
    return key;
}

CtkAddressGroupValue ReadAddressGroup(ICtkSwitchboardAddressGroup* group)
{
    if (!group) ThrowComError(Platform::E_INVALIDARG);
    auto check = [](HRESULT hr) {
        if (Platform::FAILED(hr)) ThrowComError(hr);
    };
    CtkAddressGroupValue value;
    ComPtr<ICtkSwitchboardAddressPrefix> prefix;
    if (Platform::SUCCEEDED(group->QueryInterface(IID_ICtkSwitchboardAddressPrefix, prefix.PutVoid())) && prefix) {
        Bstr text;
        check(prefix->get_Prefix(&text));
        if (text.Empty() || (!IsDigitString(text.View()) && text.View() != u"X")) ThrowComError(Platform::E_INVALIDARG);
        value.First = text.View();
        return value;
    }
    ComPtr<ICtkSwitchboardAddressRange> range;
    if (Platform::SUCCEEDED(group->QueryInterface(IID_ICtkSwitchboardAddressRange, range.PutVoid())) && range) {
        Bstr begin, end;
        check(range->get_RangeBegin(&begin));
        check(range->get_RangeEnd(&end));
        if (begin.Empty() || end.Empty() || begin.Length() != end.Length() || !IsDigitString(begin.View()) ||
            !IsDigitString(end.View()) || begin.View() > end.View())
            ThrowComError(Platform::E_INVALIDARG);
        value.First = begin.View();
        value.Second = end.View();
        return value;
    }
    ThrowComError(Platform::E_NOINTERFACE);
}

ComPtr<ICtkSwitchboardAddressPrefix> MakeAddressPrefix(const Bstr& prefix)
{
    ComPtr<CtkAddressPrefixObject> object = CtkAddressPrefixObject::Make();
    object->put_Prefix(prefix);
    return ComPtr<ICtkSwitchboardAddressPrefix>(object.Get());
}

ComPtr<ICtkSwitchboardAddressGroup> MakeAddressGroupFromTexts(const Bstr& first, const Bstr& second)
{
    if (second.Empty()) return ComPtr<ICtkSwitchboardAddressGroup>(MakeAddressPrefix(first).Get());
    ComPtr<CtkAddressRangeObject> object = CtkAddressRangeObject::Make();
    object->put_RangeBegin(first);
    object->put_RangeEnd(second);
    return ComPtr<ICtkSwitchboardAddressGroup>(static_cast<ICtkSwitchboardAddressRange*>(object.Get()));
}

ComPtr<ICtkSwitchboardAddressGroup> MakeAddressGroup(const CtkAddressGroupValue& value)
{
    return MakeAddressGroupFromTexts(Bstr(value.First), Bstr(value.Second));
}

} // namespace KELvo
