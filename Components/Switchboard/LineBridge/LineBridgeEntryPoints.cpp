// The entry points of the LineBridge provider module: its self-registration with the
// telephony service and the install and remove entries of the provider list.
#include "Components/Switchboard/LineBridge/Provider.h"
#include "Components/Switchboard/LineBridge/Registration.h"

#define LINEBRIDGE_EXPORT extern "C" __attribute__((visibility("default")))

using Platform::DWORD;
using Platform::HRESULT;
using Platform::LONG;

// A telephony error code is negative, so a refused registration reads as a failure.
LINEBRIDGE_EXPORT HRESULT DllRegisterServer()
{
    return KELvo::RegisterLineBridge();
}

LINEBRIDGE_EXPORT HRESULT DllUnregisterServer()
{
    return KELvo::UnregisterLineBridge();
}

LINEBRIDGE_EXPORT LONG TUISPI_providerInstall(void*, void*, DWORD)
{
    return KELvo::InstallLineBridge();
}

LINEBRIDGE_EXPORT LONG TUISPI_providerRemove(void*, void*, DWORD)
{
    return KELvo::RemoveLineBridge();
}

// The provider object the telephony host drives.
LINEBRIDGE_EXPORT Platform::Telephony::CServiceProvider* TSPI_providerObject()
{
    return &KELvo::TheProvider();
}
