/*
 * Stores an object in a stream as its 16-byte class id followed by its own data, and rebuilds it
 * from there. Saving writes the id and then lets the object write; loading reads the id, creates
 * the class and hands it the stream at the position just after the id.
 */
#include "Platform/Com/Persist.h"

#include "Platform/Com/ClassRegistry.h"

namespace Platform {

HRESULT WriteClassStm(IStream* stream, REFCLSID clsid)
{
    if (!stream) return E_INVALIDARG;
    std::uint8_t bytes[16];
    // The integer fields go out low byte first whatever the machine's order: Data1 0x51372AEC
    // becomes EC 2A 37 51. ReadClassStm reverses exactly this layout.
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<std::uint8_t>(clsid.Data1 >> (8 * i));
    for (int i = 0; i < 2; ++i) bytes[4 + i] = static_cast<std::uint8_t>(clsid.Data2 >> (8 * i));
    for (int i = 0; i < 2; ++i) bytes[6 + i] = static_cast<std::uint8_t>(clsid.Data3 >> (8 * i));
    for (int i = 0; i < 8; ++i) bytes[8 + i] = clsid.Data4[i];
    ULONG written = 0;
    const HRESULT hr = stream->Write(bytes, sizeof bytes, &written);
    if (FAILED(hr)) return hr;
    // A short write can come with a success code, so the count is checked as well.
    return written == sizeof bytes ? S_OK : STG_E_MEDIUMFULL;
}

HRESULT ReadClassStm(IStream* stream, CLSID* clsid)
{
    if (!stream || !clsid) return E_INVALIDARG;
    std::uint8_t bytes[16];
    ULONG got = 0;
    const HRESULT hr = stream->Read(bytes, sizeof bytes, &got);
    if (FAILED(hr)) return hr;
    if (got != sizeof bytes) return STG_E_READFAULT;
    CLSID out;
    for (int i = 0; i < 4; ++i) out.Data1 |= static_cast<std::uint32_t>(bytes[i]) << (8 * i);
    out.Data2 = static_cast<std::uint16_t>(bytes[4] | bytes[5] << 8);
    out.Data3 = static_cast<std::uint16_t>(bytes[6] | bytes[7] << 8);
    for (int i = 0; i < 8; ++i) out.Data4[i] = bytes[8 + i];
    *clsid = out;
    return S_OK;
}

HRESULT OleSaveToStream(IPersistStream* object, IStream* stream)
{
    if (!stream) return E_INVALIDARG;
    // A null object is saved as GUID_NULL alone, with no data after it.
    if (!object) return WriteClassStm(stream, GUID_NULL);
    CLSID clsid;
    HRESULT hr = object->GetClassID(&clsid);
    if (FAILED(hr)) return hr;
    hr = WriteClassStm(stream, clsid);
    if (FAILED(hr)) return hr;
    return object->Save(stream, 1);
}

HRESULT OleLoadFromStream(IStream* stream, REFIID riid, void** ppv)
{
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (!stream) return E_INVALIDARG;
    CLSID clsid;
    HRESULT hr = ReadClassStm(stream, &clsid);
    if (FAILED(hr)) return hr;
    // This marks a saved null object. S_FALSE passes SUCCEEDED while *ppv is null, so callers must
    // test the pointer.
    if (clsid == GUID_NULL) return S_FALSE;
    ComPtr<IPersistStream> object;
    hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC, IID_IPersistStream, object.PutVoid());
    if (FAILED(hr)) return hr;
    hr = object->Load(stream);
    if (FAILED(hr)) return hr;
    return object->QueryInterface(riid, ppv);
}

} // namespace Platform
