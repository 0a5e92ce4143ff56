// queue_console [--queues N] [--agents N] [--memberships N]
//
// The call-center console's configuration model over a facade that answers a document of
// N queues (1,000), N agents (10,000) and N memberships (50,000), each object with ten
// options. Measures the read of the document, the lookups the agent and queue pages make
// (the queues of every agent with each queue found, the agents of every queue with each
// agent found), the save of one changed agent, and the natural sort of 10,000 agent names.
// Then the snap-in in the console host offscreen over the same document: the Agents folder
// selected until every row's five columns are computed. Goals: load within 1000 ms, lookups
// within 300 ms, save within 100 ms, sort within 200 ms, folder within 1500 ms. Ends with one
// line
//   queue_console result: load_ms=… lookups_ms=… save_ms=… sort_ms=… folder_ms=… rss_mb=…
// and exit status 1 when a goal is missed.
#include "Components/Mmc/ConsoleUi/NaturalOrder.h"
#include "Components/Mmc/QueueConsole/Configuration.h"
#include "Components/Mmc/QueueConsole/QueueConsole.h"
#include "Components/Mmc/QueueConsole/QueueConsoleSnapin.h"
#include "Platform/Com/ClassFactory.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/Dispatch.h"
#include "Platform/Com/Object.h"
#include "Platform/Ui/Console/ConsoleHost.h"
#include "Platform/Ui/Console/ConsoleWindow.h"
#include "Testing/BenchStateRoot.h"
#include "Testing/ScriptedConnectionManager.h"
#include "Testing/Ui/ConsoleDriver.h"

#include <QApplication>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;
using Platform::Bstr;
using Platform::HRESULT;

