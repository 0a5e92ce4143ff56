// The start-up over the configuration: the first-run configuration per interface and only
// once, an intact dialplan never rebuilt, nothing left by a start-up that fails before its
// commit, and the ISDN port records following the boards the device provider lists.
#include "Components/MediaServer/VoxcoreConsole/Core/StartUp.h"
#include "Components/MediaServer/VoxcoreConsole/Core/tests/ConsoleCoreSupport.h"
#include "Components/MediaServer/VoxcoreConsole/Core/tests/ScriptedDialogs.h"
#include "Components/MediaServer/msc/configuration.h"
#include "Platform/Registry/Hive.h"
#include "Platform/Registry/Key.h"
#include "Testing/TempStateRoot.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <new>
#include <string>
#include <tuple>
#include <vector>

namespace {

namespace Reg = Platform::Registry;
using ConsoleCore::Octets;
using Strings = std::vector<std::string>;

// Runs the console's start-up on a temporary state root and reads the outcome with plain registry
// keys rather than through the console's own accessors. The start-up takes the interface addresses
// from the fixture's services object, so a case sets them before a start and may change them
// before the next one. ISDN boards come from a provider library named under a separate service
// key. The reading helpers open keys without creating them, so looking at the tree does not alter
// what a later start finds.
class StartUpTest : public Testing::TempStateRootTest {
protected:
    // The hook is not held by the fixture and would outlast a case that ends early. Clearing it
    // here keeps a throwing commit out of the next case.
    ~StartUpTest() override { Reg::TestHooks::SetBeforeCommit({}); }

    // The key below the configuration root, opened without creating it.
    static bool Opened(const std::string& path, Reg::Key& key)
    {
        // An empty path means the configuration root itself, so the separator is added just for a
        // path below it.
        return Reg::Key::Root(Reg::RootKey::LocalMachine)
                   .Open(std::string(msc::configuration_root_path) + (path.empty() ? "" : "\\" + path), key) == 0;
    }
    static Strings Subkeys(const std::string& path)
    {
        Reg::Key key;
        Strings names;
        // A key that cannot be opened gives the same empty list as a key without subkeys. The
        // cases that expect an empty list accept either.
        if (Opened(path, key))
            key.SubKeyNames(names);
        return names;
    }
    static std::uint32_t Dword(const std::string& path, const char* name)
    {
        Reg::Key key;
        // Starts from a number that no case expects, so a key that cannot be opened is not
        // mistaken for a stored 0, which several cases look for.
        std::uint32_t value = 0xDEAD;
        if (Opened(path, key))
            key.QueryDword(name, value);
        return value;
    }
    // The aliases' texts in the order they were stored.
    static Strings Aliases()
    {
        Reg::Key key;
        Strings texts, names;
        if (!Opened("sip\\aliases", key))
            return texts;
        // The value names serve to reach the texts and are not compared themselves; their order
        // becomes the order of the result.
        key.ValueNames(names);
        for (const std::string& name : names) {
            std::string text;
            key.QueryString(name, text);
            texts.push_back(text);
        }
        return texts;
    }
    // Each listener as protocol, address octets and port, sorted.
    static std::vector<std::tuple<std::uint32_t, std::uint32_t, std::uint32_t>> Listeners()
    {
        std::vector<std::tuple<std::uint32_t, std::uint32_t, std::uint32_t>> found;
        for (const std::string& label : Subkeys("sip\\listeners")) {
            const std::string path = "sip\\listeners\\" + label;
            found.emplace_back(Dword(path, "protocol"), Dword(path, "if_address"), Dword(path, "port"));
        }
        // Listeners are stored under generated labels whose order says nothing, so they are
        // compared by content. Tuples sort by protocol, then address, then port.
        std::sort(found.begin(), found.end());
        return found;
    }
    static void NameProvider(const std::string& library, const std::string& argument)
    {
        // The start-up reads these values, so this has to run before the start it is meant for. A
        // failed assertion ends this helper but not the case that called it.
        Reg::Key service;
        ASSERT_EQ(Reg::Key::Root(Reg::RootKey::LocalMachine).Create("software\\VORQUEN\\Dored Everer", service), 0);
        ASSERT_EQ(service.SetString("E1DeviceProvider", library), 0);
        ASSERT_EQ(service.SetString("E1DeviceProviderArgument", argument), 0);
    }

