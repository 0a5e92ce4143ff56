// The module as the console host loads it: its registration (the snap-in's key with its
// caption, about class, node type and stand-alone mark; the type library; the about class),
// registering twice, removal that keeps the suite's category, the about object's answers,
// the help folder, and aggregation refused by the snap-in and accepted by the about object.
#include "Components/Common/Module/ModuleVersion.h"
#include "Components/Locus/tests/ClassesRootKeys.h"
#include "Components/Mmc/QueueConsole/ItemTexts.h"
#include "Components/Mmc/QueueConsole/QueueConsole.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/TaskMemory.h"
#include "Platform/Ui/Console/ConsoleInterfaces.h"
#include "Testing/TempStateRoot.h"

#include <gtest/gtest.h>

#include <string>

namespace KELvo::QueueConsole {
namespace {

using namespace Platform;
using namespace Platform::Ui;
using Locus::Tests::KeyExists;
using Locus::Tests::RegistryText;

// Takes the built module through registration, creation of its two classes and removal, and
// compares registry texts and returned strings with literals. Each case registers the module
// itself before it creates or reads anything, so no case depends on another. The path in module_
// is both what gets registered and the source of the folder values expected back. Strings handed
// out by the objects go through Take, which copies and frees them.
const std::string kSnapinKey = "CLSID\\{E83FF0E1-7E87-42EC-A842-CC3F1AA48B76}";
const std::string kAboutKey = "CLSID\\{F8CADACA-80F0-45A1-885A-C97F7A904AD7}";
const std::string kLibraryKey = "TypeLib\\{5527FD58-358A-4D59-84C0-2340A6577A7F}";
const std::string kCategoryKey = "Component Categories\\{EE3623B0-02CE-11D3-9602-00000101371B}";

// A text in task memory, taken over and freed.
std::u16string Take(LPOLESTR text)
{
    // A null pointer becomes an empty string, so an object that reports success without a text
    // fails the comparison instead of crashing the test. The copy must be complete before the
    // memory is freed in the next statement.
    std::u16string value = text ? std::u16string(text) : std::u16string();
    CoTaskMemFree(text);
    return value;
}

class QueueConsoleModuleTest : public Testing::TempStateRootTest {
protected:
    // The cases cut the folder off at the last '/', so this path must contain one and use forward
    // slashes.
    const std::string module_ = KELVO_QUEUE_CONSOLE_MODULE;
};

TEST_F(QueueConsoleModuleTest, RegisteringTwiceLeavesOneSetOfKeysAndRemovalKeepsTheCategory)
{
    ASSERT_EQ(RegisterModule(module_), S_OK);
    // The second run meets the keys of the first and has to succeed over them.
    ASSERT_EQ(RegisterModule(module_), S_OK);
    // The + 1 keeps the closing slash, which the HELPDIR value carries: "/a/b.so" gives "/a/".
    const std::string folder = module_.substr(0, module_.find_last_of('/') + 1);
    // An empty name stands for the key's default value, where COM keeps a ProgID or a server path.
    const struct {
        std::string key, name, value;
    } rows[] = {
        {kSnapinKey + "\\ProgID", "", "KELvo.QueueConsoleSnapin.1"},
        {kSnapinKey + "\\VersionIndependentProgID", "", "KELvo.QueueConsoleSnapin"},
        {kSnapinKey + "\\InprocServer32", "", module_},
        {kSnapinKey + "\\TypeLib", "", "{5527FD58-358A-4D59-84C0-2340A6577A7F}"},
        {kSnapinKey + "\\Snapin", "NameString", "Call Center Administration"},
        {kSnapinKey + "\\Snapin", "About", "{F8CADACA-80F0-45A1-885A-C97F7A904AD7}"},
        {"KELvo.QueueConsoleSnapin\\CurVer", "", "KELvo.QueueConsoleSnapin.1"},
        {kAboutKey, "", "Allows an administrator to manage Kelvo Call Center resources"},
        {kAboutKey + "\\ProgID", "", "KELvo.QueueConsoleSnapinAbout.1"},
        {kAboutKey + "\\InprocServer32", "", module_},
        {kLibraryKey + "\\1.0", "", "KELvo QueueConsole Snapin 1.0"},
        {kLibraryKey + "\\1.0\\0\\linux", "", module_},
        {kLibraryKey + "\\1.0\\HELPDIR", "", folder},
        {kCategoryKey, "409", "KELvo Components"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(RegistryText(row.key, row.name), row.value) << row.key << " " << row.name;
    // For these three keys only their presence counts, so no value is compared.
    EXPECT_TRUE(KeyExists(kSnapinKey + "\\Snapin\\StandAlone"));
    EXPECT_TRUE(KeyExists(kSnapinKey + "\\Snapin\\NodeTypes\\{0CF2BF2F-01CB-4128-B717-CB331F9A571A}"));
    EXPECT_TRUE(KeyExists(kSnapinKey + "\\Implemented Categories\\{481900BB-3087-41CF-8D8F-0DAAB7CEA906}"));

    // One removal takes everything the two registrations wrote.
    ASSERT_EQ(UnregisterModule(module_), S_OK);
    for (const std::string& gone : {kSnapinKey, kAboutKey, kLibraryKey, std::string("KELvo.QueueConsoleSnapin"),
                                    std::string("KELvo.QueueConsoleSnapin.1"),
                                    std::string("KELvo.QueueConsoleSnapinAbout.1")})
        EXPECT_FALSE(KeyExists(gone)) << gone;
    EXPECT_TRUE(KeyExists(kCategoryKey));
    // Removing a module that is no longer registered also succeeds.
    EXPECT_EQ(UnregisterModule(module_), S_OK);
}

TEST_F(QueueConsoleModuleTest, TheAboutObjectAnswersWithTheTextsAndTheBuildsVersion)
{
    ASSERT_EQ(RegisterModule(module_), S_OK);
    ComPtr<ISnapinAbout> about;
    ASSERT_EQ(CoCreateInstance(CLSID_QueueConsoleSnapinAbout, nullptr, CLSCTX_ALL, IID_ISnapinAbout, about.PutVoid()),
              S_OK);
    // One variable serves all the calls below, so each text must be taken before the next call
    // overwrites the pointer.
    LPOLESTR text = nullptr;
    ASSERT_EQ(about->GetSnapinDescription(&text), S_OK);
    EXPECT_EQ(Take(text), u"Allows an administrator to manage Kelvo Call Center resources");
    ASSERT_EQ(about->GetProvider(&text), S_OK);
    EXPECT_EQ(Take(text), u"Vorquen");
    ASSERT_EQ(about->GetSnapinVersion(&text), S_OK);
#ifdef NDEBUG
    // The flag follows the build of this test, so the module has to be built in the same
    // configuration for the version texts to agree.
    constexpr bool debug = false;
#else
    constexpr bool debug = true;
#endif
    EXPECT_EQ(Take(text), SnapinVersionText(KELVO_VERSION_MAJOR, KELVO_VERSION_MINOR, KELVO_VERSION_BUILD,
                                            KELVO_VERSION_REVISION, debug));
    EXPECT_EQ(about->GetSnapinDescription(nullptr), E_POINTER);
    HBITMAP small = 0, open = 0, large = 0;
    COLORREF mask = 0;
    ASSERT_EQ(about->GetStaticFolderImage(&small, &open, &large, &mask), S_OK);
    // A COLORREF holds blue, green and red from the high byte down, so this is pure green.
    EXPECT_EQ(mask, 0x00FF00u);
}

TEST_F(QueueConsoleModuleTest, TheSnapinRefusesAggregationTheAboutAcceptsItAndHelpLiesBesideTheModule)
{
    ASSERT_EQ(RegisterModule(module_), S_OK);
    ComPtr<ISnapinHelp2> snapin;
    ASSERT_EQ(CoCreateInstance(CLSID_QueueConsoleSnapin, nullptr, CLSCTX_ALL, IID_ISnapinHelp2, snapin.PutVoid()),
              S_OK);
    LPOLESTR topic = nullptr;
    ASSERT_EQ(snapin->GetHelpTopic(&topic), S_OK);
    const std::u16string folder = Take(topic);
    // Cut before the slash, since the expected text brings its own. The widening below copies char
    // by char and so holds for ASCII paths.
    const std::string moduleFolder = module_.substr(0, module_.find_last_of('/'));
    EXPECT_EQ(folder, std::u16string(moduleFolder.begin(), moduleFolder.end()) + u"/KelvoCallCenterServer/");
    // S_FALSE is a success code; the pointer is not read after it.
    EXPECT_EQ(snapin->GetLinkedTopics(&topic), S_FALSE);

    ComPtr<IUnknown> inner;
    EXPECT_EQ(CoCreateInstance(CLSID_QueueConsoleSnapin, snapin.Get(), CLSCTX_ALL, IID_IUnknown, inner.PutVoid()),
              CLASS_E_NOAGGREGATION);
    EXPECT_FALSE(inner);
    // COM lets an aggregated object be created only through IID_IUnknown; what comes back is the
    // inner object's own IUnknown, which controls its lifetime.
    ASSERT_EQ(CoCreateInstance(CLSID_QueueConsoleSnapinAbout, snapin.Get(), CLSCTX_ALL, IID_IUnknown, inner.PutVoid()),
              S_OK);
    ComPtr<ISnapinAbout> about;
    ASSERT_EQ(inner->QueryInterface(IID_ISnapinAbout, about.PutVoid()), S_OK);
    LPOLESTR text = nullptr;
    ASSERT_EQ(about->GetProvider(&text), S_OK);
    EXPECT_EQ(Take(text), u"Vorquen");
    // The interface goes first: its reference counts on the outer object, so it would not keep the
    // inner one alive once inner is released.
    about = nullptr;
    inner = nullptr;
}

} // namespace
} // namespace KELvo::QueueConsole
