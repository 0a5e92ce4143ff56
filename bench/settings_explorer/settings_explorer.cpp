// settings_explorer [--quick]
//
// The settings explorer's main window drawn offscreen over a SQLite store of 100,000
// objects (--quick: 10,000): the root's 1,000 children (100) with 100 objects below each,
// ten plain properties on every object, and one object with 1,000 properties. Measured:
//   start    the window made and loaded until the root is expanded with its children;
//   expand   expanding a node of 100 children;
//   list     selecting the 1,000-property object until its list is filled;
//   sort     sorting that list by a column header;
//   notify   a commit notification of 100,000 identifiers handled on the window's thread;
//   refresh  Refresh with 20 nodes expanded.
// Each beside its anchor where it has one: the same reads through the store's connection
// without widgets, in the same run. Goals: start 1.5 s, expand 100 ms, list 150 ms, sort
// 50 ms, notify 100 ms, refresh 1 s, each also at most three times its anchor; peak
// resident memory 300 MB. Ends with one line
//   settings_explorer result: objects=N start_ms=… … rss_mb=… goals=met
// (or goals=missed:<names>) and exit status 1 when a goal is missed.
#include "Components/Configuration/StoreData/Props.h"
#include "Components/Configuration/StoreData/StoreDatabase.h"
#include "Components/DesktopTools/SettingsExplorer/ExplorerSession.h"
#include "Components/DesktopTools/SettingsExplorer/MainWindow.h"
#include "Platform/Base/StateRoot.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Registry/Key.h"
#include "Testing/BenchStateRoot.h"

#include <QApplication>
#include <QHeaderView>
#include <QTreeWidget>

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace KELvo;
using namespace KELvo::SettingsExplorer;
using Clock = std::chrono::steady_clock;

std::u16string Identity(std::uint32_t group, std::uint32_t item)
{
    char text[40];
    std::snprintf(text, sizeof text, "{%08X-0000-4000-8000-%012X}", group, item);
    return Platform::Utf8ToUtf16(text);
}

std::u16string Decimal(std::uint64_t n) { return Platform::Utf8ToUtf16(std::to_string(n)); }

// Ten plain properties, as most objects carry.
void PlainProperties(std::u16string& props, std::uint32_t seed)
{
    for (int i = 0; i < 10; ++i) {
        if (i % 2)
            ConfigStore::WriteProperty(props, u"Number" + Decimal(i), ConfigStore::kLetterInteger, Decimal(seed + i));
        else
            ConfigStore::WriteProperty(props, u"Text" + Decimal(i), ConfigStore::kLetterString, u"value " + Decimal(seed));
    }
}

// The store, written as one commit straight to the database: groups children of the root,
// each with 100 objects below it; the first group's first object has 1,000 properties.
void MakeStore(const std::string& connectString, std::uint32_t groups)
{
    ConfigStore::InstallStoreSchema(connectString);
    ConfigStore::CStoreDatabase db(connectString, true, nullptr);
    std::vector<ConfigStore::VersionRow> rows;
    std::u16string root;
    ConfigStore::WriteProperty(root, ConfigStore::kObjectClassName, ConfigStore::kLetterString, u"Root");
    for (std::uint32_t g = 1; g <= groups; ++g) {
        const std::u16string groupId = Identity(g, 0);
        ConfigStore::WriteProperty(root, u"Group" + Decimal(g), ConfigStore::kLetterReference, groupId);
        std::u16string group;
        ConfigStore::WriteProperty(group, ConfigStore::kObjectClassName, ConfigStore::kLetterString, u"Group");
        PlainProperties(group, g);
        for (std::uint32_t i = 1; i <= 100; ++i) {
            const std::u16string itemId = Identity(g, i);
            ConfigStore::WriteProperty(group, u"Item" + Decimal(i), ConfigStore::kLetterReference, itemId);
            std::u16string item;
            ConfigStore::WriteProperty(item, ConfigStore::kObjectClassName, ConfigStore::kLetterString, u"Item");
            PlainProperties(item, g * 1000 + i);
            if (g == 1 && i == 1)
                for (int p = 0; p < 1000; ++p)
                    ConfigStore::WriteProperty(item, u"Wide" + Decimal(p), ConfigStore::kLetterString,
                                               u"wide value " + Decimal(999 - p));
            rows.push_back({itemId, std::move(item)});
        }
        rows.push_back({groupId, std::move(group)});
    }
    rows.push_back({std::u16string(ConfigStore::kRootIdentity), std::move(root)});
    db.CommitVersions(db.RegisterSession(u"settings_explorer"), rows);
}

double Ms(Clock::time_point from) { return std::chrono::duration<double, std::milli>(Clock::now() - from).count(); }

double Time(const std::function<void()>& body)
{
    const auto start = Clock::now();
    body();
    return Ms(start);
}

QTreeWidgetItem* ChildNamed(QTreeWidgetItem* node, const QString& prefix)
{
    for (int i = 0; i < node->childCount(); ++i)
        if (node->child(i)->text(0).startsWith(prefix)) return node->child(i);
    throw std::runtime_error("no node " + prefix.toStdString());
}

struct Goal {
    const char* name;
    double ms;
    double limit;
    double anchor; // 0: none
};

} // namespace

