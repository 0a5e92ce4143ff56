#pragma once
// The binding of the Brisk board runtime: a shared library, loaded by name with the normal
// library search, whose three C entry points take device messages and which calls back with
// replies and events. Without the library the service runs without Brisk boards.
#include "Components/MediaServer/Voxcore/cti_msg.h"

#include <cstdint>
#include <string>

namespace BRisk {

inline constexpr const char* kRuntimeLibrary = "libbriskmp2.so";

// The runtime's entry points.
using MessageCallback = void (*)(const cmd_if::cti_msg* header, const void* body);
using InitializeFunction = std::int32_t (*)(std::int32_t version, MessageCallback callback);
using SendFunction = std::int32_t (*)(const cmd_if::cti_msg* header, const void* body);
using ShutdownFunction = void (*)();

// Loads and initialises the runtime, then loads the boards; `library` names another runtime
// (for tests). Does nothing when the library or an entry point is missing or the
// initialisation fails.
void brisk_bind_runtime(const std::string& library = kRuntimeLibrary);
// Calls the runtime's shutdown when all three entry points were found; from then on every
// request fails at once, and those still waiting for a reply fail too.
void brisk_unbind_runtime();
// True between a successful initialisation and the shutdown.
bool runtime_bound();

// Traces the request and hands it to the runtime; the runtime's status.
std::int32_t brisk_send(const cmd_if::cti_msg& header, const void* body);

// The callback given to the runtime.
void brisk_on_message(const cmd_if::cti_msg* header, const void* body);

} // namespace BRisk
