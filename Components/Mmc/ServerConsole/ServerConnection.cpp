/*
 * Makes and caches the two connections of the snap-in: the configuration toolkit and the running
 * virtual PBX. Both refuse a computer other than this one before creating any object, and both
 * reach the machine through IServerReach. The toolkit connection is tried anew on each call until
 * it succeeds, whereas the PBX connection records a failure and repeats it until the mark is
 * cleared or the connection is reset.
 */
#include "Components/Mmc/ServerConsole/ServerConnection.h"

#include "Components/Common/Module/ComErrors.h"
#include "Components/Mmc/ConsoleUi/Reach.h"
#include "Components/Mmc/ServerConsole/ErrorTexts.h"
#include "Components/Mmc/ServerConsole/ServerConsoleText.h"
#include "Components/Orb/KernelObjects.h"
#include "Components/Orb/WorkingObjectPool.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/EventLog/MessageTable.h"
#include "Platform/Sync/KernelObjects.h"

namespace KELvo::ServerConsole {

using namespace Platform;

namespace {

constexpr std::int32_t CM_MODE_READWRITE = 1;

class CMachineReach : public IServerReach {
public:
    bool IsServerRunning() override
    {
        // Only the existence of the named event counts; its signalled state is not looked at.
        Sync::Event event;
        return SUCCEEDED(Sync::Event::Open(Orb::kServerUpEventName, event));
    }
    HRESULT CreateSettingsKit(ISettingsKit** kit) override
    {
        return CoCreateInstance(CLSID_SettingsKit, nullptr, CLSCTX_ALL, IID_ISettingsKit, reinterpret_cast<void**>(kit));
    }
    HRESULT CreateObjectManager(IActiveObjectManager** manager) override
    {
        return CoCreateInstance(CLSID_ActiveObjectManager, nullptr, CLSCTX_ALL, IID_IActiveObjectManager,
                                reinterpret_cast<void**>(manager));
    }
};

bool Russian()
{
    namespace Log = EventLog;
    return Log::ModuleLanguage(Log::ThisModule()) == Log::LANG_RUSSIAN;
}

// The thread's error information of a failed call, as a ComError to raise or record.
ComError FailureOf(HRESULT hr)
{
    // GetErrorInfo takes the information away from the thread, so this must run right after the
    // failed call, before another COM call can replace it. With none set, info stays null and the
    // error carries just the code.
    ComPtr<IErrorInfo> info;
    (void)GetErrorInfo(0, info.Put());
    return ComError(hr, std::move(info));
}

} // namespace

IServerReach& MachineReach()
{
    // One shared instance, made on first use; connections built with the default argument all
    // refer to it.
    static CMachineReach reach;
    return reach;
}

void CServerConnection::SetComputerName(std::u16string name)
{
    computer_ = std::move(name);
    connection_.Reset();
    connected_ = false;
}

void CServerConnection::Disconnect()
{
    // Unlike SetComputerName this keeps the name, so a later GetToolkitConnection reaches for the
    // same computer.
    connection_.Reset();
    connected_ = false;
}

std::u16string CServerConnection::ComputerForText() const
{
    return computer_.empty() ? Text(IDS_LOCAL_MACHINE) : computer_;
}

ComPtr<ICtkConnection> CServerConnection::GetToolkitConnection()
{
    if (connection_) return connection_;
    ComPtr<ISettingsKit> kit;
    // Starts as a failure so that a remote computer, which never gets a kit, ends in the same
    // raise below as a failed creation.
    HRESULT hr = kServerUnreachable;
    std::u16string cause;
    if (IsLocalComputer(computer_)) {
        hr = reach_.CreateSettingsKit(kit.Put());
        if (FAILED(hr)) cause = HResultText(hr);
    } else {
        cause = RemoteComputerMessage(computer_, Russian());
    }
    if (FAILED(hr)) RaiseComError(hr, FormatText(IDS_CANT_CONNECT_CONFIGURATION, {ComputerForText()}) + cause);
    ComPtr<ICtkConnection> connection;
    hr = kit->get_Connection(CM_MODE_READWRITE, nullptr, connection.Put());
    if (FAILED(hr)) throw FailureOf(hr);
    // A call that succeeds but gives no object must not be cached as a connection.
    if (!connection) throw ComError(E_POINTER);
    connection_ = connection;
    connected_ = true;
    return connection;
}

ComPtr<IVirtualPBX> CPbxConnection::GetVirtualPBX()
{
    if (pbx_) return pbx_;
    // Repeats the recorded error without touching the server, so several nodes asking in turn do
    // not each wait for a new attempt.
    if (failed_ && FAILED(error_)) throw ComError(error_, errorText_);
    Connect();
    return pbx_;
}

// Asking may itself connect: the first call makes the attempt and caches its outcome, and a
// failure becomes true instead of an exception.
bool CPbxConnection::IsServerUnavailable()
{
    if (pbx_) return false;
    if (failed_) return true;
    try {
        Connect();
        return false;
    } catch (const ComError&) {
        return true;
    }
}

void CPbxConnection::ResetConnection()
{
    // Forgets the outcome entirely, so the next use starts afresh; the usage count is left alone.
    pbx_.Reset();
    failed_ = notStarted_ = false;
    error_ = S_OK;
    errorText_.clear();
}

void CPbxConnection::Connect()
{
    try {
        ConnectSteps();
    } catch (const ComError& e) {
        // Code and text are stored before the error goes on, since GetVirtualPBX and StateText use
        // them after the exception is gone.
        error_ = e.Error();
        const Bstr description = e.Description();
        errorText_ = std::u16string(description.View());
        failed_ = true;
        pbx_.Reset();
        throw;
    }
}

void CPbxConnection::ConnectSteps()
{
    const std::u16string& computer = server_.GetComputerName();
    if (!IsLocalComputer(computer)) RaiseComError(kServerUnreachable, RemoteComputerMessage(computer, Russian()));
    IServerReach& reach = server_.Reach();
    // Checked before the object manager is created, so that a stopped server is reported as not
    // started and not as a failed connection.
    if (!reach.IsServerRunning()) {
        notStarted_ = true;
        throw ComError(E_FAIL);
    }
    ComPtr<IActiveObjectManager> manager;
    HRESULT hr = reach.CreateObjectManager(manager.Put());
    if (FAILED(hr)) throw FailureOf(hr);
    ComPtr<IWorkingObjectPool> pool;
    hr = manager->_GetActiveObjectByPath(Bstr(u"Switchboard"), VARIANT_FALSE, IID_IWorkingObjectPool, pool.PutVoid());
    if (FAILED(hr)) throw FailureOf(hr);
    // The call succeeded but there is no pool: the processes are up without a switchboard, which
    // also counts as not started.
    if (!pool) {
        notStarted_ = true;
        throw ComError(E_FAIL);
    }
    ComPtr<IVirtualPBX> pbx;
    hr = Orb::WorkingObjectPoolGet2(pool.Get(), IVirtualPBX::iid, pbx.PutVoid());
    if (FAILED(hr)) throw FailureOf(hr);
    // Cached only after the last step, so pbx_ is never set by a half-finished attempt.
    pbx_ = std::move(pbx);
}

CPbxConnection::State CPbxConnection::StateText() const
{
    const std::u16string computer = server_.ComputerForText();
    // A server that is not started needs no error text, so the body stays empty.
    if (notStarted_) return {FormatText(IDS_SERVER_NOT_STARTED, {computer}), {}};
    return {FormatText(IDS_CANT_CONNECT_SERVER, {computer}), FormatText(IDS_FAILURE_TEXT, {errorText_})};
}

} // namespace KELvo::ServerConsole
