#include "Components/Locus/LocatorLoader.h"

#include "Components/Common/Module/ComErrors.h"
#include "Components/Locus/LocatorIndexLineKinds.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/Guid.h"
#include "Platform/Com/SafeArray.h"
#include "Platform/Com/Variant.h"

#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace KELvo::Locus {
namespace {

using Platform::Bstr;
using Platform::ComPtr;
using Platform::GUID;
using Platform::HRESULT;
using Platform::Variant;

// The toolkit's enumerations are read this many objects at a time.
constexpr Platform::ULONG kBatch = 10;

// A text member of a toolkit object; its failure fails the load.
template <class Obj>
Bstr Text(Obj* object, HRESULT (Obj::*getter)(Bstr*))
{
    Bstr value;
    CheckComResult((object->*getter)(&value));
    return value;
}

template <class Obj>
GUID IdentityOf(Obj* object)
{
    const Bstr text = Text<ICtkObject>(object, &ICtkObject::get_Identity);
    GUID identity{};
    if (HRESULT hr = Platform::GuidFromString(text.View(), &identity); Platform::FAILED(hr))
        ThrowComErrorDescription(hr, "The identity \"" + text.Utf8() + "\" of a configuration object is not a GUID.");
    return identity;
}

// Every object of a toolkit enumerator, read in batches; a batch short of kBatch is the last.
template <class Item, class Enum, class Visit>
void ForEachInBatches(Enum* enumerator, Visit&& visit)
{
    for (;;) {
        Item* batch[kBatch] = {};
        Platform::ULONG fetched = 0;
        const HRESULT hr = enumerator->Next(kBatch, batch, &fetched);
        std::vector<ComPtr<Item>> items;
        for (Platform::ULONG i = 0; i < fetched && i < kBatch; ++i) items.push_back(ComPtr<Item>::Attach(batch[i]));
        CheckComResult(hr);
        for (const ComPtr<Item>& item : items)
            if (item) visit(item.Get());
        if (fetched < kBatch) return;
    }
}

// The dialable address of the virtual PBX line behind one of the user's proxy or stub lines;
// empty when the user has none.
template <class UserLine, class SwitchboardLine>
Bstr PairAddress(ICtkUser* user, HRESULT (ICtkUser::*own)(UserLine**),
                 HRESULT (UserLine::*switchboardLine)(SwitchboardLine**))
{
    ComPtr<UserLine> userLine;
    CheckComResult((user->*own)(userLine.Put()));
    if (!userLine) return Bstr(u"");
    ComPtr<SwitchboardLine> line;
    CheckComResult((userLine.Get()->*switchboardLine)(line.Put()));
    if (!line) return Bstr(u"");
    return Text<ICtkSwitchboardGenericLine>(line.Get(), &ICtkSwitchboardGenericLine::get_DialableAddress);
}

LM_USER_TERMINAL_TYPES TerminalTypeOf(std::int32_t type)
{
    switch (type) {
    case 1: return LM_TERMINAL_STATIC;
    case 2: return LM_TERMINAL_DYNAMIC;
    default: return LM_TERMINAL_BOTH;
    }
}

std::map<std::u16string, bool> AccessRightsOf(ICtkUser* user)
{
    Variant names;
    CheckComResult(user->get_AccessRights(&names));
    std::map<std::u16string, bool> rights;
    if (names.Type() != (Platform::VT_ARRAY | Platform::VT_VARIANT) || !names.Array()) return rights;
    for (const Variant& name : names.Array()->Elements()) {
        if (name.Type() != Platform::VT_BSTR) continue;
        Platform::VARIANT_BOOL granted = Platform::VARIANT_FALSE;
        CheckComResult(user->get_AccessRight(name.Str(), &granted));
        rights[std::u16string(name.Str().View())] = granted != Platform::VARIANT_FALSE;
    }
    return rights;
}

// A virtual line is told by its service type; a line without one (a named line that never got
// a service, whose ServiceType fails) is of no known kind rather than a reason to fail.
LM_LINEKIND KindOf(ICtkSwitchboardGenericLine* line)
{
    std::int32_t type = -1;
    CheckComResult(line->get_Type(&type));
    if (type != VLT_VIRTUAL_LINE) return LineKindOfType(type);
    ComPtr<ICtkSwitchboardVirtualLine> virtualLine;
    if (Platform::FAILED(line->QueryInterface(IID_ICtkSwitchboardVirtualLine, virtualLine.PutVoid())) || !virtualLine)
        return LMLK_UNKNOWN;
    Bstr serviceType;
    if (Platform::FAILED(virtualLine->get_ServiceType(&serviceType))) return LMLK_UNKNOWN;
    return LineKindOfService(serviceType.View());
}

// The user id of the line's owner; null when the line has none or its owner cannot be read.
Bstr OwnerOf(ICtkSwitchboardGenericLine* line)
{
    ComPtr<ICtkUser> user;
    if (Platform::FAILED(line->get_User(user.Put())) || !user) return Bstr();
    return Text<ICtkUser>(user.Get(), &ICtkUser::get_SID);
}

// Whether the toolkit marked the object deleted (the store keeps such objects).
bool MarkedDeleted(ICtkObject* object)
{
    ComPtr<Platform::IUnknown> unknown;
    ComPtr<IConfigObject> config;
    if (Platform::FAILED(object->get_ConfigObject(unknown.Put())) || !unknown ||
        Platform::FAILED(unknown->QueryInterface(IID_IConfigObject, config.PutVoid())) || !config)
        return false;
    Variant mark;
    return Platform::SUCCEEDED(config->get_Property(Bstr(u"__DELETED__"), &mark)) && !mark.IsEmpty() && !mark.IsNull();
}

// The object of the collection stored under the identity: Gone when the collection does not
// list it or it carries the deletion mark, Failed when the look-up fails otherwise.
template <class Object, class Collection>
LocatorLoad Find(Collection* collection, const GUID& identity, ComPtr<Object>* object)
{
    if (!collection) return LocatorLoad::Failed;
    const HRESULT hr = collection->get_Item(Variant(Bstr(Platform::GuidToString16(identity))), object->Put());
    if (hr == Platform::DISP_E_BADINDEX) return LocatorLoad::Gone;
    if (Platform::FAILED(hr) || !*object) return LocatorLoad::Failed;
    return MarkedDeleted(object->Get()) ? LocatorLoad::Gone : LocatorLoad::Loaded;
}

template <class Record, class Object, class Load>
LocatorLoaded<Record> LoadFound(LocatorLoad found, Object* object, Load&& load)
{
    LocatorLoaded<Record> loaded;
    loaded.outcome = found;
    if (found != LocatorLoad::Loaded) return loaded;
    try {
        loaded.record = load(object);
    } catch (const Platform::ComError&) {
        // The mark may have been written since the look-up (another session's commit).
        loaded.outcome = MarkedDeleted(object) ? LocatorLoad::Gone : LocatorLoad::Failed;
    }
    return loaded;
}

// The ids of the users logged on at each terminal, by the terminal's identity text, as each
// terminal's EnumerateUsers gives them: the users in the connection's order whose terminal it
// is (those whose terminal or its identity cannot be read left out), by login date (a date
// that cannot be read counts as 0), then that order; a user whose id cannot be read left
// out. Read in one pass over the users instead of one per terminal.
std::map<std::u16string, std::vector<Bstr>, std::less<>> UsersByTerminal(ICtkConnection* toolkit)
{
    struct Bound {
        ComPtr<ICtkUser> user;
        Platform::DATE login = 0;
    };
    std::map<std::u16string, std::vector<Bound>, std::less<>> bound;
    ComPtr<IEnumCtkUser> users;
    CheckComResult(toolkit->EnumerateUsers(users.Put()));
    for (;;) {
        ComPtr<ICtkUser> user;
        Platform::ULONG fetched = 0;
        if (users->Next(1, user.Put(), &fetched) != Platform::S_OK || fetched == 0) break;
        ComPtr<ICtkTerminal> terminal;
        if (user->get_Terminal(terminal.Put()) != Platform::S_OK || !terminal) continue;
        Bstr id;
        if (Platform::FAILED(terminal->get_Identity(&id))) continue;
        Platform::DATE login = 0;
        if (Platform::FAILED(user->get_LoginDate(&login))) login = 0;
        bound[id.Str()].push_back({std::move(user), login});
    }
    std::map<std::u16string, std::vector<Bstr>, std::less<>> ids;
    for (auto& [terminal, list] : bound) {
        std::stable_sort(list.begin(), list.end(), [](const Bound& a, const Bound& b) { return a.login < b.login; });
        std::vector<Bstr>& out = ids[terminal];
        for (const Bound& b : list) {
            Bstr sid;
            if (Platform::SUCCEEDED(b.user->get_SID(&sid))) out.push_back(std::move(sid));
        }
    }
    return ids;
}

// The terminal's record; its users' ids as given, or asked of the terminal when not given.
ComPtr<CLmTerminal> TerminalRecord(ICtkTerminal* terminal, std::weak_ptr<ILocatorUserLookup> index,
                                   const std::vector<Bstr>* userIds)
{
    if (!terminal) ThrowComError(Platform::E_POINTER);
    LmTerminalFields fields;
    fields.identity = IdentityOf(terminal);
    fields.info.Kind = LMTK_INTERNAL_TERMINAL;
    fields.info.strDialableNumber = Text(terminal, &ICtkTerminal::get_Address);
    fields.info.strDescription = Text(terminal, &ICtkTerminal::get_DisplayName);
    fields.info.strWorkstationAliases = Text(terminal, &ICtkTerminal::get_WorkstationAliases);
    if (userIds) {
        fields.userIds = *userIds;
    } else {
        ComPtr<IEnumCtkTerminalUser> users;
        CheckComResult(terminal->EnumerateUsers(users.Put()));
        ForEachInBatches<ICtkUser>(users.Get(), [&](ICtkUser* user) {
            // A user whose id cannot be read is left out rather than failing the terminal.
            Bstr sid;
            if (Platform::SUCCEEDED(user->get_SID(&sid))) fields.userIds.push_back(std::move(sid));
        });
    }
    return MakeTerminal(std::move(fields), std::move(index));
}

// A store session "Locus" and a read-only toolkit connection over it; the toolkit is created
// by class identifier, wherever it is registered to run.
void OpenToolkit(IConfiguration* configuration, bool readWrite, ComPtr<IConfigConnection>* store,
                 ComPtr<ICtkConnection>* toolkit)
{
    if (!configuration) ThrowComError(Platform::E_POINTER);
    CheckComResult(configuration->get_Connection(readWrite ? CFG_MODE_READWRITE : CFG_MODE_READONLY, Bstr(u"Locus"),
                                                 store->Put()));
    ComPtr<ISettingsKit> kit;
    CheckComResult(Platform::CoCreateInstance(CLSID_SettingsKit, nullptr, Platform::CLSCTX_ALL, IID_ISettingsKit,
                                              kit.PutVoid()));
    CheckComResult(kit->get_Connection(CM_MODE_READONLY, store->Get(), toolkit->Put()));
}

} // namespace

