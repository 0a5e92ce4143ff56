// The change-ACD-queue action over a call distributor in the test's process: its Data and
// check, the queue box with the lost-queue stand-in and the personal queues, and the session
// properties with their name rules.
#include "Components/ScenarioEditor/FlowStepQueue/QueueChanger.h"
#include "Components/ScenarioEditor/FlowStepQueue/tests/InProcessDistributor.h"
#include "Platform/EventLog/MessageTable.h"
#include "Platform/Ui/PropertySheet.h"
#include "Testing/FakeTransitionConfigurator.h"
#include "Testing/Ui/OffscreenApplication.h"
#include "Testing/Ui/ScriptedPrompter.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

[[maybe_unused]] static const bool g_app = Testing::UseOffscreenApplication();

using namespace KELvo::Queue;
using Platform::Bstr;
using Platform::ComPtr;
using Platform::Ui::CPropertySheet;

Bstr DataOf(KELvo::IFlowStep* state)
{
    Bstr data;
    EXPECT_EQ(state->get_Data(&data), Platform::S_OK);
    return data;
}

TEST(QueueChanger, PropertyNames)
{
    struct Case {
        const char* name;
        bool ok;
    };
    const Case cases[] = {
        {"Language", true}, {"a", true},      {"Call_2", true},   {"x_y_9", true}, {"1abc", false},
        {"_abc", false},    {"a-b", false},   {"a b", false},     {"", false},     {"Цвет", false},
        {"LANG", false},  // another row's name in another case
    };
    for (const Case& c : cases) {
        CDialogEditProperty dialog(QString::fromUtf8(c.name), "v", QStringList{"lang"}, nullptr);
        EXPECT_EQ(dialog.OkButton()->isEnabled(), c.ok) << c.name;
    }
    // The row's own name does not count against it.
    CDialogEditProperty own("lang", "v", QStringList{}, nullptr);
    EXPECT_TRUE(own.OkButton()->isEnabled());
}

TEST(QueueChanger, SessionPropertiesKeepTheirOrder)
{
    const CSessionProperties rows{{"b", "2"}, {"a", "one"}};
    const Bstr written = WriteSessionProperties(rows);
    EXPECT_EQ(written, Bstr(u"2|1|b|0|1|2|1|a|0|3|one|"));
    EXPECT_EQ(ReadSessionProperties(written), rows);
    EXPECT_EQ(WriteSessionProperties({}), Bstr(u"0|"));
    EXPECT_TRUE(ReadSessionProperties(Bstr()).empty());
    // An integer value reads as its text.
    EXPECT_EQ(ReadSessionProperties(Bstr(u"1|1|n|1|42|")), (CSessionProperties{{"n", "42"}}));
}

struct ChangerPages : ::testing::Test {
    CACDGeneralPage* Open(CAAACD* state, CPropertySheet& sheet)
    {
        state->Advise(editor.Get());
        auto callback = Platform::Ui::MakeSheetCallback(&sheet);
        EXPECT_EQ(state->CreatePropertyPages(callback.Get(), -1), Platform::S_OK);
        sheet.show();
        return dynamic_cast<CACDGeneralPage*>(sheet.Page(0));
    }
    static QStringList Rows(QComboBox* box)
    {
        QStringList rows;
        for (int i = 0; i < box->count(); ++i) rows << box->itemText(i);
        return rows;
    }

    Testing::ScriptedPrompter prompter;
    Testing::InProcessDistributor distributor;
    ComPtr<Testing::FakeTransitionConfigurator> editor = Testing::FakeTransitionConfigurator::Make();
};

TEST_F(ChangerPages, DataAndValidate)
{
    distributor.AddQueue(u"Sales", u"q-sales");
    auto state = CAAACD::Make();
    QFile golden(QStringLiteral(KELVO_GOLDEN_DIR "/AAACD-new.txt"));
    ASSERT_TRUE(golden.open(QIODevice::ReadOnly));
    EXPECT_EQ(DataOf(state.Get()), Bstr::FromUtf8(golden.readAll().toStdString()));
    struct Case {
        const char16_t* data;
        bool stopped;
        const char16_t* reported;
    };
    const Case cases[] = {
        {u"", false, u"ACD queue is not specified"},
        {u"1|10|ACDQueueID|0|7|q-sales|", false, nullptr},
        {u"1|10|ACDQueueID|0|4|gone|", false, u"ACD queue is not specified"},
        {u"1|10|ACDQueueID|0|4|gone|", true, nullptr},
    };
    for (const Case& c : cases) {
        if (c.stopped) distributor.Stop();
        state->put_Data(Bstr(c.data));
        Bstr text;
        state->Validate(-1, &text);
        EXPECT_EQ(text, c.reported ? Bstr(c.reported) : Bstr()) << Bstr(c.data).Utf8();
    }
    // Without the distributor there is no page.
    CPropertySheet sheet("ACD");
    auto callback = Platform::Ui::MakeSheetCallback(&sheet);
    EXPECT_TRUE(Platform::FAILED(state->CreatePropertyPages(callback.Get(), -1)));
    EXPECT_EQ(sheet.PageCount(), 0);
    // Values without a control are kept.
    state->put_Data(Bstr(u"1|24|ACDPrioritizerProperties|0|3|p=1|"));
    EXPECT_EQ(state->ACDPrioritizerProperties, Bstr(u"p=1"));
}

