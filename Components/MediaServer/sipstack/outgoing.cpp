#include "Components/MediaServer/sipstack/outgoing.h"

#include <cctype>
#include <cstring>
#include <new>
#include <sstream>

namespace sip {

namespace {

send_buffer buffer_of(std::string_view text) noexcept
{
    // The send never writes through the pointer; iovec simply has no const form.
    return send_buffer{const_cast<char*>(text.data()), text.size()};
}

} // namespace

void buffer_list::add(const outgoing_part* part) noexcept
{
    if (part == nullptr) {
        return;
    }
    std::uint32_t needed = part->gather(next_, left_);
    if (needed <= left_) {
        next_ += needed;
        left_ -= needed;
    } else {
        // Nothing after this can be trusted to land in order; the caller sees the count
        // above its room and gathers again.
        left_ = 0;
    }
    count_ += needed;
}

void buffer_list::add(std::string_view text) noexcept
{
    if (text.empty()) {
        return;
    }
    if (left_ != 0) {
        *next_++ = buffer_of(text);
        --left_;
    }
    ++count_;
}

utils::ref<text_part> text_part::make(std::string_view text, std::string_view tag)
{
    // The characters live right after the object in the same block: one allocation a piece.
    void* block = lf_malloc(sizeof(text_part) + text.size() + tag.size());
    if (block == nullptr) {
        return nullptr;
    }
    char* characters = static_cast<char*>(block) + sizeof(text_part);
    if (!text.empty()) {
        std::memcpy(characters, text.data(), text.size());
    }
    if (!tag.empty()) {
        std::memcpy(characters + text.size(), tag.data(), tag.size());
    }
    return utils::ref<text_part>(::new (block) text_part(characters, text.size(), tag.size()));
}

std::uint32_t text_part::gather(send_buffer* buffers, std::uint32_t room) const
{
    if (room != 0) {
        buffers[0] = buffer_of(text());
    }
    return 1;
}

bool text_part::starts_with(const char* text, std::size_t length) const
{
    if (length > text_length_) {
        return false;
    }
    for (std::size_t i = 0; i < length; ++i) {
        if (std::tolower(static_cast<unsigned char>(text_[i])) != std::tolower(static_cast<unsigned char>(text[i]))) {
            return false;
        }
    }
    return true;
}

std::uint32_t part_pair::gather(send_buffer* buffers, std::uint32_t room) const
{
    buffer_list list(buffers, room);
    list.add(first_);
    list.add(second_);
    return list.count();
}

std::string_view part_pair::tag() const
{
    std::string_view found = first_ ? first_->tag() : std::string_view();
    if (found.empty() && second_) {
        found = second_->tag();
    }
    return found;
}

bool part_pair::starts_with(const char* text, std::size_t length) const
{
    return (first_ && first_->starts_with(text, length)) || (second_ && second_->starts_with(text, length));
}

std::uint32_t outgoing_message::gather(send_buffer* buffers, std::uint32_t room) const
{
    buffer_list list(buffers, room);
    list.add(start_line_);
    list.add(max_forwards_line);
    list.add(headers_);
    list.add(more_headers_);
    list.add(body_);
    return list.count();
}

part_ref make_text_part(std::string_view text)
{
    if (text.empty()) {
        return nullptr;
    }
    return text_part::make(text, {});
}

part_ref make_text_part(std::string_view text, std::string_view tag)
{
    return text_part::make(text, tag);
}

part_ref make_text_part(const std::ostringstream& stream)
{
    return make_text_part(std::string_view(stream.view()));
}

part_ref make_part_pair(part_ref first, part_ref second)
{
    return utils::make_counted<part_pair>(std::move(first), std::move(second));
}

part_ref make_outgoing_message(part_ref start_line, part_ref headers, part_ref more_headers, part_ref body)
{
    return utils::make_counted<outgoing_message>(std::move(start_line), std::move(headers), std::move(more_headers),
                                                 std::move(body));
}

namespace {

// Made during static initialisation and held by the process for its whole life.
const part_ref& shared_empty_body()
{
    static const part_ref body = make_text_part("Content-Length: 0\r\n\r\n");
    return body;
}

[[maybe_unused]] const part_ref& made_at_start = shared_empty_body();

} // namespace

part_ref empty_body()
{
    return shared_empty_body();
}

} // namespace sip
