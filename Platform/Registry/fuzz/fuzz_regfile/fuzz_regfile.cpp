// Feeds arbitrary text to the import of the settings text form: it must refuse or apply it,
// never crash or hang. The hives live in a temporary state root removed at exit.
#include "Platform/Registry/RegFile.h"
#include "Testing/FuzzStateRoot.h"

#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    Testing::UseTemporaryStateRoot();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string message;
    Platform::Registry::ImportText(std::string_view(reinterpret_cast<const char*>(data), size), message);
    return 0;
}
