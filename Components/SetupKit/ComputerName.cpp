#include "Components/SetupKit/ComputerName.h"

#include <unistd.h>

namespace KELvo::SetupKit {

std::u16string ComputerName()
{
    char host[256] = {};
    if (::gethostname(host, sizeof host - 1) != 0)
        return {};
    std::u16string name;
    for (const char* p = host; *p && *p != '.' && name.size() < 15; ++p) {
        const char c = *p;
        name += static_cast<char16_t>(c >= 'a' && c <= 'z' ? c - 32 : static_cast<unsigned char>(c));
    }
    return name;
}

} // namespace KELvo::SetupKit
