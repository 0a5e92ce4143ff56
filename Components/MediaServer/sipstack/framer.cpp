// Framing of received bytes into messages: start line, header lines, Content-Length, body.
#include "Components/MediaServer/sipstack/framer.h"

#include <cstring>

namespace sip {

namespace {

// Where the line that starts at p ends: the "\r\n" not followed by a blank or a tab (a
// folded line goes on after those). Null when no such line end is in [p, end).
const char* line_end(const char* p, const char* end) noexcept
{
    while (p < end) {
        const char* cr = static_cast<const char*>(std::memchr(p, '\r', static_cast<std::size_t>(end - p)));
        if (cr == nullptr || cr + 1 >= end) {
            return nullptr;
        }
        if (cr[1] != '\n') {
            p = cr + 1;
            continue;
        }
        if (cr + 2 < end && (cr[2] == ' ' || cr[2] == '\t')) {
            p = cr + 2;
            continue;
        }
        return cr;
    }
    return nullptr;
}

const char* skip_line_breaks(const char* p, const char* end) noexcept
{
    while (end - p >= 2 && p[0] == '\r' && p[1] == '\n') {
        p += 2;
    }
    return p;
}

enum class head_status { complete, incomplete };

struct head {
    head_status status = head_status::incomplete;
    // After the blank line (complete).
    const char* next = nullptr;
    // The start line failed its grammar; the header lines were parsed all the same, so
    // that the message can be answered or skipped whole.
    bool bad_start_line = false;
    bool bad_header = false;
};

bool parse_start_line(request_line& request, status_line& status, const char* first, const char* last) noexcept
{
    if (parse_request_line(request, first, last) != nullptr) {
        return true;
    }
    request = request_line();
    // A code outside 100 to 699 would make a response look like a request, or like nothing.
    if (parse_status_line(status, first, last) != nullptr && status.code >= 100 && status.code <= 699) {
        return true;
    }
    status = status_line();
    return false;
}

const char* find_blank_line(const char* first, const char* last) noexcept
{
    static const text_ref blank = text_ref::of("\r\n\r\n");
    return find(text_ref(first, last), blank);
}

// The body length a header block states, read ahead of parsing it: a stream buffer may hold
// many messages after the one at its front, and the message copies only its own bytes. The
// header lines are [first, last), the start line's included; the names are matched in either
// letter case, full or compact. Null when no line states a length in digits, or more than
// one does: the parse that follows then finds the fault, or the length, itself.
const std::size_t* stated_length(const char* first, const char* last, std::size_t& length) noexcept
{
    static const text_ref full = text_ref::of("content-length");
    const std::size_t* found = nullptr;
    for (const char* p = first; p < last;) {
        const char* cr = static_cast<const char*>(std::memchr(p, '\r', static_cast<std::size_t>(last - p)));
        const char* line_stop = cr == nullptr ? last : cr;
        const char* name_end = p;
        while (name_end < line_stop && *name_end != ':' && *name_end != ' ' && *name_end != '\t') {
            ++name_end;
        }
        const text_ref name(p, name_end);
        const bool compact = name.length() == 1 && (*p | 0x20) == 'l';
        if (compact || equal_nocase(name, full)) {
            const char* q = name_end;
            while (q < line_stop && (*q == ' ' || *q == '\t')) {
                ++q;
            }
            if (q == line_stop || *q != ':') {
                return nullptr;
            }
            ++q;
            while (q < line_stop && (*q == ' ' || *q == '\t')) {
                ++q;
            }
            if (found != nullptr || q == line_stop || *q < '0' || *q > '9') {
                return nullptr;
            }
            std::size_t value = 0;
            for (; q < line_stop && *q >= '0' && *q <= '9' && value < 0x80000000u; ++q) {
                value = value * 10 + static_cast<std::size_t>(*q - '0');
            }
            length = value;
            found = &length;
        }
        p = cr == nullptr ? last : cr + 2;
    }
    return found;
}

// Parses the start line and header lines of the message whose bytes begin at first. After a
// start line that fails, the header lines are parsed only when past_bad_start says so (a
// stream needs the length of such a message to skip it); otherwise the head ends there.
head parse_head(message& m, const char* first, const char* last, bool past_bad_start) noexcept
{
    head result;
    const char* end = line_end(first, last);
    if (end == nullptr) {
        return result;
    }
    result.bad_start_line = !parse_start_line(m.request_line, m.status_line, first, end);
    if (result.bad_start_line && !past_bad_start) {
        return result;
    }
    const char* p = end + 2;
    for (;;) {
        end = line_end(p, last);
        if (end == nullptr) {
            return result;
        }
        if (end == p) {
            result.status = head_status::complete;
            result.next = p + 2;
            return result;
        }
        header_line line;
        if (parse_header_line(line, p, end) == nullptr) {
            result.bad_header = true;
        } else if (const header_handler* handler = find_header_handler(line.name)) {
            if (!handler->parse(line.name, line.value, m) && m.bad_value == nullptr) {
                m.bad_value = handler->message_error();
            }
        }
        p = end + 2;
    }
}

// Null when the message states one readable, non-negative length or none.
const char* length_error(const message& m) noexcept
{
    if (m.content_length_lines > 1) {
        return "duplicate Content-Length";
    }
    if (m.content_length_lines == 1 && (!m.content_length.whole.present() || m.content_length.value >= 0x80000000u)) {
        return "bad Content-Length";
    }
    return nullptr;
}

// A request's CSeq names its own method; the ACK and the CANCEL of an INVITE may name the
// INVITE instead.
bool cseq_method_fits(const coded_token& request, const coded_token& cseq) noexcept
{
    if (request.code != method_other || cseq.code != method_other) {
        if (request.code == cseq.code) {
            return true;
        }
        return (request.code == method_ack || request.code == method_cancel) && cseq.code == method_invite;
    }
    // Methods are compared as written: their letter case counts.
    return equal(request.text, cseq.text);
}

} // namespace

frame_result frame_datagram(const char* data, std::size_t size) noexcept
{
    frame_result result;
    if (size > udp_buffer_size) {
        result.error = message_too_long;
        return result;
    }
    const char* first = skip_line_breaks(data, data + size);
    std::size_t length = static_cast<std::size_t>(data + size - first);
    if (length == 0) {
        return result;
    }
    message_ref m = utils::make_counted<message>();
    if (!m || !m->reserve_raw(length)) {
        result.error = "out of memory";
        return result;
    }
    m->append_raw(first, length);
    const char* begin = m->raw();
    const char* last = begin + length;
    head h = parse_head(*m, begin, last, false);
    // Refused bytes are shown from the caller's own buffer: the message's goes with it.
    result.refused = text_ref(first, data + size);
    if (h.bad_start_line) {
        result.error = "bad start line";
        return result;
    }
    if (h.status == head_status::incomplete) {
        result.error = "incomplete header";
        return result;
    }
    if (const char* error = length_error(*m)) {
        result.error = error;
        return result;
    }
    std::size_t available = static_cast<std::size_t>(last - h.next);
    if (m->content_length_lines == 1) {
        std::size_t wanted = m->content_length.value;
        if (wanted > available) {
            result.error = "body shorter than Content-Length";
            return result;
        }
        // Bytes after the stated length belong to no message and are dropped.
        m->body = text_ref(h.next, h.next + wanted);
    } else {
        m->body = text_ref(h.next, last);
    }
    if (h.bad_header) {
        result.error = "bad header line";
        return result;
    }
    result.refused = text_ref();
    result.msg = std::move(m);
    return result;
}

stream_framer::stream_framer(std::size_t limit) noexcept : limit_(limit)
{
    buffer_ = static_cast<char*>(lf_malloc(limit_));
    if (buffer_ == nullptr) {
        failed_ = true;
    }
}

stream_framer::~stream_framer()
{
    lf_free(buffer_);
}

void stream_framer::fail(frame_sink& sink, const char* reason) noexcept
{
    failed_ = true;
    size_ = 0;
    sink.reject(reason);
}

// The message at the front of the buffer, its head_length bytes parsed, is refused and the
// stream cannot be followed past it.
void stream_framer::fail_message(frame_sink& sink, const char* reason, std::size_t head_length) noexcept
{
    failed_ = true;
    sink.reject_message(reason, buffer_, buffer_ + head_length);
    size_ = 0;
}

std::size_t stream_framer::complete_lines_length() const noexcept
{
    for (std::size_t at = size_; at >= 2; --at)
        if (buffer_[at - 2] == '\r' && buffer_[at - 1] == '\n')
            return at;
    return 0;
}

void stream_framer::consume(std::size_t count) noexcept
{
    if (count >= size_) {
        size_ = 0;
    } else {
        std::memmove(buffer_, buffer_ + count, size_ - count);
        size_ -= count;
    }
    awaiting_ = 0;
}

bool stream_framer::feed(const char* data, std::size_t size, frame_sink& sink) noexcept
{
    while (!failed_ && size != 0) {
        std::size_t room = limit_ - size_;
        if (room == 0) {
            fail(sink, message_too_long);
            break;
        }
        std::size_t count = size < room ? size : room;
        std::memcpy(buffer_ + size_, data, count);
        size_ += count;
        data += count;
        size -= count;
        process(sink);
    }
    return !failed_;
}

void stream_framer::finish(frame_sink& sink) noexcept
{
    if (failed_) {
        return;
    }
    const char* rest = skip_line_breaks(buffer_, buffer_ + size_);
    if (rest != buffer_ + size_) {
        sink.reject("incomplete message");
    }
    size_ = 0;
    awaiting_ = 0;
}

void stream_framer::process(frame_sink& sink) noexcept
{
    while (!failed_) {
        const char* leading = skip_line_breaks(buffer_, buffer_ + size_);
        if (leading != buffer_) {
            consume(static_cast<std::size_t>(leading - buffer_));
        }
        if (size_ == 0 || size_ < awaiting_) {
            return;
        }
        // The start line and the blank line are looked for in place, so that bytes are copied
        // into a message only once its header block is complete.
        const char* first = buffer_;
        const char* last = buffer_ + size_;
        const char* end = line_end(first, last);
        if (end != nullptr) {
            request_line request;
            status_line status;
            if (!parse_start_line(request, status, first, end) && !request_shaped(first, end)) {
                // The line is skipped; a message may follow it.
                if (!skipping_) {
                    sink.reject("bad start line");
                    skipping_ = true;
                }
                consume(static_cast<std::size_t>(end + 2 - first));
                continue;
            }
        }
        const char* blank = end == nullptr ? nullptr : find_blank_line(end, last);
        if (blank == nullptr) {
            if (size_ == limit_) {
                // The header lines complete so far may name the request to answer.
                fail_message(sink, message_too_long, complete_lines_length());
            } else {
                awaiting_ = size_ + 1;
            }
            return;
        }
        // The message's own bytes as the header block states them, or all there are.
        const std::size_t block_length = static_cast<std::size_t>(blank + 4 - first);
        std::size_t copied = size_;
        std::size_t body_length = 0;
        if (stated_length(first, blank + 2, body_length) != nullptr && body_length < size_ - block_length) {
            copied = block_length + body_length;
        }
        message_ref m = utils::make_counted<message>();
        if (!m || !m->reserve_raw(copied)) {
            fail(sink, "out of memory");
            return;
        }
        m->append_raw(buffer_, copied);
        const char* begin = m->raw();
        head h = parse_head(*m, begin, begin + copied, true);
        if (h.status != head_status::complete) {
            // Cannot happen once the blank line is there.
            fail(sink, "incomplete header");
            return;
        }
        skipping_ = false;
        std::size_t head_length = static_cast<std::size_t>(h.next - begin);
        if (const char* error = length_error(*m)) {
            // Without a length that can be trusted, the end of the message cannot be found.
            fail_message(sink, error, head_length);
            return;
        }
        if (m->content_length_lines == 0) {
            sink.reject_message("missing Content-Length", buffer_, buffer_ + head_length);
            consume(head_length);
            continue;
        }
        std::size_t wanted = m->content_length.value;
        if (wanted > limit_ - head_length) {
            fail_message(sink, message_too_long, head_length);
            return;
        }
        std::size_t total = head_length + wanted;
        if (total > size_) {
            awaiting_ = total;
            return;
        }
        if (total > copied) {
            // The parse read a length the look ahead did not: the message is made again
            // from all the bytes there are.
            copied = size_;
            m = utils::make_counted<message>();
            if (!m || !m->reserve_raw(copied)) {
                fail(sink, "out of memory");
                return;
            }
            m->append_raw(buffer_, copied);
            h = parse_head(*m, m->raw(), m->raw() + copied, true);
        }
        m->body = text_ref(h.next, h.next + wanted);
        // A request line that failed its grammar still had a length: the stream goes on
        // after its message.
        const char* refusal = h.bad_start_line ? "bad start line" : h.bad_header ? "bad header line" : nullptr;
        if (refusal != nullptr) {
            sink.reject_message(refusal, buffer_, buffer_ + head_length);
            consume(total);
        } else {
            consume(total);
            sink.take(std::move(m));
        }
    }
}

namespace {

// Hands messages on, and the refused ones to the sink's refuse; other framing errors
// have nowhere to go and are dropped.
class dropping_sink final : public frame_sink {
public:
    explicit dropping_sink(message_sink& target) noexcept : target_(target) {}
    void take(message_ref m) override { target_.take(std::move(m)); }
    void reject(const char*) override {}
    void reject_message(const char* reason, const char* first, const char* last) override
    {
        target_.refuse(reason, first, last);
    }

private:
    message_sink& target_;
};

} // namespace

void read_messages(byte_source& source, message_sink& sink) noexcept
{
    std::size_t size = source.buffer_size();
    char* buffer = static_cast<char*>(lf_malloc(size == 0 ? 1 : size));
    if (buffer == nullptr) {
        return;
    }
    if (source.is_datagram()) {
        while (source.is_open()) {
            std::size_t count = source.receive(buffer, size);
            if (count == 0) {
                continue;
            }
            frame_result r = frame_datagram(buffer, count);
            if (r.msg) {
                sink.take(std::move(r.msg));
            } else if (r.error != nullptr && r.refused.present()) {
                sink.refuse(r.error, r.refused.begin, r.refused.end);
            }
        }
    } else {
        dropping_sink out(sink);
        stream_framer framer(size);
        while (source.is_open()) {
            std::size_t count = source.receive(buffer, size);
            if (count == 0) {
                framer.finish(out);
                break;
            }
            if (!framer.feed(buffer, count, out)) {
                break;
            }
        }
    }
    lf_free(buffer);
}

const char* malformed_reason(const message& m) noexcept
{
    if (m.bad_value != nullptr) {
        return m.bad_value;
    }
    if (!m.to.whole.present()) {
        return "missing To";
    }
    if (!m.from.whole.present()) {
        return "missing From";
    }
    if (!m.call_id.present()) {
        return "missing Call-ID";
    }
    if (!m.cseq.whole.present()) {
        return "missing CSeq";
    }
    if (m.via.empty()) {
        return "missing Via";
    }
    if (m.via.front().transport.code == transport_other || !m.via.front().host.present()) {
        return "bad Via";
    }
    if (m.repeated != nullptr) {
        return m.repeated;
    }
    if (is_request(m) && !cseq_method_fits(m.request_line.method, m.cseq.method)) {
        return "CSeq method does not match the request line";
    }
    return nullptr;
}

bool request_shaped(const char* first, const char* last) noexcept
{
    while (last != first && (last[-1] == ' ' || last[-1] == '\t')) {
        --last;
    }
    const char* protocol = last;
    while (protocol != first && protocol[-1] != ' ' && protocol[-1] != '\t') {
        --protocol;
    }
    static const text_ref sip = text_ref::of("SIP/");
    // A method first: a response begins with the protocol.
    return protocol != first && first[0] != ' ' && first[0] != '\t' && starts_with(text_ref(protocol, last), sip) &&
           !starts_with(text_ref(first, last), sip);
}

} // namespace sip
