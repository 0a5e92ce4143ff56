// The browser module as a console loads it: its registration (ProgIDs, apartment, the
// suite's category kept when the class goes), the class created through the registry
// naming a stored item, aggregation refused, and the unload answer while an object lives.
#include "Components/PromptVault/Browser/PromptVaultBrowser.h"

#include "Components/Locus/tests/ClassesRootKeys.h"
#include "Components/PromptVault/Browser/tests/EditingFixture.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

namespace KELvo::PromptBrowser {
namespace {

using namespace Platform;
using Locus::Tests::KeyExists;
using Locus::Tests::RegistryText;

// Exercises the built module as a COM server, through its registry entries and its exported
// functions. Both cases register the module themselves, on top of the prompt store that the base
// fixture has set up. The first compares the written registry values and then looks at what
// unregistration leaves behind. The second creates the object by class id and asks the module
// whether it may be unloaded, once while the object lives and once after its release.
constexpr char kClassKey[] = "CLSID\\{C1E10187-D4E0-41B7-936E-9047F4B2340D}";
// The category's own key lies outside the class's key, which only refers to it by the same GUID
// under Implemented Categories, so it can outlive the class.
constexpr char kCategoryKey[] = "Component Categories\\{EE3623B0-02CE-11d3-9602-00000101371B}";

class BrowserModuleTest : public PromptEditing::Tests::VaultCase {};

TEST_F(BrowserModuleTest, RegistrationWritesTheClassAndUnregistrationKeepsTheCategory)
{
    ASSERT_EQ(RegisterModule(KELVO_PROMPT_VAULT_BROWSER_MODULE), S_OK) << Testing::ErrorDescription();
    const struct {
        std::string path, name, value;
    } values[] = {
        {"KELvo.PromptVaultBrowser.1", "", "Razad Iduzizadod Eruzeri"},
        {"KELvo.PromptVaultBrowser.1\\CLSID", "", "{C1E10187-D4E0-41B7-936E-9047F4B2340D}"},
        {"KELvo.PromptVaultBrowser\\CurVer", "", "KELvo.PromptVaultBrowser.1"},
        {kClassKey, "", "Razad Iduzizadod Eruzeri"},
        {std::string(kClassKey) + "\\ProgID", "", "KELvo.PromptVaultBrowser.1"},
        {std::string(kClassKey) + "\\VersionIndependentProgID", "", "KELvo.PromptVaultBrowser"},
        {std::string(kClassKey) + "\\InprocServer32", "ThreadingModel", "Apartment"},
        {std::string(kClassKey) + "\\InprocServer32", "", KELVO_PROMPT_VAULT_BROWSER_MODULE},
        {kCategoryKey, "409", "KELvo Components"},
    };
    // An empty name reads a key's default value. EXPECT lets the loop go on after a mismatch, and
    // the printed path and name tell which entry was wrong.
    for (const auto& v : values)
        EXPECT_EQ(RegistryText(v.path, v.name), v.value) << v.path << " " << v.name;
    EXPECT_TRUE(KeyExists(std::string(kClassKey) + "\\Programmable"));
    EXPECT_TRUE(KeyExists(std::string(kClassKey) + "\\Implemented Categories\\{EE3623B0-02CE-11d3-9602-00000101371B}"));

    ASSERT_EQ(UnregisterModule(KELVO_PROMPT_VAULT_BROWSER_MODULE), S_OK);
    EXPECT_FALSE(KeyExists(kClassKey));
    EXPECT_FALSE(KeyExists("KELvo.PromptVaultBrowser.1"));
    EXPECT_FALSE(KeyExists("KELvo.PromptVaultBrowser"));
    // The category stays for the suite's other classes in it.
    EXPECT_TRUE(KeyExists(kCategoryKey));
}

TEST_F(BrowserModuleTest, TheRegisteredClassNamesAStoredItemAndHoldsTheModule)
{
    Seed(u"System", u"welcome", 1033, u"Hello");
    ASSERT_EQ(RegisterModule(KELVO_PROMPT_VAULT_BROWSER_MODULE), S_OK) << Testing::ErrorDescription();
    // The case holds a handle of its own so that the exported function stays mapped when COM lets
    // go of the library. Opening the registered path again gives the image COM loads, so the
    // answer counts the object created below.
    void* handle = dlopen(KELVO_PROMPT_VAULT_BROWSER_MODULE, RTLD_NOW);
    ASSERT_TRUE(handle);
    auto canUnloadNow = reinterpret_cast<HRESULT (*)()>(dlsym(handle, "DllCanUnloadNow"));
    ASSERT_TRUE(canUnloadNow);
    {
        // The block releases both pointers before the last unload question; a reference still held
        // would keep the answer at S_FALSE.
        ComPtr<IPromptVaultBrowser> browser;
        ASSERT_EQ(CoCreateInstance(CLSID_PromptVaultBrowser, nullptr, CLSCTX_ALL, IID_IPromptVaultBrowser,
                                   browser.PutVoid()),
                  S_OK)
            << Testing::ErrorDescription();
        EXPECT_EQ(canUnloadNow(), S_FALSE);
        browser->put_User(Bstr(u"System"));
        browser->put_Service(Bstr(u"Greetings"));
        browser->put_ItemName(Bstr(u"welcome"));
        Bstr shown;
        EXPECT_EQ(browser->get_DisplayName(&shown), S_OK);
        EXPECT_EQ(shown.View(), u"Hello");

        ComPtr<IUnknown> inner;
        // Aggregation has to ask for IUnknown, so the request is well formed and the refusal is
        // due to the outer object alone.
        EXPECT_EQ(CoCreateInstance(CLSID_PromptVaultBrowser, browser.Get(), CLSCTX_ALL, IID_IUnknown, inner.PutVoid()),
                  CLASS_E_NOAGGREGATION);
    }
    // The object is gone by now. The exported function must be called before dlclose, since its
    // pointer leads into the library.
    CoFreeUnusedLibraries();
    EXPECT_EQ(canUnloadNow(), S_OK);
    dlclose(handle);
}

} // namespace
} // namespace KELvo::PromptBrowser
