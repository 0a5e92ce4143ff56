// A window holding a parameter grid over a test record, and a line edit to take the focus
// away from it, shown offscreen and active so that focus moves as it does on a desktop.
#pragma once
#include "Components/Mmc/ConsoleUi/InPlaceEditors.h"
#include "Components/Mmc/ConsoleUi/ListCtrlGroupValues.h"
#include "Testing/FakeParamAccessors.h"

#include <QLineEdit>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace GridTesting {

using namespace KELvo::ConsoleUi;

// Rows once filled:
//   0 SIP (group)   1 Port (int)   2 Pattern (string)   3 Server (string, read-only)
//   4 Authentication (group)   5 Enabled (enum)   6 Account (password)   7 Routes (multistring)
struct GridWindow {
    enum Row { kSip = 0, kPort, kPattern, kServer, kAuthentication, kEnabled, kAccount, kRoutes };

    GridWindow()
    {
        record.number = 5060, record.text = u"^1\\d{3}$", record.choice = 1;
        record.account = {"alice", "example.org", "secret"};
        record.lines = u"a|b";
        auto collection = std::make_unique<Testing::TestCollection>();
        auto& sip = collection->AddGroup(u"SIP");
        port = sip.AddInt(u"Port", u"The port the phone listens on", record.number);
        pattern = sip.AddString(u"Pattern", u"The numbers of the phone", record.text);
        server = sip.AddString(u"Server", u"", server_);
        server->how.readOnly = true;
        auto& auth = collection->AddGroup(u"Authentication");
        enabled = auth.AddEnum(u"Enabled", u"Whether the phone registers", record.choice, Testing::YesNo());
        account = auth.AddPassword(u"Account", u"", record.account);
        routes = auth.AddMultistring(u"Routes", u"", record.lines);
        grid = new CListCtrlGroupValues(std::move(collection), &window);
        other = new QLineEdit(&window);
        auto* layout = new QVBoxLayout(&window);
        layout->addWidget(grid);
        layout->addWidget(other);
        window.resize(420, 320);
        window.show();
        window.activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&window));
        grid->SetColumnShares();
        grid->Fill();
        grid->setFocus();
        QObject::connect(grid, &CListCtrlGroupValues::EditorFinished, [this](quint32 value) { finished.push_back(value); });
    }

    QPoint Cell(int row, int column) const
    {
        return grid->visualRect(grid->model()->index(row, column)).center();
    }

    Testing::TestRecord record;
    std::u16string server_ = u"sip.example.org";
    Testing::TestIntAccessor* port;
    Testing::TestStringAccessor* pattern;
    Testing::TestStringAccessor* server;
    Testing::TestEnumAccessor* enabled;
    Testing::TestPasswordAccessor* account;
    Testing::TestMultistringAccessor* routes;
    // Before the window, which may report an editor's end as it goes.
    std::vector<quint32> finished;
    QWidget window;
    CListCtrlGroupValues* grid;
    QLineEdit* other;
};

} // namespace GridTesting
