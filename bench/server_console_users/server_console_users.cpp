// server_console_users [--users N]
//
// The server management snap-in's Users list over a configuration of N users (10,000), each
// seeded through the toolkit as the locator's benchmark seeds them (imported from the fake
// user directory, logged on at a terminal of its own), in the console host offscreen:
//   load   the Users node selected and its window drawn: every user's line read through the
//          toolkit, with the directory's description, and every row shown;
//   bare   beside it, a loop making the same reads without the console: every user's line
//          and description, as the rows ask them;
//   sort   the list sorted by each of its six columns and drawn again; the median is judged;
//   rss    what the list adds to the resident set.
// Goals: load at most 1.5 times the bare loop, the median sort within 100 ms, the list adding
// at most 64 MB. Ends with one line
//   server_console_users result: users=N load_s=… load_vs_bare=… sort_ms=… rss_mb=…
// and exit status 1 when a goal is missed.
#include "Components/Configuration/SettingsKit/SettingsKitRoot.h"
#include "Components/Mmc/ServerConsole/ServerConsole.h"
#include "Components/Mmc/ServerConsole/ServerConsoleSnapin.h"
#include "Components/Mmc/ServerConsole/Users/Directory.h"
#include "Components/Mmc/ServerConsole/Users/ImportSources.h"
#include "Components/Mmc/ServerConsole/Users/UserLine.h"
#include "Platform/Base/StateRoot.h"
#include "Platform/Com/ClassFactory.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Ui/Console/ConsoleHost.h"
#include "Platform/Ui/Console/ConsoleWindow.h"
#include "Testing/BenchMemory.h"
#include "Testing/BenchStateRoot.h"
#include "Testing/ToolkitFakes/SeededToolkit.h"
#include "Testing/Ui/ConsoleDriver.h"

#include <QApplication>
#include <QAbstractItemModel>
#include <QTreeView>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace KELvo;
using namespace KELvo::ServerConsole;
using Clock = std::chrono::steady_clock;
using Platform::ComPtr;
using Platform::HRESULT;

HRESULT CreateKit(Platform::IUnknown* outer, Platform::REFIID riid, void** ppv)
{
    if (outer) return Platform::CLASS_E_NOAGGREGATION;
    return CSettingsKit::Make()->QueryInterface(riid, ppv);
}

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// What the rows read of the users, through a toolkit connection of the loop's own.
std::size_t BareReads()
{
    ComPtr<ICtkConnection> connection;
    Testing::CheckSeed(CSettingsKit::Make()->get_Connection(CM_MODE_READONLY, nullptr, connection.Put()),
                       "connecting the toolkit");
    std::size_t users = 0;
    ForEachUser(connection.Get(), [&](ComPtr<ICtkUser> user) {
        std::int32_t type = 0;
        Testing::CheckSeed(user->get_Type(&type), "reading a user's type");
        if (type != UT_NORMAL_USER) return;
        std::vector<Platform::ComError> shown;
        const UserLineTexts texts = ReadUserLine(user.Get(), &shown);
        const std::u16string description =
            StoredDescription(GetDirectoryDescription(ReadUserText(user.Get(), &ICtkUser::get_Guid)));
        for (int column = 0; column < 6; ++column) UserColumnText(texts, true, description, column);
        ++users;
    });
    return users;
}

} // namespace

