// The media-server snap-in's module as the programs that write media-server records bind it:
// loaded by path, its entries answering an HRESULT. The first-run entry builds the
// configuration once, the apply entry reaches a running media service and is silent without
// one, registration writes the snap-in's keys, and the module pulls in no widget toolkit.
#include "Components/MediaServer/msc/reload.h"
#include "Components/MediaServer/msc/store.h"
#include "Platform/Com/Guid.h"
#include "Platform/Com/Unknown.h"
#include "Platform/Registry/Key.h"
#include "Testing/FakeMediaService.h"
#include "Testing/RegistryReading.h"
#include "Testing/TempStateRoot.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <elf.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace Reg = Platform::Registry;
using Testing::RegistryReading::Opens;
using Testing::RegistryReading::Text;
using Entry = Platform::HRESULT (*)();

// The ids are spelled out here as text, so changing the constants in VoxcoreConsoleClasses.h makes
// the registration test fail.
constexpr const char* kSnapinClass = "CLSID\\{9B1B06AF-C2F0-45C3-A595-DB5128ECE4BD}";
constexpr const char* kAboutClass = "CLSID\\{D5C880AB-F4DE-418F-B69F-A4DF875EA695}";
constexpr const char* kSnapinCategory = "{481900BB-3087-41CF-8D8F-0DAAB7CEA906}";

// Loaded once and kept, as its callers keep it.
void* Module()
{
    // The static is set once, so a failed load is remembered and every later call gives null as
    // well. RTLD_NOW makes an unresolved symbol fail the load here instead of a call later on, and
    // RTLD_LOCAL leaves dlsym on this handle as the way to the entries.
    static void* const library = dlopen(VOXCORE_CONSOLE_MODULE, RTLD_NOW | RTLD_LOCAL);
    return library;
}

// Null stands both for a module that did not load and for an entry it lacks. The cast fits only
// entries without parameters; DllGetClassObject needs a function type of its own.
Entry Bind(const char* name)
{
    void* library = Module();
    return library ? reinterpret_cast<Entry>(dlsym(library, name)) : nullptr;
}

// The configuration tree, every key with its values, as one text to compare.
std::string ConfigurationTree()
{
    Reg::Key root;
    // A root that cannot be opened gives an empty text, which the tests read as "no configuration
    // yet".
    if (Reg::Key::Root(Reg::RootKey::LocalMachine).Open(msc::configuration_root_path, root, Reg::KEY_READ) != 0) return {};
    std::vector<Reg::TreeKey> tree;
    EXPECT_EQ(root.ReadTree(tree), 0);
    std::ostringstream text;
    // A key whose path ends in "sip" gives a line ending in "\sip", which is the form the
    // first-run test searches for. The values follow with their type number and raw bytes, so a
    // changed type or a single changed byte makes two texts differ.
    for (const Reg::TreeKey& key : tree) {
        for (const std::string& part : key.path) text << '\\' << part;
        text << '\n';
        for (const auto& [name, data] : key.values)
            text << "  " << name << ' ' << data.type << ' ' << std::string(data.bytes.begin(), data.bytes.end()) << '\n';
    }
    return text.str();
}

// The DT_NEEDED names of a 64-bit ELF file, read from its dynamic section (only the headers
// and the two sections are read: the instrumented library is large).
std::vector<std::string> NeededLibraries(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    // A short read leaves the stream in its failed state and nothing clears it, so all later reads
    // fail too.
    auto read = [&](std::uint64_t at, void* out, std::size_t size) {
        in.seekg(static_cast<std::streamoff>(at));
        return static_cast<bool>(in.read(static_cast<char*>(out), static_cast<std::streamsize>(size)));
    };
    std::vector<std::string> names;
    Elf64_Ehdr header;
    if (!read(0, &header, sizeof header) || std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0) return names;
    // Section header i lies at e_shoff + i * e_shentsize: with a table at 1000 and entries of 64
    // bytes, header 3 is at 1192. The structure is zeroed first, so one that cannot be read at all
    // has type SHT_NULL and the loop passes over it.
    auto section = [&](std::size_t index) {
        Elf64_Shdr s{};
        read(header.e_shoff + index * header.e_shentsize, &s, sizeof s);
        return s;
    };
    for (std::size_t i = 0; i < header.e_shnum; ++i) {
        const Elf64_Shdr dynamic = section(i);
        if (dynamic.sh_type != SHT_DYNAMIC) continue;
        // The dynamic section's sh_link is the index of the string table that its name offsets
        // refer to.
        const Elf64_Shdr strings = section(dynamic.sh_link);
        std::string table(strings.sh_size, '\0');
        if (!read(strings.sh_offset, table.data(), table.size())) return names;
        // An entry is 16 bytes, so a section of 480 bytes holds 30 of them.
        std::vector<Elf64_Dyn> entries(dynamic.sh_size / sizeof(Elf64_Dyn));
        if (!read(dynamic.sh_offset, entries.data(), entries.size() * sizeof(Elf64_Dyn))) return names;
        for (const Elf64_Dyn& entry : entries) {
            // DT_NULL ends the list even when the section has room for more entries.
            if (entry.d_tag == DT_NULL) break;
            // The value is an offset into the string table and is checked against its size first.
            // The zero that std::string keeps after its last byte stops a name that runs to the
            // end of the table.
            if (entry.d_tag == DT_NEEDED && entry.d_un.d_val < table.size())
                names.emplace_back(table.c_str() + entry.d_un.d_val);
        }
    }
    return names;
}

