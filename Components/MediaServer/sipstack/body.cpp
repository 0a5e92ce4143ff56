// The SDP of a received message and the split of multipart bodies.
#include "Components/MediaServer/sipstack/body.h"

#include "Components/MediaServer/sipstack/message.h"

namespace sip {

bool is_sdp_type(const media_type& type) noexcept
{
    return equal_nocase(type.type, text_ref::of("application")) && equal_nocase(type.subtype, text_ref::of("sdp"));
}

// Any subtype is accepted, so multipart/mixed and multipart/alternative are split the same way.
bool is_multipart_type(const media_type& type) noexcept
{
    return equal_nocase(type.type, text_ref::of("multipart"));
}

// A repeated length or type header replaces the earlier one, because the field is reset before it
// is parsed. Other headers are split and then ignored, though one that cannot be split still fails
// the whole part.
const char* read_part_headers(body_part& part, const char* cursor, const char* end) noexcept
{
    static const text_ref content_length = text_ref::of("Content-Length");
    static const text_ref compact_length = text_ref::of("l");
    static const text_ref content_type = text_ref::of("Content-Type");
    static const text_ref compact_type = text_ref::of("c");
    for (;;) {
        text_ref line = next_line(cursor, end);
        if (line.is_null()) {
            return nullptr;
        }
        cursor = line.end;
        // The line still carries its two-byte ending, so a length of 2 is the blank line that
        // closes the headers, and the body starts right after it.
        if (line.length() == 2) {
            return cursor;
        }
        header_line header;
        if (parse_header_line(header, line.begin, line.end - 2) == nullptr) {
            return nullptr;
        }
        if (compare_nocase(header.name, content_length) == 0 || compare_nocase(header.name, compact_length) == 0) {
            part.content_length = number_value();
            if (parse_number(part.content_length, header.value.begin, header.value.end) == nullptr) {
                return nullptr;
            }
        } else if (compare_nocase(header.name, content_type) == 0 || compare_nocase(header.name, compact_type) == 0) {
            part.content_type = media_type();
            if (parse_media_type(part.content_type, header.value.begin, header.value.end) == nullptr) {
                return nullptr;
            }
        }
    }
}

lf_array<body_part> split_multipart(const text_ref& body, const media_type& type) noexcept
{
    lf_array<body_part> parts;
    if (!is_multipart_type(type) || !type.boundary.present() || body.is_null()) {
        return parts;
    }
    const text_ref& boundary = type.boundary;
    const char* cursor = body.begin;
    const char* end = body.end;
    for (;;) {
        text_ref line = next_line(cursor, end);
        if (line.is_null()) {
            break;
        }
        cursor = line.end;
        // The 4 covers the leading "--" and the line ending: for the boundary "abc" the shortest
        // delimiter line has 3 + 4 = 7 bytes. Lines that fail the test, such as a preamble, are
        // skipped.
        if (line.length() < boundary.length() + 4 || line.begin[0] != '-' || line.begin[1] != '-'
            || find(text_ref(line.begin + 2, line.end), boundary) == nullptr) {
            continue;
        }
        body_part part;
        const char* start = read_part_headers(part, cursor, end);
        // When the closing delimiter ends the body there is no further line to read, so this is
        // also the normal way out of the loop.
        if (start == nullptr) {
            break;
        }
        const char* stop;
        std::uint32_t length = part.content_length.value;
        // A length of 0x80000000 or more counts as absent. One beyond the remaining bytes is cut
        // to them: 500 with 200 left stops at end. Comparing before adding keeps the pointer
        // inside the buffer.
        if (part.content_length.whole.present() && length < 0x80000000u) {
            stop = static_cast<std::size_t>(end - start) < length ? end : start + length;
        } else {
            // Without a length the part runs up to the next delimiter of this boundary; looking
            // for the boundary too keeps a "--" inside the part's content from cutting it short.
            const char* next = start;
            stop = nullptr;
            while (next < end) {
                const char* dashes = find(text_ref(next, end), text_ref::of("--"));
                if (dashes == nullptr) {
                    break;
                }
                if (starts_with(text_ref(dashes + 2, end), boundary)) {
                    stop = dashes;
                    break;
                }
                // Stepping by one byte finds overlapping dashes: in "---abc" the pair at 0 is
                // followed by "-abc" and fails, while the pair at 1 matches.
                next = dashes + 1;
            }
            if (stop == nullptr) {
                break;
            }
        }
        part.body = text_ref(start, stop);
        if (!parts.push_back(std::move(part))) {
            break;
        }
        // After a search, stop is at the delimiter itself, so the same line that ended this part
        // opens the next one.
        cursor = stop;
    }
    return parts;
}

text_ref sdp_body(const message& m) noexcept
{
    if (!m.body.present()) {
        return text_ref();
    }
    // A body without a Content-Type is taken to be SDP.
    if (!m.content_type.whole.present() || is_sdp_type(m.content_type)) {
        return m.body;
    }
    if (is_multipart_type(m.content_type)) {
        // The result points into the message's body, so it outlives this temporary array but not
        // the message's buffer.
        for (const body_part& part : split_multipart(m.body, m.content_type)) {
            if (is_sdp_type(part.content_type)) {
                return part.body;
            }
        }
    }
    return text_ref();
}

} // namespace sip
