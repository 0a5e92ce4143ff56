// Any text: the SID parser answers or refuses, and what it accepts prints back to itself.
#include "Platform/Security/Sid.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using Platform::Security::Sid;
    std::string_view text(reinterpret_cast<const char*>(data), size);
    std::string why;
    auto sid = Sid::TryParse(text, &why);
    if (!sid) {
        if (why.empty())
            std::abort();  // every refusal says why
        return 0;
    }
    auto again = Sid::TryParse(sid->ToString());
    if (!again || *again != *sid || again->ToString() != sid->ToString())
        std::abort();
    return 0;
}
