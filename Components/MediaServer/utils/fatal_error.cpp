#include "Components/MediaServer/utils/fatal_error.h"

#include <cstdio>
#include <cstdlib>

namespace utils {

void fatal_error(const char* what) noexcept
{
    std::fprintf(stderr, "Fatal internal error: %s\n", what);
    std::fflush(stderr);
    std::abort();
}

} // namespace utils