LocatorReader::LocatorReader(IConfiguration* configuration, bool readWrite)
{
    OpenToolkit(configuration, readWrite, &store_, &toolkit_);
    CheckComResult(toolkit_->get_Users(users_.Put()));
    CheckComResult(toolkit_->get_Terminals(terminals_.Put()));
    ComPtr<ICtkSwitchboard> switchboard;
    CheckComResult(toolkit_->get_Switchboard(switchboard.Put()));
    CheckComResult(switchboard->get_Lines(lines_.Put()));
}

LocatorReader::~LocatorReader() = default;

LocatorLoaded<CLmUser> LocatorReader::LoadUser(const GUID& identity, std::weak_ptr<ILocatorAddressLookup> index)
{
    ComPtr<ICtkUser> user;
    return LoadFound<CLmUser>(Find(users_.Get(), identity, &user), user.Get(),
                              [&](ICtkUser* found) { return LoadUserRecord(found, std::move(index)); });
}

LocatorLoaded<CLmLine> LocatorReader::LoadLine(const GUID& identity)
{
    ComPtr<ICtkSwitchboardGenericLine> line;
    return LoadFound<CLmLine>(Find(lines_.Get(), identity, &line), line.Get(),
                              [](ICtkSwitchboardGenericLine* found) { return LoadLineRecord(found); });
}

