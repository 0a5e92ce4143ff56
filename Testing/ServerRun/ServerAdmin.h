// What the whole-server tests and benchmark do as the server's administrator, before or
// beside a Testing::ServerRun: name the configuration store the set-up and the server use,
// and open the configuration toolkit's switchboard lines and root address translator for
// writing (in a process of its own: the toolkit's connection is the process's).
#pragma once
#include "Components/Configuration/SettingsKit/KELvoSettingsKit.h"
#include "Components/Configuration/SettingsStore/SettingsStore.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/Variant.h"
#include "Platform/Registry/Key.h"

#include <cstdio>
#include <initializer_list>
#include <string>

namespace Testing {

// The store's connection string (a PostgreSQL database, say) where kelvo-setup and the
// server read it; false when it could not be written.
inline bool SetStoreConnectString(const std::string& connectString)
{
    namespace Reg = Platform::Registry;
    Reg::Key key;
    return Reg::Key::Root(Reg::RootKey::LocalMachine)
                   .Create("Software\\VORQUEN\\Kelvo Communications Suite\\CurrentVersion\\Configuration", key) ==
               0 &&
           key.SetString("ConnectString", connectString) == 0;
}

// A read-write connection of the configuration toolkit with its switchboard's lines and root
// address translator; the changes are the connection's until CommitTransaction.
struct ToolkitLines {
    Platform::ComPtr<KELvo::ICtkConnection> connection;
    Platform::ComPtr<KELvo::ICtkSwitchboardLines> lines;
    Platform::ComPtr<KELvo::ICtkSwitchboardAddressTranslator2> translator;
};

// 0 when all of it opened; 1 when the toolkit could not be made, 2 when its connection, the
// switchboard, its lines or its translator could not be had (a child's exit code names the
// step that failed).
inline int OpenToolkitLines(ToolkitLines& out)
{
    Platform::ComPtr<KELvo::ISettingsKit> kit;
    if (Platform::CoCreateInstance(KELvo::CLSID_SettingsKit, nullptr, Platform::CLSCTX_INPROC_SERVER,
                                   KELvo::IID_ISettingsKit, kit.PutVoid()) != Platform::S_OK)
        return 1;
    Platform::ComPtr<KELvo::ICtkSwitchboard> switchboard;
    if (kit->get_Connection(KELvo::CM_MODE_READWRITE, nullptr, out.connection.Put()) != Platform::S_OK ||
        out.connection->get_Switchboard(switchboard.Put()) != Platform::S_OK ||
        switchboard->get_Lines(out.lines.Put()) != Platform::S_OK ||
        switchboard->get_AddressTranslator(out.translator.Put()) != Platform::S_OK)
        return 2;
    return 0;
}

// The configuration store's connection under the toolkit's own; null when it has none.
inline Platform::ComPtr<KELvo::IConfigConnection> StoreOf(const ToolkitLines& toolkit)
{
    Platform::ComPtr<Platform::IUnknown> unknown;
    Platform::ComPtr<KELvo::IConfigConnection> store;
    if (toolkit.connection->get_ConfigConnection(unknown.Put()) != Platform::S_OK || !unknown ||
        unknown->QueryInterface(KELvo::IID_IConfigConnection, store.PutVoid()) != Platform::S_OK)
        return nullptr;
    return store;
}

// The store object reached from the root of the connection through the named object
// properties; null when a step is missing.
inline Platform::ComPtr<KELvo::IConfigObject> StoreObjectAt(KELvo::IConfigConnection* connection,
                                                           std::initializer_list<const char16_t*> path)
{
    Platform::ComPtr<KELvo::IConfigObject> object;
    if (connection->get_RootObject(object.Put()) != Platform::S_OK) return nullptr;
    for (const char16_t* name : path) {
        Platform::Variant value;
        Platform::ComPtr<KELvo::IConfigObject> child;
        if (object->get_Property(Platform::Bstr(name), &value) != Platform::S_OK || value.Type() != Platform::VT_DISPATCH ||
            !value.Dispatch() ||
            value.Dispatch()->QueryInterface(KELvo::IID_IConfigObject, child.PutVoid()) != Platform::S_OK)
            return nullptr;
        object = child;
    }
    return object;
}

// The number as a prefix group of the root address translator ("P:<number>,Y": the number
// itself dialled out) whose translator routes to the external line, as the toolkit makes a
// number reached over a trunk: a translator with groups takes no number that none of them
// takes. The translator made is given; null when a step failed.
inline Platform::ComPtr<KELvo::ICtkSwitchboardAddressTranslator2> RouteNumberToLine(
    const ToolkitLines& toolkit, const std::string& number, KELvo::ICtkSwitchboardExternalLine* line)
{
    Platform::ComPtr<KELvo::ICtkSwitchboardAddressPrefix> prefix;
    Platform::ComPtr<KELvo::ICtkSwitchboardAddressGroup> group;
    Platform::ComPtr<KELvo::ICtkSwitchboardAddressTranslator2> routed;
    if (Platform::CoCreateInstance(KELvo::CLSID_CtkSwitchboardAddressPrefix, nullptr, Platform::CLSCTX_INPROC_SERVER,
                                   KELvo::IID_ICtkSwitchboardAddressPrefix, prefix.PutVoid()) != Platform::S_OK ||
        prefix->put_Prefix(Platform::Bstr::FromUtf8(number)) != Platform::S_OK ||
        prefix->QueryInterface(KELvo::IID_ICtkSwitchboardAddressGroup, group.PutVoid()) != Platform::S_OK)
        return nullptr;
    if (toolkit.translator->CreateChildAddressTranslator(group.Get(), Platform::Bstr(KELvo::CTK_AT_EXTERNAL_LINE),
                                                         routed.Put()) != Platform::S_OK ||
        !routed ||
        toolkit.translator->put_IncludeAddressGroupIntoDialableAddress(group.Get(), Platform::VARIANT_TRUE) !=
            Platform::S_OK ||
        routed->AddLine(line) != Platform::S_OK)
        return nullptr;
    return routed;
}

// The rules of the supervision event manager that kelvo-setup put into the start-up tree, as
// the administrator writes them (the rule lists' text): which conversations the server
// records. Run in a process of its own; 0 when committed, else the number of the step that
// failed.
inline int StoreRecordingRules(const std::string& allowed, const std::string& denied = "")
{
    ToolkitLines toolkit;
    if (const int failed = OpenToolkitLines(toolkit)) return failed;
    const Platform::ComPtr<KELvo::IConfigConnection> store = StoreOf(toolkit);
    if (!store) return 80;
    Platform::ComPtr<KELvo::IConfigObject> start = StoreObjectAt(store.Get(), {u"Server", u"Start"});
    Platform::Variant count;
    if (!start || start->get_Property(Platform::Bstr(u"Count"), &count) != Platform::S_OK ||
        count.Type() != Platform::VT_I4)
        return 81;
    for (std::int32_t i = 0; i < count.I4(); ++i) {
        Platform::Variant item, progId;
        Platform::ComPtr<KELvo::IConfigObject> object;
        if (start->get_Property(Platform::Bstr(Platform::Utf8ToUtf16(std::to_string(i))), &item) != Platform::S_OK ||
            item.Type() != Platform::VT_DISPATCH || !item.Dispatch() ||
            item.Dispatch()->QueryInterface(KELvo::IID_IConfigObject, object.PutVoid()) != Platform::S_OK)
            return 82;
        if (object->get_Property(Platform::Bstr(u"__ProgID"), &progId) != Platform::S_OK ||
            progId.Type() != Platform::VT_BSTR || progId.Str().View() != u"KELvo.Ostrel.EventManager.1")
            continue;
        if (object->put_Property(Platform::Bstr(u"Allowed"), Platform::Variant(Platform::Bstr::FromUtf8(allowed))) !=
                Platform::S_OK ||
            object->put_Property(Platform::Bstr(u"Denied"), Platform::Variant(Platform::Bstr::FromUtf8(denied))) !=
                Platform::S_OK)
            return 83;
        return toolkit.connection->CommitTransaction() == Platform::S_OK ? 0 : 84;
    }
    std::fprintf(stderr, "the start-up tree holds no supervision event manager\n");
    return 85;
}

} // namespace Testing
