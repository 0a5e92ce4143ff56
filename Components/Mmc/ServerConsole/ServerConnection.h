// How the snap-in reaches its server: the configuration toolkit (in process, over the
// server's store) for everything it reads or changes, and the running virtual PBX (from the
// object manager's "Switchboard" pool, across processes) for live lines and calls. A console
// reaches only the server of its own machine: another computer's name is kept and shown,
// and every connection to it fails with RPC_S_SERVER_UNAVAILABLE and a text that says why.
#pragma once
#include "Components/Configuration/SettingsKit/KELvoSettingsKit.h"
#include "Components/Orb/Orb.h"
#include "Components/Switchboard/Model/KELvoSwitchboard.h"
#include "Platform/Com/ComPtr.h"

#include <string>

namespace KELvo::ServerConsole {

// The machine's side, which tests replace.
class IServerReach {
public:
    virtual ~IServerReach() = default;
    // Whether the server's processes are up (the object manager's server-up event exists).
    virtual bool IsServerRunning() = 0;
    virtual Platform::HRESULT CreateSettingsKit(ISettingsKit** kit) = 0;
    virtual Platform::HRESULT CreateObjectManager(IActiveObjectManager** manager) = 0;
};
// The real one: the class registry and the named event.
IServerReach& MachineReach();

inline constexpr Platform::HRESULT kServerUnreachable = static_cast<Platform::HRESULT>(0x800706BA);

// What the component data keeps: the computer name and the cached toolkit connection.
class CServerConnection {
public:
    explicit CServerConnection(IServerReach& reach = MachineReach()) : reach_(reach) {}

    const std::u16string& GetComputerName() const { return computer_; }
    // Stores the name and drops the toolkit connection (the next use reconnects).
    void SetComputerName(std::u16string name);
    // The cached connection, made first when there is none. Raises a ComError whose text is
    // "Can't connect to Kelvo configuration on <computer>\nError: " and the cause.
    Platform::ComPtr<ICtkConnection> GetToolkitConnection();
    bool IsConnected() const { return connected_; }
    // The component data's Destroy: the connection goes.
    void Disconnect();
    // The computer as the texts name it: "local machine" for this one.
    std::u16string ComputerForText() const;
    IServerReach& Reach() const { return reach_; }

private:
    IServerReach& reach_;
    std::u16string computer_;
    Platform::ComPtr<ICtkConnection> connection_;
    bool connected_ = false;
};

// The root's connection to the running virtual PBX.
class CPbxConnection {
public:
    explicit CPbxConnection(CServerConnection& server) : server_(server) {}

    // The cached virtual PBX; else, after a failure not yet cleared, that failure raised
    // again; else a new connection.
    Platform::ComPtr<IVirtualPBX> GetVirtualPBX();
    bool IsServerUnavailable();
    void ResetConnection();
    // Every console notification that reaches the root allows a new attempt.
    void ClearFailedMark() { failed_ = false; }
    void AdjustUsage(bool up) { usage_ += up ? 1 : -1; }
    int Usage() const { return usage_; }

    bool Failed() const { return failed_; }
    bool NotStarted() const { return notStarted_; }
    Platform::HRESULT LastError() const { return error_; }
    const std::u16string& LastErrorText() const { return errorText_; }

    // What the message view shows for the state: its title and body (the icon is the error's).
    struct State {
        std::u16string title;
        std::u16string body;
    };
    State StateText() const;

private:
    void Connect();
    void ConnectSteps();

    CServerConnection& server_;
    Platform::ComPtr<IVirtualPBX> pbx_;
    bool failed_ = false;
    bool notStarted_ = false;
    Platform::HRESULT error_ = Platform::S_OK;
    std::u16string errorText_;
    int usage_ = 0;
};

} // namespace KELvo::ServerConsole
