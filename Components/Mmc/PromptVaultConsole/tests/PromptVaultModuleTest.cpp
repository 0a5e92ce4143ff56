// The module's registration as the console host reads it, taken away again on removal while
// the shared category stays; the about object without a snap-in object; the help folder; the
// node types' texts.
#include "Components/Mmc/PromptVaultConsole/PromptVaultSnapin.h"

#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/TaskMemory.h"
#include "Platform/Registry/Key.h"
#include "Testing/TempStateRoot.h"
#include "Testing/TextLanguage.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace KELvo::PromptVaultConsole {
namespace {

namespace Reg = Platform::Registry;
using namespace Platform;
using namespace Platform::Ui;

// Exercises the module through its outer entry points: registration and removal against the
// registry, the two creation functions for their COM objects, and the texts of the node types. The
// registry and object tests run on a temporary state root, to which this fixture adds nothing; the
// node type test needs no state and stands outside it. Strings from the objects arrive through out
// parameters, are copied, and are then released with CoTaskMemFree by the caller.
class PromptVaultModuleTest : public Testing::TempStateRootTest {};

TEST_F(PromptVaultModuleTest, RegistersTheSnapinAndItsAboutObjectTwiceAndRemovesThemKeepingTheCategory)
{
    const std::string module = KELVO_PROMPT_VAULT_CONSOLE_MODULE;
    ASSERT_EQ(RegisterModule(module), S_OK);
    // The second call runs over keys that already exist, and the rows below are read only after
    // both, so they hold for a repeated registration too.
    ASSERT_EQ(RegisterModule(module), S_OK) << "registering again changes nothing";
    const Reg::Key classes = Reg::Key::Root(Reg::RootKey::ClassesRoot);
    const std::string snapin = "CLSID\\{C11EC617-B88D-40AD-B911-12972E93DCB7}";
    const std::string about = "CLSID\\{464360DD-E01F-4BCD-AD92-7B0F50590B06}";
    const std::string typeLib = "TypeLib\\{27115280-E363-4CCC-B6F8-70B8D2A2D40B}";
    struct Row {
        std::string key, name, value;
    };
    // Keys are relative to the classes root, and an empty name reads the key's default value. The
    // category's text is stored under its locale in hexadecimal: 409 is 1033, English.
    const Row rows[] = {
        {snapin, "", "Kelvo Zuvud Uzodaruzev Snapin"},
        {snapin + "\\ProgID", "", "KELvo.PromptVaultConsole.1"},
        {snapin + "\\VersionIndependentProgID", "", "KELvo.PromptVaultConsole"},
        {snapin + "\\InprocServer32", "", module},
        {snapin + "\\TypeLib", "", "{27115280-E363-4CCC-B6F8-70B8D2A2D40B}"},
        {snapin + "\\Snapin", "NameString", "Kelvo Zuvud Uzodaruzev"},
        {snapin + "\\Snapin", "About", "{464360DD-E01F-4BCD-AD92-7B0F50590B06}"},
        {"KELvo.PromptVaultConsole\\CurVer", "", "KELvo.PromptVaultConsole.1"},
        {about, "", "Kelvo Zuvud Uzodaruzev Snap-in"},
        {about + "\\ProgID", "", "KELvoPromptVaultConsoleAbout.1"},
        {about + "\\InprocServer32", "", module},
        {typeLib + "\\1.0", "", "Kelvo Zuvud Uzodaruzev Management Snapin 1.0 Type Library"},
        {"Component Categories\\{EE3623B0-02CE-11D3-9602-00000101371B}", "409", "KELvo Components"},
    };
    // A key that does not open ends the test, since its value would mean nothing; a wrong value is
    // only noted, so the remaining rows are still compared.
    for (const Row& row : rows) {
        Reg::Key key;
        std::string value;
        ASSERT_EQ(classes.Open(row.key, key, Reg::KEY_READ), 0) << row.key;
        EXPECT_EQ(key.QueryString(row.name, value), 0) << row.key << " " << row.name;
        EXPECT_EQ(value, row.value) << row.key << " " << row.name;
    }
    // These keys count by being there, so they are opened and no value is read.
    for (const char* sub : {"\\Snapin\\StandAlone", "\\Snapin\\NodeTypes\\{3EC2B091-D622-4F91-99C3-750D0C0CB8A9}",
                            "\\Implemented Categories\\{481900BB-3087-41CF-8D8F-0DAAB7CEA906}",
                            "\\Implemented Categories\\{EE3623B0-02CE-11D3-9602-00000101371B}"}) {
        Reg::Key key;
        EXPECT_EQ(classes.Open(snapin + sub, key, Reg::KEY_READ), 0) << sub;
    }

    ASSERT_EQ(UnregisterModule(module), S_OK);
    // Trying the top keys is enough, because a registry subkey cannot exist without its parent.
    for (const std::string& gone : {snapin, about, typeLib, std::string("KELvo.PromptVaultConsole"),
                                    std::string("KELvo.PromptVaultConsole.1")}) {
        Reg::Key key;
        EXPECT_NE(classes.Open(gone, key, Reg::KEY_READ), 0) << gone;
    }
    Reg::Key category;
    EXPECT_EQ(classes.Open("Component Categories\\{EE3623B0-02CE-11D3-9602-00000101371B}", category, Reg::KEY_READ), 0);
    EXPECT_EQ(UnregisterModule(module), S_OK) << "removing twice is not an error";
}

TEST_F(PromptVaultModuleTest, TheAboutObjectAnswersWithoutASnapinObject)
{
    const Testing::TextLanguage english(1033);
    ComPtr<ISnapinAbout> about;
    ASSERT_EQ(CreatePromptVaultConsoleAbout(nullptr, IID_ISnapinAbout, about.PutVoid()), S_OK);
    // The three getters share one signature, so a member pointer lets a single loop call them.
    struct Text {
        HRESULT (ISnapinAbout::*get)(LPOLESTR*);
        const char16_t* expected;
    };
    const Text texts[] = {{&ISnapinAbout::GetSnapinDescription, u"Kelvo Zuvud Uzodaruzev Snap-in"},
                          {&ISnapinAbout::GetProvider, u"Vorquen"},
                          {&ISnapinAbout::GetSnapinVersion, u"Version 1.0"}};
    for (const Text& t : texts) {
        LPOLESTR text = nullptr;
        // The smart pointer is dereferenced first, giving the interface to which the member
        // pointer is applied.
        ASSERT_EQ(((*about).*(t.get))(&text), S_OK);
        // The text is copied into a string of its own before the task memory behind it is freed.
        EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(text)), t.expected);
        CoTaskMemFree(text);
    }
    HICON icon = 1;
    EXPECT_EQ(about->GetSnapinImage(&icon), S_OK);
    HBITMAP small = 1, open = 1, large = 1;
    COLORREF mask = 0;
    EXPECT_EQ(about->GetStaticFolderImage(&small, &open, &large, &mask), S_OK);
    // The mask began as 0, so this value must have been written by the call. A COLORREF is laid
    // out as 0x00BBGGRR, which makes it pure green.
    EXPECT_EQ(mask, 0x00FF00u);
    EXPECT_EQ(about->GetSnapinDescription(nullptr), E_POINTER);
}

