// Byte streams (ISequentialStream, IStream) and a stream over a file opened with the
// storage access and creation flags (STGM_*), as clients of the suite's file stores get
// them. Offsets and sizes are 64-bit integers.
#pragma once
#include "Platform/Com/Bstr.h"
#include "Platform/Com/ComPtr.h"

#include <cstdint>
#include <filesystem>

namespace Platform {

// Access, sharing and creation flags of a stream (the STGM values).
inline constexpr DWORD STGM_READ = 0x00000000;
inline constexpr DWORD STGM_WRITE = 0x00000001;
inline constexpr DWORD STGM_READWRITE = 0x00000002;
inline constexpr DWORD STGM_SHARE_DENY_NONE = 0x00000040;
inline constexpr DWORD STGM_SHARE_DENY_READ = 0x00000030;
inline constexpr DWORD STGM_SHARE_DENY_WRITE = 0x00000020;
inline constexpr DWORD STGM_SHARE_EXCLUSIVE = 0x00000010;
inline constexpr DWORD STGM_FAILIFTHERE = 0x00000000;
inline constexpr DWORD STGM_CREATE = 0x00001000;
inline constexpr DWORD STGM_CONVERT = 0x00020000;
inline constexpr DWORD STGM_TRANSACTED = 0x00010000;
inline constexpr DWORD STGM_DELETEONRELEASE = 0x04000000;

// Seek origins.
inline constexpr DWORD STREAM_SEEK_SET = 0;
inline constexpr DWORD STREAM_SEEK_CUR = 1;
inline constexpr DWORD STREAM_SEEK_END = 2;

// Stat flags.
inline constexpr DWORD STATFLAG_DEFAULT = 0;
inline constexpr DWORD STATFLAG_NONAME = 1;
inline constexpr DWORD STGTY_STREAM = 2;

inline constexpr HRESULT STG_E_INVALIDFUNCTION = static_cast<HRESULT>(0x80030001);
inline constexpr HRESULT STG_E_ACCESSDENIED = static_cast<HRESULT>(0x80030005);
inline constexpr HRESULT STG_E_INVALIDFLAG = static_cast<HRESULT>(0x800300FF);
inline constexpr HRESULT STG_E_MEDIUMFULL = static_cast<HRESULT>(0x80030070);
inline constexpr HRESULT STG_E_READFAULT = static_cast<HRESULT>(0x8003001E);

struct STATSTG {
    Bstr name; // the file's path; null with STATFLAG_NONAME
    DWORD type = STGTY_STREAM;
    std::uint64_t size = 0;
    DWORD mode = 0; // the STGM flags the stream was opened with
};

struct ISequentialStream : IUnknown {
    static constexpr GUID iid = MakeGuid("{0C733A30-2A1C-11CE-ADE5-00AA0044773D}");
    // Reads up to count bytes; fewer (S_OK, *read telling how many) at the end.
    virtual HRESULT Read(void* buffer, ULONG count, ULONG* read) = 0;
    virtual HRESULT Write(const void* buffer, ULONG count, ULONG* written) = 0;

protected:
    ~ISequentialStream() = default;
};

struct IStream : ISequentialStream {
    static constexpr GUID iid = MakeGuid("{0000000C-0000-0000-C000-000000000046}");
    virtual HRESULT Seek(std::int64_t move, DWORD origin, std::uint64_t* newPosition) = 0;
    virtual HRESULT SetSize(std::uint64_t size) = 0;
    virtual HRESULT CopyTo(IStream* target, std::uint64_t count, std::uint64_t* read, std::uint64_t* written) = 0;
    virtual HRESULT Commit(DWORD flags) = 0;
    virtual HRESULT Revert() = 0;
    virtual HRESULT LockRegion(std::uint64_t offset, std::uint64_t count, DWORD lockType) = 0;
    virtual HRESULT UnlockRegion(std::uint64_t offset, std::uint64_t count, DWORD lockType) = 0;
    virtual HRESULT Stat(STATSTG* stat, DWORD flags) = 0;
    virtual HRESULT Clone(IStream** clone) = 0;

protected:
    ~IStream() = default;
};
inline constexpr GUID IID_ISequentialStream = ISequentialStream::iid;
inline constexpr GUID IID_IStream = IStream::iid;

// A stream over the file at `path`, positioned at its start. The access is STGM_READ,
// STGM_WRITE or STGM_READWRITE; STGM_CREATE makes the file (mode 0660 before the umask) or
// empties an existing one, without it the file must exist (else the Win32 error of the
// failed open as an HRESULT, 0x80070002 for a missing file). STGM_DELETEONRELEASE removes
// the file when the last clone goes. Sharing flags are accepted and not enforced (Linux
// has no share modes); STGM_TRANSACTED and STGM_CONVERT, or any other unknown bit, are
// refused with STG_E_INVALIDFLAG. Writing a read-only stream gives STG_E_ACCESSDENIED,
// reading a write-only one as well. Clones share the file and keep positions of their own.
HRESULT CreateStreamOnFile(const std::filesystem::path& path, DWORD mode, IStream** stream);

} // namespace Platform
