// The fixture of the browser dialog's and the item commands' cases: the store on SQLite
// with anna's default language English, ALSA's default device writing what is played into a
// file, the scripted prompter, and a session of anna in the service "Greetings".
#pragma once
#include "Components/PromptVault/Browser/BrowserPlayback.h"
#include "Components/PromptVault/Browser/tests/EditingFixture.h"
#include "Testing/ScopedEnv.h"
#include "Testing/TempDirectory.h"
#include "Testing/Ui/OffscreenApplication.h"
#include "Testing/Ui/ScriptedPrompter.h"
#include "Testing/Wait.h"

#include <QApplication>
#include <QTreeWidget>

#include <optional>

namespace KELvo::PromptBrowser::Tests {

using namespace Platform;

class BrowserCase : public PromptEditing::Tests::VaultCase {
protected:
    void SetUp() override
    {
        Testing::UseOffscreenApplication();
        VaultCase::SetUp();
        alsa_.emplace("ALSA_CONFIG_PATH",
                      PromptEditing::Tests::WriteFilePlaybackConfig(dir_.Path(), dir_.Path() / "played.raw").string());
        ASSERT_EQ(vault_->put_DefaultLanguage(Bstr(u"anna"), 1033), S_OK);
        session_.SetUser(Bstr(u"anna"));
        session_.SetService(Bstr(u"Greetings"));
    }
    void TearDown() override
    {
        StopSharedDevice();
        // Reports of the last playback reach no window of this case.
        QApplication::processEvents();
    }
    // The texts of a column, top to bottom.
    static std::vector<std::string> Column(const QTreeWidget& list, int column)
    {
        std::vector<std::string> out;
        for (int row = 0; row < list.topLevelItemCount(); ++row)
            out.push_back(list.topLevelItem(row)->text(column).toStdString());
        return out;
    }
    std::string ItemName() const
    {
        Bstr name;
        session_.GetItemName(&name);
        return name.Utf8();
    }
    // Whether the store still has a version of the item in the service.
    bool Stored(std::u16string_view owner, std::u16string_view name)
    {
        ComPtr<IMRConnection> c = Connect(owner);
        ComPtr<IEnumMRItem> versions;
        if (FAILED(c->EnumerateItems(Bstr(seedService_), Bstr(name), -1, versions.Put())) || !versions) return false;
        ComPtr<IMRItem> item;
        std::uint32_t fetched = 0;
        return versions->Next(1, item.Put(), &fetched) == S_OK && fetched == 1;
    }
    // Runs the GUI thread's events until done() holds; false after the patience.
    template <class Done>
    static bool Settle(Done done)
    {
        return Testing::Eventually([&] {
            QApplication::processEvents();
            return done();
        });
    }

    Testing::TempDirectory dir_{"prompt-browser"};
    std::optional<Testing::ScopedEnv> alsa_;
    Testing::ScriptedPrompter prompter_;
    BrowserSession session_;
    std::string tone_ = PromptEditing::Tests::ToneWave(100);
};

} // namespace KELvo::PromptBrowser::Tests
