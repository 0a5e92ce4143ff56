// Wait results, time-out values and error codes of the kernel-object layer, with the
// values the suite's components compare against.
#pragma once
#include "Platform/Com/Hresult.h"

#include <string>

namespace Platform::Sync {

constexpr DWORD INFINITE = 0xFFFFFFFFu;

constexpr DWORD WAIT_OBJECT_0 = 0x00000000u;
constexpr DWORD WAIT_ABANDONED_0 = 0x00000080u;
constexpr DWORD WAIT_TIMEOUT = 0x00000102u;
constexpr DWORD WAIT_FAILED = 0xFFFFFFFFu;

// Most objects one wait may name.
constexpr DWORD MAXIMUM_WAIT_OBJECTS = 64;

// Error codes reported (as HRESULT_FROM_WIN32 of them) by this layer.
constexpr DWORD ERROR_FILE_NOT_FOUND = 2;
constexpr DWORD ERROR_ACCESS_DENIED = 5;
constexpr DWORD ERROR_INVALID_HANDLE = 6;
constexpr DWORD ERROR_NOT_ENOUGH_MEMORY = 8;
constexpr DWORD ERROR_INVALID_PARAMETER = 87;
constexpr DWORD ERROR_INVALID_NAME = 123;
constexpr DWORD ERROR_ALREADY_EXISTS = 183;
constexpr DWORD ERROR_FILENAME_EXCED_RANGE = 206;
constexpr DWORD ERROR_NOT_OWNER = 288;
constexpr DWORD ERROR_TOO_MANY_POSTS = 298;
constexpr DWORD ERROR_ABANDONED_WAIT_0 = 735;
constexpr DWORD ERROR_IO_PENDING = 997;

// A readable account of the last failure of this layer on the calling thread (which
// object, what went wrong); empty when the last call succeeded.
const std::string& LastErrorText();

} // namespace Platform::Sync
