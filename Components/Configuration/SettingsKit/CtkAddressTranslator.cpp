#include "Components/Configuration/SettingsKit/CtkAddressTranslator.h"

#include "Components/Common/Module/ComErrors.h"
#include "Components/Configuration/SettingsKit/CtkCollectionMembers.h"
#include "Components/Configuration/SettingsKit/CtkConnection.h"
#include "Components/Configuration/SettingsKit/CtkGenericClasses.h"
#include "Components/Configuration/SettingsKit/CtkGenericLines.h"
#include "Components/Configuration/SettingsKitSupport/AddressText.h"
#include "Components/Configuration/SettingsKitSupport/ConfigPropertyAccess.h"
#include "Components/Configuration/SettingsKitSupport/DefaultAccess.h"
#include "Platform/Com/Enum.h"

namespace KELvo {

const CCtkClass g_ctkAddressTranslatorClass(u"AddressTranslator", u"KELvo.Switchboard.AddressTranslator",
                                            &CreateCtkInstance<CtkAddressTranslator>);

using Platform::VARIANT_BOOL;

namespace {

constexpr auto Check = CheckComResult;

bool SameServiceType(const Bstr& a, const Bstr& b) { return IsEqualNoCase(a.Str().c_str(), b.Str().c_str()); }

} // namespace

void CtkAddressTranslator::InitNew()
{
    IConfigObject* config = m_spConfigObject.Get();
    Check(PutConfigPropertyString(config, u"ServiceType", m_serviceType.IsNull() ? Bstr(u"") : m_serviceType));
    Check(PutConfigPropertyString(config, u"SD", MakeDefaultAccessText(u"")));
    Check(PutConfigPropertyLong(config, u"MinAddressLength", -1));
    Check(PutConfigPropertyLong(config, u"MaxAddressLength", -1));
    Check(PutConfigPropertyString(config, u"AddressPrefix", Bstr(u"")));
    Check(PutConfigPropertyString(config, u"AddressSuffix", Bstr(u"")));
    Check(PutConfigPropertyLong(config, u"InheritParentLines", 0));
    Check(PutConfigPropertyLong(config, u"GenerateDialtone", 0));
    Check(PutConfigPropertyLong(config, u"LineAllocationPolicy", LAP_FIRST_AVAILABLE));
    Check(PutConfigPropertyLong(config, u"WaitForDialtone", 0));
    CtkLock lock(m_link);
    lock.Connection().CreateCtkObject(config, u"Map", g_ctkArrayClass);
    lock.Connection().CreateCtkObject(config, u"Lines", g_ctkArrayClass);
}

void CtkAddressTranslator::Load()
{
    Bstr type;
    GetConfigPropertyString(m_spConfigObject.Get(), u"ServiceType", &type);
    m_serviceType = type;
}

void CtkAddressTranslator::Invalidate(bool deleted)
{
    m_children.reset();
    CCtkObjectBase::Invalidate(deleted);
}

void CtkAddressTranslator::SetServiceType(const Bstr& serviceType)
{
    Check(PutConfigPropertyString(m_spConfigObject.Get(), u"ServiceType", serviceType));
    m_serviceType = serviceType;
}

CCtkCollectionBase& CtkAddressTranslator::List(std::u16string_view name)
{
    CtkLock lock(m_link);
    CCtkObjectBase* core = nullptr;
    lock.Connection().GetCtkObjectFromProperty(m_spConfigObject.Get(), name, &g_ctkArrayClass, &core);
    auto* list = dynamic_cast<CCtkCollectionBase*>(core);
    if (!list) ThrowComError(Platform::E_NOINTERFACE);
    return *list;
}

void CtkAddressTranslator::ChildIndex::Add(Child child)
{
    const auto at = static_cast<std::int32_t>(children.size());
    if (child.value) {
        const CtkAddressGroupValue& value = *child.value;
        exact.try_emplace(std::pair{value.First, value.Second}, at);
        if (value.IsRange())
            ranges.push_back(at);
        else
            prefixes.try_emplace(value.First, at);
    }
    children.push_back(std::move(child));
}

const CtkAddressTranslator::ChildIndex& CtkAddressTranslator::Children()
{
    CCtkCollectionBase& map = List(u"Map");
    // Counting loads the list first, which is a change of its own.
    const std::int32_t n = map.Count();
    if (m_children && m_children->map == &map && m_children->generation == map.Generation()) return *m_children;
    m_children.reset();
    ChildIndex index;
    index.map = &map;
    index.generation = map.Generation();
    for (std::int32_t i = 0; i < n; ++i) {
        Child child;
        child.item = map.GetEntry(i, false)->config;
        Bstr key;
        if (child.item && GetConfigPropertyString(child.item.Get(), u"Key", &key) == Platform::S_OK)
            child.value = ParseAddressGroupKey(key.View(), true);
        index.Add(std::move(child));
    }
    m_children = std::move(index);
    return *m_children;
}

std::vector<CtkAddressTranslator::LineEntry> CtkAddressTranslator::LineEntries()
{
    CCtkCollectionBase& list = List(u"Lines");
    std::vector<LineEntry> lines;
    for (std::int32_t i = 0, n = list.Count(); i < n; ++i) {
        LineEntry entry;
        entry.item = list.GetEntry(i, false)->config;
        if (entry.item) {
            GetConfigPropertyString(entry.item.Get(), u"Key", &entry.prefix);
            ComPtr<IConfigObject> value;
            if (GetConfigPropertyObject(entry.item.Get(), u"Value", value.Put()) == Platform::S_OK && value) {
                CtkLock lock(m_link);
                ComPtr<ICtkObject> object = lock.Connection().GetCtkObject(value.Get(), nullptr);
                if (object && Platform::SUCCEEDED(object->QueryInterface(IID_ICtkSwitchboardGenericLine,
                                                                         entry.line.PutVoid())) && entry.line)
                    entry.line->get_Identity(&entry.identity);
            }
        }
        lines.push_back(std::move(entry));
    }
    return lines;
}

std::int32_t CtkAddressTranslator::FindExact(const ChildIndex& index, const CtkAddressGroupValue& value)
{
    const auto it = index.exact.find(std::pair{value.First, value.Second});
    return it == index.exact.end() ? -1 : it->second;
}

std::int32_t CtkAddressTranslator::FindCollision(const ChildIndex& index, const CtkAddressGroupValue& value,
                                                 const CtkAddressGroupValue* exclusion)
{
    const std::vector<Child>& children = index.children;
    if (!exclusion && !value.IsRange()) {
        // A prefix overlaps another prefix exactly when one begins with the other: the
        // prefixes the value begins with, those that begin with the value, and every range
        // are all that can collide with it. The first in list order is the answer.
        const std::u16string_view digits = value.First;
        std::int32_t first = -1;
        const auto consider = [&](std::int32_t at) {
            const std::optional<CtkAddressGroupValue>& child = children[static_cast<std::size_t>(at)].value;
            if (child && AddressGroupsOverlap(*child, value) && (first < 0 || at < first)) first = at;
        };
        for (std::size_t k = 0; k <= digits.size(); ++k)
            if (const auto it = index.prefixes.find(digits.substr(0, k)); it != index.prefixes.end()) consider(it->second);
        for (auto it = index.prefixes.lower_bound(digits); it != index.prefixes.end() && it->first.starts_with(digits);
             ++it)
            consider(it->second);
        for (std::int32_t at : index.ranges) consider(at);
        return first;
    }
    for (std::size_t i = 0; i < children.size(); ++i) {
        const std::optional<CtkAddressGroupValue>& child = children[i].value;
        if (!child || !AddressGroupsOverlap(*child, value)) continue;
        if (exclusion && AddressGroupLiesWithin(*child, *exclusion)) continue;
        return static_cast<std::int32_t>(i);
    }
    return -1;
}

std::int32_t CtkAddressTranslator::FindLine(const std::vector<LineEntry>& lines, ICtkSwitchboardGenericLine* line)
{
    Bstr identity;
    Check(line->get_Identity(&identity));
    for (std::size_t i = 0; i < lines.size(); ++i)
        if (lines[i].line && IsEqualNoCase(lines[i].identity.Str().c_str(), identity.Str().c_str()))
            return static_cast<std::int32_t>(i);
    return -1;
}

ComPtr<ICtkSwitchboardAddressTranslator2> CtkAddressTranslator::ChildTranslator(const Child& child,
                                                                                CtkAddressTranslator** core)
{
    ComPtr<IConfigObject> value;
    Check(GetConfigPropertyObject(child.item.Get(), u"Value", value.Put()));
    CtkLock lock(m_link);
    CCtkObjectBase* base = nullptr;
    ComPtr<ICtkObject> object = lock.Connection().GetCtkObject(value.Get(), &g_ctkAddressTranslatorClass, &base);
    ComPtr<ICtkSwitchboardAddressTranslator2> translator;
    Check(object->QueryInterface(IID_ICtkSwitchboardAddressTranslator2, translator.PutVoid()));
    if (core) *core = dynamic_cast<CtkAddressTranslator*>(base);
    return translator;
}

std::u16string CtkAddressTranslator::WriteKey(IConfigObject* item, const CtkAddressGroupValue& value)
{
    std::optional<std::u16string> key = FormatAddressGroupKey(value, true);
    if (!key) ThrowComErrorDescription(Platform::E_FAIL, "Assertion failed - address.format(newKey,true)");
    Check(PutConfigPropertyString(item, u"Key", Bstr(*key)));
    return std::move(*key);
}

IConfigObject* CtkAddressTranslator::Plain() const
{
    if (!m_spConfigObject) ThrowComError(E_CTK_OBJECT_NOT_FOUND);
    return m_spConfigObject.Get();
}

HRESULT CtkAddressTranslator::CreateChildAddressTranslator(ICtkSwitchboardAddressGroup* group, const Bstr& serviceType,
                                                           ICtkSwitchboardAddressTranslator2** out)
{
    if (!out) return Platform::E_INVALIDARG;
    *out = nullptr;
    if (!group) return Platform::E_INVALIDARG;
    return Platform::ComBoundary([&] {
        CtkLock lock(m_link);
        EnsureLoaded();
        const ChildIndex& children = Children();
        CtkAddressGroupValue value = ReadAddressGroup(group);
        value.IncludeInDialableAddress = false;
        if (FindCollision(children, value, nullptr) >= 0) ThrowComError(E_CTK_PREFIX_CONFLICT);
        const Bstr type = serviceType.Empty() ? m_serviceType : serviceType;

        CtkConnection& connection = lock.Connection();
        CCtkObjectBase* itemCore = nullptr;
        ComPtr<ICtkObject> item = connection.NewCtkObject(g_ctkKVPairClass, &itemCore);
        CCtkCollectionBase& map = List(u"Map");
        const std::size_t before = m_children ? m_children->children.size() : 0;
        map.InsertEntry(-1, MakeNumberedEntry(item));
        const std::u16string key = WriteKey(itemCore->Config(), value);
        // The new item is the list's last: the children read so far stay as they are, and it
        // is added as a reading of it would find it.
        if (m_children && m_children->map == &map && static_cast<std::size_t>(map.Count()) == before + 1) {
            m_children->Add(Child{map.GetEntry(static_cast<std::int32_t>(before), false)->config,
                                  ParseAddressGroupKey(key, true)});
            m_children->generation = map.Generation();
        } else {
            m_children.reset();
        }
        CCtkObjectBase* childBase = nullptr;
        connection.CreateCtkObject(itemCore->Config(), u"Value", g_ctkAddressTranslatorClass, &childBase);
        auto& child = dynamic_cast<CtkAddressTranslator&>(*childBase);
        child.SetServiceType(type.IsNull() ? Bstr(u"") : type);
        Bstr sd;
        GetConfigPropertyString(m_spConfigObject.Get(), u"SD", &sd);
        Check(PutConfigPropertyString(child.Config(), u"SD", sd.IsNull() ? Bstr(u"") : sd));
        ComPtr<ICtkSwitchboardAddressTranslator2> result(static_cast<ICtkSwitchboardAddressTranslator2*>(&child));
        *out = result.Detach();
    });
}

HRESULT CtkAddressTranslator::RenameAddressGroup(ICtkSwitchboardAddressGroup* oldGroup,
                                                 ICtkSwitchboardAddressGroup* newGroup)
{
    if (!oldGroup || !newGroup) return Platform::E_INVALIDARG;
    return Platform::ComBoundary([&] {
        CtkLock lock(m_link);
        EnsureLoaded();
        const ChildIndex& children = Children();
        const CtkAddressGroupValue oldValue = ReadAddressGroup(oldGroup);
        const std::int32_t at = FindExact(children, oldValue);
        if (at < 0) ThrowComError(E_CTK_OBJECT_NOT_FOUND);
        CtkAddressGroupValue newValue = ReadAddressGroup(newGroup);
        if (FindCollision(children, newValue, &oldValue) >= 0) ThrowComError(E_CTK_PREFIX_CONFLICT);
        const Child child = children.children[static_cast<std::size_t>(at)];
        newValue.IncludeInDialableAddress = child.value->IncludeInDialableAddress;
        m_children.reset();
        WriteKey(child.item.Get(), newValue);
    });
}

std::vector<ComPtr<ICtkSwitchboardAddressGroup>> CtkAddressTranslator::Groups(const Bstr& serviceType)
{
    CtkLock lock(m_link);
    EnsureLoaded();
    std::vector<ComPtr<ICtkSwitchboardAddressGroup>> groups;
    const std::vector<Child> children = Children().children;
    for (const Child& child : children) {
        if (!child.value) continue;
        if (!serviceType.Empty()) {
            CtkAddressTranslator* core = nullptr;
            ChildTranslator(child, &core);
            if (!core) continue;
            core->EnsureLoaded();
            if (!SameServiceType(core->ServiceType(), serviceType)) continue;
        }
        groups.push_back(MakeAddressGroup(*child.value));
    }
    return groups;
}

HRESULT CtkAddressTranslator::EnumerateAddressGroups(const Bstr& serviceType, Platform::IEnumVARIANT** out)
{
    if (!out) return Platform::E_INVALIDARG;
    *out = nullptr;
    return Platform::ComBoundary([&] {
        std::vector<Platform::Variant> items;
        for (const ComPtr<ICtkSwitchboardAddressGroup>& group : Groups(serviceType))
            items.emplace_back(static_cast<Platform::IDispatch*>(group.Get()));
        *out = Platform::MakeEnumVariant(std::move(items)).Detach();
    });
}

HRESULT CtkAddressTranslator::get_AddressGroups(const Bstr& serviceType, ICtkSwitchboardAddressGroups** out)
{
    if (!out) return Platform::E_INVALIDARG;
    *out = nullptr;
    return Platform::ComBoundary([&] {
        ComPtr<CtkAddressGroupList> list = CtkAddressGroupList::Make(Groups(serviceType));
        *out = ComPtr<ICtkSwitchboardAddressGroups>(list.Get()).Detach();
    });
}

HRESULT CtkAddressTranslator::RemoveChildAddressTranslator(ICtkSwitchboardAddressGroup* group)
{
    if (!group) return Platform::E_INVALIDARG;
    return Platform::ComBoundary([&] {
        CtkLock lock(m_link);
        EnsureLoaded();
        const std::int32_t at = FindExact(Children(), ReadAddressGroup(group));
        if (at < 0) return Platform::S_FALSE;
        List(u"Map").RemoveAt(at, false);
        return Platform::S_OK;
    });
}

HRESULT CtkAddressTranslator::get_IncludeAddressGroupIntoDialableAddress(ICtkSwitchboardAddressGroup* group,
                                                                         VARIANT_BOOL* out)
{
    if (!out || !group) return Platform::E_INVALIDARG;
    *out = Platform::VARIANT_FALSE;
    return Platform::ComBoundary([&] {
        CtkLock lock(m_link);
        EnsureLoaded();
        const ChildIndex& children = Children();
        const std::int32_t at = FindExact(children, ReadAddressGroup(group));
        if (at < 0) ThrowComError(E_CTK_OBJECT_NOT_FOUND);
        *out = children.children[static_cast<std::size_t>(at)].value->IncludeInDialableAddress
                   ? Platform::VARIANT_TRUE
                   : Platform::VARIANT_FALSE;
    });
}

HRESULT CtkAddressTranslator::put_IncludeAddressGroupIntoDialableAddress(ICtkSwitchboardAddressGroup* group,
                                                                         VARIANT_BOOL value)
{
    if (!group) return Platform::E_INVALIDARG;
    return Platform::ComBoundary([&] {
        CtkLock lock(m_link);
        EnsureLoaded();
        const ChildIndex& children = Children();
        const std::int32_t at = FindExact(children, ReadAddressGroup(group));
        if (at < 0) ThrowComError(E_CTK_OBJECT_NOT_FOUND);
        Child child = children.children[static_cast<std::size_t>(at)];
        if (child.value->IncludeInDialableAddress == (value != 0)) return;
        child.value->IncludeInDialableAddress = value != 0;
        m_children.reset();
        WriteKey(child.item.Get(), *child.value);
    });
}

HRESULT CtkAddressTranslator::MatchAddress(ICtkSwitchboardAddressGroup* group, ICtkSwitchboardAddressGroup** out)
{
    return MatchAddressEx(group, nullptr, out);
}

HRESULT CtkAddressTranslator::MatchAddressEx(ICtkSwitchboardAddressGroup* group, ICtkSwitchboardAddressGroup* exclusion,
                                             ICtkSwitchboardAddressGroup** out)
{
    if (!out) return Platform::E_INVALIDARG;
    *out = nullptr;
    if (!group) return Platform::E_INVALIDARG;
    return Platform::ComBoundary([&] {
        CtkLock lock(m_link);
        EnsureLoaded();
        const ChildIndex& children = Children();
        const CtkAddressGroupValue value = ReadAddressGroup(group);
        std::optional<CtkAddressGroupValue> excluded;
        if (exclusion) excluded = ReadAddressGroup(exclusion);
        const std::int32_t at = FindCollision(children, value, excluded ? &*excluded : nullptr);
        if (at < 0) return Platform::S_FALSE;
        *out = MakeAddressGroup(*children.children[static_cast<std::size_t>(at)].value).Detach();
        return Platform::S_OK;
    });
}

HRESULT CtkAddressTranslator::GetChildAddressTranslator(ICtkSwitchboardAddressGroup* group,
                                                        ICtkSwitchboardAddressTranslator2** out)
{
    if (!out) return Platform::E_INVALIDARG;
    *out = nullptr;
    if (!group) return Platform::E_INVALIDARG;
    return Platform::ComBoundary([&] {
        CtkLock lock(m_link);
        EnsureLoaded();
        const ChildIndex& children = Children();
        const std::int32_t at = FindExact(children, ReadAddressGroup(group));
        if (at < 0) ThrowComError(E_CTK_OBJECT_NOT_FOUND);
        const Child child = children.children[static_cast<std::size_t>(at)];
        *out = ChildTranslator(child).Detach();
    });
}

HRESULT CtkAddressTranslator::AddLine(ICtkSwitchboardGenericLine* line)
{
    if (!line) return Platform::E_INVALIDARG;
    return Platform::ComBoundary([&] {
        CtkLock lock(m_link);
        EnsureLoaded();
        if (FindLine(LineEntries(), line) >= 0) return Platform::S_FALSE;
        CCtkObjectBase* itemCore = nullptr;
        ComPtr<ICtkObject> item = lock.Connection().NewCtkObject(g_ctkKVPairClass, &itemCore);
        List(u"Lines").InsertEntry(-1, MakeNumberedEntry(item));
        Check(PutConfigPropertyString(itemCore->Config(), u"Key", Bstr(u"")));
        itemCore->PutReference(u"Value", line);
        return Platform::S_OK;
    });
}

HRESULT CtkAddressTranslator::RemoveLine(ICtkSwitchboardGenericLine* line)
{
    if (!line) return Platform::E_INVALIDARG;
    return Platform::ComBoundary([&] {
        CtkLock lock(m_link);
        EnsureLoaded();
        const std::int32_t at = FindLine(LineEntries(), line);
        if (at < 0) return Platform::S_FALSE;
        List(u"Lines").RemoveAt(at, false);
        return Platform::S_OK;
    });
}

std::vector<ComPtr<ICtkSwitchboardGenericLine>> CtkAddressTranslator::Lines()
{
    CtkLock lock(m_link);
    EnsureLoaded();
    std::vector<ComPtr<ICtkSwitchboardGenericLine>> lines;
    for (LineEntry& entry : LineEntries())
        if (entry.line) lines.push_back(std::move(entry.line));
    return lines;
}

HRESULT CtkAddressTranslator::EnumerateLines(IEnumCtkSwitchboardLine** out)
{
    if (!out) return Platform::E_INVALIDARG;
    *out = nullptr;
    return Platform::ComBoundary([&] { *out = MakeCtkEnumerator<IEnumCtkSwitchboardLine>(Lines()).Detach(); });
}

HRESULT CtkAddressTranslator::get_Lines(ICtkSwitchboardGenericLines** out)
{
    if (!out) return Platform::E_INVALIDARG;
    *out = nullptr;
    return Platform::ComBoundary([&] { *out = MakeGenericLineList(Lines()).Detach(); });
}

HRESULT CtkAddressTranslator::GetLinePrefix(ICtkSwitchboardGenericLine* line, Bstr* out)
{
    if (!out || !line) return Platform::E_INVALIDARG;
    *out = Bstr();
    bool unknown = false;
    HRESULT hr = Platform::ComBoundary([&] {
        CtkLock lock(m_link);
        EnsureLoaded();
        std::vector<LineEntry> lines = LineEntries();
        const std::int32_t at = FindLine(lines, line);
        if (at < 0) {
            unknown = true;
            return;
        }
        const Bstr& prefix = lines[static_cast<std::size_t>(at)].prefix;
        *out = prefix.IsNull() ? Bstr(u"") : prefix;
    });
    return unknown ? Platform::E_INVALIDARG : hr;
}

HRESULT CtkAddressTranslator::PutLinePrefix(ICtkSwitchboardGenericLine* line, const Bstr& prefix)
{
    if (!line || !IsDialableString(prefix.View())) return Platform::E_INVALIDARG;
    bool unknown = false;
    HRESULT hr = Platform::ComBoundary([&] {
        CtkLock lock(m_link);
        EnsureLoaded();
        std::vector<LineEntry> lines = LineEntries();
        const std::int32_t at = FindLine(lines, line);
        if (at < 0) {
            unknown = true;
            return;
        }
        Check(PutConfigPropertyString(lines[static_cast<std::size_t>(at)].item.Get(), u"Key",
                                      prefix.IsNull() ? Bstr(u"") : prefix));
    });
    return unknown ? Platform::E_INVALIDARG : hr;
}

// The plain property members go to the configuration object without the lock.
HRESULT CtkAddressTranslator::get_SecurityDescriptor(Bstr* out)
{
    if (!out) return Platform::E_INVALIDARG;
    return Platform::ComBoundary([&] { return GetConfigPropertyString(Plain(), u"SD", out); });
}
HRESULT CtkAddressTranslator::put_SecurityDescriptor(const Bstr& value)
{
    return Platform::ComBoundary([&] { return PutConfigPropertyString(Plain(), u"SD", value); });
}
HRESULT CtkAddressTranslator::get_ServiceType(Bstr* out)
{
    if (!out) return Platform::E_INVALIDARG;
    return Platform::ComBoundary([&] {
        EnsureLoaded();
        *out = m_serviceType;
    });
}
HRESULT CtkAddressTranslator::get_MinAddressLength(std::int32_t* out)
{
    if (!out) return Platform::E_INVALIDARG;
    return Platform::ComBoundary([&] { return GetConfigPropertyLong(Plain(), u"MinAddressLength", out); });
}
HRESULT CtkAddressTranslator::put_MinAddressLength(std::int32_t value)
{
    return Platform::ComBoundary([&] { return PutConfigPropertyLong(Plain(), u"MinAddressLength", value); });
}
HRESULT CtkAddressTranslator::get_MaxAddressLength(std::int32_t* out)
{
    if (!out) return Platform::E_INVALIDARG;
    return Platform::ComBoundary([&] { return GetConfigPropertyLong(Plain(), u"MaxAddressLength", out); });
}
HRESULT CtkAddressTranslator::put_MaxAddressLength(std::int32_t value)
{
    return Platform::ComBoundary([&] { return PutConfigPropertyLong(Plain(), u"MaxAddressLength", value); });
}
HRESULT CtkAddressTranslator::get_PrefixToPrependAddress(Bstr* out)
{
    if (!out) return Platform::E_INVALIDARG;
    return Platform::ComBoundary([&] { return GetConfigPropertyString(Plain(), u"AddressPrefix", out); });
}
HRESULT CtkAddressTranslator::put_PrefixToPrependAddress(const Bstr& value)
{
    if (!IsDialableString(value.View())) return Platform::E_INVALIDARG;
    return Platform::ComBoundary([&] { return PutConfigPropertyString(Plain(), u"AddressPrefix", value); });
}
HRESULT CtkAddressTranslator::get_InheritParentLines(VARIANT_BOOL* out)
{
    if (!out) return Platform::E_INVALIDARG;
    return Platform::ComBoundary([&] { return GetConfigPropertyBool(Plain(), u"InheritParentLines", out); });
}
HRESULT CtkAddressTranslator::put_InheritParentLines(VARIANT_BOOL value)
{
    return Platform::ComBoundary([&] { return PutConfigPropertyBool(Plain(), u"InheritParentLines", value); });
}
HRESULT CtkAddressTranslator::get_Description(Bstr* out)
{
    if (!out) return Platform::E_INVALIDARG;
    return Platform::ComBoundary([&] { return GetConfigPropertyString(Plain(), u"Description", out); });
}
HRESULT CtkAddressTranslator::put_Description(const Bstr& value)
{
    return Platform::ComBoundary([&] { return PutConfigPropertyString(Plain(), u"Description", value); });
}
HRESULT CtkAddressTranslator::get_AddressSuffix(Bstr* out)
{
    if (!out) return Platform::E_INVALIDARG;
    return Platform::ComBoundary([&] { return GetConfigPropertyString(Plain(), u"AddressSuffix", out); });
}
HRESULT CtkAddressTranslator::put_AddressSuffix(const Bstr& value)
{
    if (!IsDialableString(value.View())) return Platform::E_INVALIDARG;
    return Platform::ComBoundary([&] { return PutConfigPropertyString(Plain(), u"AddressSuffix", value); });
}
HRESULT CtkAddressTranslator::get_GenerateDialtone(VARIANT_BOOL* out)
{
    if (!out) return Platform::E_INVALIDARG;
    return Platform::ComBoundary([&] { return GetConfigPropertyBool(Plain(), u"GenerateDialtone", out); });
}
HRESULT CtkAddressTranslator::put_GenerateDialtone(VARIANT_BOOL value)
{
    return Platform::ComBoundary([&] { return PutConfigPropertyBool(Plain(), u"GenerateDialtone", value); });
}
HRESULT CtkAddressTranslator::get_LineAllocationPolicy(std::int32_t* out)
{
    if (!out) return Platform::E_INVALIDARG;
    return Platform::ComBoundary([&] { return GetConfigPropertyLong(Plain(), u"LineAllocationPolicy", out); });
}
HRESULT CtkAddressTranslator::put_LineAllocationPolicy(std::int32_t value)
{
    if (value != LAP_FIRST_AVAILABLE && value != LAP_ROUND_ROBIN) return Platform::E_INVALIDARG;
    return Platform::ComBoundary([&] { return PutConfigPropertyLong(Plain(), u"LineAllocationPolicy", value); });
}
HRESULT CtkAddressTranslator::get_WaitForDialtone(VARIANT_BOOL* out)
{
    if (!out) return Platform::E_INVALIDARG;
    return Platform::ComBoundary([&] { return GetConfigPropertyBool(Plain(), u"WaitForDialtone", out); });
}
HRESULT CtkAddressTranslator::put_WaitForDialtone(VARIANT_BOOL value)
{
    return Platform::ComBoundary([&] { return PutConfigPropertyBool(Plain(), u"WaitForDialtone", value); });
}

HRESULT CtkAddressTranslator::CreateAddressPrefix(const Bstr& prefix, ICtkSwitchboardAddressPrefix** out)
{
    if (!out) return Platform::E_INVALIDARG;
    *out = nullptr;
    return Platform::ComBoundary([&] { *out = MakeAddressPrefix(prefix).Detach(); });
}

HRESULT CtkAddressTranslator::CreateAddressRange(const Bstr& begin, const Bstr& end, ICtkSwitchboardAddressRange** out)
{
    if (!out) return Platform::E_INVALIDARG;
    *out = nullptr;
    if (end.Empty()) return Platform::E_NOINTERFACE;
    return Platform::ComBoundary([&] {
        ComPtr<ICtkSwitchboardAddressGroup> group = MakeAddressGroupFromTexts(begin, end);
        Check(group->QueryInterface(IID_ICtkSwitchboardAddressRange, reinterpret_cast<void**>(out)));
    });
}

HRESULT CtkAddressTranslator::CopySettingsFrom(ICtkSwitchboardAddressTranslator2* source)
{
    if (!source) return Platform::E_INVALIDARG;
    return Platform::ComBoundary([&] {
        CtkLock lock(m_link);
        if (!m_spConfigObject) ThrowComError(E_CTK_OBJECT_NOT_FOUND);
        Invalidate(false);
        ComPtr<IConfigObject> from;
        Check(GetCtkObjectConfigObject(source, from.Put()));
        Check(CopyConfigObjectProperties(from.Get(), m_spConfigObject.Get()));
    });
}

HRESULT CtkAddressTranslator::InterfaceSupportsErrorInfo(REFIID riid)
{
    return CtkSupportsErrorInfo(riid, IID_ICtkSwitchboardAddressTranslator2, true);
}

} // namespace KELvo
