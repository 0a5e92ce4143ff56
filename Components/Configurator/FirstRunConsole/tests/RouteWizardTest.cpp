// The route wizard offscreen over a state root of its own: the pages each type walks
// through, the pages' messages with their captions, the registration type forcing "Route by
// prefix", RFC 3263 giving port 0, the advanced rules with their pattern and test dialogs,
// a refused prefix keeping the wizard on its completion page, every text in the console's
// language, and every page and dialog pictured in English and Russian.
#include "Components/Configurator/FirstRunConsole/RouteWizard.h"
#include "Components/MediaServer/msc/configuration.h"
#include "Platform/EventLog/MessageTable.h"
#include "Testing/TempStateRoot.h"
#include "Testing/Ui/OffscreenApplication.h"
#include "Testing/Ui/Screenshots.h"
#include "Testing/Ui/ScriptedPrompter.h"
#include "WizardPageTexts.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QTest>
#include <QTreeWidget>

#include <gtest/gtest.h>

namespace {

// Drives the real wizard and its dialogs as a user would, by filling widgets and pressing buttons,
// and reads the outcome from the current page, the collected record, the recorded messages and the
// stored routes. WalkTo brings a wizard to the page a test is about. Dialogs are answered by
// functions queued in the prompter, so a test has to queue the answer before the click that opens
// the dialog. This initialiser runs before the tests start, because Qt needs its application
// object before the first widget is built.
static const bool g_app = Testing::UseOffscreenApplication();

using namespace KELvo::FirstRun;

class RouteWizardTest : public Testing::TempStateRootTest {
protected:
    // Next until the page, filling what each page needs on the way.
    void WalkTo(CRouteWizard& wizard, int type, int page)
    {
        // Printed when the walk fails: a page that refused to be left appears again and again at
        // the end of the list.
        std::vector<int> visited;
        // The target page itself is not filled, which the tests of refusals rely on. A refused
        // Next leaves the id unchanged, so the bound of 16 is what ends a walk that is stuck.
        while (wizard.currentId() != page && visited.size() < 16) {
            visited.push_back(wizard.currentId());
            switch (wizard.currentId()) {
            case kRouteSelect:
                wizard.TypeButton(type)->setChecked(true);
                break;
            case kRouteGatewayAddress:
                wizard.GatewayHost()->setText("gw.example.test");
                break;
            case kRouteProviderAddress:
                // Field 0 is the user name and field 1 the domain; the page asks for both.
                wizard.ProviderField(0)->setText("7000");
                wizard.ProviderField(1)->setText("sip.example.test");
                break;
            case kRouteBoardAddress:
                wizard.BoardNumber()->setText("07");
                break;
            case kRouteDestPattern:
                // With advanced rules chosen the page can be left with an empty prefix, so the box
                // is not touched.
                if (!wizard.Advanced()->isChecked())
                    wizard.Prefix()->setText("9");
                break;
            default:
                break;
            }
            wizard.next();
        }
        // A fatal failure here leaves only this helper; the calling test goes on from whatever
        // page was reached.
        ASSERT_EQ(wizard.currentId(), page) << testing::PrintToString(visited);
    }

    // The labels stored under one dial plan collection, or an empty list when the dial plan or the
    // collection does not exist.
    std::vector<std::string> Routes(const char* collection)
    {
        std::vector<std::string> labels;
        msc::reg_record dialplan, directory;
        if (msc::find_record(msc::open_configuration_root(), "dialplan", dialplan) &&
            msc::find_record(dialplan, collection, directory))
            (void)msc::list_subkeys(directory, labels);
        return labels;
    }

