// Objects that save their state into a stream and load it back (IPersistStream,
// IPersistStreamInit), and the helpers that write an object with its class so it can be
// made again from the bytes alone: the console documents keep each snap-in that way, and
// property bags keep the objects among their values.
#pragma once
#include "Platform/Com/Stream.h"

#include <cstdint>

namespace Platform {

struct IPersist : IUnknown {
    static constexpr GUID iid = MakeGuid("{0000010C-0000-0000-C000-000000000046}");
    virtual HRESULT GetClassID(CLSID* clsid) = 0;

protected:
    ~IPersist() = default;
};

struct IPersistStream : IPersist {
    static constexpr GUID iid = MakeGuid("{00000109-0000-0000-C000-000000000046}");
    // S_OK when the object changed since it was last saved, S_FALSE when not.
    virtual HRESULT IsDirty() = 0;
    virtual HRESULT Load(IStream* stream) = 0;
    virtual HRESULT Save(IStream* stream, BOOL clearDirty) = 0;
    virtual HRESULT GetSizeMax(std::uint64_t* size) = 0;

protected:
    ~IPersistStream() = default;
};

// As IPersistStream, for an object that can also start from nothing (InitNew) instead of
// loading; the slots of the two are the same up to InitNew.
struct IPersistStreamInit : IPersist {
    static constexpr GUID iid = MakeGuid("{7FD52380-4E07-101B-AE2D-08002B2EC713}");
    virtual HRESULT IsDirty() = 0;
    virtual HRESULT Load(IStream* stream) = 0;
    virtual HRESULT Save(IStream* stream, BOOL clearDirty) = 0;
    virtual HRESULT GetSizeMax(std::uint64_t* size) = 0;
    virtual HRESULT InitNew() = 0;

protected:
    ~IPersistStreamInit() = default;
};

inline constexpr GUID IID_IPersist = IPersist::iid;
inline constexpr GUID IID_IPersistStream = IPersistStream::iid;
inline constexpr GUID IID_IPersistStreamInit = IPersistStreamInit::iid;

// A class identifier as 16 bytes: Data1, Data2 and Data3 little-endian, then Data4.
// ReadClassStm gives STG_E_READFAULT when the stream ends before 16 bytes.
HRESULT WriteClassStm(IStream* stream, REFCLSID clsid);
HRESULT ReadClassStm(IStream* stream, CLSID* clsid);

// Writes the object's class (GetClassID) and then its Save (clearing its dirty state).
// A null object is written as the null class identifier (S_OK), so that a reader finds
// "no object" rather than a broken stream.
HRESULT OleSaveToStream(IPersistStream* object, IStream* stream);
// Reads a class, makes an in-process instance of it, loads it from what follows and
// returns its riid. The null class gives a null object and S_FALSE; a class that is not
// registered gives the registry's error (REGDB_E_CLASSNOTREG), an object that cannot
// load from a stream E_NOINTERFACE, a failing Load its HRESULT.
HRESULT OleLoadFromStream(IStream* stream, REFIID riid, void** ppv);

} // namespace Platform
