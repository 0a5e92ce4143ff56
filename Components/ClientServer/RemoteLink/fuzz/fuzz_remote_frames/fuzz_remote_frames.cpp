// Message headers and values as a client may send them: decoding must stay inside the
// bytes given, refuse what does not fit, and whatever it accepts must write back to exactly
// the size the codec computes for it.
#include "Components/ClientServer/RemoteLink/Client/RemoteClient.h"
#include "Components/ClientServer/RemoteLink/ValueCodec.h"
#include "Components/ClientServer/RemoteLink/Wire.h"
#include "Platform/Com/ErrorInfo.h"

#include <cstdlib>

using namespace KELvo::RemoteLink;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size >= kLongHeader) {
        MessageHeader h = DecodeHeader(data, kLongHeader);
        std::uint8_t again[kLongHeader];
        EncodeHeader(h, kLongHeader, again);
        for (std::size_t i = 0; i < kLongHeader; ++i)
            if (again[i] != data[i]) std::abort();
    }
    CClientTable table;
    // A value, then a name, then a call body, from the same bytes.
    try {
        BodyReader in({data, size});
        Platform::Variant v;
        ReadValue(in, table, &v);
        std::size_t expected = ValueSize(v);
        BodyWriter out;
        WriteValue(out, v, table);
        if (out.Size() != expected) std::abort();
    } catch (const Platform::ComError&) {
    }
    try {
        BodyReader in({data, size});
        (void)in.TerminatedString();
        Platform::Variant v;
        ReadValue(in, table, &v);
    } catch (const Platform::ComError&) {
    }
    return 0;
}
