// A stand-in for the media-server console's module, as the provisioning library loads it:
// its two private entries append their names to the file KELVO_STAND_IN_CALLS names, and
// the apply entry answers the HRESULT KELVO_STAND_IN_APPLY_RESULT gives (0 without it).
#include <cstdint>
#include <cstdlib>
#include <fstream>

namespace {

void Record(const char* entry)
{
    if (const char* file = std::getenv("KELVO_STAND_IN_CALLS"))
        std::ofstream(file, std::ios::app) << entry << '\n';
}

} // namespace

extern "C" __attribute__((visibility("default"))) std::int32_t DllPrivateInit()
{
    Record("init");
    return 0;
}

extern "C" __attribute__((visibility("default"))) std::int32_t DllPrivateApply()
{
    Record("apply");
    const char* result = std::getenv("KELVO_STAND_IN_APPLY_RESULT");
    return result ? static_cast<std::int32_t>(std::strtoul(result, nullptr, 0)) : 0;
}
