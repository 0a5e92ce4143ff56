// current_calls_view [--calls N] [--seconds N]
//
// The server snap-in's Current Calls node in the console host offscreen, over a virtual PBX
// of one line that reports N calls (1,000) through the line sink, as the running PBX does
// across processes: the time from the first report until every row is in the list, then N
// seconds (10) of the list as it stands, the shared timer refreshing each row's duration
// once a second, with the process's processor time over them. Goals: the rows within 200 ms,
// the refresh at most 2 % of one core. Ends with one line
//   current_calls_view result: calls=… rows_ms=… refresh_cpu_pct=…
// and exit status 1 when a goal is missed.
#include "Components/Mmc/ServerConsole/Calls/CurrentCallsNode.h"
#include "Components/Mmc/ServerConsole/ServerConsole.h"
#include "Components/Mmc/ServerConsole/ServerConsoleSnapin.h"
#include "Components/Orb/KernelObjects.h"
#include "Components/Orb/Orb_proxy.h"
#include "Components/Configuration/SettingsKit/KELvoSettingsKit_proxy.h"
#include "Components/Switchboard/Model/KELvoSwitchboard_proxy.h"
#include "Platform/Com/ClassFactory.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/ConnectionPoint.h"
#include "Platform/Com/Object.h"
#include "Platform/Sync/KernelObjects.h"
#include "Platform/Ui/Console/ConsoleHost.h"
#include "Testing/BenchStateRoot.h"
#include "Testing/Ui/ConsoleDriver.h"

#include <QApplication>
#include <QEventLoop>
#include <QTimer>

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <thread>

