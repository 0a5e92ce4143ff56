/*
 * Starts the viewer and turns its outcome into an exit code. RunSwitchboardViewer settles the
 * command line, then sets up Qt and COM, takes the manager and the PBX from ConnectToSwitchboard
 * and runs the main frame over them. Failed calls travel as ComError to its one catch block, which
 * shows them in a message box. The order of release matters at the end: frame, connection, then
 * COM.
 */
#include "Components/DesktopTools/SwitchboardViewer/ViewerProgram.h"

#include "Components/DesktopTools/SwitchboardViewer/MainFrame.h"
#include "Components/DesktopTools/SwitchboardViewer/ViewerText.h"
#include "Components/Orb/Starter/StarterSettings.h"
#include "Platform/Base/CommandLine.h"
#include "Platform/Com/Bstr.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Ui/Prompter.h"

#include <QApplication>

#include <memory>
#include <optional>
#include <string>

namespace KELvo::SwitchboardViewer {

namespace {

constexpr std::string_view kUsage = "usage: SwitchboardViewer\n"
                                    "       SwitchboardViewer --help | -h | --version\n"
                                    "\n"
                                    "Shows the lines, calls and call hubs of the running server's virtual PBX\n"
                                    "and tries the engine's line and call operations by hand.\n";

constexpr Platform::CommandLine::Tool kTool("SwitchboardViewer", kUsage, KELVO_VERSION_TEXT);

void Check(Platform::HRESULT hr)
{
    // CallFailure must run straight after the failed call, while the thread's error information
    // still belongs to it.
    if (Platform::FAILED(hr)) throw CallFailure(hr);
}

// The "KELvo.ORB:" monikers name objects by their path in the manager: asked of it directly,
// loading allowed.
Platform::ComPtr<Platform::IUnknown> ObjectAt(IActiveObjectManager* manager, std::u16string_view path)
{
    Platform::ComPtr<Platform::IUnknown> object;
    Check(manager->GetActiveObjectByPath(Platform::Bstr(path), Platform::VARIANT_TRUE, object.Put()));
    // A call can succeed and still hand back null; that becomes E_FAIL here, so callers may use
    // the result unchecked.
    if (!object) throw Platform::ComError(Platform::E_FAIL);
    return object;
}

} // namespace

ViewerConnection ConnectToSwitchboard()
{
    ViewerConnection connection;
    Check(Platform::CoCreateInstance(CLSID_ActiveObjectManager, nullptr, Platform::CLSCTX_ALL, IID_IActiveObjectManager,
                                     connection.manager.PutVoid()));
    Platform::ComPtr<IWorkingObjectPool> pool;
    // The object returned by ObjectAt lives until the end of this statement; after that, pool
    // holds its own reference.
    Check(ObjectAt(connection.manager.Get(), u"Switchboard")->QueryInterface(IID_IWorkingObjectPool, pool.PutVoid()));
    // The server's start-up objects are the object its starter loads, at the path its settings
    // name; without that setting, the object at "StartUp".
    const std::optional<std::string> startUp = Starter::ReadStartUpPath();
    (void)ObjectAt(connection.manager.Get(), startUp ? Platform::Utf8ToUtf16(*startUp) : std::u16string(u"StartUp"));
    Platform::ComPtr<Platform::IUnknown> working;
    Check(pool->Get(working.Put()));
    if (!working) throw Platform::ComError(Platform::E_FAIL);
    Check(working->QueryInterface(IVirtualPBX::iid, connection.pbx.PutVoid()));
    return connection;
}

int RunSwitchboardViewer(int argc, char** argv)
{
    // Options are answered before Qt and COM start, so --help works without a display or a server.
    if (auto done = kTool.AnswerOwnOptions(argc, argv)) return *done;
    if (argc > 1) return kTool.UsageError("unexpected argument '" + std::string(argv[1]) + "'");
    std::unique_ptr<QApplication> app;
    int appArgc = 1;
    // An application object that already exists in the process is used as it is; QApplication
    // allows one at a time.
    if (!QApplication::instance()) app = std::make_unique<QApplication>(appArgc, argv);
    if (Platform::FAILED(Platform::CoInitializeEx(nullptr, Platform::COINIT_APARTMENTTHREADED))) {
        kTool.Failure("the object model cannot be initialised");
        return 1;
    }
    int status = 1;
    try {
        ViewerConnection connection = ConnectToSwitchboard();
        auto frame = std::make_unique<CMainFrame>(connection.pbx);
        // From here the connection holds just the manager for the length of the run.
        connection.pbx = nullptr;
        // The code given to exit is what exec returns below, so an ended frame makes the status 0.
        frame->onEnded = [] { QCoreApplication::exit(0); };
        frame->Load();
        frame->show();
        status = QApplication::exec();
        // The frame goes while the manager is still held, since connection leaves scope after it.
        frame.reset();
    } catch (const Platform::ComError& error) {
        Platform::Ui::Prompter().ShowMessage(nullptr, ErrorText(error), AppTitle(), Platform::Ui::MessageIcon::Stop);
        status = 1;
    }
    // Frame and connection are local to the try block, so their interface pointers are released by
    // now, also after an error; none may outlive this call.
    Platform::CoUninitialize();
    return status;
}

} // namespace KELvo::SwitchboardViewer
