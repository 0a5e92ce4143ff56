#include "Components/Ostrel/OstrelStore/MediaStream.h"

#include "Components/Common/Module/ComErrors.h"
#include "Platform/Base/Win32Errors.h"
#include "Platform/Com/SafeArray.h"

#include <cstring>
#include <new>
#include <vector>

namespace KELvo::Ostrel {

HRESULT COstrelMediaStream::Open(const std::string& fileName, IOstrelMediaStream** stream)
{
    if (!stream) return SetErrorInfoMessage(Platform::E_POINTER);
    *stream = nullptr;
    Platform::ComPtr<Platform::IStream> file;
    // A record without a file has an empty name, which opens nothing.
    const HRESULT hr = fileName.empty() ? Platform::HRESULT_FROM_WIN32(Platform::ERROR_FILE_NOT_FOUND)
                                        : Platform::CreateStreamOnFile(fileName, Platform::STGM_READ | Platform::STGM_SHARE_DENY_WRITE,
                                                                       file.Put());
    if (Platform::FAILED(hr)) return SetErrorInfoMessage(hr);
    Platform::ComPtr<COstrelMediaStream> object;
    try {
        object = COstrelMediaStream::Make();
    } catch (const std::bad_alloc&) {
        return SetErrorInfoMessage(Platform::E_OUTOFMEMORY);
    }
    object->file_ = std::move(file);
    return object->QueryInterface(IOstrelMediaStream::iid, reinterpret_cast<void**>(stream));
}

HRESULT COstrelMediaStream::ReadNext(std::int32_t bytesToRead, Platform::Bstr* bytes)
{
    if (bytesToRead <= 0 || !bytes) return SetErrorInfoMessage(Platform::E_INVALIDARG);
    std::vector<unsigned char> buffer;
    try {
        buffer.resize(static_cast<std::size_t>(bytesToRead) + 2);
    } catch (const std::bad_alloc&) {
        return SetErrorInfoMessage(Platform::E_OUTOFMEMORY);
    }
    Platform::ULONG read = 0;
    if (const HRESULT hr = file_->Read(buffer.data(), static_cast<Platform::ULONG>(bytesToRead), &read);
        Platform::FAILED(hr))
        return SetErrorInfoMessage(hr);
    std::size_t size = read;
    if (read % 2 == 1) {
        buffer[size++] = 1;
    } else {
        buffer[size++] = 0;
        buffer[size++] = 2;
    }
    std::u16string units(size / 2, u'\0');
    std::memcpy(units.data(), buffer.data(), size);
    *bytes = Platform::Bstr(std::move(units));
    return Platform::S_OK;
}

HRESULT COstrelMediaStream::Seek(std::int32_t lowPartPosition, std::int32_t highPartPosition,
                                 OstrelMediaStreamSeekOrigin origin, Platform::Variant* newPosition)
{
    if (!newPosition) return SetErrorInfoMessage(Platform::E_POINTER);
    const std::int64_t distance = static_cast<std::int64_t>(
        (static_cast<std::uint64_t>(static_cast<std::uint32_t>(highPartPosition)) << 32) |
        static_cast<std::uint32_t>(lowPartPosition));
    std::uint64_t position = 0;
    if (const HRESULT hr = file_->Seek(distance, static_cast<Platform::DWORD>(origin), &position); Platform::FAILED(hr))
        return SetErrorInfoMessage(hr);
    Platform::SafeArray parts(Platform::VT_VARIANT, 2);
    parts.Elements()[0] = Platform::Variant(static_cast<std::int32_t>(position & 0xFFFFFFFFu));
    parts.Elements()[1] = Platform::Variant(static_cast<std::int32_t>(position >> 32));
    *newPosition = Platform::Variant::FromArray(std::move(parts));
    return Platform::S_OK;
}

} // namespace KELvo::Ostrel
