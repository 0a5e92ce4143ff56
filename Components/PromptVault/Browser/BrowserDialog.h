// The browser dialog that Invoke runs: a service to choose (when the caller allows it), the
// item list of that service, a toolbar with New, Delete, Properties, Play and Stop, Ctrl-key
// shortcuts, and Select and Close. It works on the browser object's session: the caller's
// choices come in through it and the user's (service and item) go back through it. The
// controls carry the template's ids as object names; the language and playback-device
// choices are built and kept hidden.
#pragma once
#include "Components/PromptVault/Browser/BrowserSession.h"
#include "Components/PromptVault/Browser/KeyboardForwarder.h"

#include <QDialog>

class QAction;
class QComboBox;
class QLabel;
class QPushButton;
class QToolBar;

namespace KELvo::PromptBrowser {

class ItemListView;

// The toolbar's commands, by the ids their tooltips carry.
enum BrowserCommand : int { kCmdNew = 401, kCmdDelete = 402, kCmdPlay = 404, kCmdStop = 406, kCmdProperties = 503 };

class BrowserDialog : public QDialog, public PromptEditing::IShortcutTarget {
public:
    explicit BrowserDialog(BrowserSession& session, QWidget* parent = nullptr);
    ~BrowserDialog() override;
    BrowserDialog(const BrowserDialog&) = delete;
    BrowserDialog& operator=(const BrowserDialog&) = delete;

    // Which commands and whether Select are offered, from the selection, the caller's
    // switches and the playback.
    void UpdateControls();
    // A toolbar command, as its button or a posted key runs it.
    void RunCommand(int id);
    // The end of a playback the shared device reported.
    void OnPlaybackEnd();
    void OnServiceChanged();
    void OnLanguageChanged();
    // Whether the double click was acted on (a row was selected).
    bool OnDoubleClick();

    // Select: the selected row's Name becomes ItemName. Close: nothing is chosen. Both
    // close the shared device.
    void accept() override;
    void reject() override;
    bool OnShortcutKey(int key) override;

    ItemListView* List() const { return list_; }
    QComboBox* Services() const { return services_; }
    QComboBox* Languages() const { return languages_; }
    QToolBar* Toolbar() const { return toolbar_; }
    QAction* ToolAction(int id) const;
    QPushButton* SelectButton() const { return select_; }
    QPushButton* CloseButton() const { return close_; }
    bool HasPlaybackDevice() const { return hasPlaybackDevice_; }

private:
    void CreateToolbar();
    // False when the store could not list its services.
    bool FillServices();
    // Adds an entry in its sorted place; its index.
    int AddService(const QString& text, const QString& value);
    QString SelectedServiceValue() const;
    void TakeSelection();
    // Runs a list command with busy set, then recomputes the controls.
    template <class F>
    void Busy(F&& command);

    BrowserSession& session_;
    QLabel* serviceLabel_;
    QComboBox* services_;
    ItemListView* list_;
    QComboBox* languages_;
    QComboBox* devices_;
    QToolBar* toolbar_ = nullptr;
    QPushButton* select_;
    QPushButton* close_;
    bool hasPlaybackDevice_ = false;
    bool playStarting_ = false;
    bool busy_ = false;
};

// Runs the dialog over the session through the prompter, owned by the active window;
// whether it ended with Select. The module installs it as the browser objects' dialog.
bool RunBrowserDialog(BrowserSession& session);

} // namespace KELvo::PromptBrowser
