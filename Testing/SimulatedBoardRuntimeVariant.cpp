// Board runtimes that lack an entry point, for the binding's cases: built once without
// mrpSendDeviceMessage and once without mrpShutdownMiniProvider. Each counts the calls made
// into it (variant_calls, looked up by the test) and answers nothing.
#include <cstdint>

namespace {
int g_calls = 0;
}

extern "C" __attribute__((visibility("default"))) int variant_calls() { return g_calls; }

extern "C" __attribute__((visibility("default"))) std::int32_t mrpInitializeMiniProvider(std::int32_t, void*)
{
    ++g_calls;
    return 0;
}

#ifndef KELVO_SIM_WITHOUT_SEND
extern "C" __attribute__((visibility("default"))) std::int32_t mrpSendDeviceMessage(const void*, const void*)
{
    ++g_calls;
    return 0;
}
#endif

#ifndef KELVO_SIM_WITHOUT_SHUTDOWN
extern "C" __attribute__((visibility("default"))) void mrpShutdownMiniProvider() { ++g_calls; }
#endif
