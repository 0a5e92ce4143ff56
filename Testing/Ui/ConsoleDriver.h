// Drives a console host offscreen as an administrator does: add a snap-in (its snap-in
// manager pages answered by the scripted prompter's dialog steps), open and save documents,
// find a scope node by its path of display names, expand and select it, select rows, run a
// menu command, a toolbar button or a verb, open Properties and get the sheet, and read the
// result rows, the status text and the message view of one view.
//
//     Testing::ScriptedPrompter prompter;
//     Platform::Ui::CConsoleHost host;
//     Testing::ConsoleDriver console(host);
//     console.AddSnapin(CLSID_TestSnapin);
//     console.Select({u"Test Root"});
//     EXPECT_EQ(console.Rows()[0][0], "row 10");
//     console.RunMenu("Check");
//
// Paths name the nodes from the console root down; a node is expanded before its children
// are looked at. Calls that fail return the host's HRESULT; a path that is not there gives
// E_INVALIDARG.
#pragma once
#include "Platform/Ui/Console/ConsoleHost.h"
#include "Platform/Ui/PropertySheet.h"

#include <QCoreApplication>
#include <QString>
#include <QStringList>

#include <initializer_list>
#include <string>
#include <vector>

namespace Testing {

class ConsoleDriver {
public:
    using Path = std::vector<std::u16string>;

    explicit ConsoleDriver(Platform::Ui::CConsoleHost& host, int view = 0) : host_(host), view_(view) {}

    Platform::Ui::CConsoleHost& Host() { return host_; }
    int ViewIndex() const { return view_; }
    Platform::Ui::CConsoleView& View() { return host_.View(view_); }
    // A driver of another view of the same host (New Window).
    ConsoleDriver NewWindow() { return ConsoleDriver(host_, host_.NewView()); }

    // ---- Snap-ins and documents
    // Adds and starts a snap-in as the Add dialog does; extends: the node types an
    // extension goes under. The snap-in's index, or -1 when it was not added.
    int AddSnapin(const Platform::CLSID& clsid, const std::vector<Platform::GUID>& extends = {})
    {
        int index = -1;
        return host_.AddSnapinInteractively(clsid, extends, &index) == Platform::S_OK ? index : -1;
    }
    Platform::HRESULT Open(const QString& path) { return host_.OpenDocument(path); }
    Platform::HRESULT Save(const QString& path) { return host_.SaveDocument(path); }

    // ---- Scope tree
    Platform::Ui::HSCOPEITEM Find(const Path& path) { return host_.FindNode(path); }
    Platform::HRESULT Expand(const Path& path)
    {
        const auto id = Find(path);
        return id ? host_.ExpandNode(id) : Platform::E_INVALIDARG;
    }
    Platform::HRESULT Select(const Path& path)
    {
        const auto id = Find(path);
        return id ? host_.SelectNode(view_, id) : Platform::E_INVALIDARG;
    }
    // The display names of a node's children (the console root's for an empty path).
    QStringList Children(const Path& path)
    {
        QStringList names;
        const auto id = path.empty() ? 0 : Find(path);
        if (!path.empty() && !id) return names;
        if (id) host_.ExpandNode(id);
        const auto& children = id ? host_.Node(id)->children : host_.RootNodes();
        for (auto child : children) names << QString::fromStdU16String(host_.NodeName(child));
        return names;
    }
    Platform::HRESULT Refresh(const Path& path)
    {
        const auto id = Find(path);
        return id ? host_.RefreshNode(id) : Platform::E_INVALIDARG;
    }

    // ---- Result pane
    // Every row's texts, column by column.
    std::vector<QStringList> Rows()
    {
        std::vector<QStringList> rows;
        auto& view = View();
        const int columns = std::max<int>(1, static_cast<int>(view.Columns().size()));
        for (const auto& row : view.Rows()) {
            QStringList texts;
            for (int c = 0; c < columns; ++c) texts << QString::fromStdU16String(view.RowText(row, c));
            rows.push_back(texts);
        }
        return rows;
    }
    // An owner-data view's row count, and the texts of its rows first .. first + count - 1
    // (as far as there are rows), asked of the snap-in as the window asks when it draws them.
    int ItemCount() { return View().ItemCount(); }
    std::vector<QStringList> IndexRows(int first, int count)
    {
        std::vector<QStringList> rows;
        auto& view = View();
        const int columns = std::max<int>(1, static_cast<int>(view.Columns().size()));
        for (int i = first; i < std::min(first + count, view.ItemCount()); ++i) {
            QStringList texts;
            for (int c = 0; c < columns; ++c) texts << QString::fromStdU16String(view.IndexText(i, c));
            rows.push_back(texts);
        }
        return rows;
    }
    Platform::HRESULT Sort(int column, bool descending = false) { return host_.SortColumn(view_, column, descending); }
    // The first column of every row.
    QStringList RowNames()
    {
        QStringList names;
        for (const QStringList& row : Rows()) names << row.value(0);
        return names;
    }
    Platform::HRESULT SelectRows(const std::vector<int>& rows) { return host_.SelectRows(view_, rows); }
    QString Status() { return QString::fromStdU16String(View().StatusText()); }
    bool ShowsMessageView() { return View().ShowsMessageView(); }
    QString MessageTitle() { return QString::fromStdU16String(View().MessageView().title); }
    QString MessageBody() { return QString::fromStdU16String(View().MessageView().body); }

    // ---- Commands (row < 0: the selected scope node)
    std::vector<Platform::Ui::MenuEntry> Menu(int row = -1) { return host_.ContextMenu(view_, row); }
    // The menu's texts without their "&", in menu order.
    QStringList MenuNames(int row = -1)
    {
        QStringList names;
        for (const auto& entry : Menu(row)) names << QString::fromStdU16String(entry.name).remove(QLatin1Char('&'));
        return names;
    }
    // Runs the entry whose text (without "&") is name; E_INVALIDARG when there is none.
    Platform::HRESULT RunMenu(const QString& name, int row = -1)
    {
        for (const auto& entry : Menu(row))
            if (QString::fromStdU16String(entry.name).remove(QLatin1Char('&')) == name)
                return host_.RunMenuCommand(view_, row, entry);
        return Platform::E_INVALIDARG;
    }
    Platform::HRESULT ClickButton(int command) { return host_.ClickToolbarButton(view_, command); }
    Platform::HRESULT Verb(Platform::Ui::MMC_CONSOLE_VERB verb, int row = -1) { return host_.RunVerb(view_, row, verb); }
    // Opens Properties and returns the sheet (shown offscreen); null when none opened.
    Platform::Ui::CPropertySheet* OpenProperties(int row = -1)
    {
        Platform::Ui::CPropertySheet* sheet = nullptr;
        const auto connection = QObject::connect(&host_, &Platform::Ui::CConsoleHost::PropertiesOpened, [&sheet](QWidget* w) {
            sheet = qobject_cast<Platform::Ui::CPropertySheet*>(w);
        });
        const Platform::HRESULT hr = host_.RunVerb(view_, row, Platform::Ui::MMC_VERB_PROPERTIES);
        QObject::disconnect(connection);
        return hr == Platform::S_OK ? sheet : nullptr;
    }
    // Runs what the console queued (property-change notifications, drawing).
    static void Settle() { QCoreApplication::processEvents(); }

private:
    Platform::Ui::CConsoleHost& host_;
    int view_;
};

} // namespace Testing