LocatorLoaded<CLmTerminal> LocatorReader::LoadTerminal(const GUID& identity, std::weak_ptr<ILocatorUserLookup> index)
{
    ComPtr<ICtkTerminal> terminal;
    return LoadFound<CLmTerminal>(Find(terminals_.Get(), identity, &terminal), terminal.Get(),
                                  [&](ICtkTerminal* found) { return LoadTerminalRecord(found, std::move(index)); });
}

void BuildLocatorIndex(const std::shared_ptr<LocatorIndex>& index, IConfiguration* configuration)
{
    // Both are released when the build ends: the index keeps no connection.
    ComPtr<IConfigConnection> store;
    ComPtr<ICtkConnection> toolkit;
    OpenToolkit(configuration, false, &store, &toolkit);

    ComPtr<IEnumCtkTerminal> terminals;
    CheckComResult(toolkit->EnumerateTerminals(terminals.Put()));
    const auto usersByTerminal = UsersByTerminal(toolkit.Get());
    const std::vector<Bstr> none;
    ForEachInBatches<ICtkTerminal>(terminals.Get(), [&](ICtkTerminal* terminal) {
        Bstr id;
        CheckComResult(terminal->get_Identity(&id));
        const auto users = usersByTerminal.find(id.View());
        Platform::ComPtr<CLmTerminal> record =
            TerminalRecord(terminal, index, users == usersByTerminal.end() ? &none : &users->second);
        index->InsertTerminal(record->Identity(), record);
    });

    ComPtr<IEnumCtkUser> users;
    CheckComResult(toolkit->EnumerateUsers(users.Put()));
    ForEachInBatches<ICtkUser>(users.Get(), [&](ICtkUser* user) {
        Platform::ComPtr<CLmUser> record = LoadUserRecord(user, index);
        index->InsertUser(record->Identity(), record);
    });

    ComPtr<ICtkSwitchboard> switchboard;
    CheckComResult(toolkit->get_Switchboard(switchboard.Put()));
    for (std::int32_t type : {VLT_INTERNAL_LINE, VLT_EXTERNAL_LINE, VLT_VIRTUAL_LINE, VLT_PROXY_LINE, VLT_STUB_LINE}) {
        ComPtr<IEnumCtkSwitchboardLine> lines;
        CheckComResult(switchboard->EnumerateLines(type, lines.Put()));
        ForEachInBatches<ICtkSwitchboardGenericLine>(lines.Get(), [&](ICtkSwitchboardGenericLine* line) {
            Platform::ComPtr<CLmLine> record = LoadLineRecord(line);
            index->InsertLine(record->Identity(), record);
        });
    }
}

