/*
 * Builds a Via line in one place: the shorter overload only draws a new branch and forwards, so
 * both share the null-sender check.
 */
#include "Components/MediaServer/sipstack/via_line.h"

#include <string>

#include "Components/MediaServer/sipstack/identifiers.h"

namespace sip {

part_ref via_line(sender_ref through, text_arg branch)
{
    if (!through)
        return nullptr;
    std::string out(through->via_prefix().view());
    out += ";branch=";
    out += branch.view();
    out += "\r\n";
    return make_text_part(out);
}

part_ref via_line(sender_ref through)
{
    return via_line(std::move(through), new_branch());
}

} // namespace sip
