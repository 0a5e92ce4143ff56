/*
 * Loads the board runtime, passes requests down to it and turns its callbacks into events. Atomics
 * hold the entry points and the bound flag, since requests and callbacks may run on different
 * threads. Once unbound, brisk_send() answers kRuntimeGone until a new binding succeeds.
 */
#include "Components/MediaServer/brisk/runtime.h"

#include "Components/MediaServer/brisk/board.h"
#include "Components/MediaServer/brisk/e1_trace.h"
#include "Components/MediaServer/brisk/resource.h"

#include <atomic>
#include <dlfcn.h>

namespace BRisk {

namespace {

std::atomic<SendFunction> g_send{nullptr};
std::atomic<ShutdownFunction> g_shutdown{nullptr};
// Needed beside g_send, which is already set when a later entry point is missing or the
// initialisation fails.
std::atomic<bool> g_bound{false};

} // namespace

void brisk_bind_runtime(const std::string& library)
{
    g_send = nullptr;
    g_shutdown = nullptr;
    g_bound = false;
    reset_runtime_gone();
    // The library stays loaded for the life of the process: its thread may still call back.
    void* handle = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle)
        return;
    e1::trace_note("briskmp2.dll found");
    auto* initialize = reinterpret_cast<InitializeFunction>(dlsym(handle, "mrpInitializeMiniProvider"));
    if (!initialize)
        return;
    auto* send = reinterpret_cast<SendFunction>(dlsym(handle, "mrpSendDeviceMessage"));
    if (!send)
        return;
    g_send = send;
    auto* shutdown = reinterpret_cast<ShutdownFunction>(dlsym(handle, "mrpShutdownMiniProvider"));
    if (!shutdown)
        return;
    g_shutdown = shutdown;
    if (initialize(1, &brisk_on_message) < 0)
        return;
    // Set before the boards load, because requests are refused until then.
    g_bound = true;
    e1::trace_note("briskmp2.dll initialized");
    brisk_load_boards();
}

void brisk_unbind_runtime()
{
    // Cleared before the shutdown so that request() turns new work away; the exchanges make a
    // second unbind harmless.
    const bool was_bound = g_bound.exchange(false);
    if (ShutdownFunction shutdown = g_shutdown.exchange(nullptr))
        shutdown();
    g_send = nullptr;
    if (was_bound)
        fail_waiting_requests();
}

bool runtime_bound() { return g_bound; }

std::int32_t brisk_send(const cmd_if::cti_msg& header, const void* body)
{
    e1::trace_request(header, body);
    SendFunction send = g_send;
    if (!send || !g_bound)
        return static_cast<std::int32_t>(kRuntimeGone);
    return send(&header, body);
}

void brisk_on_message(const cmd_if::cti_msg* header, const void* body)
{
    if (!header)
        return;
    if (header->Context != 0)
        e1::trace_reply(*header, body);
    else
        e1::trace_event(*header, body);
    utils::EventPtr event(new (std::nothrow) CtiEvent(*header, body));
    if (!event)
        return;
    // A nonzero context is a requester's reply id. If that requester has gone, `event` still owns
    // the message and frees it on return.
    if (header->Context != 0)
        (void)post_reply(header->Context, event);
    else
        dispatch(std::move(event));
}

} // namespace BRisk
