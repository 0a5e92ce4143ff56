// frmMain: the viewer's main frame, a multiple-document area holding the lines list, the
// events log of the virtual PBX and the windows of lines, calls and hubs. It keeps the
// engine the windows work on and its own place in the user's settings, and hears the
// engine's own events through its event sink, on the GUI thread.
#pragma once
#include "Components/DesktopTools/SwitchboardViewer/EventsLog.h"
#include "Components/Switchboard/Model/KELvoSwitchboard.h"
#include "Platform/Com/ComPtr.h"
#include "Platform/Ui/ToolSettings.h"

#include <QMainWindow>
#include <QPointer>

#include <functional>
#include <vector>

class QLabel;
class QMdiArea;
class QMdiSubWindow;
class QMenu;

namespace KELvo::SwitchboardViewer {

class CLinesList;
class CSwitchboardEventSink;

class CMainFrame : public QMainWindow {
public:
    // The engine's events are subscribed to by Load; called when the engine shuts down.
    explicit CMainFrame(Platform::ComPtr<IVirtualPBX> pbx);
    ~CMainFrame() override;

    // The frame's place from the settings, the engine's events subscribed, the lines list
    // shown and filled. Throws the engine's ComError when its events cannot be subscribed.
    void Load();

    IVirtualPBX* Pbx() const { return pbx_.Get(); }
    const Platform::Ui::CToolSettings& Settings() const { return settings_; }

    // A child window in the area, hidden until shown; `closable` false leaves out the close box.
    QMdiSubWindow* AddChild(QWidget* form, bool closable = true, bool sizable = true);
    // Every child window's form, in the order made, shown or hidden: the program's forms.
    std::vector<QWidget*> Forms() const;
    // The open forms whose caption is the text.
    std::vector<QWidget*> FormsCaptioned(const QString& caption) const;
    // Puts a child window at its stored place, "<key>Left" and "<key>Top" (twips); the key
    // is the window's caption unless given.
    void PlaceChild(QWidget* form, const QString& key = {}) const;
    // Stores a child window's place under the same names, unless it is minimised.
    void SaveChildPlace(QWidget* form, const QString& key = {}) const;

    // Appends a line to the events log, opening it first when needed.
    void WriteToLog(const QString& text);
    // The engine's shutdown: the engine released, then onEnded.
    void OnShutdown();
    std::function<void()> onEnded;

    // The commands of the menus.
    void Cascade();
    void TileHorizontal();
    void TileVertical();
    void ArrangeIcons();
    void AboutSwitchboard();
    void About();

    // What tests look at.
    QMdiArea* mdiArea;
    QMenu* mnuWindow;
    QLabel* statusPanel;
    CLinesList* List() const { return list_; }
    CEventsLog* Log() const { return log_; }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void BuildMenus();
    void FillWindowMenu();
    // The visible windows not minimised in rows (each the area's width) or in columns.
    void Tile(bool rows);
    // The visible child windows that are not minimised, in the area's order.
    std::vector<QMdiSubWindow*> Arrangeable() const;

    Platform::ComPtr<IVirtualPBX> pbx_;
    Platform::ComPtr<CSwitchboardEventSink> sink_;
    Platform::Ui::CToolSettings settings_;
    CLinesList* list_ = nullptr;
    QPointer<CEventsLog> log_;
    std::vector<QPointer<QMdiSubWindow>> children_;
    std::size_t fixedActions_ = 0;
};

} // namespace KELvo::SwitchboardViewer