class VoxcoreConsoleModuleTest : public Testing::TempStateRootTest {
protected:
    // After a fatal failure in SetUp gtest does not run the test body, so the bodies may hand
    // Module() to dlsym without checking it.
    void SetUp() override { ASSERT_NE(Module(), nullptr) << dlerror(); }
};

// The lookups use plain names, which works because the entries are declared extern "C"; with C++
// name mangling each dlsym would give null.
TEST_F(VoxcoreConsoleModuleTest, ExportsEveryEntryTheCallersBind)
{
    for (const char* name : {"DllPrivateInit", "DllPrivateApply", "DllRegisterServer", "DllUnregisterServer",
                             "DllGetClassObject", "DllCanUnloadNow"})
        EXPECT_NE(dlsym(Module(), name), nullptr) << name;
}

TEST_F(VoxcoreConsoleModuleTest, FirstRunBuildsTheConfigurationOnceOnAnEmptyStore)
{
    const Entry init = Bind("DllPrivateInit");
    ASSERT_NE(init, nullptr);
    // The store has to be empty at this point, or a configuration left from earlier would satisfy
    // the checks below without the entry having built anything.
    ASSERT_EQ(ConfigurationTree(), "");
    ASSERT_EQ(init(), Platform::S_OK);
    const std::string first = ConfigurationTree();
    Reg::Key dialplan;
    std::uint32_t anonymous = 0;
    ASSERT_EQ(Reg::Key::Root(Reg::RootKey::LocalMachine)
                  .Open(std::string(msc::configuration_root_path) + "\\dialplan", dialplan, Reg::KEY_READ),
              0);
    // Only that the value can be read as a DWORD is checked, not which number it holds.
    EXPECT_EQ(dialplan.QueryDword("allow_anonymous_calls", anonymous), 0);
    EXPECT_NE(first.find("\\sip\n"), std::string::npos) << first;
    EXPECT_NE(first.find("\\rtp\n"), std::string::npos) << first;

    // The second run finds everything in place. Comparing the whole text shows added or removed
    // keys as well as values that were written again differently.
    ASSERT_EQ(init(), Platform::S_OK);
    EXPECT_EQ(ConfigurationTree(), first);
}

TEST_F(VoxcoreConsoleModuleTest, FirstRunAnswersFailWhenTheBoardsCannotBeListed)
{
    Reg::Key service;
    ASSERT_EQ(Reg::Key::Root(Reg::RootKey::LocalMachine).Create("software\\VORQUEN\\Dored Everer", service), 0);
    // The library named here does not exist, so listing the boards raises an error inside the
    // start-up, and PrivateInit turns it into E_FAIL instead of letting an exception cross the C
    // entry.
    ASSERT_EQ(service.SetString("E1DeviceProvider", "/nonexistent/libNoSuchProvider.so"), 0);
    EXPECT_EQ(Bind("DllPrivateInit")(), Platform::E_FAIL);
}

TEST_F(VoxcoreConsoleModuleTest, ApplyIsSilentWithoutAServiceAndSendsOneReloadToARunningOne)
{
    const Entry apply = Bind("DllPrivateApply");
    ASSERT_NE(apply, nullptr);
    EXPECT_EQ(apply(), Platform::S_OK);

    // The service is made only after the first apply, so that call runs without one and cannot
    // appear among the recorded controls.
    Testing::FakeMediaService media;
    EXPECT_EQ(apply(), Platform::S_OK);
    // Comparing the whole list catches a missing reload, a doubled one and any other control
    // alike.
    EXPECT_EQ(media.Controls(), std::vector<Platform::DWORD>{msc::reload_control});
}

TEST_F(VoxcoreConsoleModuleTest, PullsInNoWidgetToolkit)
{
    const std::vector<std::string> needed = NeededLibraries(VOXCORE_CONSOLE_MODULE);
    // NeededLibraries answers a read error with an empty list, and the loop below would then pass
    // without having looked at a single name.
    ASSERT_FALSE(needed.empty());
    // These are the direct dependencies only. The widget module is opened with dlopen on demand,
    // so it does not belong in the list.
    for (const std::string& name : needed) EXPECT_EQ(name.find("Qt"), std::string::npos) << name;
}

