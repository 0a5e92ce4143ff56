// The main window over a store on SQLite, driven as the user does, with a scripted prompter:
// a root holding A(C) with B(D) below it and a string Text, committed before the window
// loads; helpers that find nodes and rows and run dialogs by script.
#pragma once
#include "Components/DesktopTools/SettingsExplorer/ExplorerSession.h"
#include "Components/DesktopTools/SettingsExplorer/MainWindow.h"
#include "Components/DesktopTools/tests/ExplorerStore.h"
#include "Testing/Ui/OffscreenApplication.h"
#include "Testing/Ui/ScriptedPrompter.h"

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTreeWidget>

#include <functional>
#include <memory>

namespace KELvo::SettingsExplorer::Tests {

[[maybe_unused]] static const bool g_app = Testing::UseOffscreenApplication();

inline QString Q(const std::u16string& text) { return QString::fromStdU16String(text); }

class ExplorerWindowTest : public ::testing::Test {
public:
    // A dialog step: fills the named line edits, checks the named option and presses OK.
    static std::function<void(QDialog&)> Fill(std::vector<std::pair<const char*, QString>> texts,
                                              const char* option = nullptr)
    {
        return [texts = std::move(texts), option](QDialog& dialog) {
            for (const auto& [name, text] : texts) dialog.findChild<QLineEdit*>(QString::fromLatin1(name))->setText(text);
            if (option) dialog.findChild<QRadioButton*>(QString::fromLatin1(option))->setChecked(true);
            dialog.findChild<QPushButton*>(QStringLiteral("OKButton"))->click();
        };
    }

protected:
    void SetUp() override
    {
        store_ = std::make_unique<ExplorerStore>(Backend::Sqlite);
        CExplorerSession setup(nullptr);
        setup.Connect();
        root_ = setup.Root().id;
        a_ = setup.CreateObject(root_, u"A", u"C", u"").id;
        b_ = setup.CreateObject(a_, u"B", u"D", u"").id;
        setup.SetString(root_, u"Text", u"x");
        setup.Commit();
    }
    void TearDown() override
    {
        if (window_) Close();
    }

    // Makes and loads the window; false when the load failed.
    bool Open()
    {
        window_ = std::make_unique<CMainWindow>();
        if (!window_->Load()) return false;
        window_->show();
        return true;
    }
    void Close()
    {
        window_->close();
        window_.reset();
    }
    CMainWindow& W() { return *window_; }

    // The commands' notifications are queued calls: delivered here.
    static void Deliver() { QCoreApplication::sendPostedEvents(); }

    QTreeWidgetItem* Top() { return W().tvTreeView->topLevelItem(0); }
    // The child of node whose text is text; null when none.
    static QTreeWidgetItem* Child(QTreeWidgetItem* node, const QString& text)
    {
        for (int i = 0; node && i < node->childCount(); ++i)
            if (node->child(i)->text(0) == text) return node->child(i);
        return nullptr;
    }
    static QStringList Children(const QTreeWidgetItem* node)
    {
        QStringList texts;
        for (int i = 0; i < node->childCount(); ++i) texts << node->child(i)->text(0);
        return texts;
    }
    // The rows of the list: name, type and value each.
    QStringList Rows()
    {
        QStringList rows;
        for (int i = 0; i < W().lvListView->topLevelItemCount(); ++i) {
            const QTreeWidgetItem* row = W().lvListView->topLevelItem(i);
            rows << row->text(0) + u'|' + row->text(1) + u'|' + row->text(2);
        }
        return rows;
    }
    void Select(QTreeWidgetItem* node) { W().tvTreeView->setCurrentItem(node); }
    void SelectRow(const QString& name)
    {
        for (int i = 0; i < W().lvListView->topLevelItemCount(); ++i)
            if (W().lvListView->topLevelItem(i)->text(0) == name)
                W().lvListView->setCurrentItem(W().lvListView->topLevelItem(i));
    }
    std::vector<QString> Texts() const
    {
        std::vector<QString> texts;
        for (const auto& m : prompter_.messages) texts.push_back(m.text);
        return texts;
    }

    std::unique_ptr<ExplorerStore> store_;
    Testing::ScriptedPrompter prompter_;
    std::unique_ptr<CMainWindow> window_;
    std::u16string root_, a_, b_;
};

} // namespace KELvo::SettingsExplorer::Tests
