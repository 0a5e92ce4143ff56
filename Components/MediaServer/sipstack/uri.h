#pragma once
// A parsed SIP, SIPS or tel URI: references into the parsed text plus the few values the
// stack decodes (scheme, port, transport). Nothing is copied or unescaped. A URI of another
// scheme that is not shaped like a SIP URI keeps only its scheme and its whole text.
#include <cstdint>

#include "Components/MediaServer/sipstack/coded_token.h"
#include "Components/MediaServer/sipstack/text_ref.h"

namespace sip {

struct uri {
    text_ref whole;
    coded_token scheme;
    text_ref host;
    std::int32_t port = 0;
    text_ref user;
    text_ref password;
    text_ref parameters;
    text_ref user_param;
    text_ref maddr;
    coded_token transport;
    text_ref lr;
    text_ref headers;

    uri() noexcept = default;
    // Parses the referenced text; a text that does not match leaves whole null.
    explicit uri(const text_ref& text) noexcept;

    // Parses [first, last) into this record as the URI grammar reads it (a plain scan held to
    // that grammar, grammar/reference.h). Returns the end of the match, or null (with
    // whatever was stored before the failure left in place).
    const char* parse(const char* first, const char* last) noexcept;
};

} // namespace sip