int main(int argc, char** argv)
{
    int userCount = 10000;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--users") == 0 && i + 1 < argc) userCount = std::atoi(argv[++i]);
        else {
            std::fprintf(stderr, "usage: server_console_users [--users N]\n");
            return 2;
        }
    }
    Testing::BenchStateRoot stateRoot("server-console-users-bench");
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    int appArgc = 1;
    QApplication app(appArgc, argv);
    try {
        std::filesystem::create_directories(Platform::StateDir());
        Platform::RegisterModule(KELVO_SETTINGS_STORE_MODULE);
        Testing::InstallToolkitStore("sqlite:" + (Platform::StateDir() / "config.db").string(), u"server_console_users");
        Testing::SeededToolkit seeded;
        const auto seeding = Clock::now();
        Testing::SeedToolkit(seeded, KELVO_BASE_CONFIGURATION, userCount, 0);
        std::fprintf(stderr, "seeded %d users in %.1f s\n", userCount, Seconds(Clock::now() - seeding));
        // The users group, as an import leaves it.
        for (int i = 0; i < userCount; ++i) seeded.accounts.Table().AddMember(Platform::Utf8ToUtf16("user-" + std::to_string(i)));

        Platform::DWORD kitCookie = 0, snapinCookie = 0;
        Platform::CoRegisterClassObject(CLSID_SettingsKit, Platform::MakeClassFactory(CreateKit, Platform::FactoryKind::Normal).Get(),
                                        Platform::CLSCTX_INPROC_SERVER, Platform::REGCLS_MULTIPLEUSE, &kitCookie);
        Platform::CoRegisterClassObject(CLSID_ServerConsole,
                                        Platform::MakeClassFactory(CreateServerConsole, Platform::FactoryKind::Normal).Get(),
                                        Platform::CLSCTX_INPROC_SERVER, Platform::REGCLS_MULTIPLEUSE, &snapinCookie);

        // The bare loop, once to warm the store's pages as the console's first read finds them
        // after the seeding, then measured.
        BareReads();
        const auto bareStart = Clock::now();
        const std::size_t bareUsers = BareReads();
        const double bare = Seconds(Clock::now() - bareStart);
        if (bareUsers != static_cast<std::size_t>(userCount)) throw std::runtime_error("the bare loop missed users");

        double load = 0, rss = 0;
        std::vector<double> sorts;
        {
            Platform::Ui::CConsoleHost host;
            Testing::ConsoleDriver console{host};
            if (console.AddSnapin(CLSID_ServerConsole) != 0) throw std::runtime_error("the snap-in was not added");
            Platform::Ui::CConsoleWindow window(host, 0);
            host.SetMainWindow(&window);
            window.resize(1200, 700);
            window.show();
            QCoreApplication::processEvents();
            if (console.Expand({u"Resources"}) != Platform::S_OK) throw std::runtime_error("Resources did not expand");
            const double rssBefore = Testing::ResidentMb();
            const auto loadStart = Clock::now();
            if (console.Select({u"Resources", u"Users"}) != Platform::S_OK) throw std::runtime_error("Users was not shown");
            window.RefreshView();
            QCoreApplication::processEvents();
            load = Seconds(Clock::now() - loadStart);
            rss = Testing::ResidentMb() - rssBefore;
            if (window.ResultList()->model()->rowCount() != userCount)
                throw std::runtime_error("the list shows " + std::to_string(window.ResultList()->model()->rowCount()) +
                                         " users");
            for (int column = 0; column < 6; ++column) {
                const auto sortStart = Clock::now();
                if (host.SortColumn(0, column, false) != Platform::S_OK) throw std::runtime_error("a sort failed");
                window.RefreshView();
                QCoreApplication::processEvents();
                sorts.push_back(std::chrono::duration<double, std::milli>(Clock::now() - sortStart).count());
            }
            host.SetMainWindow(nullptr);
            host.Close();
        }
        Platform::CoRevokeClassObject(snapinCookie);
        Platform::CoRevokeClassObject(kitCookie);

        std::vector<double> ordered = sorts;
        std::sort(ordered.begin(), ordered.end());
        const double sort = (ordered[2] + ordered[3]) / 2;
        const double ratio = bare > 0 ? load / bare : 0;
        std::printf("load %.2f s, bare %.2f s; sorts (ms):", load, bare);
        for (const double s : sorts) std::printf(" %.1f", s);
        std::printf("\n");
        std::printf("server_console_users result: users=%d load_s=%.2f load_vs_bare=%.2f sort_ms=%.1f rss_mb=%.1f\n",
                    userCount, load, ratio, sort, rss);
        return ratio <= 1.5 && sort <= 100 && rss <= 64 ? 0 : 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "server_console_users: %s\n", e.what());
        return 1;
    }
}
