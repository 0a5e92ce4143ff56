#pragma once
// The body helpers of received messages: the SDP of a message and the parts of a
// multipart body.
#include "Components/MediaServer/sipstack/grammar/address_grammar.h"
#include "Components/MediaServer/sipstack/grammar/message_grammar.h"
#include "Components/MediaServer/sipstack/lf_array.h"
#include "Components/MediaServer/sipstack/text_ref.h"

namespace sip {

class message;

struct body_part {
    media_type content_type;
    number_value content_length;
    text_ref body;
};

// application/sdp, letter case ignored.
bool is_sdp_type(const media_type& type) noexcept;
// multipart/<anything>, letter case ignored.
bool is_multipart_type(const media_type& type) noexcept;
// The parts of a multipart body; the parts read so far when the body cannot be split further.
lf_array<body_part> split_multipart(const text_ref& body, const media_type& type) noexcept;
// Reads one part's header lines starting at cursor into part; returns where its body starts,
// or null when a line cannot be read or split.
const char* read_part_headers(body_part& part, const char* cursor, const char* end) noexcept;
// The SDP of a message: the body itself or the first application/sdp part of a multipart body.
text_ref sdp_body(const message& m) noexcept;

} // namespace sip
