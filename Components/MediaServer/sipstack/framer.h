#pragma once
// Framing: received bytes (one UDP datagram, or a TCP byte stream in pieces) into messages.
//
// A UDP datagram is exactly one message: nothing of it waits for a later datagram. A TCP
// stream is cut into messages by their Content-Length; bytes of a following message are
// kept for the next one.
#include <cstddef>

#include "Components/MediaServer/sipstack/message.h"

namespace sip {

// The largest UDP payload: a receiver takes every datagram the network can carry. The
// receive buffer is one per socket; each message copies only its own bytes.
inline constexpr std::size_t udp_buffer_size = 65535;
// A message over TCP may be as large as over UDP (an INVITE with a rich SDP that crossed
// many proxies, a NOTIFY with a large XML body); a connection's buffers are mapped at that
// size, and only the pages its messages reach are ever touched.
inline constexpr std::size_t tcp_buffer_size = udp_buffer_size;
// The reason given for a message beyond the buffer.
inline constexpr const char* message_too_long = "message too long";

// What framing makes of received bytes: messages, and the reasons for bytes that made none.
class frame_sink {
public:
    virtual void take(message_ref m) = 0;
    virtual void reject(const char* reason) = 0;
    // Bytes refused as a message whose start line and header block are at hand, [first,
    // last): enough, perhaps, to answer a request. Only reported as a reason by default.
    virtual void reject_message(const char* reason, const char* first, const char* last)
    {
        (void)first;
        (void)last;
        reject(reason);
    }

protected:
    ~frame_sink() = default;
};

struct frame_result {
    message_ref msg;
    // Why the datagram made no message; null with a message, and null without one for a
    // datagram that holds nothing but line breaks (a keep-alive).
    const char* error = nullptr;
    // With an error: the refused bytes, from the start line on (null when there are none).
    text_ref refused;
};

// Frames one datagram. The bytes are copied into the message's own buffer.
frame_result frame_datagram(const char* data, std::size_t size) noexcept;

class stream_framer {
public:
    explicit stream_framer(std::size_t limit = tcp_buffer_size) noexcept;
    ~stream_framer();
    stream_framer(const stream_framer&) = delete;
    stream_framer& operator=(const stream_framer&) = delete;

    // Adds received bytes and hands every message they complete, or the reason why bytes made
    // none, to sink in order. False once the stream cannot be followed any further: the
    // connection is then to be closed and later bytes are refused.
    bool feed(const char* data, std::size_t size, frame_sink& sink) noexcept;
    // The peer has closed: an unfinished message is reported and dropped.
    void finish(frame_sink& sink) noexcept;

    bool failed() const noexcept { return failed_; }
    std::size_t pending() const noexcept { return size_; }

private:
    void process(frame_sink& sink) noexcept;
    void consume(std::size_t count) noexcept;
    void fail(frame_sink& sink, const char* reason) noexcept;
    void fail_message(frame_sink& sink, const char* reason, std::size_t head_length) noexcept;
    // The bytes at the front up to the end of the last whole line.
    std::size_t complete_lines_length() const noexcept;

    std::size_t limit_;
    char* buffer_ = nullptr;
    std::size_t size_ = 0;
    // Bytes the message at the front needs before it is worth parsing again.
    std::size_t awaiting_ = 0;
    // A start line was skipped and not yet followed by a message: later bad lines go unreported.
    bool skipping_ = false;
    bool failed_ = false;
};

// What the receive loop sees of a socket or a connection.
class byte_source {
public:
    // Received bytes, at most room of them; 0 when nothing more came (an empty datagram, or
    // the end of a stream).
    virtual std::size_t receive(char* buffer, std::size_t room) = 0;
    virtual bool is_datagram() const = 0;
    virtual std::size_t buffer_size() const = 0;
    virtual bool is_open() const = 0;

protected:
    ~byte_source() = default;
};

// Where the receive loop hands framed messages.
class message_sink {
public:
    virtual void take(message_ref m) = 0;
    // Bytes framing refused as a message, [first, last) from its start line on; they may
    // hold a request that can be answered (write_refusal). Nothing by default.
    virtual void refuse(const char* reason, const char* first, const char* last)
    {
        (void)reason;
        (void)first;
        (void)last;
    }

protected:
    ~message_sink() = default;
};

// The receive loop of one socket or connection: frames what the source gives until it is no
// longer open. Bytes that make no message are dropped; those refused as a message are
// shown to the sink's refuse first. A stream that ends, or that cannot be
// followed any further, ends the loop; its owner then closes the connection.
void read_messages(byte_source& source, message_sink& sink) noexcept;

// Null when the message has what every message must have (To, From, Call-ID, CSeq and a
// first Via with a known transport and a host, each value taken whole by its grammar);
// otherwise what it lacks, or the first of those headers whose value was bad.
// A request whose CSeq method is not its own (an ACK's or a CANCEL's may name the INVITE
// they belong to), or that repeats a header that has one value (Call-ID, CSeq, To, From,
// Max-Forwards), fails it as well.
const char* malformed_reason(const message& m) noexcept;

// Whether a start line has the shape of a request line, whatever its parts hold: a method,
// blanks, something, blanks and a protocol "SIP/..." at its end. Such a line that fails the
// grammar still begins a message, which can be answered.
bool request_shaped(const char* first, const char* last) noexcept;

} // namespace sip
