// Pictures of the General page (a new item, one with three locales, a system version
// another user may not change) and of Select Locale, in English and in Russian, written
// to <build>/screenshots/PromptEditing/<name>-<language>.png for review.
#include "Components/PromptVault/Browser/ItemPropertySheet.h"
#include "Components/PromptVault/Browser/SelectLocaleDialog.h"
#include "Components/PromptVault/Browser/tests/EditingFixture.h"

#include "Platform/EventLog/MessageTable.h"
#include "Testing/ScopedEnv.h"
#include "Testing/TempDirectory.h"
#include "Testing/Ui/OffscreenApplication.h"
#include "Testing/Ui/ScriptedPrompter.h"
#include "Testing/Ui/Screenshots.h"

#include <QApplication>
#include <QListWidget>


namespace KELvo::PromptEditing {
namespace {

// Runs as a static initializer, so the application object exists before a test body builds the
// first widget, which Qt requires. Nothing reads the value, hence maybe_unused.
[[maybe_unused]] static const bool g_app = Testing::UseOffscreenApplication();

namespace Log = Platform::EventLog;

class EditingScreenshots : public Tests::VaultCase {};

TEST_F(EditingScreenshots, TheGeneralPageAndSelectLocaleInEnglishAndRussian)
{
    Testing::TempDirectory dir("editing-shots");
    {
        // The block closes the file before ALSA can be pointed at it. Its default device passes
        // samples to a null slave and writes them to played.raw, so no sound hardware is needed.
        std::ofstream conf(dir.Path() / "asound.conf");
        conf << "pcm.null { type null }\npcm.!default { type file slave.pcm \"null\" file \""
             << (dir.Path() / "played.raw").string() << "\" format \"raw\" }\n";
    }
    Testing::ScopedEnv alsa("ALSA_CONFIG_PATH", (dir.Path() / "asound.conf").string());
    Testing::ScriptedPrompter prompter;
    // Zero bytes will do as sound because nothing is played here. Locale 1031 is seeded without
    // any.
    const std::string sound(2000, '\0');
    Seed(u"anna", u"three", 1033, u"Opening hours", &sound);
    Seed(u"anna", u"three", 1031, u"Opening hours");
    Seed(u"anna", u"three", 1049, u"Opening hours", &sound);
    Seed(u"System", u"shipped", 1033, u"Please hold", &sound);

    const QString folder = Testing::ScreenshotFolder("PromptEditing");
    // The suffix goes into every file name below, so the pictures of one language don't overwrite
    // those of the other.
    Testing::ForEachUiLanguage({Log::ThisModule(), Log::FindModule("PlatformUi")}, [&](const char* suffix) {
        const struct {
            const char* name;
            const char16_t* item;
        } sheets[] = {{"General-new", u""}, {"General-three-locales", u"three"}, {"General-read-only", u"shipped"}};
        for (const auto& s : sheets) {
            CItemPropertySheet sheet(u"anna", u"Greetings", s.item, vault_, 0);
            // An empty item name stands for a new item, which gets its name and first locale here
            // before it is shown. A failed ASSERT returns from the lambda only, not from the test.
            if (!*s.item) ASSERT_TRUE(sheet.GeneralPage()->InitNewItem(u"New prompt", 1033));
            // Takes the larger value in each dimension: a hint of 400 by 600 becomes 420 by 600.
            sheet.resize(sheet.sizeHint().expandedTo(QSize(420, 520)));
            sheet.show();
            // Lets pending layout and paint events run before the grab.
            QApplication::processEvents();
            const QString file = folder + QString("/%1-%2.png").arg(s.name, suffix);
            EXPECT_TRUE(sheet.grab().save(file)) << file.toStdString();
            sheet.Cancel();
        }
        SelectLocaleDialog dialog({1033, 1049});
        dialog.show();
        // With 1033 and 1049 left out, row 2 is the third of the remaining languages.
        dialog.List()->item(2)->setSelected(true);
        QApplication::processEvents();
        const QString file = folder + QString("/SelectLocale-%1.png").arg(suffix);
        EXPECT_TRUE(dialog.grab().save(file)) << file.toStdString();
    });
    EXPECT_TRUE(prompter.messages.empty());
}

} // namespace
} // namespace KELvo::PromptEditing
