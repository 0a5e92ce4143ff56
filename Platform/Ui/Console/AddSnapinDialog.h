// The Add Snap-in dialog: the snap-ins this machine offers (SnapinCatalog.h) by name; the
// one chosen is added as the administrator's Add does (its snap-in manager pages as a
// wizard, whose Cancel takes it out again). Runs through the prompter.
#pragma once
#include "Platform/Ui/Console/ConsoleHost.h"
#include "Platform/Ui/Console/SnapinCatalog.h"

#include <QDialog>

class QListWidget;

namespace Platform::Ui {

class CAddSnapinDialog : public QDialog {
    Q_OBJECT
public:
    explicit CAddSnapinDialog(std::vector<RegisteredSnapin> snapins, QWidget* parent = nullptr);
    QListWidget* List() const { return list_; }
    // The snap-in chosen; null when none is.
    const RegisteredSnapin* Chosen() const;

private:
    std::vector<RegisteredSnapin> snapins_;
    QListWidget* list_;
};

// Runs the dialog over the registered snap-ins and adds the one chosen: S_OK, S_FALSE when
// the administrator cancelled the dialog or the wizard, or the failure (already shown).
HRESULT AddSnapinThroughDialog(CConsoleHost& host, QWidget* owner);

} // namespace Platform::Ui
