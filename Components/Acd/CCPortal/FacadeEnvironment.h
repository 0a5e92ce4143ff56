// The server components the call-center facade needs besides the distributor: the user
// locator, the virtual PBX, a configuration toolkit connection and the user directory, one
// set per process, made when the first facade or control takes a use and dropped when the
// last gives its use back. Whether the call center runs on the whole suite or on a bare
// switch is decided then, from the "CallCenterBase" setting; on a bare switch only the
// directory is made.
#pragma once
#include "Platform/Com/Bstr.h"
#include "Platform/Com/ComPtr.h"

#include <string_view>

// Declared only: the components' type libraries repeat names that the distributor's
// headers define too, and the facade's users include those.
namespace KELvo {
struct ILocationManager;
struct IVirtualPBX;
struct IAccountBook;
struct ICtkConnection;
} // namespace KELvo

namespace KELvo::Acd::Portal {

using Platform::HRESULT;

// A part of the server environment that is not there.
inline constexpr HRESULT kNoKelvoError = static_cast<HRESULT>(0x80040DE1);

class CFacadeEnvironment {
public:
    // Makes the components as the server; one that cannot be made stays null.
    CFacadeEnvironment();
    ~CFacadeEnvironment();
    CFacadeEnvironment(const CFacadeEnvironment&) = delete;
    CFacadeEnvironment& operator=(const CFacadeEnvironment&) = delete;

    bool SuiteMode() const { return suite_; }
    // Each member with a reference; kNoKelvoError when it is null, E_POINTER for a null out.
    HRESULT GetLocationManager(ILocationManager** out) const;
    HRESULT GetVirtualPBX(IVirtualPBX** out) const;
    HRESULT GetAccountBook(IAccountBook** out) const;
    // The dialable address of the user with the logon name, through the locator; errors
    // come back as HRESULTs with error information.
    HRESULT GetUserDialableAddress(const Platform::Bstr& logonName, Platform::Bstr* address) const;

private:
    bool suite_ = true;
    Platform::ComPtr<ILocationManager> locator_;
    Platform::ComPtr<IVirtualPBX> pbx_;
    Platform::ComPtr<IAccountBook> directory_;
    Platform::ComPtr<ICtkConnection> toolkit_;
};

// Takes a use of the process's environment, making it on the first; a failure to make it
// raises and takes no use. Release gives the use back and drops the environment with the
// last. The environment stays valid while the use is held.
CFacadeEnvironment& AcquireFacadeEnvironment();
void ReleaseFacadeEnvironment() noexcept;

// One use for an object's life.
class CFacadeEnvironmentUse {
public:
    CFacadeEnvironmentUse() : environment_(&AcquireFacadeEnvironment()) {}
    ~CFacadeEnvironmentUse() { ReleaseFacadeEnvironment(); }
    CFacadeEnvironmentUse(const CFacadeEnvironmentUse&) = delete;
    CFacadeEnvironmentUse& operator=(const CFacadeEnvironmentUse&) = delete;
    const CFacadeEnvironment& operator*() const { return *environment_; }
    const CFacadeEnvironment* operator->() const { return environment_; }

private:
    CFacadeEnvironment* environment_;
};

// Whether a user of the locator or the directory is one of the system's own, never listed:
// a name holding "Autoinformer" or "CallCenterSystemUser" (exact case).
bool IsSystemUserName(std::u16string_view name);

// The users document: "KelvoUsers" around a map with one Node per user, by its locator
// identifier (suite) or directory identifier (bare switch), holding "DN", "LN" and, from the
// locator only, "Ph". Raises the first failure; kNoKelvoError when the component needed is
// not there.
Platform::Bstr ReadKelvoUsersDocument(const CFacadeEnvironment& environment);

} // namespace KELvo::Acd::Portal
