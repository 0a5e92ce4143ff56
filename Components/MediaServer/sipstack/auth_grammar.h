#pragma once
// Records and parse operations of the authentication headers: the challenge of
// WWW-Authenticate and Proxy-Authenticate, the credentials of Authorization and
// Proxy-Authorization (Digest or NTLM).
#include <cstdint>

#include "Components/MediaServer/sipstack/text_ref.h"

namespace sip {

struct challenge {
    text_ref whole;
    text_ref realm;
    text_ref domain;
    text_ref nonce;
    text_ref opaque;
    text_ref algorithm;
    text_ref qop;
};

enum credentials_kind : std::uint32_t {
    credentials_none = 0,
    credentials_digest = 1,
    credentials_ntlm = 2,
};

struct credentials {
    text_ref whole;
    std::uint32_t kind = credentials_none;
    text_ref username;
    text_ref realm;
    text_ref nonce;
    text_ref uri;
    text_ref response;
    text_ref algorithm;
    text_ref cnonce;
    text_ref opaque;
    text_ref qop;
    text_ref nc;
    text_ref gssapi_data;
};

const char* parse_challenge(challenge& target, const char* first, const char* last) noexcept;
const char* parse_credentials(credentials& target, const char* first, const char* last) noexcept;

} // namespace sip
