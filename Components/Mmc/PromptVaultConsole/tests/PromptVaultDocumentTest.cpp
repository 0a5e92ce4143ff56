// Opening the prompt store from the console: one message per failed load, and a document
// that, once the store failed it, answers at once until the Services node is refreshed.
#include "Components/Mmc/PromptVaultConsole/PromptVaultDocument.h"

#include "Platform/EventLog/MessageTable.h"
#include "Testing/TextLanguage.h"
#include "Testing/ErrorText.h"
#include "Testing/PromptVaultOnSqlite.h"
#include "Testing/TempStateRoot.h"

#include <gtest/gtest.h>

#include <vector>

using namespace KELvo::PromptVaultConsole;
using namespace Platform;
using KELvo::IPromptVault;

namespace {

// Opens the prompt store by two paths, the free function OpenPromptVault and a document's
// GetRepository. The first two tests start with no store registered, watch the calls fail, then
// call Register() and watch the same kind of call succeed. Messages reach shown_ through the error
// box hook, so its size tells a reported failure from a silent one.
const char kLoadFailed[] = "Loading of Kelvo Zuvud Uzodaruzev failed. Make sure all Kelvo Call Center Server "
                           "components are properly installed and SQLServer is running.";

class PromptVaultDocumentTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The hook holds this, so TearDown has to clear it before the fixture goes. Caption and
        // text are joined as "caption: text", the form the expected strings take.
        SetErrorBox([this](const std::string& text, const std::string& caption) {
            shown_.push_back(caption + ": " + text);
        });
    }
    void TearDown() override
    {
        SetErrorBox(nullptr);
    }
    // Kept out of SetUp so that a test begins without a store and chooses the moment when loading
    // can start to work.
    static void Register()
    {
        Testing::RegisterPromptVaultOnSqlite(KELVO_PROMPT_VAULT_MODULE, KELVO_FAKE_EVENT_REGISTRAR);
    }

    Testing::TempStateRoot root_;
    Testing::TextLanguage english_{1033};
    std::vector<std::string> shown_;
};

} // namespace

TEST_F(PromptVaultDocumentTest, AStoreThatCannotBeLoadedIsReportedOnceUntilALoadSucceeds)
{
    const std::string message = std::string("Zuvud Uzodaruzev: ") + kLoadFailed;
    ComPtr<IPromptVault> vault;
    EXPECT_EQ(OpenPromptVault(true, vault.Put()), E_FAIL);
    EXPECT_EQ(vault, nullptr);
    EXPECT_EQ(OpenPromptVault(true, vault.Put()), E_FAIL);
    EXPECT_EQ(OpenPromptVault(false, vault.Put()), E_FAIL);
    EXPECT_EQ(shown_, std::vector<std::string>{message});

    Register();
    ASSERT_EQ(OpenPromptVault(true, vault.Put()), S_OK) << Testing::ErrorDescription();
    EXPECT_NE(vault, nullptr);
    EXPECT_EQ(shown_.size(), 1u);
}

TEST_F(PromptVaultDocumentTest, AnUnavailableStoreIsTriedAgainOnlyAfterARefresh)
{
    const std::string message = std::string("Zuvud Uzodaruzev: ") + kLoadFailed;
    PromptVaultDocument document;
    ComPtr<IPromptVault> vault;
    EXPECT_EQ(document.GetRepository(vault.Put()), E_FAIL);
    EXPECT_TRUE(document.IsRepositoryUnavailable());
    EXPECT_EQ(shown_, std::vector<std::string>{message});

    Register();
    // The store is registered by now, so this E_FAIL comes from the failure the document remembers
    // and not from a new attempt.
    EXPECT_EQ(document.GetRepository(vault.Put()), E_FAIL) << "no new attempt before a refresh";
    EXPECT_EQ(shown_.size(), 1u) << "and no new message";

    // Drops the remembered failure; without this call the next GetRepository would answer E_FAIL
    // again.
    document.ClearRepositoryBusy();
    ASSERT_EQ(document.GetRepository(vault.Put()), S_OK) << Testing::ErrorDescription();
    EXPECT_FALSE(document.IsRepositoryUnavailable());
    ComPtr<IPromptVault> again;
    ASSERT_EQ(document.GetRepository(again.Put()), S_OK);
    EXPECT_EQ(again.Get(), vault.Get()) << "the held object is checked, not replaced";
    EXPECT_EQ(shown_.size(), 1u);
}

TEST_F(PromptVaultDocumentTest, RussianTextsOfTheLoadingMessage)
{
    Testing::TextLanguage russian(1049);
    PromptVaultDocument document;
    ComPtr<IPromptVault> vault;
    EXPECT_EQ(document.GetRepository(vault.Put()), E_FAIL);
    ASSERT_EQ(shown_.size(), 1u);
    // rfind from position 0 can match only at index 0, so this checks how the message begins and
    // leaves the rest open.
    EXPECT_EQ(shown_[0].rfind("Медиатека: Не удалось загрузить Медиатеку Kelvo.", 0), 0u) << shown_[0];
}
