// Drives the expression engine with a pattern and a subject, both from the phone side in
// the worst case (a requested file name) or from provisioning.xml: the first byte splits the
// input. Whatever the bytes, compiling ends in a program or none, and a search ends in time
// with groups that lie inside the subject.
#include "Components/PhoneConfiguration/Provisioning/ProvRegExp.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0) return 0;
    const std::size_t split = data[0] % size;
    const std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
    const std::string_view pattern = rest.substr(0, split < rest.size() ? split : rest.size());
    const std::string_view subject = rest.substr(pattern.size());
    auto re = KELvo::CProvRegExp::Compile(pattern);
    if (!re) return 0;
    auto match = re->Search(subject);
    if (match) {
        if (match->groups.size() != re->GroupCount()) __builtin_trap();
        for (const auto& g : match->groups)
            if (g && g->size() > subject.size()) __builtin_trap();
    }
    return 0;
}
