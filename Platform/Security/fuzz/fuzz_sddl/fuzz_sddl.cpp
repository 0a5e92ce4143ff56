// Any text: the descriptor parser answers or refuses with its error; what it accepts prints
// to a text that parses to the same descriptor, and survives the binary form unchanged.
#include "Platform/Security/DescriptorBytes.h"
#include "Platform/Security/Error.h"
#include "Platform/Security/Sddl.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace Platform::Security;
    std::string_view text(reinterpret_cast<const char*>(data), size);
    SecurityDescriptor d;
    try {
        d = ParseSddl(text);
    } catch (const SecurityError& e) {
        if (e.Error() != Platform::HRESULT_FROM_WIN32(Platform::ERROR_INVALID_PARAMETER) &&
            e.Error() != Platform::HRESULT_FROM_WIN32(Platform::ERROR_INVALID_SID))
            std::abort();
        return 0;
    }
    if (ParseSddl(ToSddl(d)) != d)
        std::abort();
    try {
        if (DescriptorFromBytes(DescriptorToBytes(d)) != d)
            std::abort();
    } catch (const SecurityError& e) {
        // Only a list too long for its 16-bit size may be refused.
        if (e.Error() != Platform::HRESULT_FROM_WIN32(Platform::ERROR_INVALID_ACL))
            std::abort();
    }
    // The binary reader takes the same bytes as untrusted input too.
    try {
        DescriptorFromBytes(std::span<const std::uint8_t>(data, size));
    } catch (const SecurityError&) {
    }
    return 0;
}
