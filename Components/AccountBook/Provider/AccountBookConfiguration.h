// The directory-mode configuration (class AccountBookConfiguration): runs the choice of the
// directory mode (DirectoryModeSetup.h) through the front end the process has, and writes
// the settings the provider reads when it next starts. S_OK after OK (pModeSelected, when
// given, receives the mode chosen), S_FALSE after a cancel, or the failure's HRESULT with
// its error information. The computer's domain role comes from the machine's facts until
// the set-up helper is there.
#pragma once
#include "Components/AccountBook/Client/KELvoAccountBook.h"
#include "Components/AccountBook/Provider/DirectoryModeSetup.h"
#include "Platform/Com/DispatchTable.h"
#include "Platform/Com/Module.h"
#include "Platform/Com/Object.h"

#include <functional>
#include <memory>

namespace KELvo::AccountBook {

class CAccountBookConfiguration final
    : public Platform::ComObject<CAccountBookConfiguration, Platform::DispatchImpl<IUdConfiguration>,
                                 Platform::Via<Platform::IDispatch, IUdConfiguration>, Platform::ISupportErrorInfo> {
public:
    static constexpr bool aggregatable = false;

    CAccountBookConfiguration();

    // IUdConfiguration. Without a front end in the process: E_NOTIMPL.
    Platform::HRESULT SelectDirectoryMode(_UD_DIRECTORY_MODE* pModeSelected) override;
    // ISupportErrorInfo: S_OK for IUdConfiguration only.
    Platform::HRESULT InterfaceSupportsErrorInfo(Platform::REFIID riid) override;

private:
    Platform::ServerLock serverLock_;
};

// The parts the configuration works with from now on: the front end (none: the process
// has no user interface), the computer's facts and the credential test (null: the
// machine's). Empty makers restore the defaults.
struct DirectoryModeParts {
    std::function<std::unique_ptr<IDirectoryModeFrontEnd>()> makeFrontEnd;
    std::shared_ptr<ISystemInfo> systemInfo;
    CredentialTester tester;
};
void UseDirectoryModeParts(DirectoryModeParts parts);

} // namespace KELvo::AccountBook