int main(int argc, char** argv)
{
    const bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
    const std::uint32_t groups = quick ? 100 : 1000;
    const std::uint32_t objects = groups * 101;
    Testing::BenchStateRoot stateRoot("settings-explorer-bench");
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    int appArgc = 1;
    QApplication app(appArgc, argv);
    try {
        std::filesystem::create_directories(Platform::StateDir());
        const std::string connectString = "sqlite:" + (Platform::StateDir() / "config.db").string();
        namespace Reg = Platform::Registry;
        Reg::Key key;
        if (Reg::Key::Root(Reg::RootKey::LocalMachine).Create(ConfigStore::kConfigurationKeyPath, key) != 0 ||
            key.SetString(ConfigStore::kConnectStringValueName, connectString) != 0)
            throw std::runtime_error("the ConnectString setting cannot be written");
        MakeStore(connectString, groups);
        // The classes are what matters; the event source the module also registers needs the
        // event log's registrar, which a bench's state root lacks.
        Platform::RegisterModule(KELVO_SETTINGS_STORE_MODULE);
        Platform::RegisterModule(KELVO_SETTINGS_MERGER_MODULE);

        // The anchors: the reads each step makes, through a session without widgets.
        CExplorerSession reads(nullptr);
        reads.Connect();
        const std::u16string group1 = Identity(1, 0), wide = Identity(1, 1);
        const double startAnchor = Time([&] {
            reads.References(reads.Root().id);
            reads.Properties(std::u16string(ConfigStore::kRootIdentity));
        });
        reads.Rollback();
        const double expandAnchor = Time([&] { reads.References(group1); });
        const double listAnchor = Time([&] { reads.Properties(wide); });
        reads.Rollback();
        const double refreshAnchor = Time([&] {
            reads.References(reads.Root().id);
            reads.Properties(std::u16string(ConfigStore::kRootIdentity));
            for (std::uint32_t g = 1; g <= 20; ++g) reads.References(Identity(g, 0));
        });
        reads.Disconnect();

        CMainWindow* window = nullptr;
        const double start = Time([&] {
            window = new CMainWindow;
            if (!window->Load()) throw std::runtime_error("the window did not load");
            window->show();
            QCoreApplication::processEvents();
        });
        QTreeWidgetItem* top = window->tvTreeView->topLevelItem(0);
        if (top->childCount() != static_cast<int>(groups)) throw std::runtime_error("the root's children are not shown");
        QTreeWidgetItem* group = ChildNamed(top, QStringLiteral("Group1("));
        const double expand = Time([&] {
            window->tvTreeView->expandItem(group);
            QCoreApplication::processEvents();
        });
        if (group->childCount() != 100) throw std::runtime_error("the group's children are not shown");
        QTreeWidgetItem* wideNode = ChildNamed(group, QStringLiteral("Item1("));
        double listFill = 0;
        const double list = Time([&] {
            listFill = Time([&] { window->tvTreeView->setCurrentItem(wideNode); });
            QCoreApplication::processEvents();
        });
        std::printf("list: filled in %.1f ms, drawn in %.1f ms more\n", listFill, list - listFill);
        if (window->lvListView->topLevelItemCount() < 1000) throw std::runtime_error("the list is not filled");
        const double sort = Time([&] {
            window->lvListView->header()->sectionClicked(2);
            QCoreApplication::processEvents();
        });

        ChangeLists lists;
        for (std::uint32_t i = 0; i < 100000; ++i) lists.changed.push_back(Identity(i / 100 + 1, i % 100 + 1));
        const double notify = Time([&] {
            window->OnBeforeCommit(std::move(lists));
            QCoreApplication::processEvents();
        });

        for (std::uint32_t g = 2; g <= 20; ++g) window->tvTreeView->expandItem(ChildNamed(top, QStringLiteral("Group%1(").arg(g)));
        const double refresh = Time([&] {
            window->Refresh();
            QCoreApplication::processEvents();
        });
        int expanded = 0;
        top = window->tvTreeView->topLevelItem(0);
        for (int i = 0; i < top->childCount(); ++i) expanded += top->child(i)->isExpanded() ? 1 : 0;
        if (expanded != 20) throw std::runtime_error("Refresh did not expand the 20 nodes again");
        window->close();
        delete window;

        rusage usage{};
        ::getrusage(RUSAGE_SELF, &usage);
        const double rssMb = static_cast<double>(usage.ru_maxrss) / 1024.0;

        const Goal goals[] = {
            {"start", start, 1500, startAnchor}, {"expand", expand, 100, expandAnchor},
            {"list", list, 150, listAnchor},     {"sort", sort, 50, 0},
            {"notify", notify, 100, 0},          {"refresh", refresh, 1000, refreshAnchor},
        };
        std::string missed;
        std::string figures;
        for (const Goal& g : goals) {
            char text[160];
            std::snprintf(text, sizeof text, " %s_ms=%.1f", g.name, g.ms);
            figures += text;
            if (g.anchor > 0) {
                std::snprintf(text, sizeof text, " %s_anchor_ms=%.1f", g.name, g.anchor);
                figures += text;
            }
            std::printf("%-8s %8.1f ms (goal %.0f ms%s)\n", g.name, g.ms, g.limit,
                        g.anchor > 0 ? (", anchor " + std::to_string(g.anchor) + " ms").c_str() : "");
            if (g.ms > g.limit || (g.anchor > 0 && g.ms > 3 * g.anchor)) missed += (missed.empty() ? "" : ",") + std::string(g.name);
        }
        if (rssMb > 300) missed += (missed.empty() ? "" : ",") + std::string("rss");
        std::printf("settings_explorer result: objects=%u%s rss_mb=%.0f goals=%s\n", objects, figures.c_str(), rssMb,
                    missed.empty() ? "met" : ("missed:" + missed).c_str());
        return missed.empty() ? 0 : 1;
    } catch (const Platform::ComError& e) {
        std::fprintf(stderr, "settings_explorer: %s\n", Platform::Utf16ToUtf8(ErrorText(e)).c_str());
        return 2;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "settings_explorer: %s\n", e.what());
        return 2;
    }
}