TEST_F(PromptVaultModuleTest, TheHelpTopicIsTheFolderOfTopicsBesideTheModule)
{
    ComPtr<ISnapinHelp2> help;
    ASSERT_EQ(CreatePromptVaultConsole(nullptr, IID_ISnapinHelp2, help.PutVoid()), S_OK);
    LPOLESTR topic = nullptr;
    ASSERT_EQ(help->GetHelpTopic(&topic), S_OK);
    const std::u16string text(reinterpret_cast<const char16_t*>(topic));
    CoTaskMemFree(topic);
    const std::u16string tail = u"/KelvoCallCenterServer/";
    // Guards the subtraction below: sizes are unsigned, so a text shorter than the tail would wrap
    // to a huge position. Being strictly greater also demands a folder in front of the tail.
    ASSERT_GT(text.size(), tail.size());
    EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
    // The folder of the module's own file (this program), nothing of its name left.
    const std::string folder = Utf16ToUtf8(text.substr(0, text.size() - tail.size()));
    // Both sides are resolved to canonical form, so links or dots in one spelling do not matter.
    // canonical throws when a path does not exist, so the folder must be real.
    EXPECT_EQ(std::filesystem::canonical(folder), std::filesystem::canonical("/proc/self/exe").parent_path());
    EXPECT_EQ(help->GetHelpTopic(nullptr), E_POINTER);
    LPOLESTR linked = nullptr;
    // S_FALSE is a success code, so a caller testing with FAILED does not see an error here.
    EXPECT_EQ(help->GetLinkedTopics(&linked), S_FALSE);
}

TEST(PromptVaultNodeTypes, TextsAreKeptAsTheConsoleHasAlwaysSeenThem)
{
    struct Row {
        GUID type;
        const char16_t* text;
    };
    // The letter case is part of what is checked: "47f0" and "42f5" are lower case within
    // otherwise upper case texts. They therefore cannot be produced by simply formatting the GUID.
    const Row rows[] = {{kRootNodeType, u"3EC2B091-D622-4F91-99C3-750D0C0CB8A9"},
                        {kServicesNodeType, u"22EBDB96-A040-4E6C-B0C4-A735D9C612FE"},
                        {kServiceNodeType, u"1AC8E7D7-FE25-47f0-8720-200A60DCAA27"},
                        {kUserNodeType, u"FDE52B0B-6586-4830-85F3-57767862831E"},
                        {kPromptNodeType, u"E87AD4A4-6B26-42f5-84CF-7364E323EB36"}};
    for (const Row& row : rows) {
        EXPECT_EQ(NodeTypeText(row.type), row.text);
        // The text names the type itself, whatever the letter case.
        EXPECT_EQ(GuidToString16(row.type).substr(1, 36).size(), 36u);
        // Only a to f are shifted, digits and dashes stay: "47f0" becomes "47F0". The result in
        // braces must equal the formatted GUID, which ties each kept text to its type.
        std::u16string upper(row.text);
        for (char16_t& c : upper)
            if (c >= u'a' && c <= u'f') c = static_cast<char16_t>(c - u'a' + u'A');
        EXPECT_EQ(GuidToString16(row.type), u"{" + upper + u"}");
    }
    // A GUID that is none of the five node types gives an empty text.
    EXPECT_TRUE(NodeTypeText(GUID_NULL).empty());
}

} // namespace
} // namespace KELvo::PromptVaultConsole
