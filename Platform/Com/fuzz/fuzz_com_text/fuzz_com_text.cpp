// Text from outside (scripts, settings, peers) read as GUIDs, numbers, booleans and dates.
#include "Platform/Com/Guid.h"
#include "Platform/Com/Variant.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

using namespace Platform;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string_view text(reinterpret_cast<const char*>(data), size);
    std::u16string wide = Utf8ToUtf16(text);
    GUID g;
    if (GuidFromString(wide, &g) == S_OK && GuidFromString(GuidToString(g), &g) != S_OK)
        std::abort();
    Variant src{Bstr(wide)};
    const VARTYPE types[] = {VT_I1, VT_I2, VT_I4, VT_I8, VT_UI1, VT_UI2, VT_UI4, VT_UI8, VT_R4, VT_R8, VT_CY, VT_DATE, VT_BOOL};
    for (VARTYPE vt : types) {
        Variant out, back;
        HRESULT hr = ChangeType(out, src, vt);
        if (hr != S_OK && hr != DISP_E_TYPEMISMATCH && hr != DISP_E_OVERFLOW)
            std::abort();
        // What was read can be written again.
        if (hr == S_OK && ChangeType(back, out, VT_BSTR) != S_OK)
            std::abort();
    }
    return 0;
}
