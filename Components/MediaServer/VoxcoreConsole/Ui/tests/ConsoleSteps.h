// The administrator's steps in the media-server snap-in's dialogs, as the scripted prompter
// runs them: buttons by their ids, text typed into a row of a record's grid, and the phone
// 7201 (account 7201@pbx.example, password "secret") made in Local Registrations' Create.
#pragma once
#include "Components/Mmc/ConsoleUi/InPlaceEditors.h"
#include "Components/Mmc/ConsoleUi/ListCtrlGroupValues.h"
#include "Components/Mmc/ConsoleUi/ValueDialogs.h"
#include "Testing/Ui/ScriptedPrompter.h"

#include <QComboBox>
#include <QDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace VoxcoreConsoleSteps {

// Clicks the dialog's button of that id (1: OK, 2: Cancel, 9: Help).
inline void Press(QDialog& dialog, const char* id)
{
    auto* button = dialog.findChild<QPushButton*>(QString::fromLatin1(id));
    ASSERT_NE(button, nullptr) << id;
    button->click();
}

// Types text into the grid row's in-place editor and ends it with Enter.
inline void Type(KELvo::ConsoleUi::CListCtrlGroupValues& grid, int row, const QString& text)
{
    grid.Edit(row, 1);
    auto* edit = qobject_cast<QLineEdit*>(grid.OpenEditor());
    ASSERT_NE(edit, nullptr) << row;
    edit->setText(text);
    QTest::keyClick(edit, Qt::Key_Return);
}

// The Create dialog of Local Registrations: pattern 7201 and its account through the
// account's "..." dialog, then OK.
inline void CreatePhone7201(Testing::ScriptedPrompter& prompter)
{
    prompter.dialogs.push_back([](QDialog& shown) {
        auto& dialog = static_cast<KELvo::ConsoleUi::CDlgCollectionValue&>(shown);
        KELvo::ConsoleUi::CListCtrlGroupValues& grid = *dialog.Grid();
        ASSERT_EQ(grid.topLevelItem(0)->text(0), "Destination Pattern");
        ASSERT_EQ(grid.topLevelItem(1)->text(0), "User Account");
        Type(grid, 0, "7201");
        grid.Edit(1, 1);
        auto* account = qobject_cast<KELvo::ConsoleUi::CWndInPlaceEditPassword*>(grid.OpenEditor());
        ASSERT_NE(account, nullptr);
        QTest::mouseClick(account->Button(), Qt::LeftButton);
        Press(dialog, "1");
    });
    prompter.dialogs.push_back([](QDialog& dialog) {
        dialog.findChild<QLineEdit*>("218")->setText("7201");
        dialog.findChild<QLineEdit*>("222")->setText("pbx.example");
        dialog.findChild<QLineEdit*>("223")->setText("secret");
        Press(dialog, "1");
    });
}

// Chooses the option of that text in the grid row's list editor and ends it with Enter.
inline void Choose(KELvo::ConsoleUi::CListCtrlGroupValues& grid, int row, const QString& text)
{
    grid.Edit(row, 1);
    auto* choice = qobject_cast<QComboBox*>(grid.OpenEditor());
    ASSERT_NE(choice, nullptr) << row;
    const int index = choice->findText(text);
    ASSERT_GE(index, 0) << text.toStdString();
    choice->setCurrentIndex(index);
    QTest::keyClick(choice, Qt::Key_Return);
}

// The Create dialog of Listeners: a UDP listener on the address and port, then OK.
inline void CreateUdpListener(Testing::ScriptedPrompter& prompter, const QString& address, const QString& port)
{
    prompter.dialogs.push_back([address, port](QDialog& shown) {
        auto& dialog = static_cast<KELvo::ConsoleUi::CDlgCollectionValue&>(shown);
        KELvo::ConsoleUi::CListCtrlGroupValues& grid = *dialog.Grid();
        ASSERT_EQ(grid.topLevelItem(0)->text(0), "Protocol");
        ASSERT_EQ(grid.topLevelItem(1)->text(0), "Interface");
        ASSERT_EQ(grid.topLevelItem(2)->text(0), "Port");
        Choose(grid, 0, "UDP");
        Choose(grid, 1, address);
        Type(grid, 2, port);
        Press(dialog, "1");
    });
}

} // namespace VoxcoreConsoleSteps