double Since(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

std::u16string U(const std::string& s) { return Platform::Utf8ToUtf16(s); }

// Answers the generated document and takes every change without refusing any.
class GeneratedFacade final
    : public Platform::ComObject<GeneratedFacade, Platform::DispatchImpl<KELvo::Acd::Portal::ZEZPortal>> {
public:
    explicit GeneratedFacade(std::u16string document) : document_(std::move(document)) {}
    HRESULT Read(Bstr* out) override { *out = Bstr(document_); return Platform::S_OK; }
    HRESULT Change(const Bstr&, Bstr* out) override { *out = Bstr(); return Platform::S_OK; }
    HRESULT ReadKelvoUsers(Bstr* out) override { *out = Bstr(u"<KelvoUsers></KelvoUsers>"); return Platform::S_OK; }
    HRESULT ReadCounters(Bstr*) override { return Platform::E_NOTIMPL; }
    HRESULT get_AgentControl(Platform::IDispatch**) override { return Platform::E_NOTIMPL; }
    HRESULT get_CountersControl(Platform::IDispatch**) override { return Platform::E_NOTIMPL; }
    HRESULT get_AlertControl(Platform::IDispatch**) override { return Platform::E_NOTIMPL; }

private:
    std::u16string document_;
};

std::string Options(const char* prefix)
{
    std::string op = "<Node Name=\"OP\">";
    for (int i = 0; i < 10; ++i)
        op += "<String Name=\"" + std::string(prefix) + std::to_string(i) + "\">value " + std::to_string(i) + "</String>";
    return op + "</Node>";
}

std::u16string Document(int queues, int agents, int memberships)
{
    std::string doc = "<Configuration><Node Name=\"A\">";
    const std::string agentOptions = Options("AgentOption");
    for (int a = 0; a < agents; ++a)
        doc += "<Node Name=\"AG-" + std::to_string(a) + "\"><Int Name=\"AgT\">0</Int><String Name=\"DN\">Agent " +
               std::to_string(a) + "</String><String Name=\"LN\">agent" + std::to_string(a) + "</String>" + agentOptions +
               "</Node>";
    doc += "</Node><Int Name=\"LID\">1</Int><Int Name=\"NRID\">4</Int><Node Name=\"P\"></Node><Node Name=\"Q\">";
    const std::string queueOptions = Options("QueueOption");
    const int perQueue = queues > 0 ? memberships / queues : 0;
    for (int q = 0; q < queues; ++q) {
        doc += "<Node Name=\"Q-" + std::to_string(q) + "\"><Int Name=\"AAS\">0</Int><Node Name=\"AID\">";
        for (int m = 0; m < perQueue; ++m)
            doc += "<String Name=\"AG-" + std::to_string((q * perQueue + m) % agents) + "\"></String>";
        doc += "</Node><String Name=\"AgDt\"></String><String Name=\"AgID\">{8A88FEA7-B8EC-4525-8280-08E996438C79}</String>"
               "<String Name=\"DN\">Queue " + std::to_string(q) + "</String>" + queueOptions +
               "<Int Name=\"QDL\">0</Int><Int Name=\"QT\">0</Int></Node>";
    }
    doc += "</Node><Int Name=\"RID\">3</Int><Int Name=\"RM\">2</Int><Node Name=\"RS\"><Node Name=\"ARS\">"
           "<String Name=\"1\">Logoff</String></Node><Node Name=\"CSRS\"></Node></Node><Int Name=\"RSTID\">5</Int>"
           "</Configuration>";
    return U(doc);
}

// The manager every snap-in of the run creates.
Platform::ComPtr<Testing::ScriptedManager>& Manager()
{
    static Platform::ComPtr<Testing::ScriptedManager> manager;
    return manager;
}

HRESULT CreateManager(Platform::IUnknown* outer, Platform::REFIID riid, void** ppv)
{
    if (outer) return Platform::CLASS_E_NOAGGREGATION;
    return Manager()->QueryInterface(riid, ppv);
}

// The snap-in over the document in the host offscreen, its root read; then the Agents folder
// selected and drawn, and every row's texts asked of the list as the view asks them. The
// milliseconds of the folder alone.
double FolderMs(const std::u16string& document, std::size_t agents)
{
    Manager() = Platform::ComPtr<Testing::ScriptedManager>(new Testing::ScriptedManager);
    Manager()->connection->portal->configuration = Bstr(document);
    Manager()->connection->portal->users = Bstr(u"<KelvoUsers></KelvoUsers>");
    Platform::DWORD snapinCookie = 0, managerCookie = 0;
    Platform::CoRegisterClassObject(
        KELvo::QueueConsole::CLSID_QueueConsoleSnapin,
        Platform::MakeClassFactory(KELvo::QueueConsole::CreateQueueConsoleSnapin, Platform::FactoryKind::Normal).Get(),
        Platform::CLSCTX_INPROC_SERVER, Platform::REGCLS_MULTIPLEUSE, &snapinCookie);
    Platform::CoRegisterClassObject(KELvo::Connections::CLSID_ClientConnectionManager,
                                    Platform::MakeClassFactory(CreateManager, Platform::FactoryKind::Normal).Get(),
                                    Platform::CLSCTX_INPROC_SERVER, Platform::REGCLS_MULTIPLEUSE, &managerCookie);
    double ms = 0;
    {
        Platform::Ui::CConsoleHost host;
        Testing::ConsoleDriver console{host};
        if (console.AddSnapin(KELvo::QueueConsole::CLSID_QueueConsoleSnapin) != 0)
            throw std::runtime_error("the snap-in was not added");
        Platform::Ui::CConsoleWindow window(host, 0);
        host.SetMainWindow(&window);
        window.resize(1200, 700);
        window.show();
        QCoreApplication::processEvents();
        const Testing::ConsoleDriver::Path root = {u"Call Center Administration"};
        if (console.Children(root).isEmpty()) throw std::runtime_error("the root shows no folders");
        const Clock::time_point start = Clock::now();
        if (console.Select({root.front(), u"Agents"}) != Platform::S_OK) throw std::runtime_error("Agents was not shown");
        window.RefreshView();
        QCoreApplication::processEvents();
        const std::vector<QStringList> rows = console.Rows();
        ms = Since(start);
        if (rows.size() != agents || rows.back().size() < 5 || rows.back()[0].isEmpty())
            throw std::runtime_error("the folder shows " + std::to_string(rows.size()) + " agents, the last " +
                                     (rows.empty() ? std::string() : rows.back().join(QStringLiteral("|")).toStdString()));
        host.SetMainWindow(nullptr);
        host.Close();
    }
    Platform::CoRevokeClassObject(managerCookie);
    Platform::CoRevokeClassObject(snapinCookie);
    Manager() = nullptr;
    return ms;
}

} // namespace

