// The snap-in in the console host over a scripted connection manager (and its stand-in
// facade), driven as an administrator does: what the item and page cases share.
#pragma once
#include "Components/Mmc/QueueConsole/ErrorInfoDialog.h"
#include "Components/Mmc/QueueConsole/PageData.h"
#include "Components/Mmc/QueueConsole/QueueConsole.h"
#include "Components/Mmc/QueueConsole/QueueConsoleSnapin.h"
#include "Components/Mmc/QueueConsole/tests/FakePortal.h"
#include "Testing/ScriptedConnectionManager.h"
#include "Platform/Com/ClassFactory.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Ui/Console/ConsoleHost.h"
#include "Platform/Ui/PropertySheet.h"
#include "Testing/TempStateRoot.h"
#include "Testing/Ui/ConsoleDriver.h"
#include "Testing/Ui/OffscreenApplication.h"
#include "Testing/Ui/ScriptedPrompter.h"

#include <gtest/gtest.h>

#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QStringList>
#include <QTreeWidget>

#include <functional>
#include <memory>

namespace QueueConsoleTesting {

using Testing::ScriptedConnection;
using Testing::ScriptedManager;
using Testing::ScriptedSettings;

// The manager every snap-in of the case creates.
inline Platform::ComPtr<ScriptedManager>& Manager()
{
    static Platform::ComPtr<ScriptedManager> manager;
    return manager;
}

inline Platform::HRESULT CreateScriptedManager(Platform::IUnknown* outer, Platform::REFIID riid, void** ppv)
{
    if (outer) return Platform::CLASS_E_NOAGGREGATION;
    return Manager()->QueryInterface(riid, ppv);
}

// What a selection dialog showed: its title, its two captions and the rows it offered.
struct SelectionSeen {
    QString title, availableCaption, selectedCaption;
    QStringList offered;
};

// A prompter step for the selection dialog: records what it offers, moves the rows named to
// the selected list and presses OK (Cancel with no names).
inline std::function<void(QDialog&)> Choose(QStringList names, SelectionSeen& seen)
{
    return [names, &seen](QDialog& dialog) {
        seen.title = dialog.windowTitle();
        const QList<QLabel*> labels = dialog.findChildren<QLabel*>();
        seen.availableCaption = labels.value(0) ? labels.value(0)->text() : QString();
        seen.selectedCaption = labels.value(1) ? labels.value(1)->text() : QString();
        auto* available = dialog.findChild<QTreeWidget*>("available");
        available->clearSelection();
        for (int i = 0; i < available->topLevelItemCount(); ++i) {
            seen.offered << available->topLevelItem(i)->text(0);
            if (names.contains(available->topLevelItem(i)->text(0))) available->topLevelItem(i)->setSelected(true);
        }
        if (names.isEmpty()) {
            dialog.reject();
            return;
        }
        dialog.findChild<QPushButton*>("add")->click();
        dialog.findChild<QPushButton*>("ok")->click();
    };
}

// The change document a sheet's data object sends for an edit of its loaded general part,
// over a model of its own: what a sheet's Apply must have sent.
template <class Data, class... Id>
std::u16string ChangeSentBy(const std::u16string& configuration, const std::function<void(Data&)>& edit, Id&&... id)
{
    LoadedModel sent(configuration);
    Data data(sent.model, std::forward<Id>(id)...);
    data.Load(0);
    edit(data);
    data.flags |= KELvo::QueueConsole::kChanged;
    EXPECT_TRUE(data.Save());
    return sent.portal->changes.empty() ? std::u16string() : sent.portal->changes[0];
}

// The configuration of tests/data with the first `from` after `after` replaced by `to`.
inline std::u16string Edited(std::u16string text, std::u16string_view after, std::u16string_view from,
                             std::u16string_view to)
{
    const std::size_t at = text.find(from, text.find(after));
    if (at != std::u16string::npos) text.replace(at, from.size(), to);
    return text;
}

class SnapinFixture : public Testing::TempStateRootTest {
protected:
    SnapinFixture()
    {
        using namespace Platform;
        Manager() = ComPtr<ScriptedManager>(new ScriptedManager);
        CoRegisterClassObject(KELvo::QueueConsole::CLSID_QueueConsoleSnapin,
                              MakeClassFactory(KELvo::QueueConsole::CreateQueueConsoleSnapin, FactoryKind::Normal).Get(),
                              CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &snapinCookie_);
        CoRegisterClassObject(KELvo::Connections::CLSID_ClientConnectionManager,
                              MakeClassFactory(CreateScriptedManager, FactoryKind::Normal).Get(), CLSCTX_INPROC_SERVER,
                              REGCLS_MULTIPLEUSE, &managerCookie_);
    }
    ~SnapinFixture() override
    {
        host.Close();
        Platform::CoRevokeClassObject(managerCookie_);
        Platform::CoRevokeClassObject(snapinCookie_);
        Manager() = nullptr;
    }
    // The facade answers the documents of tests/data (or the configuration given).
    FakePortal& Portal(std::u16string configuration = DataFile("configuration.xml"))
    {
        FakePortal& portal = *Manager()->connection->portal.Get();
        portal.configuration = Platform::Bstr(std::move(configuration));
        portal.users = Platform::Bstr(DataFile("users.xml"));
        return portal;
    }

    // The sheet of a node (row < 0) or of a row of its result pane, the facade answering the
    // configuration given; null when it cannot be opened.
    Platform::Ui::CPropertySheet* OpenSheet(Testing::ConsoleDriver& driver, std::u16string configuration,
                                            const Testing::ConsoleDriver::Path& node, int row)
    {
        portal = &Portal(std::move(configuration));
        portal->changes.clear();
        if (driver.AddSnapin(KELvo::QueueConsole::CLSID_QueueConsoleSnapin) < 0) return nullptr;
        // Expanded first: the root offers its settings once the server is reached.
        if (driver.Children({node.front()}).isEmpty() || driver.Select(node) != Platform::S_OK) return nullptr;
        if (row >= 0 && driver.SelectRows({row}) != Platform::S_OK) return nullptr;
        return driver.OpenProperties(row);
    }
public:
    // A control of the sheet's active page by its dialog id (the list pages' ids repeat).
    template <class W>
    static W* Control(Platform::Ui::CPropertySheet* sheet, const char* id)
    {
        W* w = sheet->ActivePage()->findChild<W*>(QString::fromLatin1(id));
        EXPECT_NE(w, nullptr) << id;
        return w;
    }
    static QStringList Rows(QTreeWidget* list)
    {
        QStringList rows;
        for (int i = 0; i < list->topLevelItemCount(); ++i) rows << list->topLevelItem(i)->text(0);
        return rows;
    }

protected:
    // The facade refuses the saves from now on; the flag tells whether the error dialog came.
    std::shared_ptr<bool> RefuseSaves()
    {
        portal->changeResult = Platform::E_FAIL;
        portal->changeError = u"The store is read-only.";
        auto shown = std::make_shared<bool>(false);
        prompter.dialogs.push_back([shown](QDialog& dialog) {
            *shown = dynamic_cast<KELvo::QueueConsole::CDlgErrorInfo*>(&dialog) != nullptr;
            dialog.reject();
        });
        return shown;
    }

    FakePortal* portal = nullptr;
    Testing::ScriptedPrompter prompter;
    Platform::Ui::CConsoleHost host;
    Testing::ConsoleDriver console{host};
    Platform::DWORD snapinCookie_ = 0, managerCookie_ = 0;
};

} // namespace QueueConsoleTesting