    // Shared by all wizards of one test, so messages add up across them and are checked by their
    // position in the list.
    Testing::ScriptedPrompter prompter_;
};

TEST_F(RouteWizardTest, EachTypeWalksItsPagesAndBackAgain)
{
    const std::pair<int, std::vector<int>> walks[] = {
        {kRouteGateway, {111, 301, 304, 112, 114, 116, 117, 230}},
        {kRouteProvider, {111, 301, 300, 112, 298, 117, 230}},
        {kRouteBoard, {111, 301, 306, 112, 230}},
    };
    for (const auto& [type, pages] : walks) {
        SCOPED_TRACE(type);
        CRouteWizard wizard;
        wizard.show();
        WalkTo(wizard, type, kRouteFinish);
        // Collected from the completion page backwards and reversed for the comparison, so Back
        // has to retrace exactly the pages listed for Next.
        std::vector<int> back{wizard.currentId()};
        while (wizard.currentId() != kRouteIntro && back.size() < 16) {
            wizard.back();
            back.push_back(wizard.currentId());
        }
        EXPECT_EQ(std::vector<int>(back.rbegin(), back.rend()), pages);
    }
    // With the values WalkTo fills in, no page had anything to complain about.
    EXPECT_TRUE(prompter_.messages.empty());
}

TEST_F(RouteWizardTest, ThePagesRefuseWhatIsMissingWithTheirMessages)
{
    CRouteWizard wizard;
    wizard.show();
    // The walk stops on the address page before its host is filled, so the Next that follows is
    // refused.
    WalkTo(wizard, kRouteGateway, kRouteGatewayAddress);
    wizard.next();
    // Goes on from the page that refused: the host is filled now, and the walk ends at the numbers
    // page with its prefix still empty.
    WalkTo(wizard, kRouteGateway, kRouteDestPattern);
    wizard.next();
    EXPECT_EQ(wizard.currentId(), kRouteDestPattern);
    ASSERT_EQ(prompter_.messages.size(), 2u);
    EXPECT_EQ(prompter_.messages[0].text, "All fields must be filled");
    EXPECT_EQ(prompter_.messages[0].caption, "Create connection to external telephone network");
    // The two refusals differ in their icon, exclamation here and stop for the empty prefix.
    EXPECT_EQ(prompter_.messages[0].icon, Platform::Ui::MessageIcon::Exclamation);
    EXPECT_EQ(prompter_.messages[1].text, "Prefix can't be empty");
    EXPECT_EQ(prompter_.messages[1].caption, "Create connection to external telephone network");
    EXPECT_EQ(prompter_.messages[1].icon, Platform::Ui::MessageIcon::Stop);

    CRouteWizard provider;
    provider.show();
    WalkTo(provider, kRouteProvider, kRouteProviderAddress);
    // Both fields are empty and the domain is reported first, although it is the second field.
    // Filling it brings up the message about the user name on the next try.
    provider.next();
    provider.ProviderField(1)->setText("sip.example.test");
    provider.next();
    EXPECT_EQ(provider.currentId(), kRouteProviderAddress);
    ASSERT_EQ(prompter_.messages.size(), 4u);
    EXPECT_EQ(prompter_.messages[2].text, "Domain name can't be empty");
    EXPECT_EQ(prompter_.messages[2].caption, "Connection to remote system");
    EXPECT_EQ(prompter_.messages[3].text, "User name can't be empty");
    EXPECT_EQ(prompter_.messages[3].caption, "Connection to remote system");
    EXPECT_EQ(prompter_.messages[3].icon, Platform::Ui::MessageIcon::Exclamation);

    CRouteWizard board;
    board.show();
    WalkTo(board, kRouteBoard, kRouteBoardAddress);
    board.next();
    EXPECT_EQ(board.currentId(), kRouteBoardAddress);
    // Five in all: two from the gateway, two from the provider and this one.
    ASSERT_EQ(prompter_.messages.size(), 5u);
    EXPECT_EQ(prompter_.messages[4].text, "All fields must be filled");
}

TEST_F(RouteWizardTest, ARegistrationIsRoutedByPrefixAndTheStandardPortIsZero)
{
    CRouteWizard wizard;
    wizard.show();
    WalkTo(wizard, kRouteGateway, kRouteGatewayAddress);
    // Code can set the text of a disabled box. The 5070 is therefore really in the widget, and the
    // port of 0 checked at the end comes from the standard port being chosen.
    wizard.GatewayPort()->setText("5070");
    EXPECT_FALSE(wizard.GatewayPort()->isEnabled());
    WalkTo(wizard, kRouteGateway, kRouteDestPattern);
    EXPECT_TRUE(wizard.Advanced()->isEnabled());
    wizard.Advanced()->setChecked(true);
    // Next is accepted although the prefix was never filled, because advanced rules are chosen.
    wizard.next();
    EXPECT_EQ(wizard.currentId(), kRouteAdvancedRules);
    WalkTo(wizard, kRouteGateway, kRouteFinish);
    EXPECT_EQ(wizard.Record().port, 0);
    EXPECT_NE(wizard.Summary()->toPlainText().indexOf("Remote system port: 0\n"), -1);

    // Back to the type page, a registration: the numbers page forces "Route by prefix".
    while (wizard.currentId() != kRouteSelect)
        wizard.back();
    // The same wizard goes on as another type, with the advanced rules chosen earlier still set
    // until the numbers page is shown again.
    wizard.TypeButton(kRouteProvider)->setChecked(true);
    wizard.next();
    wizard.ProviderField(0)->setText("7000");
    wizard.ProviderField(1)->setText("sip.example.test");
    wizard.next();
    ASSERT_EQ(wizard.currentId(), kRouteDestPattern);
    EXPECT_FALSE(wizard.Advanced()->isEnabled());
    EXPECT_TRUE(wizard.ByPrefix()->isChecked());
    wizard.Prefix()->setText("8");
    wizard.next();
    // The numbers page leads straight to the account page, without the rules page in between.
    EXPECT_EQ(wizard.currentId(), kRouteProviderAccount);
}

TEST_F(RouteWizardTest, TheRulesSplitAtTheForwardedDigitsAndEditResetsThem)
{
    CRouteWizard wizard;
    wizard.show();
    WalkTo(wizard, kRouteGateway, kRouteDestPattern);
    wizard.Advanced()->setChecked(true);
    wizard.next();
    ASSERT_EQ(wizard.currentId(), kRouteAdvancedRules);
    // The list is still empty, so buttons 1 and 2 have no row to work on.
    EXPECT_FALSE(wizard.RuleButton(1)->isEnabled());
    EXPECT_FALSE(wizard.RuleButton(2)->isEnabled());
    // One answer is queued for each click on the add button below, and they are used in order:
    // "1234" becomes the first row and "56" the second.
    for (const char* pattern : {"1234", "56"})
        prompter_.dialogs.push_back([pattern](QDialog& dialog) {
            // The cast is valid only because the next dialog opened is the pattern dialog; an
            // answer used up by another dialog would break it.
            auto& patternDialog = static_cast<CDestPatternDialog&>(dialog);
            patternDialog.Pattern()->setText(pattern);
            patternDialog.Ok()->click();
        });
    wizard.RuleButton(0)->click();
    wizard.RuleButton(0)->click();
    QTreeWidget* rules = wizard.Rules();
    ASSERT_EQ(rules->topLevelItemCount(), 2);
    // The limit comes from the longest row: "1234" has four elements, "56" only two.
    EXPECT_EQ(wizard.ForwardedSlider()->maximum(), 4);
    // Every row is split again when the bar moves, each from its own end: "1234" into "123" and
    // "4", "56" into "5" and "6".
    wizard.ForwardedSlider()->setValue(1);
    EXPECT_EQ(rules->topLevelItem(0)->text(0), "123");
    EXPECT_EQ(rules->topLevelItem(0)->text(1), "4");
    EXPECT_EQ(rules->topLevelItem(1)->text(0), "5");
    EXPECT_EQ(rules->topLevelItem(1)->text(1), "6");
    EXPECT_EQ(wizard.ForwardedBox()->text(), "1");
    // The selected row is the last added: its result.
    EXPECT_EQ(wizard.RuleResult()->text(), "6<extra digits>");
    wizard.AddPrefix()->setChecked(true);
    wizard.RulesPrefix()->setText("+7");
    wizard.ForwardExtra()->setChecked(false);
    // The prefix "+7" and the forwarded "6"; the mark for extra digits goes with its check box.
    EXPECT_EQ(wizard.RuleResult()->text(), "+76");

    // Edit keeps the text it shows, and sets the bar back to 0.
    QString edited;
    // The answer captures by reference, so edited must outlive the click on the edit button that
    // runs it.
    prompter_.dialogs.push_back([&](QDialog& dialog) {
        auto& patternDialog = static_cast<CDestPatternDialog&>(dialog);
        edited = patternDialog.Pattern()->text();
        patternDialog.Pattern()->setText("57");
        patternDialog.Ok()->click();
    });
    wizard.RuleButton(1)->click();
    EXPECT_EQ(edited, "56");
    // With the bar at 0 nothing is forwarded, so "57" stands whole in the first column.
    EXPECT_EQ(wizard.ForwardedSlider()->value(), 0);
    EXPECT_EQ(rules->topLevelItem(1)->text(0), "57");
    EXPECT_EQ(rules->topLevelItem(1)->text(1), "");

    // A number typed above m is put back to f.
    wizard.ForwardedBox()->setText("");
    // Real key presses, so the box reacts as it does to a user. The limit is still 4 from "1234",
    // so 9 is rejected while the 2 typed next moves the bar.
    QTest::keyClicks(wizard.ForwardedBox(), "9");
    EXPECT_EQ(wizard.ForwardedBox()->text(), "0");
    wizard.ForwardedBox()->setText("");
    QTest::keyClicks(wizard.ForwardedBox(), "2");
    EXPECT_EQ(wizard.ForwardedSlider()->value(), 2);

    wizard.Priority()->setText("4");
    wizard.next();
    // Takes the widgets' values into the record, which is read here without walking on to the
    // completion page.
    wizard.Collect();
    // The rows go into the pattern whole, "1234" and "57", not as the split parts shown in the
    // list; the split is kept separately as the digit count.
    EXPECT_EQ(wizard.Record().destinationPattern, u"1234|57");
    EXPECT_EQ(wizard.Record().forwardDigits, 2);
    EXPECT_EQ(wizard.Record().prefix, u"+7");
    EXPECT_FALSE(wizard.Record().forwardExtra);
    EXPECT_EQ(wizard.Record().priority, 4);
}

TEST_F(RouteWizardTest, ThePatternDialogTakesOneValidAlternativeOnly)
{
    // The button is right from the start, before any text is changed: off for an empty pattern and
    // on for "12".
    CDestPatternDialog empty(QString{});
    EXPECT_FALSE(empty.Ok()->isEnabled());
    CDestPatternDialog dialog("12");
    EXPECT_TRUE(dialog.Ok()->isEnabled());
    // The button follows each change of the text, so a refused pattern cannot be confirmed with
    // it.
    for (const char* refused : {"|", "1|2", "12a", ""}) {
        dialog.Pattern()->setText(refused);
        EXPECT_FALSE(dialog.Ok()->isEnabled()) << refused;
    }
    // Coming after the refused texts, this also shows that the button is switched on again.
    dialog.Pattern()->setText("1[2-4]x$");
    EXPECT_TRUE(dialog.Ok()->isEnabled());
}

TEST_F(RouteWizardTest, TheTestListsTheMatchingRoutesWithTheOneUnderTestStandingOut)
{
    // Written straight into the store and not through the wizard, so the dialog finds a route it
    // was not given.
    msc::sip_route route;
    route.dpattern = "12";
    route.priority = 0;
    const msc::reg_record directory =
        msc::node<msc::schema::sip_routes_tag>(msc::node<msc::schema::dialplan_tag>(msc::open_configuration_root()));
    const msc::reg_record key = msc::add<msc::schema::sip_routes_tag>(directory);
    // The new key's label goes into the route before saving, so the record and its key carry the
    // same name.
    route.label = key.label;
    msc::save(route, key);

    // Its key name stays empty, since this route is not stored yet.
    TestCandidate underTest;
    underTest.pattern = "12";
    underTest.forwardDigits = 1;
    underTest.forwardExtra = false;
    underTest.prefix = "9";
    CTestNumberDialog dialog(underTest);
    dialog.show();
    EXPECT_FALSE(dialog.Test()->isEnabled());
    dialog.Number()->setText("12a");
    EXPECT_FALSE(dialog.Test()->isEnabled());
    dialog.Number()->setText("123");
    ASSERT_TRUE(dialog.Test()->isEnabled());
    // Enter neither closes the dialog nor runs anything.
    QTest::keyClick(dialog.Number(), Qt::Key_Return);
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_EQ(dialog.Matched()->topLevelItemCount(), 0);
    dialog.Test()->click();
    ASSERT_EQ(dialog.Matched()->topLevelItemCount(), 2);
    // The stored route ties with the one under test and, added later, comes first.
    EXPECT_EQ(dialog.Matched()->topLevelItem(0)->text(2), "gateway");
    EXPECT_EQ(dialog.Matched()->topLevelItem(1)->text(0), "12");
    EXPECT_EQ(dialog.Matched()->topLevelItem(1)->text(2), "");
    // The highlight follows the route under test, not the winner: it is on the second row while
    // the stored route leads.
    EXPECT_EQ(dialog.HighlightedRow(), 1);
    EXPECT_EQ(dialog.Matched()->topLevelItem(1)->foreground(0).color(), QColor(255, 255, 255));
    EXPECT_EQ(dialog.Matched()->topLevelItem(1)->background(0).color(), QColor(128, 128, 128));
    // The number sent tells which route won: the stored one gives "3", while the route under test
    // would give "92", its prefix "9" and the one forwarded digit "2".
    EXPECT_EQ(dialog.Result()->text(), "3");  // the winner forwards what follows its two digits
    // No match: the list is emptied, the result stays.
    dialog.Number()->setText("7");
    dialog.Test()->click();
    EXPECT_EQ(dialog.Matched()->topLevelItemCount(), 0);
    EXPECT_EQ(dialog.Result()->text(), "3");
}

// The rules page lets the prefix "8a" through and the completion page shows it; the refusal comes
// only when the route is written.
TEST_F(RouteWizardTest, FinishWritesTheRouteOrStaysOnARefusedPrefix)
{
    CRouteWizard wizard;
    wizard.show();
    WalkTo(wizard, kRouteBoard, kRouteDestPattern);
    wizard.Advanced()->setChecked(true);
    wizard.next();
    // Accepts the dialog directly and not through its OK button.
    prompter_.dialogs.push_back([](QDialog& dialog) {
        static_cast<CDestPatternDialog&>(dialog).Pattern()->setText("55");
        dialog.accept();
    });
    wizard.RuleButton(0)->click();
    wizard.AddPrefix()->setChecked(true);
    wizard.RulesPrefix()->setText("8a");
    wizard.next();
    ASSERT_EQ(wizard.currentId(), kRouteFinish);
    EXPECT_EQ(wizard.Summary()->toPlainText(),
              "Destination pattern: 55\nBoard slot: 07\nBoard port: 0\nPrefix: 8a\nNumber of forwarded digits: 0\n"
              "Forward extra digits\n\n");
    // Validating the completion page is what writes the route. It is called directly, so the
    // result can be checked while the wizard stays open for another try.
    EXPECT_FALSE(wizard.validateCurrentPage());
    ASSERT_EQ(prompter_.messages.size(), 1u);
    EXPECT_EQ(prompter_.messages[0].text, "Dored Everer Configuration Error");
    EXPECT_EQ(prompter_.messages[0].caption, "Create connection to external telephone network");
    EXPECT_TRUE(Routes("brisk").empty());
    wizard.back();
    wizard.RulesPrefix()->setText("8");
    // Returning to the completion page picks up the corrected prefix, and validating again can
    // then succeed.
    wizard.next();
    EXPECT_TRUE(wizard.validateCurrentPage());
    // One route after two attempts: the refused one left nothing behind.
    EXPECT_EQ(Routes("brisk").size(), 1u);
}

TEST_F(RouteWizardTest, EveryPageAndDialogReadsInTheConsoleLanguage)
{
    std::map<std::string, std::map<int, QStringList>> texts;
    std::map<std::string, QStringList> dialogs;
    // The body runs once for each language and builds its widgets anew each time, so their texts
    // are those of the language then in force.
    Testing::ForEachUiLanguage({Platform::EventLog::ThisModule()}, [&](const char* suffix) {
        CRouteWizard wizard;
        texts[suffix] = Tests::WizardTexts(wizard);
        CDestPatternDialog pattern(QString{});
        CTestNumberDialog test(TestCandidate{});
        // The order of collection is part of the check: title, labels, buttons, then column
        // headers. A widget added to the dialog changes the list expected below.
        QStringList seen{test.windowTitle()};
        for (const QLabel* label : test.findChildren<QLabel*>())
            seen << label->text();
        for (const QPushButton* button : test.findChildren<QPushButton*>())
            seen << button->text();
        for (int column = 0; column < 4; ++column)
            seen << test.Matched()->headerItem()->text(column);
        dialogs[suffix] = seen;
    });
    Tests::ExpectEveryTextTranslated(texts["en"], texts["ru"]);
    EXPECT_EQ(dialogs["en"], (QStringList{"Destination pattern", "Phone number:", "Matched routes:", "Result:", "Test",
                                          "Close", "Destination pattern", "Description", "Type", "Priority"}));
    // The sizes must match before the first Russian entry is read; stopping here avoids indexing
    // an empty list.
    ASSERT_EQ(dialogs["ru"].size(), dialogs["en"].size());
    EXPECT_EQ(dialogs["ru"][0], "Шаблон назначения");
}

// The pictures are not compared with anything. The test fails only if one cannot be saved or a
// page cannot be left, so it also serves as a second walk through all three types.
TEST_F(RouteWizardTest, Screenshots)
{
    const QString folder = Testing::ScreenshotFolder("FirstRunConsole");
    Testing::ForEachUiLanguage({Platform::EventLog::ThisModule()}, [&](const char* suffix) {
        const std::pair<int, const char*> walks[] = {{kRouteGateway, "gateway"}, {kRouteProvider, "provider"},
                                                     {kRouteBoard, "board"}};
        for (const auto& [type, name] : walks) {
            CRouteWizard wizard;
            wizard.resize(600, 480);
            wizard.show();
            // Only the gateway walk takes the advanced rules, which is enough to have that page
            // pictured once in each language.
            bool advanced = type == kRouteGateway;
            while (true) {
                const int id = wizard.currentId();
                if (id == kRouteSelect)
                    wizard.TypeButton(type)->setChecked(true);
                if (id == kRouteGatewayAddress)
                    wizard.GatewayHost()->setText("gw.example.test");
                if (id == kRouteProviderAddress) {
                    wizard.ProviderField(0)->setText("7000");
                    wizard.ProviderField(1)->setText("sip.example.test");
                }
                if (id == kRouteBoardAddress)
                    wizard.BoardNumber()->setText("1");
                if (id == kRouteDestPattern) {
                    // Filled in every walk: the provider and the board need it to get past the
                    // page, and for the gateway it is just shown.
                    wizard.Prefix()->setText("9");
                    wizard.Advanced()->setChecked(advanced);
                }
                if (id == kRouteAdvancedRules) {
                    for (const char* pattern : {"1234", "56"})
                        prompter_.dialogs.push_back([pattern](QDialog& dialog) {
                            static_cast<CDestPatternDialog&>(dialog).Pattern()->setText(pattern);
                            dialog.accept();
                        });
                    wizard.RuleButton(0)->click();
                    wizard.RuleButton(0)->click();
                    // One forwarded digit puts text into both columns of both rows, "123" and "4",
                    // "5" and "6".
                    wizard.ForwardedSlider()->setValue(1);
                }
                // Type, page id and language keep the names apart, for example
                // route-gateway-304-en.png. The picture is taken after the page is filled and
                // before it is left.
                const QString file = folder + "/route-" + name + "-" + QString::number(id) + "-" + suffix + ".png";
                EXPECT_TRUE(wizard.grab().save(file));
                if (id == kRouteFinish)
                    break;
                wizard.next();
                // A page that refuses would keep its id and the endless loop would never finish,
                // so the walk stops here instead.
                ASSERT_NE(wizard.currentId(), id);
            }
        }
        CDestPatternDialog pattern("1[2-4]x");
        pattern.show();
        EXPECT_TRUE(pattern.grab().save(folder + "/route-pattern-dialog-" + suffix + ".png"));
        TestCandidate underTest;
        underTest.pattern = "12";
        CTestNumberDialog test(underTest);
        test.resize(500, 320);
        test.show();
        test.Number()->setText("123");
        // The walks above stop at the completion page without validating it, so no route is stored
        // and the list shows the route under test alone.
        test.Test()->click();
        EXPECT_TRUE(test.grab().save(folder + "/route-test-dialog-" + suffix + ".png"));
    });
}

} // namespace