int main(int argc, char** argv)
{
    int queues = 1000, agents = 10000, memberships = 50000;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--queues") == 0) queues = std::atoi(argv[i + 1]);
        if (std::strcmp(argv[i], "--agents") == 0) agents = std::atoi(argv[i + 1]);
        if (std::strcmp(argv[i], "--memberships") == 0) memberships = std::atoi(argv[i + 1]);
    }
    if (queues < 1 || agents < 1 || memberships < 0) {
        std::fprintf(stderr, "queue_console: the counts must be positive\n");
        return 2;
    }

    Testing::BenchStateRoot stateRoot("queue-console-bench");
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    int appArgc = 1;
    QApplication app(appArgc, argv);
    const std::u16string document = Document(queues, agents, memberships);
    Platform::ComPtr<GeneratedFacade> facade(new GeneratedFacade(document));
    KELvo::QueueConsole::CObjConfiguration model;
    model.AttachFacade(facade.Get());

    const Clock::time_point loadStart = Clock::now();
    model.EnsureRead();
    const double loadMs = Since(loadStart);

    const Clock::time_point lookupStart = Clock::now();
    std::size_t found = 0;
    for (const auto& agent : model.agents)
        for (const std::u16string& queueId : model.QueuesOfAgent(agent->id))
            found += model.FindQueue(queueId) != nullptr;
    for (const auto& queue : model.queues)
        for (const std::u16string& agentId : model.AgentsOfQueue(queue->id))
            found += model.FindAgent(agentId) != nullptr;
    const double lookupsMs = Since(lookupStart);

    model.agents[model.agents.size() / 2]->displayName = u"Renamed agent";
    const Clock::time_point saveStart = Clock::now();
    const bool saved = model.SaveChanges(nullptr, false);
    const double saveMs = Since(saveStart);

    std::vector<std::u16string> names;
    names.reserve(10000);
    for (std::size_t i = 0; i < 10000; ++i)
        names.push_back(model.agents[(i * 7919) % model.agents.size()]->displayName);
    const Clock::time_point sortStart = Clock::now();
    std::sort(names.begin(), names.end(),
              [](const std::u16string& a, const std::u16string& b) { return KELvo::ConsoleUi::NaturalCompare(a, b) < 0; });
    const double sortMs = Since(sortStart);

    double folderMs = 0;
    try {
        folderMs = FolderMs(document, model.agents.size());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "queue_console: %s\n", e.what());
        return 1;
    }

    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    const double rssMb = static_cast<double>(usage.ru_maxrss) / 1024.0;

    std::printf("queues=%zu agents=%zu links=%zu found=%zu saved=%d\n", model.queues.size(), model.agents.size(),
                model.memberships.LinkCount(), found, saved ? 1 : 0);
    std::printf("queue_console result: load_ms=%.1f lookups_ms=%.1f save_ms=%.1f sort_ms=%.1f folder_ms=%.1f rss_mb=%.1f\n",
                loadMs, lookupsMs, saveMs, sortMs, folderMs, rssMb);
    const bool met = saved && loadMs <= 1000 && lookupsMs <= 300 && saveMs <= 100 && sortMs <= 200 && folderMs <= 1500;
    return met ? 0 : 1;
}
