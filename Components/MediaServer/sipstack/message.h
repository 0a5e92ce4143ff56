#pragma once
// A received SIP message: it owns the bytes it was framed from and describes its start
// line, the headers the stack knows and its body as references into those bytes.
#include <cstddef>
#include <cstdint>
#include <new>

#include <netinet/in.h>

#include "Components/MediaServer/sipstack/auth_grammar.h"
#include "Components/MediaServer/sipstack/grammar/address_grammar.h"
#include "Components/MediaServer/sipstack/grammar/message_grammar.h"
#include "Components/MediaServer/sipstack/lf_array.h"
#include "Components/MediaServer/sipstack/text_ref.h"
#include "Components/MediaServer/utils/refcounted.h"

namespace sip {

enum source_transport : std::uint32_t {
    source_none = 0,
    source_udp = 1,
    source_tcp = 2,
};

class message final : public refcounted_t {
public:
    // A message's block is large (past the allocator's small-block caches), and one is made
    // and dropped for every message received: the blocks of dropped messages are kept, a few
    // per thread, for the next messages made on that thread.
    static void* operator new(std::size_t size);
    static void* operator new(std::size_t size, const std::nothrow_t&) noexcept;
    static void operator delete(void* block) noexcept;
    static void operator delete(void* block, const std::nothrow_t&) noexcept;

    // Provided rather than defaulted here: a defaulted constructor would have
    // make_counted's value-initialization clear all of the object's bytes before the
    // member initializers write each of them again.
    message() noexcept;
    ~message() override;
    message(const message&) = delete;
    message& operator=(const message&) = delete;

    sip::request_line request_line;
    sip::status_line status_line;
    lf_array<sip::via> via;
    name_addr from;
    name_addr to;
    text_ref call_id;
    sip::cseq cseq;
    number_value max_forwards;
    contact_list contact;
    route_list route;
    lf_array<route_list> record_route;
    number_value content_length;
    media_type content_type;
    number_value expires;
    sip::credentials credentials;
    challenge www_authenticate;
    challenge proxy_authenticate;
    text_ref user_agent;
    text_ref body;

    // How many Content-Length header lines the message carried, parsed or not: the framer
    // refuses a message that states its length twice or in a form it cannot read.
    std::uint32_t content_length_lines = 0;

    // The first value of a header the message cannot do without (To, From, Call-ID, CSeq,
    // Via) that its grammar did not take whole ("bad To" ...), or null. The message is still
    // framed: the well-formedness check reports it, so a request gets its 400 answer.
    const char* bad_value = nullptr;
    // The first header that has one value and came more than once ("duplicate Call-ID"
    // ...), or null; which of them came, one bit each, tells.
    const char* repeated = nullptr;
    std::uint32_t single_headers_seen = 0;

    std::uint32_t transport = source_none;
    sockaddr_in source{};

    // The raw bytes every reference above points into.
    char* raw() noexcept { return raw_; }
    const char* raw() const noexcept { return raw_; }
    std::size_t raw_size() const noexcept { return raw_size_; }
    std::size_t raw_capacity() const noexcept { return raw_capacity_; }
    // Makes room for capacity bytes; only before any reference into the buffer is taken.
    bool reserve_raw(std::size_t capacity) noexcept;
    // Appends bytes within the reserved room; false when they do not fit.
    bool append_raw(const char* bytes, std::size_t count) noexcept;

private:
    char* raw_ = nullptr;
    std::size_t raw_size_ = 0;
    std::size_t raw_capacity_ = 0;
};

using message_ref = utils::ref<message>;

inline bool is_request(const message& m) noexcept { return m.status_line.code == 0; }
inline bool is_response(const message& m) noexcept { return m.status_line.code != 0; }

// One entry of the header-name table: the member the header fills and how it is parsed.
class header_handler {
public:
    explicit header_handler(const char* message_error = nullptr) noexcept : message_error_(message_error) {}
    virtual ~header_handler() = default;
    // Parses value into the message; false when the grammar did not take the whole value.
    // A value that fails leaves the message as it was.
    virtual bool parse(const text_ref& name, const text_ref& value, message& target) const noexcept = 0;
    // Why a message fails the well-formedness check when a value of this header fails; null
    // for a header that the message can do without.
    const char* message_error() const noexcept { return message_error_; }

private:
    const char* message_error_;
};

// Looks a header name up without regard to letter case; null for a header the stack skips.
const header_handler* find_header_handler(const text_ref& name) noexcept;

// Parses one header line's value into the message, as the header table says.
// Unknown names are skipped; returns whether the value parsed.
bool apply_header(const text_ref& name, const text_ref& value, message& target) noexcept;

} // namespace sip
