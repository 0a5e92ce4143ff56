// A recording's wave file read in chunks by a listening client. Each chunk travels as a
// BSTR: the bytes read, then a length marker (1 after an odd count, 0 and 2 after an even
// one) so that the string holds whole UTF-16 units; the client drops the marker's last byte's
// value in bytes from the end.
#pragma once
#include "Components/Common/Module/ModuleLock.h"
#include "Components/Ostrel/OstrelStore/OstrelStore.h"
#include "Platform/Com/Object.h"
#include "Platform/Com/Stream.h"

#include <string>

namespace KELvo::Ostrel {

using Platform::HRESULT;

class COstrelMediaStream final
    : public Platform::ComObject<COstrelMediaStream, Platform::DispatchImpl<IOstrelMediaStream>,
                                 Platform::Via<Platform::IDispatch, Platform::DispatchImpl<IOstrelMediaStream>>> {
public:
    static constexpr bool aggregatable = false;

    // A stream over the file, opened for reading with the store's own identity; the open
    // error (a missing file, or an empty name for a record without one) as its HRESULT.
    static HRESULT Open(const std::string& fileName, IOstrelMediaStream** stream);

    // E_INVALIDARG for a count of 0 or less or a null result.
    HRESULT ReadNext(std::int32_t bytesToRead, Platform::Bstr* bytes) override;
    // The new position as two VT_I4: its lower and its upper 32 bits.
    HRESULT Seek(std::int32_t lowPartPosition, std::int32_t highPartPosition, OstrelMediaStreamSeekOrigin origin,
                 Platform::Variant* newPosition) override;

private:
    CModuleLock lock_;
    Platform::ComPtr<Platform::IStream> file_;
};

} // namespace KELvo::Ostrel
