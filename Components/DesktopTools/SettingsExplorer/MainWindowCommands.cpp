// The main window's commands: editing, commit and rollback, find and parents, the last
// changed objects, refresh, merge and extract, about and help.
#include "Components/DesktopTools/SettingsExplorer/AboutDialog.h"
#include "Components/DesktopTools/SettingsExplorer/CreateObjectDialog.h"
#include "Components/DesktopTools/SettingsExplorer/ExplorerStrings.h"
#include "Components/DesktopTools/SettingsExplorer/ExplorerText.h"
#include "Components/DesktopTools/SettingsExplorer/FindDialog.h"
#include "Components/DesktopTools/SettingsExplorer/MainWindow.h"
#include "Components/DesktopTools/SettingsExplorer/NotifyWindow.h"
#include "Components/DesktopTools/SettingsExplorer/ParentsWindow.h"
#include "Components/DesktopTools/SettingsExplorer/PropertyDialog.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/Dispatch.h"
#include "Platform/Ui/Prompter.h"

#include <QLocale>
#include <QTreeWidget>

namespace KELvo::SettingsExplorer {

using Platform::Ui::MessageAnswer;
using Platform::Ui::MessageButtons;
using Platform::Ui::MessageIcon;
using Platform::Ui::Prompter;

namespace {

// The configuration extractor, a component outside the suite.
constexpr Platform::GUID kExtractorClass = Platform::MakeGuid("{568333D3-7152-4DC7-8362-16A5E78168CA}");
constexpr Platform::GUID kExtractorInterface = Platform::MakeGuid("{1B607F88-B98F-453B-BE3D-B369B1FA7935}");

// Its dual interface, as far as the explorer calls it: the second and third methods after
// the dispatch ones, the first taking the file name. The first is never called.
struct IConfigExtractor : Platform::IDispatch {
    virtual Platform::HRESULT Reserved() = 0;
    virtual Platform::HRESULT SetFileName(const Platform::Bstr& fileName) = 0;
    virtual Platform::HRESULT Extract() = 0;
};

NumberMarks LocaleMarks()
{
    const QLocale locale;
    const QString point = locale.decimalPoint(), group = locale.groupSeparator();
    return {point.isEmpty() ? u'.' : point.at(0).unicode(), group.isEmpty() ? u',' : group.at(0).unicode()};
}

} // namespace

void CMainWindow::CreateObject()
{
    CCreateObjectDialog dialog(this);
    Prompter().RunDialog(dialog);
    if (!dialog.bOK) return;
    try {
        if (QTreeWidgetItem* node = tvTreeView->currentItem()) {
            ExpandNode(node);
            const ObjectInfo made = session_->CreateObject(SelectedId(), dialog.strName.toStdU16String(),
                                                           dialog.strClass.toStdU16String(),
                                                           dialog.strID.toStdU16String());
            AddSubNode(node, dialog.strName, dialog.strClass, QString::fromStdU16String(made.id));
            RefreshList();
        }
        modified_ = true;
    } catch (const Platform::ComError& error) {
        ReportFailure(error);
    }
}

void CMainWindow::AddProperty()
{
    CPropertyDialog dialog(this);
    Prompter().RunDialog(dialog);
    QTreeWidgetItem* node = tvTreeView->currentItem();
    if (!dialog.bOK || !node) return;
    try {
        StoreProperty(node, dialog);
    } catch (const Platform::ComError& error) {
        ReportFailure(error);
    }
}

void CMainWindow::StoreProperty(QTreeWidgetItem* node, const CPropertyDialog& dialog)
{
    const std::u16string id = SelectedId();
    const std::u16string name = dialog.strName.toStdU16String();
    if (dialog.iType == kString) {
        session_->SetString(id, name, dialog.strValue.toStdU16String());
    } else if (dialog.iType == kInteger) {
        session_->SetInteger(id, name, IntegerFromText(dialog.strValue.toStdU16String(), LocaleMarks()));
    } else if (dialog.iType == kReference) {
        const std::u16string objectClass = session_->SetReference(id, name, dialog.strValue.toStdU16String());
        ExpandNode(node);
        AddSubNode(node, dialog.strName, QString::fromStdU16String(objectClass), dialog.strValue);
    }
    RefreshList();
    modified_ = true;
}

void CMainWindow::Change()
{
    CPropertyDialog dialog(this);
    dialog.SetEditMode();
    const QTreeWidgetItem* row = lvListView->currentItem();
    if (!row || !row->isSelected()) return;
    dialog.strName = row->text(0);
    dialog.strValue = row->text(2);
    dialog.iType = KindFromText(row->text(1).toStdU16String());
    dialog.SetVars();
    Prompter().RunDialog(dialog);
    QTreeWidgetItem* node = tvTreeView->currentItem();
    if (!dialog.bOK || !node) return;
    try {
        // The old child goes first: a value that fails leaves it gone until the next rebuild.
        delete ChildByName(node, dialog.strName);
        StoreProperty(node, dialog);
    } catch (const Platform::ComError& error) {
        ReportFailure(error);
    }
}

void CMainWindow::Delete()
{
    QTreeWidgetItem* node = tvTreeView->currentItem();
    if (!node) return;
    try {
        session_->Object(SelectedId());
        const QTreeWidgetItem* row = lvListView->currentItem();
        if (!row || !row->isSelected()) return;
        const QString name = row->text(0);
        if (Prompter().ShowMessage(this, Text(IDS_ASK_DELETE).arg(name), AppTitle(), MessageIcon::Question,
                                   MessageButtons::YesNo) != MessageAnswer::Yes)
            return;
        session_->DeleteProperty(SelectedId(), name.toStdU16String());
        delete ChildByName(node, name);
        RefreshList();
        modified_ = true;
    } catch (const Platform::ComError& error) {
        ReportFailure(error);
    }
}

void CMainWindow::Commit()
{
    try {
        session_->Commit();
        modified_ = false;
    } catch (const Platform::ComError& error) {
        ReportFailure(error);
    }
}

void CMainWindow::Rollback()
{
    try {
        session_->Rollback();
        RefreshTree();
        modified_ = false;
    } catch (const Platform::ComError& error) {
        ReportFailure(error);
    }
}

void CMainWindow::FindById()
{
    CFindDialog dialog(this, Text(IDS_FIND_BY_ID));
    Prompter().RunDialog(dialog);
    if (!dialog.bOK) return;
    try {
        ViewObjectTree(dialog.strSearchFor.toStdU16String());
    } catch (const Platform::ComError&) {
        Prompter().ShowMessage(this, Text(IDS_NOT_FOUND), AppTitle(), MessageIcon::Exclamation);
    }
}

void CMainWindow::FindByPath()
{
    CFindDialog dialog(this, Text(IDS_FIND_BY_PATH));
    Prompter().RunDialog(dialog);
    if (!dialog.bOK) return;
    try {
        ViewObjectTree(session_->FindByPath(dialog.strSearchFor.toStdU16String()));
    } catch (const Platform::ComError&) {
        Prompter().ShowMessage(this, Text(IDS_NOT_FOUND), AppTitle(), MessageIcon::Exclamation);
    }
}

void CMainWindow::ShowParents()
{
    if (!tvTreeView->currentItem()) return;
    try {
        const std::vector<std::u16string> parents = session_->Parents(SelectedId());
        auto* window = new CParentsWindow(this);
        for (const auto& id : parents) window->AddListItem(QString::fromStdU16String(id));
        Opened(window);
    } catch (const Platform::ComError& error) {
        ReportFailure(error);
    }
}

void CMainWindow::ShowLastChanged() { Opened(new CNotifyWindow(this, last_)); }

void CMainWindow::Refresh()
{
    try {
        SaveExpandedNodes();
        RefreshTree();
    } catch (const Platform::ComError& error) {
        ReportFailure(error);
    }
}

void CMainWindow::Merge()
{
    const QString file =
        Prompter().ChooseOpenFile(this, Text(IDS_MERGE_FILE), Text(IDS_FILE_FILTER) + QStringLiteral("||"), QString());
    if (file.isEmpty()) return;
    try {
        const std::u16string failure = session_->MergeFile(file.toStdU16String());
        if (!failure.empty())
            Prompter().ShowMessage(this, QString::fromStdU16String(failure), AppTitle(), MessageIcon::Exclamation);
    } catch (const Platform::ComError& error) {
        ReportFailure(error);
    }
}

void CMainWindow::Extract()
{
    const QString file =
        Prompter().ChooseSaveFile(this, Text(IDS_EXTRACT_FILE), Text(IDS_FILE_FILTER) + QStringLiteral("||"), QString());
    if (file.isEmpty()) return;
    try {
        Platform::ComPtr<IConfigExtractor> extractor;
        Check(Platform::CoCreateInstance(kExtractorClass, nullptr, Platform::CLSCTX_ALL, kExtractorInterface,
                                         extractor.PutVoid()));
        Check(extractor->SetFileName(Platform::Bstr(file.toStdU16String())));
        Check(extractor->Extract());
    } catch (const Platform::ComError& error) {
        ReportFailure(error);
    }
}

void CMainWindow::About()
{
    CAboutDialog dialog(this);
    Prompter().RunDialog(dialog);
}

void CMainWindow::AboutProvider()
{
    try {
        Prompter().ShowMessage(this, QString::fromStdU16String(session_->ProviderType()), AppTitle(),
                               MessageIcon::Information);
    } catch (const Platform::ComError& error) {
        ReportFailure(error);
    }
}

void CMainWindow::HelpContents()
{
    Prompter().ShowMessage(this, Text(IDS_NO_HELP), windowTitle(), MessageIcon::Information);
}

} // namespace KELvo::SettingsExplorer
