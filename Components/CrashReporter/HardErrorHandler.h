// HardErrorHandler: the reaction to a fatal error of a server process. It reports the
// process when DumpEnabled is set, sends the notice mail when SMTPAddress is set, then
// restarts the machine (RestartSystem) or else the server's processes (RestartKelvo:
// ORBStarter /Kill from the program's folder, at most 20 s, then the service KelvoBrennet).
// It always succeeds: a missing key, a failed report and a failed mail are passed over.
#pragma once
#include "Components/Common/Module/ModuleLock.h"
#include "Components/CrashReporter/CrashReporter.h"
#include "Platform/Com/Dispatch.h"
#include "Platform/Com/Object.h"

namespace KELvo::Report {

using Platform::HRESULT;

inline constexpr char kStarterProgram[] = "ORBStarter";
inline constexpr char kServerService[] = "KelvoBrennet";
inline constexpr int kStarterPatienceMs = 20000;

class CHardErrorHandler final
    : public Platform::ComObject<CHardErrorHandler, Platform::DispatchImpl<IHardErrorHandler>> {
public:
    CHardErrorHandler() = default;

    HRESULT HardErrorAction(std::int32_t pid, const Platform::Bstr& bstrShortDescription,
                            const Platform::Bstr& bstrMessage) override;

private:
    CModuleLock m_moduleLock;
};

} // namespace KELvo::Report
