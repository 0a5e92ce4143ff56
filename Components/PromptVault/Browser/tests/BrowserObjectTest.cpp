// The browser object through its interface over the real prompt store module on SQLite:
// its defaults and puts as a table, getters given nowhere to write, the display name,
// deletion's refusal of short names, Invoke's answers with and without a dialog, the
// error-information support, and waited playback.
#include "Components/PromptVault/Browser/BrowserObject.h"

#include "Components/PromptVault/Browser/BrowserPlayback.h"
#include "Components/PromptVault/Browser/tests/EditingFixture.h"
#include "Testing/ScopedEnv.h"
#include "Testing/TempDirectory.h"

#include <gtest/gtest.h>

#include <optional>

namespace KELvo::PromptBrowser {
namespace {

using namespace Platform;

// Calls a browser object made directly, without the registry, through its interface pointer. What
// the puts store in the object steers the later calls: the user, service and item name decide what
// is displayed, played and deleted. The dialog runner and the sound device do not belong to the
// object, so they are reset after each case.
class BrowserObjectTest : public PromptEditing::Tests::VaultCase {
protected:
    void TearDown() override
    {
        // A runner may hold references to the locals of the case that set it, so it must not stay
        // for a later case to call.
        SetDialogRunner(nullptr);
        StopSharedDevice();
    }
    // Each case gets a new object with untouched defaults. browser_ only borrows the reference,
    // and it has to be declared after object_ because members are initialised in the order of
    // declaration.
    ComPtr<CPromptVaultBrowser> object_ = CPromptVaultBrowser::Make();
    IPromptVaultBrowser* browser_ = object_.Get();
};

using BoolGet = HRESULT (IPromptVaultBrowser::*)(VARIANT_BOOL*);
using BoolPut = HRESULT (IPromptVaultBrowser::*)(VARIANT_BOOL);

// Member pointers pair each getter with its put, so every switch goes through the same steps: the
// start value, a null target, a put of 1 and a put of false.
TEST_F(BrowserObjectTest, SwitchesStartAsDocumentedAndStoreAnyNonZeroAsTrue)
{
    struct Case {
        const char* name;
        BoolGet get;
        BoolPut put;
        VARIANT_BOOL initial;
    } cases[] = {
        {"AllowServiceSelection", &IPromptVaultBrowser::get_AllowServiceSelection,
         &IPromptVaultBrowser::put_AllowServiceSelection, VARIANT_TRUE},
        {"EnableSelectButton", &IPromptVaultBrowser::get_EnableSelectButton, &IPromptVaultBrowser::put_EnableSelectButton,
         VARIANT_TRUE},
        {"EnableNewButton", &IPromptVaultBrowser::get_EnableNewButton, &IPromptVaultBrowser::put_EnableNewButton,
         VARIANT_TRUE},
        {"EnableDeleteButton", &IPromptVaultBrowser::get_EnableDeleteButton, &IPromptVaultBrowser::put_EnableDeleteButton,
         VARIANT_TRUE},
        {"EnableStatusColumn", &IPromptVaultBrowser::get_EnableStatusColumn, &IPromptVaultBrowser::put_EnableStatusColumn,
         VARIANT_TRUE},
        {"UseServerConnector", &IPromptVaultBrowser::get_UseServerConnector, &IPromptVaultBrowser::put_UseServerConnector,
         VARIANT_FALSE},
    };
    for (const Case& c : cases) {
        // 7 is neither VARIANT_TRUE (-1) nor VARIANT_FALSE (0), so a getter that answers S_OK
        // without writing is noticed.
        VARIANT_BOOL v = 7;
        EXPECT_EQ((browser_->*c.get)(&v), S_OK) << c.name;
        EXPECT_EQ(v, c.initial) << c.name;
        EXPECT_EQ((browser_->*c.get)(nullptr), E_INVALIDARG) << c.name;
        // VARIANT_TRUE is -1. A put that stored the 1 as it came would fail the comparison below.
        EXPECT_EQ((browser_->*c.put)(VARIANT_BOOL(1)), S_OK) << c.name;
        (browser_->*c.get)(&v);
        EXPECT_EQ(v, VARIANT_TRUE) << c.name;
        (browser_->*c.put)(VARIANT_FALSE);
        (browser_->*c.get)(&v);
        EXPECT_EQ(v, VARIANT_FALSE) << c.name;
    }
    std::int32_t language = 0;
    EXPECT_EQ(browser_->get_DefaultLanguage(&language), S_OK);
    EXPECT_EQ(language, -1);
    EXPECT_EQ(browser_->get_DefaultLanguage(nullptr), E_INVALIDARG);
    // The object refuses a null target with E_INVALIDARG, while the session's own getters answer
    // E_POINTER.
    for (auto get : {&IPromptVaultBrowser::get_User, &IPromptVaultBrowser::get_Service,
                     &IPromptVaultBrowser::get_ItemName, &IPromptVaultBrowser::get_DisplayName}) {
        EXPECT_EQ((browser_->*get)(nullptr), E_INVALIDARG);
    }
    // The old text shows that the getter overwrites its target: a user never set comes back as a
    // null string.
    Bstr user(u"stale");
    EXPECT_EQ(browser_->get_User(&user), S_OK);
    EXPECT_TRUE(user.IsNull());
}

TEST_F(BrowserObjectTest, InvokeAnswersSelectOnlyFromADialogThatRan)
{
    browser_->put_ItemName(Bstr(u"before"));
    EXPECT_EQ(browser_->Invoke(0), S_FALSE); // no dialog could be made
    Bstr item;
    browser_->get_ItemName(&item);
    EXPECT_EQ(item.View(), u"before");
    int runs = 0;
    // The runner takes the dialog's place and gets the object's own session by reference, so the
    // name it sets is the one get_ItemName returns. It answers true on the first run and false on
    // the second.
    SetDialogRunner([&](BrowserSession& session) {
        ++runs;
        session.SetItemName(Bstr(u"chosen"));
        return runs == 1;
    });
    EXPECT_EQ(browser_->Invoke(0x1234), S_OK);
    browser_->get_ItemName(&item);
    EXPECT_EQ(item.View(), u"chosen");
    // This S_FALSE comes from a dialog that did run but answered false, unlike the first call,
    // which had no runner.
    EXPECT_EQ(browser_->Invoke(0), S_FALSE);
}

TEST_F(BrowserObjectTest, TheItemIsNamedPlayedAndDeletedThroughTheInterface)
{
    Testing::TempDirectory dir("browser-object");
    const auto conf = dir.Path() / "asound.conf";
    // The file plugin copies the samples to played.raw and passes them to the null device, so the
    // case needs no sound hardware.
    std::ofstream(conf) << "pcm.null { type null }\npcm.!default { type file slave.pcm \"null\" file \""
                        << (dir.Path() / "played.raw").string() << "\" format \"raw\" }\n";
    Testing::ScopedEnv alsa("ALSA_CONFIG_PATH", conf.string());
    // 100 ms at 8 samples per millisecond are 800 samples of 16 bits, 1600 bytes of sound.
    const std::string sound = PromptEditing::Tests::ToneWave(100);
    Seed(u"System", u"welcome", 1033, u"Hello", &sound);
    browser_->put_User(Bstr(u"System"));
    browser_->put_Service(Bstr(u"G"));
    browser_->put_ItemName(Bstr(u"welcome"));
    EXPECT_EQ(browser_->Delete(), E_FAIL);
    browser_->put_Service(Bstr(u"Greetings"));
    Bstr shown;
    EXPECT_EQ(browser_->get_DisplayName(&shown), S_OK);
    EXPECT_EQ(shown.View(), u"Hello");
    // The object starts with the language -1; Play is given the language of the one version
    // seeded.
    browser_->put_DefaultLanguage(1033);
    // With VARIANT_FALSE the call returns when the sound has ended, so the device is already
    // closed and the file filled on the next lines.
    EXPECT_EQ(browser_->Play(VARIANT_FALSE), S_OK) << Testing::ErrorDescription();
    EXPECT_EQ(SharedDevice().Mode(), Sound::DeviceMode::NotReady);
    EXPECT_GT(std::filesystem::file_size(dir.Path() / "played.raw"), 0u);
    EXPECT_EQ(browser_->StopPlaying(), S_OK);
    EXPECT_EQ(browser_->Delete(), S_OK);
    browser_->put_ItemName(Bstr(u"welcome")); // forget the cached name
    // An item without versions has no name, which is an answer and not a failure: S_OK with a null
    // string.
    EXPECT_EQ(browser_->get_DisplayName(&shown), S_OK);
    EXPECT_TRUE(shown.IsNull());
}

TEST_F(BrowserObjectTest, ErrorInformationIsVouchedForOnlyOnTheBrowsersInterface)
{
    ComPtr<ISupportErrorInfo> support;
    ASSERT_EQ(browser_->QueryInterface(ISupportErrorInfo::iid, support.PutVoid()), S_OK);
    EXPECT_EQ(support->InterfaceSupportsErrorInfo(IID_IPromptVaultBrowser), S_OK);
    // S_FALSE is a success code, so a caller that tests with FAILED would take this refusal for a
    // yes.
    EXPECT_EQ(support->InterfaceSupportsErrorInfo(IID_IUnknown), S_FALSE);
}

} // namespace
} // namespace KELvo::PromptBrowser
