// The boolean attributes of the algorithms' settings texts: true only for exactly "yes" or
// "true" (after the reader decoded references), whatever else is written.
#pragma once
#include <string_view>

namespace KELvo::Acd {

inline bool IsYesValue(std::u16string_view value)
{
    return value == u"yes" || value == u"true";
}

} // namespace KELvo::Acd
