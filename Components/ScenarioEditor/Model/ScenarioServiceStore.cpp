/*
 * Keeps scenarios as services of the configuration: it lists, creates, reads, changes and deletes
 * them. Connect comes first and yields two connections, the toolkit's for services, lines and
 * users and the configuration's for the objects beneath them. A scenario's own values are the
 * input items 0 to 3, found from the service through ServiceBlock, FirstState and Inputs; writers
 * and readers agree on them by position. Creating, updating and deleting each run inside one
 * ToolkitUpdateTransaction, so an error raised on the way undoes the whole change.
 */
#include "Components/ScenarioEditor/Model/ScenarioServiceStore.h"

#include "Components/Common/Module/ComErrors.h"
#include "Components/Common/Module/ModuleStrings.h"
#include "Components/Configuration/ConfigLayout/WellKnownIdentities.h"
#include "Components/ScenarioEditor/Model/EditorSupport.h"
#include "Components/ScenarioEditor/Model/ScenarioModelStrings.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/Variant.h"

#include <utility>

namespace KELvo::ScenarioEditor {

using Platform::HRESULT;
using Platform::Variant;

namespace {

constexpr char16_t kHostProcess[] = u"CallEventHub";
// Serves three purposes: the service type given to AddNew, the kind assumed for a scenario whose
// fourth input cannot be read, and the service for which a free address is sought.
constexpr char16_t kSystemAttendant[] = u"SystemAttendant";
constexpr std::int32_t kReadWrite = 1;

void Check(HRESULT hr)
{
    CheckComResult(hr);
}

// Folds only A to Z, which is enough for type identifiers, as a GUID's text has no letters beyond
// A to F.
bool SameTextIgnoringCase(std::u16string_view a, std::u16string_view b)
{
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

// Input items are properties named by their decimal position, so index 3 is looked up as "3". The
// digits are ASCII, which is why copying them one by one into 16-bit units is correct.
std::u16string IndexName(std::int32_t index)
{
    const std::string text = std::to_string(index);
    return std::u16string(text.begin(), text.end());
}

// Checks the type before taking the pointer, since a property may just as well hold text or a
// number. A null object raises E_POINTER, so callers can chain the result into the next lookup
// without testing it.
ComPtr<IConfigObject> GetObjectProperty(IConfigObject* object, std::u16string_view name)
{
    Variant value;
    Check(object->get_Property(Bstr(name), &value));
    const auto vt = value.Type() & ~Platform::VT_BYREF;
    if (vt != Platform::VT_DISPATCH && vt != Platform::VT_UNKNOWN)
        ThrowComErrorDescription(Platform::E_FAIL, Bstr(u"Assertion failed - (v.vt & ~VT_BYREF) == VT_DISPATCH ||"
                                                       u"(v.vt & ~VT_BYREF) == VT_UNKNOWN"));
    Platform::IUnknown* unknown = vt == Platform::VT_DISPATCH ? value.Dispatch() : value.Unknown();
    ComPtr<IConfigObject> found;
    if (!unknown) ThrowComError(Platform::E_POINTER);
    Check(unknown->QueryInterface(IID_IConfigObject, found.PutVoid()));
    return found;
}

// Nothing is converted: a value that is a number or empty raises E_FAIL instead of being turned
// into text.
std::u16string GetStringProperty(IConfigObject* object, std::u16string_view name)
{
    Variant value;
    Check(object->get_Property(Bstr(name), &value));
    if (value.Type() != Platform::VT_BSTR)
        ThrowComErrorDescription(Platform::E_FAIL, Bstr(u"Assertion failed - v.vt == VT_BSTR"));
    return std::u16string(value.Str().View());
}

void SetStringProperty(IConfigObject* object, std::u16string_view name, std::u16string_view value)
{
    Check(object->put_Property(Bstr(name), Variant(Bstr(value))));
}

// Links an object that already exists, where CreateChildObject makes a new one. An identifier the
// connection cannot resolve raises before the property is touched.
void SetObjectReference(IConfigConnection* connection, IConfigObject* object, std::u16string_view name,
                        std::u16string_view id)
{
    ComPtr<IConfigObject> target;
    Check(connection->get_Object(Bstr(id), target.Put()));
    Check(object->put_Property(Bstr(name), Variant(static_cast<Platform::IDispatch*>(target.Get()))));
}

// Gives each new object the same host process and its own ProgID. WriteExternalAnonymousUser does
// not use it, because its objects name another host process or none.
ComPtr<IConfigObject> CreateChildObject(IConfigObject* parent, std::u16string_view property,
                                        std::u16string_view objectClass, std::u16string_view progId)
{
    ComPtr<IConfigObject> made;
    Check(parent->CreateObject(Bstr(property), Bstr(objectClass), Bstr(), made.Put()));
    SetStringProperty(made.Get(), u"__HostProcess", kHostProcess);
    SetStringProperty(made.Get(), u"__ProgID", progId);
    return made;
}

// The name is written along with the value, but the readers here go by the index alone, so an item
// must keep its position whatever it is called.
void AddInputValue(IConfigObject* inputs, std::int32_t index, std::u16string_view name, std::u16string_view value)
{
    const ComPtr<IConfigObject> item = CreateChildObject(inputs, IndexName(index), u"AlgorithmSB_ValueIn",
                                                         u"KELvo.ServiceBlock.Algorithm.ValueIn");
    SetStringProperty(item.Get(), u"Name", name);
    SetStringProperty(item.Get(), u"Value", value);
}

// Crosses from a toolkit object to the configuration object behind it, whose properties the
// helpers above read and write.
ComPtr<IConfigObject> ConfigOf(ICtkObject* object)
{
    ComPtr<Platform::IUnknown> unknown;
    Check(object->get_ConfigObject(unknown.Put()));
    ComPtr<IConfigObject> config;
    if (!unknown) ThrowComError(Platform::E_POINTER);
    Check(unknown->QueryInterface(IID_IConfigObject, config.PutVoid()));
    return config;
}

// The next service of the enumeration; none at its end. A failing step is raised.
ComPtr<ICtkService> NextService(IEnumCtkService* services)
{
    ComPtr<ICtkService> service;
    std::uint32_t fetched = 0;
    // At the end of the enumeration Next gives S_FALSE, which is a success code and passes the
    // check; only the comparison with S_OK tells a fetched service from the end.
    const HRESULT hr = services->Next(1, service.Put(), &fetched);
    Check(hr);
    return hr == Platform::S_OK && fetched ? service : nullptr;
}

// The Value of input item `index`; none when the item or its text cannot be read.
std::optional<std::u16string> InputValue(IConfigObject* inputs, std::int32_t index)
{
    // Only COM errors become none; the caller then supplies its default. Use it just for inputs a
    // service may lack, because it hides why the read failed.
    try {
        return GetStringProperty(GetObjectProperty(inputs, IndexName(index)).Get(), u"Value");
    } catch (const Platform::ComError&) {
        return std::nullopt;
    }
}

} // namespace

// The kind must match exactly, case included. An unknown kind gives an empty name and no error.
std::u16string DefaultScenarioName(std::u16string_view kind)
{
    unsigned id = 0;
    if (kind == u"SystemAttendant") id = IDS_NEW_SYSTEM_SCENARIO;
    else if (kind == u"PersonalQueue") id = IDS_NEW_PERSONAL_QUEUE_SCENARIO;
    else if (kind == u"OutboundScenario") id = IDS_NEW_OUTBOUND_SCENARIO;
    else return {};
    return std::u16string(LoadModuleString(id).View());
}

// Both members are cleared first and set only after the last step succeeded. A failed Connect
// therefore leaves neither, and later calls raise E_UNEXPECTED in RequireConnected rather than
// work with half a pair or a stale one.
void ScenarioServiceStore::Connect()
{
    m_config = nullptr;
    m_toolkit = nullptr;
    ComPtr<ISettingsKit> kit;
    Check(Platform::CoCreateInstance(CLSID_SettingsKit, nullptr, Platform::CLSCTX_SERVER, IID_ISettingsKit,
                                     kit.PutVoid()));
    ComPtr<ICtkConnection> toolkit;
    Check(kit->get_Connection(kReadWrite, nullptr, toolkit.Put()));
    ComPtr<Platform::IUnknown> unknown;
    // The configuration connection is taken from the toolkit connection, not opened separately:
    // CreateScenarioService writes the graph through the one and commits through the other.
    Check(toolkit->get_ConfigConnection(unknown.Put()));
    if (!unknown) ThrowComError(Platform::E_POINTER);
    ComPtr<IConfigConnection> config;
    Check(unknown->QueryInterface(IID_IConfigConnection, config.PutVoid()));
    m_toolkit = std::move(toolkit);
    m_config = std::move(config);
}

void ScenarioServiceStore::RequireConnected() const
{
    if (!m_toolkit || !m_config) ThrowComError(Platform::E_UNEXPECTED);
}

// Walks all services and compares identifiers exactly. A missing service is null, not an error,
// and each caller decides what that means: the readers raise E_INVALIDARG, UpdateScenarioService
// returns false and DeleteScenarioService carries on.
ComPtr<ICtkService> ScenarioServiceStore::FindService(std::u16string_view id)
{
    RequireConnected();
    ComPtr<IEnumCtkService> all;
    Check(m_toolkit->EnumerateServices(all.Put()));
    while (const ComPtr<ICtkService> service = NextService(all.Get())) {
        Bstr serviceId;
        Check(service->get_ID(&serviceId));
        if (serviceId.View() == id) return service;
    }
    return nullptr;
}

// Raises when a link of the path is missing or holds no object, so a returned list is never null.
ComPtr<IConfigObject> ScenarioServiceStore::InputList(ICtkService* service)
{
    const ComPtr<IConfigObject> block = GetObjectProperty(ConfigOf(service).Get(), u"ServiceBlock");
    const ComPtr<IConfigObject> state = GetObjectProperty(block.Get(), u"FirstState");
    return GetObjectProperty(state.Get(), u"Inputs");
}

std::vector<std::u16string> ScenarioServiceStore::ListScenarioIds(std::u16string_view kind)
{
    RequireConnected();
    std::vector<std::u16string> ids;
    ComPtr<IEnumCtkService> all;
    Check(m_toolkit->EnumerateServices(all.Put()));
    while (const ComPtr<ICtkService> service = NextService(all.Get())) {
        ComPtr<ICtkServiceType> type;
        Check(service->get_Type(type.Put()));
        Bstr typeId;
        if (type) Check(type->get_Guid(&typeId));
        if (!SameTextIgnoringCase(typeId.View(), kSystemAttendantTypeId)) continue;
        // A service of the type without its graph is no scenario the editor can show; the
        // listing fails rather than leave it out unseen.
        const ComPtr<IConfigObject> inputs = InputList(service.Get());
        // A service with inputs 0 to 2 only is listed for the kind "SystemAttendant" and left out
        // for "PersonalQueue".
        const std::u16string serviceKind = InputValue(inputs.Get(), 3).value_or(kSystemAttendant);
        if (serviceKind != kind) continue;
        Bstr id;
        Check(service->get_ID(&id));
        ids.emplace_back(id.View());
    }
    return ids;
}

// Builds from the top down, as each object is created through its parent. It opens no transaction,
// so a step that raises leaves the earlier objects in place until the caller's update is rolled
// back.
void WriteScenarioGraph(IConfigConnection* connection, IConfigObject* service, std::u16string_view group,
                        std::u16string_view id, std::u16string_view kind)
{
    const ComPtr<IConfigObject> block =
        CreateChildObject(service, u"ServiceBlock", u"AlgorithmSB", u"KELvo.ServiceBlock.Algorithm");
    SetStringProperty(block.Get(), u"ApplicationType", u"Auto Attendant");
    SetObjectReference(connection, block.Get(), u"MetaInfo", kMetaInfoId);
    const ComPtr<IConfigObject> state =
        CreateChildObject(block.Get(), u"FirstState", u"AlgorithmSB_State", u"KELvo.ServiceBlock.Algorithm.State");
    SetObjectReference(connection, state.Get(), u"ServiceBlock", kEngineBlockId);
    // Transitions and Outputs both refer to one shared object of empty values, so nothing may be
    // added to it on behalf of a single scenario.
    SetObjectReference(connection, state.Get(), u"Transitions", kEmptyValuesId);
    SetObjectReference(connection, state.Get(), u"Outputs", kEmptyValuesId);
    const ComPtr<IConfigObject> inputs = CreateChildObject(state.Get(), u"Inputs", u"Enumeration", u"KELvo.ORB.Value.Enum");
    // These positions are fixed: ReadScenarioInputs, WriteScenarioInputs and ListScenarioIds use
    // the same numbers. Item 1 holds the identifier of the service itself.
    AddInputValue(inputs.Get(), 0, u"AAUser", group);
    AddInputValue(inputs.Get(), 1, u"AAProperty", id);
    AddInputValue(inputs.Get(), 2, u"AAAnswer", u"1");
    AddInputValue(inputs.Get(), 3, u"AAType", kind);
}

bool WriteExternalAnonymousUser(IConfigConnection* connection)
{
    ComPtr<IConfigObject> root;
    Check(connection->get_RootObject(root.Put()));
    const ComPtr<IConfigObject> users = GetObjectProperty(root.Get(), u"Users");
    Variant existing;
    // The lookup serves only as a test for existence. Whatever makes it fail counts as a missing
    // user, and the creation below then raises if the cause persists.
    if (Platform::SUCCEEDED(users->get_Property(Bstr(u"ExternalAnonymous"), &existing))) return false;
    ComPtr<IConfigObject> user;
    Check(users->CreateObject(Bstr(u"ExternalAnonymous"), Bstr(u"User"), Bstr(), user.Put()));
    // No directory entry backs it: its identifier is the suite's account ID, and the account
    // the server checks its line's calls against is the well-known anonymous one (S-1-5-7),
    // which needs no mapping to resolve.
    for (const auto& [name, value] : {std::pair{u"Guid", u"KelvoExternalAnonymous"},
                                      std::pair{u"ObjectName", u"ExternalAnonymous"},
                                      std::pair{u"DisplayName", u"External anonymous"},
                                      std::pair{u"SID", u"S-1-5-7"},
                                      std::pair{u"AccountName", u"KelvoExternalAnonymous"}, std::pair{u"Mailbox", u""},
                                      std::pair{u"LoginTime", u""}})
        SetStringProperty(user.Get(), name, value);
    Check(user->put_Property(Bstr(u"EnableVoiceMail"), Variant(std::int32_t{0})));
    Check(user->put_Property(Bstr(u"UserTerminalType"), Variant(std::int32_t{1})));
    // One pointer serves three children in turn, and the property writes that follow go to the
    // last one made. NotificationAddresses must therefore stay last, or its settings would land on
    // another object.
    ComPtr<IConfigObject> child;
    Check(user->CreateObject(Bstr(u"UserVirtualLines"), Bstr(u"UserVirtualLines"), Bstr(), child.Put()));
    Check(user->CreateObject(Bstr(u"AccessRights"), Bstr(u"UserAccessRights"), Bstr(), child.Put()));
    Check(user->CreateObject(Bstr(u"NotificationAddresses"), Bstr(u"Array"), Bstr(), child.Put()));
    SetStringProperty(child.Get(), u"__HostProcess", u"Switchboard");
    SetStringProperty(child.Get(), u"__ProgID", u"KELvo.ORB.Value.Array");
    Check(child->put_Property(Bstr(u"Count"), Variant(std::int32_t{0})));
    // The user has no terminal, which is expressed by a reference to the null object and not by
    // leaving the property out.
    SetObjectReference(connection, user.Get(), u"Terminal", ConfigLayout::kNullObjectIdentity);
    return true;
}

// Makes the service, its graph and its line in one update, so an error at any step before the
// commit leaves no half-built scenario behind. The result is the identifier the toolkit gave the
// new service, which the other methods take as their id.
std::u16string ScenarioServiceStore::CreateScenarioService(std::u16string_view group, std::u16string_view name,
                                                           std::u16string_view kind)
{
    RequireConnected();
    ToolkitUpdateTransaction update(m_toolkit.Get());
    ComPtr<ICtkServices> services;
    Check(m_toolkit->get_Services(services.Put()));
    ComPtr<ICtkService> service;
    Check(services->AddNew(Variant(Bstr(kSystemAttendant)), service.Put()));
    Bstr id;
    // Read before anything else is built, because both the graph's second input and the virtual
    // line refer to the service by this identifier.
    Check(service->get_ID(&id));
    Check(service->put_Name(Bstr(name)));

    WriteScenarioGraph(m_config.Get(), ConfigOf(service.Get()).Get(), group, id.View(), kind);

    ComPtr<ICtkSwitchboard> switchboard;
    Check(m_toolkit->get_Switchboard(switchboard.Put()));
    ComPtr<ICtkSwitchboardLines> lines;
    Check(switchboard->get_Lines(lines.Put()));
    ComPtr<ICtkSwitchboardVirtualLine> line;
    Check(lines->CreateVirtualLine(id, line.Put()));
    ComPtr<ICtkUsers> users;
    Check(m_toolkit->get_Users(users.Put()));
    ComPtr<ICtkUser> anonymous;
    // The line needs this user as its owner: if the user cannot be had, the call raises and the
    // new service is rolled back with it.
    Check(users->get_ExternalAnonymousUser(anonymous.Put()));
    Check(line->put_User(anonymous.Get()));
    ComPtr<ICtkNumberingScheme> numbering;
    // Only the search for an address may fail quietly. An address that was found but is refused by
    // the line raises and undoes the creation.
    Check(m_toolkit->get_NumberingScheme(numbering.Put()));
    Bstr address;
    // Without a free address the scenario still gets its line, only without a number.
    if (Platform::SUCCEEDED(numbering->GetFirstAvailableAddress(Bstr(kSystemAttendant), &address)) && !address.IsNull())
        Check(line->put_DialableAddress(address));

    // A failed commit raises here, and the guard then rolls back while that error leaves the
    // method.
    Check(update.Commit());
    return std::u16string(id.View());
}

// Reads just the inputs whose pointer is given, so a caller that wants only the type is not
// stopped by an unreadable user. Inputs 0 and 1 must exist and raise otherwise; 2 and 3 fall back
// to "1" and "SystemAttendant". Outputs are filled in order, so those before a failing one are
// already set.
void ScenarioServiceStore::ReadScenarioInputs(std::u16string_view id, std::u16string* user, std::u16string* property,
                                              std::u16string* answer, std::u16string* type)
{
    const ComPtr<ICtkService> service = FindService(id);
    if (!service) ThrowComError(Platform::E_INVALIDARG);
    const ComPtr<IConfigObject> inputs = InputList(service.Get());
    auto required = [&](std::int32_t index) {
        return GetStringProperty(GetObjectProperty(inputs.Get(), IndexName(index)).Get(), u"Value");
    };
    if (user) *user = required(0);
    if (property) *property = required(1);
    if (answer) *answer = InputValue(inputs.Get(), 2).value_or(u"1");
    if (type) *type = InputValue(inputs.Get(), 3).value_or(kSystemAttendant);
}

// Writes only the texts that are given; an empty text is written, an absent one leaves the input
// alone. It opens no update of its own: UpdateScenarioService calls it inside the one it holds.
void ScenarioServiceStore::WriteScenarioInputs(std::u16string_view id, const OptionalText& user,
                                               const OptionalText& property, const OptionalText& answer,
                                               const OptionalText& type)
{
    const ComPtr<ICtkService> service = FindService(id);
    if (!service) ThrowComError(Platform::E_INVALIDARG);
    const ComPtr<IConfigObject> inputs = InputList(service.Get());
    auto write = [&](std::int32_t index, const OptionalText& value) {
        if (!value) return;
        SetStringProperty(GetObjectProperty(inputs.Get(), IndexName(index)).Get(), u"Value", *value);
    };
    write(0, user);
    write(1, property);
    if (answer) {
        ComPtr<IConfigObject> item;
        // Just the lookup is guarded. A failure to write the value of an item that was found still
        // raises, so it is not mistaken for a missing item.
        try {
            item = GetObjectProperty(inputs.Get(), IndexName(2));
        } catch (const Platform::ComError&) {
        }
        // Services written before the input existed gain it.
        if (item) SetStringProperty(item.Get(), u"Value", *answer);
        else AddInputValue(inputs.Get(), 2, u"AAAnswer", *answer);
    }
    write(3, type);
}

// Either pointer may be null to skip that text. An unknown identifier raises E_INVALIDARG even
// when both are null.
void ScenarioServiceStore::GetScenarioNameAndDescription(std::u16string_view id, std::u16string* name,
                                                         std::u16string* description)
{
    const ComPtr<ICtkService> service = FindService(id);
    if (!service) ThrowComError(Platform::E_INVALIDARG);
    Bstr text;
    if (name) {
        Check(service->get_Name(&text));
        *name = std::u16string(text.View());
    }
    if (description) {
        Check(service->get_Description(&text));
        *description = std::u16string(text.View());
    }
}

bool ScenarioServiceStore::UpdateScenarioService(std::u16string_view id, const OptionalText& name,
                                                 const OptionalText& description, const OptionalText& answer,
                                                 const OptionalText& address)
{
    // This first lookup spares an unknown scenario the update lock, which can take up to a minute
    // to get.
    ComPtr<ICtkService> service = FindService(id);
    if (!service) return false;
    ToolkitUpdateTransaction update(m_toolkit.Get());
    // The refresh may have replaced the toolkit's objects: find the service again.
    service = FindService(id);
    // The service vanished before the lock was held. Returning without a commit lets the guard
    // roll back the update, which has changed nothing yet.
    if (!service) return false;
    if (name) Check(service->put_Name(Bstr(*name)));
    if (description) Check(service->put_Description(Bstr(*description)));
    if (answer) WriteScenarioInputs(id, std::nullopt, std::nullopt, answer, std::nullopt);
    // An address that is refused raises, and the name, description and answer written above are
    // rolled back with it.
    if (address) SetScenarioAddress(id, *address);
    Check(update.Commit());
    return true;
}

// The lookup comes after the guard is made, so it sees the refreshed connection. An unknown
// scenario is no error: the update is then committed without a change, and deleting twice has the
// same result as deleting once.
void ScenarioServiceStore::DeleteScenarioService(std::u16string_view id)
{
    RequireConnected();
    ToolkitUpdateTransaction update(m_toolkit.Get());
    // The collection names its services by element; the scenario is known by identifier.
    const ComPtr<ICtkService> service = FindService(id);
    if (service) {
        ComPtr<ICtkServices> services;
        Check(m_toolkit->get_Services(services.Put()));
        Check(services->Remove(Variant(static_cast<Platform::IDispatch*>(service.Get()))));
    }
    Check(update.Commit());
}

// Gives the first line of the service and ignores further ones. Null means that no line could be
// fetched, a failing Next included; errors in the steps before it are raised.
ComPtr<ICtkSwitchboardGenericLine> ScenarioServiceStore::ServiceLine(std::u16string_view id)
{
    RequireConnected();
    ComPtr<ICtkSwitchboard> switchboard;
    Check(m_toolkit->get_Switchboard(switchboard.Put()));
    ComPtr<ICtkSwitchboardLines> lines;
    Check(switchboard->get_Lines(lines.Put()));
    ComPtr<IEnumCtkSwitchboardLine> found;
    Check(lines->EnumerateServiceLines(Bstr(id), found.Put()));
    ComPtr<ICtkSwitchboardGenericLine> line;
    std::uint32_t fetched = 0;
    if (!found || found->Next(1, line.Put(), &fetched) != Platform::S_OK || fetched == 0) return nullptr;
    return line;
}

void ScenarioServiceStore::GetScenarioAddress(std::u16string_view id, std::u16string* address)
{
    const ComPtr<ICtkSwitchboardGenericLine> line = ServiceLine(id);
    // Without a line the caller's text stays as it was, so it should be set to a sensible value
    // before the call.
    if (!line || !address) return;
    Bstr text;
    Check(line->get_UserDialableAddresses(&text));
    *address = std::u16string(text.View());
}

void ScenarioServiceStore::SetScenarioAddress(std::u16string_view id, std::u16string_view address)
{
    const ComPtr<ICtkSwitchboardGenericLine> line = ServiceLine(id);
    // A scenario without a line accepts an address without effect, and UpdateScenarioService still
    // commits its other changes.
    if (!line) return;
    // Every failure is reported as E_FAIL with the module's own message in place of the line's
    // HRESULT, so callers cannot tell the causes apart by code.
    if (Platform::FAILED(line->put_UserDialableAddresses(Bstr(address))))
        ThrowComErrorDescription(Platform::E_FAIL, LoadModuleString(IDS_ADDRESS_INVALID));
}

} // namespace KELvo::ScenarioEditor