namespace {

using namespace Platform;
using Clock = std::chrono::steady_clock;

// Sums the user and system time of the whole process, every thread included. The total runs from
// process start, so only the difference between two readings means anything; main takes one on
// each side of the refresh period.
double CpuMs()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    // Converts to milliseconds: 2 s and 500000 µs give 2000 + 500 = 2500.
    auto ms = [](const timeval& t) { return t.tv_sec * 1000.0 + t.tv_usec / 1000.0; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

// One connection point, keeping the advised sinks.
class CSource final : public ComObject<CSource, IConnectionPointContainer, IConnectionPoint> {
public:
    explicit CSource(const GUID& iid) : iid_(iid) {}
    HRESULT EnumConnectionPoints(IEnumConnectionPoints**) override { return E_NOTIMPL; }
    HRESULT FindConnectionPoint(REFIID riid, IConnectionPoint** point) override
    {
        // The container and its one point are the same object, so a match on the interface id
        // hands out this object with a reference added for the caller.
        if (riid != iid_) return CONNECT_E_NOCONNECTION;
        AddRef();
        *point = this;
        return S_OK;
    }
    HRESULT GetConnectionInterface(IID* iid) override
    {
        *iid = iid_;
        return S_OK;
    }
    HRESULT GetConnectionPointContainer(IConnectionPointContainer** out) override
    {
        AddRef();
        *out = this;
        return S_OK;
    }
    HRESULT Advise(IUnknown* sink, DWORD* cookie) override
    {
        *cookie = ++next_;
        // The map's ComPtr keeps the sink until Unadvise erases it. The counter is raised before
        // use, so the first cookie is 1, not 0.
        sinks[*cookie] = ComPtr<IUnknown>(sink);
        return S_OK;
    }
    // erase returns how many entries went: 1 for a known cookie, 0 for an unknown one or one
    // already removed, which becomes the error.
    HRESULT Unadvise(DWORD cookie) override { return sinks.erase(cookie) ? S_OK : CONNECT_E_NOCONNECTION; }
    HRESULT EnumConnections(IEnumConnections**) override { return E_NOTIMPL; }
    // Public because main reads it, first to see whether the node has advised and then to report
    // calls straight to the sink.
    std::map<DWORD, ComPtr<IUnknown>> sinks;

private:
    GUID iid_;
    DWORD next_ = 0;
};

// Adds nothing to the forwarder: a call serves here as an identity, and what the row shows travels
// in the SwitchboardCallInfo reported with it.
class CCall final : public KELvo::ISwitchboardCallForwarder {};

class CLine final : public KELvo::ISwitchboardLineForwarder {
public:
    HRESULT get_Name(Bstr* name) override
    {
        *name = Bstr(u"Trunk 1");
        return S_OK;
    }
    HRESULT get_Kind(KELvo::SwitchboardLineKind* kind) override
    {
        *kind = KELvo::SwitchboardLineKind_External;
        return S_OK;
    }
    // The events live in a separate CSource, so a request for the connection point container is
    // passed to it, and every other interface is left to the forwarder.
    HRESULT QueryInterface(REFIID riid, void** ppv) override
    {
        if (riid == IID_IConnectionPointContainer) return events->QueryInterface(riid, ppv);
        return ISwitchboardLineForwarder::QueryInterface(riid, ppv);
    }
    ComPtr<CSource> events = CSource::Make(IidOf<KELvo::ISwitchboardLinePrivateEventNotification>());
};

// An enumerator over exactly one line; given_ records whether it has been handed out since the
// start or the last Reset.
class CLines final : public ComObject<CLines, KELvo::IEnumSwitchboardLine> {
public:
    explicit CLines(ComPtr<CLine> line) : line_(std::move(line)) {}
    // With count 1 the first call gives the line and S_OK, the second gives nothing and S_FALSE.
    // With count 5 the first call already returns S_FALSE, with one line fetched.
    HRESULT Next(std::uint32_t count, KELvo::ISwitchboardLine** out, std::uint32_t* fetched) override
    {
        std::uint32_t n = 0;
        if (count > 0 && !given_) {
            line_->AddRef();
            out[n++] = line_.Get();
            given_ = true;
        }
        if (fetched) *fetched = n;
        return n == count ? S_OK : S_FALSE;
    }
    HRESULT Skip(std::uint32_t) override { return E_NOTIMPL; }
    HRESULT Reset() override
    {
        given_ = false;
        return S_OK;
    }
    HRESULT Clone(KELvo::IEnumSwitchboardLine**) override { return E_NOTIMPL; }

private:
    ComPtr<CLine> line_;
    bool given_ = false;
};

class CPbx final : public KELvo::IVirtualPBXForwarder {
public:
    HRESULT EnumerateLines(KELvo::IEnumSwitchboardLine** out) override
    {
        // A new enumerator per call, so each caller starts at the beginning, while all of them
        // give the same line and therefore the same sinks.
        auto lines = CLines::Make(line);
        lines->AddRef();
        *out = lines.Get();
        return S_OK;
    }
    HRESULT QueryInterface(REFIID riid, void** ppv) override
    {
        if (riid == IID_IConnectionPointContainer) return events->QueryInterface(riid, ppv);
        return IVirtualPBXForwarder::QueryInterface(riid, ppv);
    }
    ComPtr<CLine> line = ComPtr<CLine>(new CLine);
    ComPtr<CSource> events = CSource::Make(IidOf<KELvo::ISwitchboardEventNotification2>());
};

// Global because the class factories create the manager and the pool without arguments. Get2 uses
// it unchecked, so it must be set before the console can ask and kept until the host is gone.
ComPtr<CPbx> g_pbx;

class CPool final : public KELvo::IWorkingObjectPoolForwarder {
public:
    HRESULT Get2(const IID& iid, void** out) override
    {
        if (iid != KELvo::IVirtualPBX::iid) return E_NOINTERFACE;
        // The out pointer is untyped, so it has to be cast to the very interface asked for, and
        // the reference added belongs to the caller.
        g_pbx->AddRef();
        *out = static_cast<KELvo::IVirtualPBX*>(g_pbx.Get());
        return S_OK;
    }
};

class CManager final : public KELvo::IActiveObjectManagerForwarder {
public:
    HRESULT _GetActiveObjectByPath(const Bstr& path, VARIANT_BOOL, const IID& iid, void** out) override
    {
        *out = nullptr;
        // Another path or interface gets S_OK with a null pointer, so the caller must look at the
        // pointer and not only at the result.
        if (path.View() != u"Switchboard" || iid != KELvo::IID_IWorkingObjectPool) return S_OK;
        auto pool = ComPtr<CPool>(new CPool);
        pool->AddRef();
        *out = static_cast<KELvo::IWorkingObjectPool*>(pool.Get());
        return S_OK;
    }
};

class CConnection final : public KELvo::ICtkConnectionForwarder {};

class CKit final : public KELvo::ISettingsKitForwarder {
public:
    HRESULT get_Connection(std::int32_t, IUnknown*, KELvo::ICtkConnection** out) override
    {
        auto connection = ComPtr<CConnection>(new CConnection);
        connection->AddRef();
        *out = connection.Get();
        return S_OK;
    }
};

// Creator for the class factories. The temporary ComPtr lets go at the end of the statement, so
// the object lives on only through the reference a successful QueryInterface took.
template <class T, class I>
HRESULT Create(IUnknown* outer, REFIID riid, void** ppv)
{
    if (outer) return CLASS_E_NOAGGREGATION;
    return ComPtr<T>(new T)->QueryInterface(riid, ppv);
}

} // namespace

// Returns 0 when both goals are met, 1 when one is missed and 2 when the node never advised a
// sink.
int main(int argc, char** argv)
{
    int calls = 1000, seconds = 10;
    // Options are read as name and value pairs; a last name without a value is ignored, so
    // "--calls 500 --seconds" leaves seconds at 10.
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--calls")) calls = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--seconds")) seconds = std::atoi(argv[i + 1]);
    }
    Testing::BenchStateRoot stateRoot("current-calls-bench");
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // Qt is shown the program name alone, not the benchmark's options. QApplication keeps a
    // reference to this count, so it must outlive app.
    int appArgc = 1;
    QApplication app(appArgc, argv);

    g_pbx = ComPtr<CPbx>(new CPbx);
    DWORD cookies[3] = {};
    CoRegisterClassObject(KELvo::ServerConsole::CLSID_ServerConsole, MakeClassFactory(KELvo::ServerConsole::CreateServerConsole, FactoryKind::Normal).Get(),
                          CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookies[0]);
    CoRegisterClassObject(KELvo::CLSID_SettingsKit, MakeClassFactory(Create<CKit, KELvo::ISettingsKit>, FactoryKind::Normal).Get(),
                          CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookies[1]);
    CoRegisterClassObject(KELvo::CLSID_ActiveObjectManager,
                          MakeClassFactory(Create<CManager, KELvo::IActiveObjectManager>, FactoryKind::Normal).Get(),
                          CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookies[2]);
    Sync::Event serverUp;
    Sync::Event::Create(true, false, KELvo::Orb::kServerUpEventName, serverUp);

    double rowsMs = 0, cpuPct = 0;
    std::size_t shown = 0;
    {
        // The block ends the host and its driver before the classes are revoked and g_pbx is
        // released.
        Ui::CConsoleHost host;
        Testing::ConsoleDriver console(host);
        // The steps run left to right and stop at the first failure. The check for an empty sink
        // map comes last and is what makes begin() below valid.
        if (console.AddSnapin(KELvo::ServerConsole::CLSID_ServerConsole) != 0 || console.Expand({u"Resources"}) != S_OK ||
            console.Select({u"Resources", u"Current Calls"}) != S_OK || g_pbx->line->events->sinks.empty()) {
            std::fprintf(stderr, "current_calls_view: the Current Calls node did not start listening\n");
            return 2;
        }
        ComPtr<KELvo::ISwitchboardLinePrivateEventNotification> sink =
            g_pbx->line->events->sinks.begin()->second.As<KELvo::ISwitchboardLinePrivateEventNotification>();
        // Holds a reference to each call through the refresh period, whether or not the sink keeps
        // its own.
        std::vector<ComPtr<CCall>> made;
        const auto start = Clock::now();
        for (int i = 0; i < calls; ++i) {
            auto call = ComPtr<CCall>(new CCall);
            KELvo::SwitchboardCallInfo info;
            info.pParent = ComPtr<KELvo::ISwitchboardLine>(g_pbx->line.Get());
            // Numbers run from 1000: call 0 is "Caller 1000" and call 999 is "Caller 1999".
            const std::u16string n = Utf8ToUtf16(std::to_string(1000 + i));
            info.strThisID = Bstr(n), info.strThisIDName = Bstr(u"Caller " + n);
            info.strConnectedID = Bstr(u"7103"), info.strConnectedIDName = Bstr(u"Carol");
            info.State = KELvo::CCR_STATE_CONNECTED;
            info.lOperations = KELvo::SwitchboardCallOperation_Disconnect;
            info.lDuration = i;
            sink->OnCallCreated(call.Get(), &info);
            made.push_back(std::move(call));
        }
        while (console.View().ItemCount() < calls) QCoreApplication::processEvents();
        // The time includes building the call infos as well as the reports and the event
        // processing until the view counts all rows.
        rowsMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        shown = static_cast<std::size_t>(console.View().ItemCount());

        const double cpuBefore = CpuMs();
        const auto wallBefore = Clock::now();
        // A running event loop lets the timers fire and sleeps between them, so waiting itself
        // adds hardly any processor time.
        QEventLoop loop;
        QTimer::singleShot(seconds * 1000, &loop, &QEventLoop::quit);
        loop.exec();
        // Measured, not taken from the seconds asked for, as the loop may end a little late.
        const double wall = std::chrono::duration<double, std::milli>(Clock::now() - wallBefore).count();
        // A share of one core: 150 ms of processor time over 10000 ms gives 1.5.
        cpuPct = (CpuMs() - cpuBefore) * 100.0 / wall;
        host.Close();
    }
    for (DWORD cookie : cookies) CoRevokeClassObject(cookie);
    // Released here because a global would otherwise go only after main's locals, QApplication
    // among them, are destroyed.
    g_pbx = nullptr;

    std::printf("current_calls_view result: calls=%zu rows_ms=%.1f refresh_cpu_pct=%.2f\n", shown, rowsMs, cpuPct);
    return rowsMs <= 200.0 && cpuPct <= 2.0 ? 0 : 1;
}