    ConsoleCore::Services services;
    // Declared after services, because members are initialised in order of declaration and this
    // one uses it. The dialogs have no script, so a dialog would be answered with OK and a
    // question with Yes.
    msc::console_context context{services, std::make_shared<ConsoleCore::ScriptedDialogs>()};
    const std::uint32_t first = Octets(198, 18, 0, 1);
    const std::uint32_t second = Octets(198, 18, 0, 2);
};

TEST_F(StartUpTest, TheFirstRunConfigurationPerInterfaceAndOnlyOnce)
{
    for (const std::int32_t port : {msc::default_sip_port, 5080}) {
        SCOPED_TRACE(port);
        // The second round needs an empty tree again: the configuration left by the first would be
        // found, and nothing would be built for port 5080.
        Reg::Key root;
        if (Opened("", root))
            ASSERT_EQ(root.DeleteTree(), 0);
        services.addresses = {first, second};
        ASSERT_NE(msc::open_media_server_configuration(context, port), nullptr);
        EXPECT_EQ(Dword("dialplan", "allow_anonymous_calls"), 0u);
        // The names depend on the computer that runs the case, so they are asked for here instead
        // of being written out.
        Strings aliases = msc::computer_names();
        aliases.insert(aliases.end(), {"198.18.0.1", "198.18.0.2"});
        EXPECT_EQ(Aliases(), aliases) << "the names first, then each address as its interface's records are made";
        const auto udp = std::uint32_t(msc::protocol_udp), tcp = std::uint32_t(msc::protocol_tcp);
        const auto p = std::uint32_t(port);
        // Each address gets one UDP and one TCP listener, so two addresses make four. The list is
        // sorted like the one it is compared with.
        auto expected = std::vector<std::tuple<std::uint32_t, std::uint32_t, std::uint32_t>>{
            {udp, first, p}, {udp, second, p}, {tcp, first, p}, {tcp, second, p}};
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(Listeners(), expected);
        Strings ranges;
        for (const std::string& label : Subkeys("rtp\\rtp_port_ranges")) {
            const std::string path = "rtp\\rtp_port_ranges\\" + label;
            EXPECT_EQ(Dword(path, "lower"), 7000u);
            EXPECT_EQ(Dword(path, "upper"), 8000u);
            ranges.push_back(std::to_string(Dword(path, "if_address")));
        }
        // The addresses are compared as decimal texts. Text order differs from number order, which
        // does no harm as both lists are sorted the same way.
        std::sort(ranges.begin(), ranges.end());
        Strings addresses{std::to_string(first), std::to_string(second)};
        std::sort(addresses.begin(), addresses.end());
        EXPECT_EQ(ranges, addresses);
        for (const std::string& label : Subkeys("sip\\listeners"))
            EXPECT_EQ(label.size(), 32u) << label;

        // Another start finds the configuration and adds nothing, whatever the interfaces.
        services.addresses = {Octets(192, 0, 2, 9)};
        ASSERT_NE(msc::open_media_server_configuration(context, port), nullptr);
        EXPECT_EQ(Aliases(), aliases);
        EXPECT_EQ(Listeners(), expected);
        // Still one range for each of the two first addresses, and none for 192.0.2.9.
        EXPECT_EQ(Subkeys("rtp\\rtp_port_ranges").size(), 2u);
    }
}

TEST_F(StartUpTest, WithoutInterfacesOnlyTheFixedRecordsAndTheNames)
{
    // Listeners and RTP port ranges are made per address, so without one both lists stay empty.
    // The aliases still get the computer's names, which do not depend on the interfaces.
    services.addresses.clear();
    ASSERT_NE(msc::open_media_server_configuration(context), nullptr);
    EXPECT_EQ(Dword("dialplan", "allow_anonymous_calls"), 0u);
    EXPECT_EQ(Aliases(), msc::computer_names());
    EXPECT_TRUE(Listeners().empty());
    EXPECT_TRUE(Subkeys("rtp\\rtp_port_ranges").empty());
}

TEST_F(StartUpTest, AnIntactDialplanIsNeverRebuilt)
{
    Reg::Key dialplan;
    ASSERT_EQ(Reg::Key::Root(Reg::RootKey::LocalMachine)
                  .Create(std::string(msc::configuration_root_path) + "\\dialplan", dialplan),
              0);
    // A first run stores 0 here, so a 1 that survives shows that the dialplan was left alone. The
    // aliases and listeners are missing as well and still are not made: the presence of the
    // dialplan alone decides.
    ASSERT_EQ(dialplan.SetDword("allow_anonymous_calls", 1), 0);
    ASSERT_NE(msc::open_media_server_configuration(context), nullptr);
    EXPECT_EQ(Dword("dialplan", "allow_anonymous_calls"), 1u);
    EXPECT_TRUE(Aliases().empty());
    EXPECT_TRUE(Listeners().empty());
}

TEST_F(StartUpTest, AStartUpFailingAtItsCommitLeavesNothingAndTheNextBuildsIt)
{
    (void)msc::open_configuration_root();
    services.addresses = {first};
    // The throw comes right before the commit, when the new records are prepared but not yet in
    // the store.
    Reg::TestHooks::SetBeforeCommit([] { throw std::bad_alloc(); });
    EXPECT_ANY_THROW(msc::open_media_server_configuration(context));
    // Without this the second start would fail at its commit too.
    Reg::TestHooks::SetBeforeCommit({});
    EXPECT_TRUE(Subkeys("").empty()) << "not even the dialplan, which would stop every later start";
    ASSERT_NE(msc::open_media_server_configuration(context), nullptr);
    // One address with UDP and TCP makes two.
    EXPECT_EQ(Listeners().size(), 2u);
    EXPECT_EQ(Dword("dialplan", "allow_anonymous_calls"), 0u);
}

TEST_F(StartUpTest, PortRecordsFollowTheBoards)
{
    // A port of this computer's board 2 set up before, and one of a board that has gone.
    for (const auto& [label, crc4] : {std::pair{"1:2:0", 0u}, std::pair{"0:5:0", 1u}}) {
        // A label is technology, board and port: 1:2:0 is board 2 of technology 1, port 0. Its
        // crc4 of 0 and ecnlpthresh of 30 differ from the 1 and 24 that a new record gets, so
        // overwriting them would show.
        Reg::Key port;
        ASSERT_EQ(Reg::Key::Root(Reg::RootKey::LocalMachine)
                      .Create(std::string(msc::configuration_root_path) + "\\isdn_ports\\" + label, port),
                  0);
        ASSERT_EQ(port.SetDword("present", 1), 0);
        ASSERT_EQ(port.SetDword("crc4", crc4), 0);
        ASSERT_EQ(port.SetDword("ecnlpthresh", 30), 0);
    }
    NameProvider(SIM_E1_MODULE, "2");
    ASSERT_NE(msc::open_media_server_configuration(context), nullptr);
    // The provider lists boards 0 to 3 of technology 1. Three records are new, 1:2:0 was there
    // already, and 0:5:0 stays although its board is not listed.
    EXPECT_EQ(Subkeys("isdn_ports"), (Strings{"0:5:0", "1:0:0", "1:1:0", "1:2:0", "1:3:0"}));
    for (const char* made : {"isdn_ports\\1:0:0", "isdn_ports\\1:1:0", "isdn_ports\\1:3:0"}) {
        SCOPED_TRACE(made);
        EXPECT_EQ(Dword(made, "e1_technology_tag"), 1u);
        EXPECT_EQ(Dword(made, "e1_port_tag"), 0u);
        EXPECT_EQ(Dword(made, "present"), 1u);
        EXPECT_EQ(Dword(made, "clock_source"), 0u);
        EXPECT_EQ(Dword(made, "crc4"), 1u);
        EXPECT_EQ(Dword(made, "network"), 0u);
        EXPECT_EQ(Dword(made, "ecnlpthresh"), 24u);
    }
    // The board tag matches the middle part of the label.
    EXPECT_EQ(Dword("isdn_ports\\1:3:0", "e1_board_tag"), 3u);
    EXPECT_EQ(Dword("isdn_ports\\1:2:0", "present"), 1u);
    EXPECT_EQ(Dword("isdn_ports\\1:2:0", "crc4"), 0u) << "a port found again changes only its mark";
    EXPECT_EQ(Dword("isdn_ports\\1:2:0", "ecnlpthresh"), 30u);
    // It was stored as present, so the start-up has actively marked it absent.
    EXPECT_EQ(Dword("isdn_ports\\0:5:0", "present"), 0u);

    // The boards gone: every record stays, marked absent.
    Reg::Key service;
    // Open is enough, since naming the provider has created the key. Removing the library's name
    // leaves the start-up with no boards to list.
    ASSERT_EQ(Reg::Key::Root(Reg::RootKey::LocalMachine).Open("software\\VORQUEN\\Dored Everer", service), 0);
    ASSERT_EQ(service.DeleteValue("E1DeviceProvider"), 0);
    // The dialplan exists by now, so the first-run records are left alone, but the port records
    // are brought up to date at this start as well.
    ASSERT_NE(msc::open_media_server_configuration(context), nullptr);
    // The count also guards the loop below, which would check nothing if the list were empty.
    EXPECT_EQ(Subkeys("isdn_ports").size(), 5u);
    for (const std::string& label : Subkeys("isdn_ports"))
        EXPECT_EQ(Dword("isdn_ports\\" + label, "present"), 0u) << label;
}

} // namespace
