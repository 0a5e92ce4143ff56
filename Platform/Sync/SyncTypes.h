// Wait results, time-out values and error codes of the kernel-object layer, with the
// values the suite's components compare against.
#pragma once
#include "Platform/Base/Win32Errors.h"

#include <string>

namespace Platform::Sync {

using namespace Platform::Win32Errors;

constexpr DWORD INFINITE = 0xFFFFFFFFu;

constexpr DWORD WAIT_OBJECT_0 = 0x00000000u;
constexpr DWORD WAIT_ABANDONED_0 = 0x00000080u;
constexpr DWORD WAIT_TIMEOUT = 0x00000102u;
constexpr DWORD WAIT_FAILED = 0xFFFFFFFFu;

// Most objects one wait may name.
constexpr DWORD MAXIMUM_WAIT_OBJECTS = 64;

// A readable account of the last failure of this layer on the calling thread (which
// object, what went wrong); empty when the last call succeeded.
const std::string& LastErrorText();

} // namespace Platform::Sync