TEST_F(VoxcoreConsoleModuleTest, RegistersTheSnapinAndItsAboutObjectAndRemovesThem)
{
    // S_OK speaks for the keys alone, because the entry drops the result of the first run. The
    // configuration therefore gets a check of its own.
    ASSERT_EQ(Bind("DllRegisterServer")(), Platform::S_OK);
    // Registering makes the configuration as well.
    EXPECT_NE(ConfigurationTree(), "");

    Reg::Key key;
    const std::string snapinText = "Kelvo Dored Everer Configuration SnapIn";
    // The versioned name and the version-independent one carry the same description; CurVer leads
    // from the second to the first, and CLSID leads on to the class.
    ASSERT_TRUE(Opens("Kelvo.VoxcoreConsole.1", &key));
    EXPECT_EQ(Text(key), snapinText);
    ASSERT_TRUE(Opens("Kelvo.VoxcoreConsole", &key));
    EXPECT_EQ(Text(key), snapinText);
    ASSERT_TRUE(Opens("Kelvo.VoxcoreConsole\\CurVer", &key));
    EXPECT_EQ(Text(key), "Kelvo.VoxcoreConsole.1");
    ASSERT_TRUE(Opens("Kelvo.VoxcoreConsole\\CLSID", &key));
    EXPECT_EQ(Text(key), "{9B1B06AF-C2F0-45C3-A595-DB5128ECE4BD}");
    ASSERT_TRUE(Opens(kSnapinClass, &key));
    EXPECT_EQ(Text(key), snapinText);
    ASSERT_TRUE(Opens(std::string(kSnapinClass) + "\\InprocServer32", &key));
    EXPECT_EQ(Text(key), VOXCORE_CONSOLE_MODULE);
    EXPECT_EQ(Text(key, "ThreadingModel"), "Apartment");
    ASSERT_TRUE(Opens(std::string(kSnapinClass) + "\\VersionIndependentProgID", &key));
    EXPECT_EQ(Text(key), "Kelvo.VoxcoreConsole");
    EXPECT_TRUE(Opens(std::string(kSnapinClass) + "\\Implemented Categories\\" + kSnapinCategory));
    ASSERT_TRUE(Opens(std::string("Component Categories\\") + kSnapinCategory, &key));
    EXPECT_EQ(Text(key, "409"), "Kelvo Console Snap-ins");

    ASSERT_TRUE(Opens(std::string(kSnapinClass) + "\\Snapin", &key));
    // The default value and NameString hold the same text, the string UpdateSnapin passes to the
    // registry script.
    EXPECT_EQ(Text(key), "IP-telephony");
    EXPECT_EQ(Text(key, "NameString"), "IP-telephony");
    EXPECT_EQ(Text(key, "About"), "{D5C880AB-F4DE-418F-B69F-A4DF875EA695}");
    EXPECT_TRUE(Opens(std::string(kSnapinClass) + "\\Snapin\\NodeTypes\\{2093424F-36F6-4B20-96D0-2A7850F812ED}"));
    EXPECT_TRUE(Opens(std::string(kSnapinClass) + "\\Snapin\\StandAlone"));

    ASSERT_TRUE(Opens(kAboutClass, &key));
    // The description comes from the module's string resources at registration, as UpdateAbout
    // replaces the one in kAboutInfo.
    EXPECT_EQ(Text(key), "Used to configure IP-telephony protocols");
    ASSERT_TRUE(Opens(std::string(kAboutClass) + "\\InprocServer32", &key));
    EXPECT_EQ(Text(key), VOXCORE_CONSOLE_MODULE);
    EXPECT_EQ(Text(key, "ThreadingModel"), "Both");
    // The about object uses one name as both its versioned and its version-independent ProgID, so
    // there is a single key to check here and a single one to find gone below.
    ASSERT_TRUE(Opens("VoxcoreConsoleAbout.1\\CLSID", &key));
    EXPECT_EQ(Text(key), "{D5C880AB-F4DE-418F-B69F-A4DF875EA695}");

    ASSERT_EQ(Bind("DllUnregisterServer")(), Platform::S_OK);
    for (const std::string& gone : {std::string(kSnapinClass), std::string(kAboutClass),
                                    std::string("Kelvo.VoxcoreConsole.1"), std::string("Kelvo.VoxcoreConsole"),
                                    std::string("VoxcoreConsoleAbout.1")})
        EXPECT_FALSE(Opens(gone)) << gone;
    // The category is every console snap-in's.
    EXPECT_TRUE(Opens(std::string("Component Categories\\") + kSnapinCategory));
}

TEST_F(VoxcoreConsoleModuleTest, ClassObjectsWaitForTheWidgetModule)
{
    using GetClassObject = Platform::HRESULT (*)(const Platform::CLSID&, const Platform::IID&, void**);
    // The unknown class is turned away before LoadUiModule is reached, so this test needs no
    // widget module.
    auto get = reinterpret_cast<GetClassObject>(dlsym(Module(), "DllGetClassObject"));
    ASSERT_NE(get, nullptr);
    // Starting from a pointer that is not null shows that the entry clears the output itself when
    // it refuses; the value is never dereferenced.
    void* object = reinterpret_cast<void*>(1);
    // An unknown class, whatever sits beside the module.
    EXPECT_EQ(get(Platform::MakeGuid("{00000000-0000-0000-0000-000000000001}"), Platform::IID_IUnknown, &object),
              Platform::CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_EQ(object, nullptr);
}

} // namespace
