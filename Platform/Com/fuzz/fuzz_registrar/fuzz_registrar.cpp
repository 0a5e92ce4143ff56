// Registry scripts of any bytes, registered and removed again in a store of this process
// and a settings store under a temporary root.
#include "Platform/Com/Registrar.h"
#include "Platform/Com/RegistrationStore.h"
#include "Testing/FuzzStateRoot.h"

#include <cstdint>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    Testing::UseTemporaryStateRoot();
    Platform::SetRegistrationStore(Platform::MakeMemoryRegistrationStore());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    Platform::Registrar r;
    r.AddReplacement("MODULE", "/opt/kelvo/lib/libX.so");
    r.AddReplacement("STRING 0", "text");
    std::string_view script(reinterpret_cast<const char*>(data), size);
    if (Platform::SUCCEEDED(r.StringRegister(script))) r.StringUnregister(script);
    return 0;
}