ComPtr<CLmUser> LoadUserRecord(ICtkUser* user, std::weak_ptr<ILocatorAddressLookup> index)
{
    if (!user) ThrowComError(Platform::E_POINTER);
    LmUserFields fields;
    fields.identity = IdentityOf(user);
    LmUserInfo& info = fields.info;
    info.strUserId = Text(user, &ICtkUser::get_SID);
    info.strAdGuid = info.strUserId;
    info.strSID = info.strUserId;
    info.strLogonName = Text(user, &ICtkUser::get_AccountName);
    info.strDialableAddress = Text(user, &ICtkUser::get_DialableAddress);
    info.strPersonalAttendantAdmin = Text(user, &ICtkUser::get_PersonalAttendantAdmin);
    info.strVoiceMail = Text(user, &ICtkUser::get_VoiceMail);
    info.strFlashAssistant = Text(user, &ICtkUser::get_FlashAssistant);
    info.strDialAssistant = Text(user, &ICtkUser::get_DialAssistant);
    info.strCallWaitingAssistant = Text(user, &ICtkUser::get_CallWaitingAssistant);
    info.strMailbox = Text(user, &ICtkUser::get_Mailbox);
    info.strDisplayName = Text(user, &ICtkUser::get_DisplayName);

    std::int32_t type = 0;
    CheckComResult(user->get_Type(&type));
    info.strStub = Bstr(u"");
    info.strProxy = Bstr(u"");
    info.strTerminal = Bstr(u"");
    // Only a person has a telephone pair and logs on at terminals.
    if (type == UT_NORMAL_USER) {
        info.strStub = PairAddress(user, &ICtkUser::get_StubLine, &ICtkUserStubLine::get_SwitchboardLine);
        info.strProxy = PairAddress(user, &ICtkUser::get_ProxyLine, &ICtkUserProxyLine::get_SwitchboardLine);
        ComPtr<ICtkTerminal> terminal;
        CheckComResult(user->get_Terminal(terminal.Put()));
        if (terminal) info.strTerminal = Text(terminal.Get(), &ICtkTerminal::get_Address);
    }
    std::int32_t terminalType = 0;
    CheckComResult(user->get_TerminalType(&terminalType));
    info.nTerminalType = TerminalTypeOf(terminalType);
    fields.accessRights = AccessRightsOf(user);
    return MakeUser(std::move(fields), std::move(index));
}

ComPtr<CLmLine> LoadLineRecord(ICtkSwitchboardGenericLine* line)
{
    if (!line) ThrowComError(Platform::E_POINTER);
    LmLineFields fields;
    fields.identity = IdentityOf(line);
    fields.info.Kind = KindOf(line);
    fields.info.strDialableNumber = Text(line, &ICtkSwitchboardGenericLine::get_DialableAddress);
    fields.info.strDescription = Text(line, &ICtkSwitchboardGenericLine::get_Description);
    fields.info.strLineId = Text(line, &ICtkSwitchboardGenericLine::get_Name);
    fields.info.strCurrentOwner = OwnerOf(line);
    return MakeLine(std::move(fields));
}

ComPtr<CLmTerminal> LoadTerminalRecord(ICtkTerminal* terminal, std::weak_ptr<ILocatorUserLookup> index)
{
    return TerminalRecord(terminal, std::move(index), nullptr);
}

} // namespace KELvo::Locus