TEST_F(ChangerPages, ALostQueueAndTheSessionProperties)
{
    distributor.AddQueue(u"Support", u"q-support");
    distributor.AddQueue(u"Sales", u"q-sales");
    auto state = CAAACD::Make();
    state->put_Data(Bstr(u"1|10|ACDQueueID|0|4|gone|"));
    CPropertySheet sheet("ACD");
    auto* page = Open(state.Get(), sheet);
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(Rows(page->QueueBox()), (QStringList{"Sales", "Support"}));
    EXPECT_EQ(page->QueueBox()->currentIndex(), -1);
    EXPECT_EQ(page->CurrentQueue()->DisplayName, Bstr(u"Deleted queue"));
    EXPECT_EQ(page->PropertiesList()->topLevelItemCount(), 0);
    EXPECT_FALSE(page->EditButton()->isEnabled() || page->RemoveButton()->isEnabled());
    page->SetModified(true);
    EXPECT_FALSE(sheet.Apply());
    ASSERT_EQ(prompter.messages.size(), 1u);
    EXPECT_EQ(prompter.messages[0].text, "You have not specified ACD queue! Please, choose one from the list.");
    EXPECT_EQ(sheet.focusWidget(), page->QueueBox());

    // A queue chosen: its algorithm shows; a property added; applied.
    page->QueueBox()->setCurrentIndex(0);
    emit page->QueueBox()->activated(0);
    EXPECT_FALSE(page->AlgorithmEdit()->text().isEmpty());
    QTimer::singleShot(0, [] {
        auto* dialog = dynamic_cast<CDialogEditProperty*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        dialog->NameEdit()->setText("Lang");
        dialog->ValueEdit()->setText("ru");
        dialog->OkButton()->click();
    });
    page->AddButton()->click();
    ASSERT_EQ(page->PropertiesList()->topLevelItemCount(), 1);
    EXPECT_TRUE(sheet.Apply());
    EXPECT_EQ(state->ACDQueueID, Bstr(u"q-sales"));
    EXPECT_EQ(state->ACDSessionProperties, Bstr(u"1|4|Lang|0|2|ru|"));

    // Removed again: an empty list is stored as the archive of an empty list.
    page->PropertiesList()->setCurrentItem(page->PropertiesList()->topLevelItem(0));
    EXPECT_TRUE(page->RemoveButton()->isEnabled());
    page->RemoveButton()->click();
    EXPECT_TRUE(sheet.Apply());
    EXPECT_EQ(state->ACDSessionProperties, Bstr(u"0|"));
}

TEST_F(ChangerPages, PersonalQueuesShowOnlyWhenAsked)
{
    distributor.AddQueue(u"Sales", u"q-sales");
    ComPtr<KELvo::Acd::IACDAgent> agent;
    ASSERT_EQ(distributor.Admin()->CreateAgent2(Bstr(u"ann"), Bstr(u"Ann"), Bstr(u"q-ann"), agent.Put()), Platform::S_OK);
    auto state = CAAACD::Make();
    CPropertySheet sheet("ACD");
    auto* page = Open(state.Get(), sheet);
    ASSERT_NE(page, nullptr);
    const int all = static_cast<int>(page->Queues().size());
    ASSERT_GE(all, 2);
    EXPECT_EQ(Rows(page->QueueBox()), QStringList{"Sales"});
    page->PersonalBox()->click();
    EXPECT_EQ(page->QueueBox()->count(), all);
    EXPECT_EQ(page->QueueBox()->currentIndex(), -1);
    EXPECT_FALSE(page->IsModified());

    // A stored personal queue with the box off: current, but no row shows it.
    QString personal;
    for (const auto& queue : page->Queues())
        if (queue->Personal) personal = KELvo::FlowStep::ToQString(queue->QueueID);
    ASSERT_FALSE(personal.isEmpty());
    const std::u16string id = personal.toStdU16String();
    state->put_Data(Bstr(u"1|10|ACDQueueID|0|" + QString::number(id.size()).toStdU16String() + u"|" + id + u"|"));
    CPropertySheet again("again");
    auto* second = Open(state.Get(), again);
    EXPECT_EQ(second->QueueBox()->currentIndex(), -1);
    EXPECT_EQ(KELvo::FlowStep::ToQString(second->CurrentQueue()->QueueID), personal);
}

TEST_F(ChangerPages, Screenshots)
{
    namespace Log = Platform::EventLog;
    distributor.AddQueue(u"Sales", u"q-sales");
    editor->names[-1] = Bstr(u"To sales");
    const char* build = std::getenv("KELVO_BUILD_DIR");
    const QString dir = QString::fromUtf8(build ? build : ".") + "/screenshots/FlowStepQueue";
    ASSERT_TRUE(QDir().mkpath(dir));
    for (auto [language, suffix] : {std::pair{Log::LANG_ENGLISH_US, "en"}, std::pair{Log::LANG_RUSSIAN, "ru"}}) {
        Log::SetModuleLanguage(Log::ThisModule(), language);
        auto state = CAAACD::Make();
        state->put_Data(Bstr(u"2|10|ACDQueueID|0|7|q-sales|20|ACDSessionProperties|0|16|1|4|Lang|0|2|ru||"));
        state->Advise(editor.Get());
        for (auto [shown, name] : {std::pair{-1, "ChangeACDQueue-General"}, std::pair{0, "ChangeACDQueue-Transition"}}) {
            CPropertySheet sheet(name);
            auto callback = Platform::Ui::MakeSheetCallback(&sheet);
            ASSERT_EQ(state->CreatePropertyPages(callback.Get(), shown), Platform::S_OK);
            sheet.resize(sheet.sizeHint().expandedTo(QSize(460, 400)));
            sheet.show();
            EXPECT_TRUE(sheet.grab().save(dir + QString("/%1-%2.png").arg(name, suffix)));
        }
        CDialogEditProperty dialog("Lang", "ru", {}, nullptr);
        dialog.show();
        EXPECT_TRUE(dialog.grab().save(dir + QString("/EditProperty-%1.png").arg(suffix)));
    }
    Log::SetModuleLanguage(Log::ThisModule(), 0);
}

} // namespace
