// Result codes of the object model: severity in the top bit, facility, code in the low word.
#pragma once
#include <cstdint>

namespace Platform {

using HRESULT = std::int32_t;
using ULONG = std::uint32_t;
using DWORD = std::uint32_t;
using LONG = std::int32_t;
using BOOL = std::int32_t; // the 32-bit truth value of older interfaces (0 false, else true)
using LCID = std::uint32_t;
using UINT = std::uint32_t;
using WORD = std::uint16_t;

constexpr HRESULT MakeHresult(unsigned severity, unsigned facility, unsigned code)
{
    return static_cast<HRESULT>((static_cast<std::uint32_t>(severity) << 31) |
                                ((static_cast<std::uint32_t>(facility) & 0x7FF) << 16) |
                                (static_cast<std::uint32_t>(code) & 0xFFFF));
}
constexpr bool SUCCEEDED(HRESULT hr) { return hr >= 0; }
constexpr bool FAILED(HRESULT hr) { return hr < 0; }
constexpr unsigned HRESULT_FACILITY(HRESULT hr) { return (static_cast<std::uint32_t>(hr) >> 16) & 0x1FFF; }
constexpr unsigned HRESULT_CODE(HRESULT hr) { return static_cast<std::uint32_t>(hr) & 0xFFFF; }

constexpr unsigned FACILITY_NULL = 0;
constexpr unsigned FACILITY_RPC = 1;
constexpr unsigned FACILITY_DISPATCH = 2;
constexpr unsigned FACILITY_ITF = 4;
constexpr unsigned FACILITY_WIN32 = 7;

// A Win32 error e becomes e itself when it is zero or negative, else 0x8007xxxx.
constexpr HRESULT HRESULT_FROM_WIN32(std::int64_t e)
{
    return e <= 0 ? static_cast<HRESULT>(e)
                  : static_cast<HRESULT>(0x80070000u | (static_cast<std::uint32_t>(e) & 0xFFFF));
}

#define KELVO_HR(x) static_cast<::Platform::HRESULT>(x##u)
constexpr HRESULT S_OK = 0;
constexpr HRESULT S_FALSE = 1;
constexpr HRESULT E_NOTIMPL = KELVO_HR(0x80004001);
constexpr HRESULT E_NOINTERFACE = KELVO_HR(0x80004002);
constexpr HRESULT E_POINTER = KELVO_HR(0x80004003);
constexpr HRESULT E_ABORT = KELVO_HR(0x80004004);
constexpr HRESULT E_FAIL = KELVO_HR(0x80004005);
constexpr HRESULT E_UNEXPECTED = KELVO_HR(0x8000FFFF);
constexpr HRESULT E_ACCESSDENIED = KELVO_HR(0x80070005);
constexpr HRESULT E_HANDLE = KELVO_HR(0x80070006);
constexpr HRESULT E_OUTOFMEMORY = KELVO_HR(0x8007000E);
constexpr HRESULT E_INVALIDARG = KELVO_HR(0x80070057);
constexpr HRESULT CLASS_E_NOAGGREGATION = KELVO_HR(0x80040110);
constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = KELVO_HR(0x80040111);
constexpr HRESULT REGDB_E_CLASSNOTREG = KELVO_HR(0x80040154);
constexpr HRESULT REGDB_E_READREGDB = KELVO_HR(0x80040150);
constexpr HRESULT REGDB_E_WRITEREGDB = KELVO_HR(0x80040151);
constexpr HRESULT REGDB_E_KEYMISSING = KELVO_HR(0x80040152);
constexpr HRESULT CO_E_CLASSSTRING = KELVO_HR(0x800401F3);
constexpr HRESULT CO_E_DLLNOTFOUND = KELVO_HR(0x8004018A);
constexpr HRESULT CO_E_ERRORINDLL = KELVO_HR(0x800401F9);
constexpr HRESULT CONNECT_E_NOCONNECTION = KELVO_HR(0x80040200);
constexpr HRESULT CONNECT_E_ADVISELIMIT = KELVO_HR(0x80040201);
constexpr HRESULT CONNECT_E_CANNOTCONNECT = KELVO_HR(0x80040202);
constexpr HRESULT DISP_E_UNKNOWNINTERFACE = KELVO_HR(0x80020001);
constexpr HRESULT DISP_E_MEMBERNOTFOUND = KELVO_HR(0x80020003);
constexpr HRESULT DISP_E_PARAMNOTFOUND = KELVO_HR(0x80020004);
constexpr HRESULT DISP_E_TYPEMISMATCH = KELVO_HR(0x80020005);
constexpr HRESULT DISP_E_UNKNOWNNAME = KELVO_HR(0x80020006);
constexpr HRESULT DISP_E_NONAMEDARGS = KELVO_HR(0x80020007);
constexpr HRESULT DISP_E_BADVARTYPE = KELVO_HR(0x80020008);
constexpr HRESULT DISP_E_EXCEPTION = KELVO_HR(0x80020009);
constexpr HRESULT DISP_E_OVERFLOW = KELVO_HR(0x8002000A);
constexpr HRESULT DISP_E_BADINDEX = KELVO_HR(0x8002000B);
constexpr HRESULT DISP_E_ARRAYISLOCKED = KELVO_HR(0x8002000D);
constexpr HRESULT DISP_E_BADPARAMCOUNT = KELVO_HR(0x8002000E);
constexpr HRESULT DISP_E_PARAMNOTOPTIONAL = KELVO_HR(0x8002000F);
constexpr HRESULT DISP_E_DIVBYZERO = KELVO_HR(0x80020012);
constexpr HRESULT TYPE_E_TYPEMISMATCH = KELVO_HR(0x80028CA0);
constexpr HRESULT TYPE_E_ELEMENTNOTFOUND = KELVO_HR(0x8002802B);
constexpr HRESULT RPC_E_CALL_REJECTED = KELVO_HR(0x80010001);
constexpr HRESULT RPC_E_SERVERCALL_RETRYLATER = KELVO_HR(0x8001010A);
constexpr HRESULT RPC_S_CALLPENDING = KELVO_HR(0x80010115);
constexpr HRESULT RPC_E_NO_SYNC = KELVO_HR(0x80010120);
constexpr HRESULT RPC_E_DISCONNECTED = KELVO_HR(0x80010108);
constexpr HRESULT RPC_E_SERVERFAULT = KELVO_HR(0x80010105);
constexpr HRESULT RPC_S_SERVER_UNAVAILABLE = KELVO_HR(0x800706BA);
constexpr HRESULT RPC_S_CALL_FAILED = KELVO_HR(0x800706BE);
constexpr HRESULT RPC_S_CALL_FAILED_DNE = KELVO_HR(0x800706BF);
constexpr HRESULT RPC_E_TIMEOUT = KELVO_HR(0x8001011F);

// A call into another process that failed because that process has gone or stopped
// answering: a subscriber whose call fails so is dropped, as if it had unadvised.
constexpr bool PeerUnreachable(HRESULT hr)
{
    return hr == RPC_S_SERVER_UNAVAILABLE || hr == RPC_E_DISCONNECTED || hr == RPC_E_TIMEOUT;
}

} // namespace Platform
