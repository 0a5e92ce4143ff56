// The snap-in in the console host over a scripted connection manager (and its stand-in
// facade), driven as an administrator does: what the item and page cases share.
#pragma once
#include "Components/Mmc/QueueConsole/QueueConsole.h"
#include "Components/Mmc/QueueConsole/QueueConsoleSnapin.h"
#include "Components/Mmc/QueueConsole/tests/ScriptedManager.h"
#include "Platform/Com/ClassFactory.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Ui/Console/ConsoleHost.h"
#include "Testing/TempStateRoot.h"
#include "Testing/Ui/ConsoleDriver.h"
#include "Testing/Ui/OffscreenApplication.h"
#include "Testing/Ui/ScriptedPrompter.h"

#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QStringList>
#include <QTreeWidget>

#include <functional>

namespace QueueConsoleTesting {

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

    Testing::ScriptedPrompter prompter;
    Platform::Ui::CConsoleHost host;
    Testing::ConsoleDriver console{host};
    Platform::DWORD snapinCookie_ = 0, managerCookie_ = 0;
};

} // namespace QueueConsoleTesting
