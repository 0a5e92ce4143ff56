// The media-server console's private entries as a test module: DllPrivateInit counts its
// calls in KELVO_STANDIN_INITS; DllPrivateApply (left out with KELVO_STANDIN_NO_APPLY) counts
// its calls in KELVO_STANDIN_APPLIES and answers KELVO_STANDIN_APPLY_RESULT (0 when unset).
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

void Count(const char* name)
{
    const char* now = std::getenv(name);
    ::setenv(name, std::to_string((now ? std::atoi(now) : 0) + 1).c_str(), 1);
}

} // namespace

extern "C" __attribute__((visibility("default"))) std::int32_t DllPrivateInit()
{
    Count("KELVO_STANDIN_INITS");
    return 0;
}

#ifndef KELVO_STANDIN_NO_APPLY
extern "C" __attribute__((visibility("default"))) std::int32_t DllPrivateApply()
{
    Count("KELVO_STANDIN_APPLIES");
    const char* result = std::getenv("KELVO_STANDIN_APPLY_RESULT");
    return result ? static_cast<std::int32_t>(std::strtoul(result, nullptr, 0)) : 0;
}
#endif
