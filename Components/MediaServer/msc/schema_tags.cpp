/*
 * Turns a board family number into display text by a switch without a default case.
 */
#include "Components/MediaServer/msc/schema_tags.h"

namespace msc {

std::string_view display_name(technology_options technology) noexcept
{
    switch (technology) {
    case technology_brisk:
        return "Brisk";
    case technology_digium:
        return "Digium";
    }
    return {};
}

} // namespace msc
