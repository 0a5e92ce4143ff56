#pragma once
// Outgoing SIP messages as trees of counted text pieces.
//
// A message that the stack sends is never flattened into one block: each header block is
// written once as a text piece, pieces are joined by pairs and messages, and the socket is
// handed the pieces' buffers directly. Pieces never change once built, so a rebuilt request
// shares every unchanged piece of the old one.
#include <sys/uio.h>

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <string_view>

#include "Components/MediaServer/utils/refcounted.h"

namespace sip {

// One buffer of a gathered send: what the socket's scatter/gather send takes.
using send_buffer = ::iovec;

// Interface of every piece of an outgoing message.
class outgoing_part : public refcounted_t {
public:
    // Fills buffers with the piece's buffers when room is enough and returns how many the
    // piece needs, whether or not they fitted.
    virtual std::uint32_t gather(send_buffer* buffers, std::uint32_t room) const = 0;
    // A text the piece carries (the local tag of a response header block); empty for most.
    virtual std::string_view tag() const = 0;
    // Whether the piece's text begins with text[0, length), letter case ignored.
    virtual bool starts_with(const char* text, std::size_t length) const = 0;
};

using part_ref = utils::ref<outgoing_part>;

// The cursor gathering uses: the next free descriptor, how many are left, and how many
// the pieces added so far need in all. When the count ends above the room, the buffers
// were not all filled and the gather has to be repeated with more room.
class buffer_list {
public:
    buffer_list(send_buffer* buffers, std::uint32_t room) noexcept : next_(buffers), left_(room) {}

    // Adds a piece; a null piece adds nothing.
    void add(const outgoing_part* part) noexcept;
    void add(const part_ref& part) noexcept { add(part.get()); }
    // Adds one descriptor for a constant text, none when the text is empty.
    void add(std::string_view text) noexcept;

    std::uint32_t count() const noexcept { return count_; }

private:
    send_buffer* next_;
    std::uint32_t left_;
    std::uint32_t count_ = 0;
};

// One text and one tag, both held in the piece's own block.
class text_part final : public outgoing_part {
public:
    // Null when no block can be had.
    static utils::ref<text_part> make(std::string_view text, std::string_view tag);

    std::uint32_t gather(send_buffer* buffers, std::uint32_t room) const override;
    std::string_view tag() const override { return {text_ + text_length_, tag_length_}; }
    bool starts_with(const char* text, std::size_t length) const override;

    std::string_view text() const noexcept { return {text_, text_length_}; }

private:
    text_part(const char* characters, std::size_t text_length, std::size_t tag_length) noexcept
        : text_(characters), text_length_(text_length), tag_length_(tag_length)
    {
    }

    const char* text_;
    std::size_t text_length_;
    std::size_t tag_length_;
};

// Two optional pieces sent one after the other.
class part_pair final : public outgoing_part {
public:
    part_pair(part_ref first, part_ref second) noexcept : first_(std::move(first)), second_(std::move(second)) {}

    std::uint32_t gather(send_buffer* buffers, std::uint32_t room) const override;
    std::string_view tag() const override;
    bool starts_with(const char* text, std::size_t length) const override;

    const part_ref& first() const noexcept { return first_; }
    const part_ref& second() const noexcept { return second_; }

private:
    part_ref first_;
    part_ref second_;
};

// A whole message: start line, the fixed Max-Forwards line, two header pieces, the body.
class outgoing_message final : public outgoing_part {
public:
    outgoing_message(part_ref start_line, part_ref headers, part_ref more_headers, part_ref body) noexcept
        : start_line_(std::move(start_line)), headers_(std::move(headers)), more_headers_(std::move(more_headers)),
          body_(std::move(body))
    {
    }

    std::uint32_t gather(send_buffer* buffers, std::uint32_t room) const override;
    std::string_view tag() const override { return {}; }
    bool starts_with(const char*, std::size_t) const override { return false; }

    part_ref start_line() const noexcept { return start_line_; }
    part_ref headers() const noexcept { return headers_; }
    part_ref more_headers() const noexcept { return more_headers_; }
    part_ref body() const noexcept { return body_; }

private:
    part_ref start_line_;
    part_ref headers_;
    part_ref more_headers_;
    part_ref body_;
};

// The line every outgoing message carries after its start line.
inline constexpr std::string_view max_forwards_line = "Max-Forwards: 70\r\n";

// A text piece of the text; null when the text is empty or no block can be had.
part_ref make_text_part(std::string_view text);
// A text piece carrying a tag; null only when no block can be had.
part_ref make_text_part(std::string_view text, std::string_view tag);
// A text piece of what was written into the stream; null when it is empty.
part_ref make_text_part(const std::ostringstream& stream);
// Either piece may be null; null only when no block can be had.
part_ref make_part_pair(part_ref first, part_ref second);
part_ref make_outgoing_message(part_ref start_line, part_ref headers, part_ref more_headers, part_ref body);
// The shared body piece of every message without content: "Content-Length: 0" and the
// blank line that ends the headers.
part_ref empty_body();

} // namespace sip
