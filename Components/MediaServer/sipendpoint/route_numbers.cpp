/*
 * Derives the numbers of a trunk route once, when the route is made, and builds the SIP URIs of
 * outgoing calls. make_route_numbers splits a pattern into a head that stays behind and a
 * forwarded tail. forwarded_number and inbound_number use that result in opposite directions: the
 * first drops the head and adds the prefix, the second drops the prefix and restores the head. The
 * URI functions take plain text, and nothing here keeps state between calls.
 */
#include "Components/MediaServer/sipendpoint/route_numbers.h"

#include "Components/MediaServer/sipendpoint/configuration.h"
#include "Components/MediaServer/sipstack/uri.h"

#include <algorithm>
#include <vector>

namespace sip_endpoint {

route_numbers make_route_numbers(const msc::dpattern_alternative& pattern, std::string prefix,
                                 std::uint32_t forward_digits, bool forward_extra)
{
    route_numbers numbers;
    numbers.pattern = pattern;
    numbers.prefix = std::move(prefix);
    numbers.forward_digits = forward_digits;
    numbers.forward_extra = forward_extra;

    const std::vector<msc::dpattern_symbol>& symbols = pattern.symbols();
    const std::size_t length = pattern.length();
    // With pattern 9xxx and three forwarded digits the head is 4 - 3 = 1 position, so head_digits
    // is "9" and the key is the prefix and "xxx". Forwarding as many digits as the pattern has, or
    // more, leaves an empty head; the comparison also keeps the unsigned subtraction from
    // wrapping.
    const std::size_t head = forward_digits < length ? length - forward_digits : 0;
    const msc::dpattern_alternative head_part({symbols.begin(), symbols.begin() + static_cast<std::ptrdiff_t>(head)});
    const msc::dpattern_alternative tail_part({symbols.begin() + static_cast<std::ptrdiff_t>(head), symbols.end()});
    numbers.head_digits = head_part.to_digits();
    numbers.inbound_key = numbers.prefix + tail_part.to_string();
    return numbers;
}

std::string forwarded_number(const route_numbers& numbers, std::string_view dialled)
{
    const std::size_t length = numbers.pattern.length();
    const std::size_t kept = std::min<std::size_t>(numbers.forward_digits, length);
    // Limited to the dialled length because substr throws for a start past the end. Prefix 44,
    // pattern 9xxx and three forwarded digits turn 91234 into 44123, or into 441234 with
    // forward_extra.
    const std::size_t first = std::min(length - kept, dialled.size());
    const std::size_t last = numbers.forward_extra ? dialled.size() : std::max(first, std::min(length, dialled.size()));
    std::string number = numbers.prefix;
    number.append(dialled.substr(first, last - first));
    return number;
}

std::string inbound_number(const route_numbers& numbers, std::string_view number)
{
    std::string translated = numbers.head_digits;
    if (number.size() > numbers.prefix.size())
        translated.append(number.substr(numbers.prefix.size()));
    return translated;
}

namespace {

std::string sip_uri_of(std::string_view number, std::string_view host)
{
    std::string text = "sip:";
    if (!number.empty()) {
        text.append(number);
        text += '@';
    }
    text.append(host);
    return text;
}

bool is_whole_sip_uri(std::string_view text)
{
    if (text.empty())
        return false;
    sip::uri parsed;
    // parse returns where it stopped, so text left over behind a valid URI makes this false.
    const char* end = parsed.parse(text.data(), text.data() + text.size());
    return end == text.data() + text.size() &&
           (parsed.scheme.code == sip::scheme_sip || parsed.scheme.code == sip::scheme_sips);
}

} // namespace

std::string outgoing_from_uri(bool block_caller_id, const sip::number_rewrite_table* rewrite,
                              std::string_view replacement, std::string_view caller_number)
{
    if (!block_caller_id)
        return make_local_sip_uri(caller_number);
    // An empty table counts as no table and falls through to the replacement text.
    if (rewrite != nullptr && !rewrite->empty())
        return make_local_sip_uri(rewrite->rewrite(caller_number));
    if (is_whole_sip_uri(replacement))
        return std::string(replacement);
    return make_local_sip_uri(replacement);
}

std::string outgoing_request_uri(std::string_view number, std::string_view session_target,
                                 std::uint32_t session_target_port)
{
    std::string text = sip_uri_of(number, session_target);
    if (session_target_port != 0)
        text += ':' + std::to_string(session_target_port);
    return text;
}

std::string outgoing_to_uri(std::string_view number, std::string_view address_context,
                            std::string_view session_target)
{
    return sip_uri_of(number, address_context.empty() ? session_target : address_context);
}

} // namespace sip_endpoint
