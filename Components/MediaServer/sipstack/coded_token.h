#pragma once
// A token whose meaning the stack recognises: a method, a transport or a URI scheme.
#include <cstdint>

#include "Components/MediaServer/sipstack/text_ref.h"

namespace sip {

enum method_kind : std::int32_t {
    method_other = 0,
    method_invite = 1,
    method_ack = 2,
    method_cancel = 3,
    method_bye = 4,
    method_register = 5,
};

enum transport_code : std::int32_t {
    transport_other = 0,
    transport_udp = 1,
    transport_tcp = 2,
    transport_tls = 3,
    transport_sctp = 4,
};

enum uri_scheme : std::int32_t {
    scheme_other = 0,
    scheme_sip = 1,
    scheme_sips = 2,
    scheme_tel = 3,
};

struct coded_token {
    text_ref text;
    std::int32_t code = 0;
};

} // namespace sip
