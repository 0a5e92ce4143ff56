// The results of the runtime's I/O. Callers test failures by the system's error codes, as
// HRESULTs 0x8007xxxx: sockets report the socket codes (a refused connect is
// HRESULT_FROM_WIN32(WSAECONNREFUSED), 0x8007274D), pipes and files the general ones (a
// pipe whose peer went away is HRESULT_FROM_WIN32(ERROR_BROKEN_PIPE)). One table turns the
// kernel's errno into them.
#pragma once
#include "Platform/Base/Win32Errors.h"

namespace Platform::Fiber {

// The socket codes.
inline constexpr LONG WSAEINTR = 10004;
inline constexpr LONG WSAEBADF = 10009;
inline constexpr LONG WSAEACCES = 10013;
inline constexpr LONG WSAEFAULT = 10014;
inline constexpr LONG WSAEINVAL = 10022;
inline constexpr LONG WSAEMFILE = 10024;
inline constexpr LONG WSAEWOULDBLOCK = 10035;
inline constexpr LONG WSAEINPROGRESS = 10036;
inline constexpr LONG WSAEALREADY = 10037;
inline constexpr LONG WSAENOTSOCK = 10038;
inline constexpr LONG WSAEDESTADDRREQ = 10039;
inline constexpr LONG WSAEMSGSIZE = 10040;
inline constexpr LONG WSAEPROTOTYPE = 10041;
inline constexpr LONG WSAENOPROTOOPT = 10042;
inline constexpr LONG WSAEPROTONOSUPPORT = 10043;
inline constexpr LONG WSAESOCKTNOSUPPORT = 10044;
inline constexpr LONG WSAEOPNOTSUPP = 10045;
inline constexpr LONG WSAEPFNOSUPPORT = 10046;
inline constexpr LONG WSAEAFNOSUPPORT = 10047;
inline constexpr LONG WSAEADDRINUSE = 10048;
inline constexpr LONG WSAEADDRNOTAVAIL = 10049;
inline constexpr LONG WSAENETDOWN = 10050;
inline constexpr LONG WSAENETUNREACH = 10051;
inline constexpr LONG WSAENETRESET = 10052;
inline constexpr LONG WSAECONNABORTED = 10053;
inline constexpr LONG WSAECONNRESET = 10054;
inline constexpr LONG WSAENOBUFS = 10055;
inline constexpr LONG WSAEISCONN = 10056;
inline constexpr LONG WSAENOTCONN = 10057;
inline constexpr LONG WSAESHUTDOWN = 10058;
inline constexpr LONG WSAETIMEDOUT = 10060;
inline constexpr LONG WSAECONNREFUSED = 10061;
inline constexpr LONG WSAEHOSTDOWN = 10064;
inline constexpr LONG WSAEHOSTUNREACH = 10065;

// An operation pending on a handle that was closed fails with this, whoever closed it.
inline constexpr HRESULT kOperationAborted = HRESULT_FROM_WIN32(ERROR_OPERATION_ABORTED);

// Which family of codes a failure is told in.
enum class IoKind { Socket, File };

// The HRESULT of a failed system call's errno. An errno the table does not know becomes
// HRESULT_FROM_WIN32(ERROR_GEN_FAILURE), never success.
HRESULT HresultFromErrno(int error, IoKind kind);

} // namespace Platform::Fiber
