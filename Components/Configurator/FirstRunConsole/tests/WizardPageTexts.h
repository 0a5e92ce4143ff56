// The fixed texts of a wizard, to show that every page reads in the console's language: a
// text still written into the code reads the same in English and in Russian.
#pragma once
#include <QAbstractButton>
#include <QLabel>
#include <QStringList>
#include <QTreeWidget>
#include <QWizard>

#include <gtest/gtest.h>

#include <map>

namespace KELvo::FirstRun::Tests {

constexpr int kSheetButtons = -1;  // the key of the sheet's own buttons in WizardTexts

// The page's title and subtitle, then its labels', buttons' and list headers' texts in the
// order the page made them; empty ones (filled when the page shows) left out.
inline QStringList PageTexts(const QWizardPage* page)
{
    QStringList texts{page->title(), page->subTitle()};
    for (const QLabel* label : page->findChildren<QLabel*>())
        texts << label->text();
    for (const QAbstractButton* button : page->findChildren<QAbstractButton*>())
        texts << button->text();
    for (const QTreeWidget* list : page->findChildren<QTreeWidget*>())
        for (int column = 0; column < list->columnCount(); ++column)
            texts << list->headerItem()->text(column);
    texts.removeAll(QString());
    return texts;
}

// Every page's texts by its id, and the sheet's buttons.
inline std::map<int, QStringList> WizardTexts(const QWizard& wizard)
{
    std::map<int, QStringList> texts;
    for (int id : wizard.pageIds())
        texts[id] = PageTexts(wizard.page(id));
    QStringList& buttons = texts[kSheetButtons];
    for (QWizard::WizardButton which :
         {QWizard::BackButton, QWizard::NextButton, QWizard::FinishButton, QWizard::CancelButton, QWizard::CustomButton1})
        buttons << wizard.buttonText(which);
    buttons.removeAll(QString());
    return texts;
}

// The same texts in both languages, each one different.
inline void ExpectEveryTextTranslated(const std::map<int, QStringList>& english,
                                      const std::map<int, QStringList>& russian)
{
    ASSERT_EQ(english.size(), russian.size());
    for (const auto& [id, texts] : english) {
        SCOPED_TRACE(::testing::Message() << "page " << id);
        const QStringList& translated = russian.at(id);
        ASSERT_EQ(texts.size(), translated.size());
        for (qsizetype i = 0; i < texts.size(); ++i)
            EXPECT_NE(texts[i], translated[i]) << texts[i].toStdString();
    }
}

} // namespace KELvo::FirstRun::Tests
