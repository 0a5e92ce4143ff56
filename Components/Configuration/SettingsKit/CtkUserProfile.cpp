#include "Components/Configuration/SettingsKit/CtkUserProfile.h"

#include "Components/Common/Module/ComErrors.h"
#include "Components/Configuration/SettingsKit/CtkCollectionBase.h"
#include "Components/Configuration/SettingsKit/CtkConnection.h"
#include "Components/Configuration/SettingsKit/CtkUser.h"
#include "Components/Configuration/SettingsKitSupport/AddressText.h"
#include "Components/Configuration/SettingsKitSupport/ConfigPropertyAccess.h"
#include "Components/Configuration/SettingsKitSupport/DefaultAccess.h"
#include "Platform/EventLog/Format.h"

namespace KELvo {

using Platform::Variant;

namespace {

constexpr auto Check = CheckComResult;

// Missing texts read as empty, missing integers as 0.
Bstr TextOf(IConfigObject* config, std::u16string_view name)
{
    Bstr text;
    Check(GetConfigPropertyString(config, name, &text));
    return text.IsNull() ? Bstr(u"") : text;
}

// The list's names, cut at the nineteen separators; two in a row give an empty name.
std::vector<std::u16string> SplitEntryList(std::u16string_view text)
{
    static constexpr std::u16string_view kSeparators = u",.;:/\\+-*^%$#@!|?<>";
    std::vector<std::u16string> names;
    if (text.empty()) return names;
    std::u16string current;
    for (char16_t c : text) {
        if (kSeparators.find(c) != std::u16string_view::npos) {
            names.push_back(std::move(current));
            current.clear();
        } else {
            current.push_back(c);
        }
    }
    names.push_back(std::move(current));
    return names;
}

const CtkProfileEntry* FindEntry(const CtkUserProfile& profile, std::u16string_view name, bool byServiceName)
{
    const std::u16string wanted(name);
    for (const CtkProfileEntry& entry : profile.entries) {
        const std::u16string key = byServiceName ? std::u16string(entry.serviceName.View()) : entry.name;
        if (IsEqualNoCase(key.c_str(), wanted.c_str())) return &entry;
    }
    return nullptr;
}

// The entry's description with the display name (or "?") for %1; empty when it does not format.
Bstr FormatDescription(const Bstr& pattern, const Bstr& displayName)
{
    const std::string insert = displayName.Empty() ? std::string("?") : displayName.Utf8();
    const Platform::EventLog::Insert inserts[] = {Platform::EventLog::Insert(insert)};
    std::string text;
    if (Platform::FAILED(Platform::EventLog::FormatText(pattern.Utf8(), inserts, &text))) return Bstr(u"");
    return Bstr(Platform::Utf8ToUtf16(text));
}

template <class I>
ComPtr<I> Ask(Platform::IUnknown* object)
{
    ComPtr<I> wanted;
    Check(object->QueryInterface(Platform::IidOf<I>(), wanted.PutVoid()));
    return wanted;
}

ComPtr<ICtkSwitchboardLines> SwitchboardLines(CtkConnection& connection)
{
    ComPtr<ICtkSwitchboard> facade;
    Check(connection.get_Switchboard(facade.Put()));
    ComPtr<ICtkSwitchboardLines> lines;
    Check(facade->get_Lines(lines.Put()));
    return lines;
}

} // namespace

CtkUserProfile LoadUserProfile(CtkConnection& connection, std::u16string_view profileName, bool withEntries)
{
    connection.CheckExists();
    CtkUserProfile result;
    ComPtr<IConfigObject> profiles;
    Check(GetConfigPropertyObject(connection.Config(), u"UserProfiles", profiles.Put()));
    Check(GetConfigPropertyObject(profiles.Get(), profileName, result.profile.Put()));
    if (!withEntries) return result;

    CCtkObjectBase* core = nullptr;
    connection.GetCtkObjectFromProperty(result.profile.Get(), u"UserVirtualLines", nullptr, &core);
    auto* entries = dynamic_cast<CCtkCollectionBase*>(core);
    if (!entries) ThrowComError(Platform::E_UNEXPECTED);
    const std::int32_t count = entries->Count();
    for (std::int32_t i = 0; i < count; ++i) {
        CtkEntryPtr element = entries->GetEntry(i, false);
        CtkProfileEntry entry;
        entry.name = element->name;
        entry.config = element->config;
        entry.serviceName = TextOf(entry.config.Get(), u"ServiceName");
        entry.numberSuffix = TextOf(entry.config.Get(), u"NumberSuffix");
        Check(GetConfigPropertyLong(entry.config.Get(), u"Restrictions", &entry.restrictions));
        result.entries.push_back(std::move(entry));
    }
    return result;
}

void CreateProfileServiceLines(CtkUser& user, std::u16string_view listProperty)
{
    CtkLock lock(user.Link());
    Bstr displayName;
    Check(user.get_DisplayName(&displayName));
    ComPtr<ICtkUserVirtualLines> userLines = user.VirtualLineList();
    const Bstr& guid = user.CachedGuid();

    const CtkUserProfile profile = LoadUserProfile(lock.Connection(), kDefaultProfileName, true);
    const Bstr list = TextOf(profile.profile.Get(), listProperty);
    const Bstr userOnly = MakeDefaultAccessText(guid.View());
    const Bstr everyone = MakeDefaultAccessText(kEveryoneAccount);

    ComPtr<ICtkUser> self(static_cast<ICtkUser*>(&user));
    for (const std::u16string& name : SplitEntryList(list.View())) {
        const CtkProfileEntry* entry = FindEntry(profile, name, false);
        if (!entry) ThrowComError(Platform::E_UNEXPECTED);
        Bstr pattern;
        const HRESULT read = GetLocalizedConfigPropertyString(entry->config.Get(), u"Description", &pattern);
        const Bstr description = Platform::SUCCEEDED(read) ? FormatDescription(pattern, displayName) : Bstr(u"");

        ComPtr<ICtkUserVirtualLine> userLine;
        Check(userLines->CreateLine(Bstr(), entry->serviceName, userLine.Put()));
        Check(userLine->put_Description(description));
        ComPtr<ICtkSwitchboardVirtualLine> line;
        Check(userLine->get_SwitchboardLine(line.Put()));
        Check(line->put_User(self.Get()));
        Check(line->put_Description(description));
        if (entry->restrictions == 0) Check(line->put_SecurityDescriptor(everyone));
        else if (entry->restrictions == 1) Check(line->put_SecurityDescriptor(userOnly));
    }

    if (ComPtr<ICtkSwitchboardVirtualLine> attendant = user.PersonalAttendantLine())
        UpdateServiceLineAddresses(user, attendant.Get());
}

void RemoveProfileServiceLines(CtkUser& user, std::u16string_view listProperty)
{
    CtkLock lock(user.Link());
    ComPtr<ICtkSwitchboardLines> lines = SwitchboardLines(lock.Connection());
    ComPtr<ICtkUserVirtualLines> userLines = user.VirtualLineList();
    const CtkUserProfile profile = LoadUserProfile(lock.Connection(), kDefaultProfileName, true);
    const Bstr list = TextOf(profile.profile.Get(), listProperty);
    for (const std::u16string& name : SplitEntryList(list.View())) {
        const CtkProfileEntry* entry = FindEntry(profile, name, false);
        if (!entry) continue;
        ComPtr<ICtkUserVirtualLine> userLine;
        Check(userLines->FindLineByServiceName(entry->serviceName, userLine.Put()));
        if (!userLine) continue;
        ComPtr<ICtkSwitchboardVirtualLine> line;
        Check(userLine->get_SwitchboardLine(line.Put()));
        Check(userLines->Remove(Variant(static_cast<Platform::IDispatch*>(userLine.Get()))));
        Check(lines->Remove(Variant(static_cast<Platform::IDispatch*>(line.Get()))));
    }
}

void UpdateServiceLineAddresses(CtkUser& user, ICtkSwitchboardVirtualLine* personalAttendant)
{
    CtkLock lock(user.Link());
    Bstr primary;
    Check(personalAttendant->get_PrimaryUserDialableAddress(&primary));
    ComPtr<ICtkNumberingScheme> scheme;
    Check(lock.Connection().get_NumberingScheme(scheme.Put()));
    Bstr prefix;
    Check(scheme->get_UserVirtualLinePrefix(&prefix));
    const CtkUserProfile profile = LoadUserProfile(lock.Connection(), kDefaultProfileName, true);

    ComPtr<IEnumCtkUserVirtualLine> userLines;
    Check(user.VirtualLineList()->EnumerateVirtualLines(userLines.Put()));
    for (;;) {
        ComPtr<ICtkUserVirtualLine> userLine;
        Platform::ULONG fetched = 0;
        const HRESULT hr = userLines->Next(1, userLine.Put(), &fetched);
        Check(hr);
        if (hr != Platform::S_OK || fetched == 0) break;
        ComPtr<ICtkSwitchboardVirtualLine> line;
        Check(userLine->get_SwitchboardLine(line.Put()));
        ComPtr<ICtkService> service;
        Check(line->get_Service(service.Put()));
        if (!service) continue;
        Bstr serviceId;
        Check(service->get_ID(&serviceId));
        const CtkProfileEntry* entry = FindEntry(profile, serviceId.View(), true);
        if (!entry) ThrowComError(Platform::E_UNEXPECTED);
        if (entry->numberSuffix.Empty()) continue;
        if (primary.Empty()) {
            Check(line->put_UserDialableAddresses(Bstr()));
            continue;
        }
        const std::u16string address = std::u16string(prefix.View()) + std::u16string(primary.View()) +
                                       std::u16string(entry->numberSuffix.View());
        Check(line->put_UserDialableAddresses(Bstr(address)));
    }
}

void CopyProfileUserProperties(CtkUser& user)
{
    CtkLock lock(user.Link());
    ComPtr<Platform::IUnknown> store;
    Check(lock.Connection().get_ProfileStoreConnection(store.Put()));
    ComPtr<IPropertyManager> manager = Ask<IPropertyManager>(store.Get());
    const CtkUserProfile profile = LoadUserProfile(lock.Connection(), kDefaultProfileName, false);
    ComPtr<IConfigObject> properties;
    Check(GetConfigPropertyObject(profile.profile.Get(), u"UserProperties", properties.Put()));
    ComPtr<IPropertyGroup> group;
    Check(manager->get_Group(user.CachedGuid(), group.Put()));
    Check(group->BeginBatch());
    CopyPropertiesToFolder(group.Get(), Bstr(u""), properties.Get());
    Check(group->EndBatch());
}

HRESULT AddServiceLine(CtkUser& user, const Bstr& serviceName)
{
    CtkLock lock(user.Link());
    ComPtr<ICtkSwitchboardVirtualLine> line;
    Check(lock.Connection().FindServiceLine(serviceName, line.Put()));
    if (!line) return Platform::S_FALSE;
    ComPtr<ICtkUserVirtualLine> userLine;
    Check(user.VirtualLineList()->AddLine(line.Get(), userLine.Put()));
    Bstr description;
    Check(line->get_Description(&description));
    Check(userLine->put_Description(description));
    return Platform::S_OK;
}

void CopyPropertiesToFolder(IPropertyGroup* group, const Bstr& folder, IConfigObject* source)
{
    static constexpr std::u16string_view kFlagPrefix = u"_bool_";
    ComPtr<IEnumConfigProperty> properties;
    Check(source->EnumerateProperties(properties.Put()));
    for (;;) {
        ComPtr<IConfigProperty> property;
        std::uint32_t fetched = 0;
        const HRESULT hr = properties->Next(1, property.Put(), &fetched);
        Check(hr);
        if (hr != Platform::S_OK || fetched == 0) break;
        Bstr name;
        Variant value;
        Check(property->get_Name(&name));
        Check(property->get_Value(&value));
        switch (value.Type()) {
        case Platform::VT_I4:
            if (name.View().starts_with(kFlagPrefix)) {
                Check(group->PutPropertyValue(folder, Bstr(name.View().substr(kFlagPrefix.size())),
                                              Variant(value.I4() != 0)));
            } else {
                Check(group->PutPropertyValue(folder, name, value));
            }
            break;
        case Platform::VT_BSTR: Check(group->PutPropertyValue(folder, name, value)); break;
        case Platform::VT_DISPATCH:
        case Platform::VT_UNKNOWN: {
            ComPtr<IConfigObject> child;
            Platform::IUnknown* object = value.Type() == Platform::VT_DISPATCH ? value.Dispatch() : value.Unknown();
            if (!object) break;
            Check(object->QueryInterface(IID_IConfigObject, child.PutVoid()));
            CopyPropertiesToFolder(group, name, child.Get());
            break;
        }
        default: break;
        }
    }
}

} // namespace KELvo
