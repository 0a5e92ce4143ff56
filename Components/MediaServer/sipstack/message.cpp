// The received message and the table that binds header names to its members.
#include "Components/MediaServer/sipstack/message.h"

#include <array>
#include <cstring>
#include <vector>

#include "Components/MediaServer/sipstack/spare_blocks.h"

namespace sip {

namespace {

// The class is final: every block is the size of a message.
thread_local kept_blocks spare_messages(sizeof(message), kept_blocks::most);

} // namespace

void* message::operator new(std::size_t size)
{
    if (void* block = operator new(size, std::nothrow)) {
        return block;
    }
    throw std::bad_alloc();
}

void* message::operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    return spare_messages.take(size);
}

void message::operator delete(void* block) noexcept
{
    if (block != nullptr) {
        spare_messages.give(block);
    }
}

void message::operator delete(void* block, const std::nothrow_t&) noexcept
{
    operator delete(block);
}

message::message() noexcept = default;

message::~message()
{
    give_spare_block(raw_, raw_capacity_);
}

bool message::reserve_raw(std::size_t capacity) noexcept
{
    if (capacity <= raw_capacity_) {
        return true;
    }
    char* block = static_cast<char*>(take_spare_block(capacity));
    if (block == nullptr) {
        return false;
    }
    if (raw_size_ != 0) {
        std::memcpy(block, raw_, raw_size_);
    }
    give_spare_block(raw_, raw_capacity_);
    raw_ = block;
    raw_capacity_ = capacity;
    return true;
}

bool message::append_raw(const char* bytes, std::size_t count) noexcept
{
    if (count > raw_capacity_ - raw_size_) {
        return false;
    }
    if (count != 0) {
        std::memcpy(raw_ + raw_size_, bytes, count);
    }
    raw_size_ += count;
    return true;
}

namespace {

// A value counts as parsed only when its grammar took all of it: text left over means the
// value is not what its prefix looked like.
bool took_all(const char* end, const text_ref& value) noexcept
{
    return end != nullptr && end == value.end;
}

// The headers a request may carry once only, one bit each; a second line of one is noted
// whether or not either value parses.
struct single_header {
    std::uint32_t bit = 0;
    const char* repeated = nullptr;
};

inline void note_single(const single_header& once, message& m) noexcept
{
    if (once.bit == 0) {
        return;
    }
    if ((m.single_headers_seen & once.bit) != 0 && m.repeated == nullptr) {
        m.repeated = once.repeated;
    }
    m.single_headers_seen |= once.bit;
}

// A header whose value is parsed whole into one member. A header that occurs again replaces
// the earlier value; with Over, the value is parsed over the earlier one instead, so its
// fields overwrite and the others stay. A value the grammar does not take whole leaves the
// member as it was.
template <class T, auto Parse, bool Over = false>
class value_handler final : public header_handler {
public:
    explicit value_handler(T message::*member, const char* message_error = nullptr, single_header once = {}) noexcept
        : header_handler(message_error), member_(member), once_(once)
    {
    }
    bool parse(const text_ref&, const text_ref& value, message& m) const noexcept override
    {
        note_single(once_, m);
        T parsed = Over ? m.*member_ : T();
        if (!took_all(Parse(parsed, value.begin, value.end), value)) {
            return false;
        }
        m.*member_ = parsed;
        return true;
    }

private:
    T message::*member_;
    single_header once_;
};

using name_addr_handler = value_handler<name_addr, parse_name_addr_header>;
using call_id_handler = value_handler<text_ref, parse_call_id>;
using cseq_handler = value_handler<cseq, parse_cseq>;
using number_handler = value_handler<number_value, parse_number>;
using media_type_handler = value_handler<media_type, parse_media_type>;
// Authorization and Proxy-Authorization share one member: the later header wins whole.
using credentials_handler = value_handler<sip::credentials, parse_credentials>;
// A second challenge header is parsed over the first.
using challenge_handler = value_handler<challenge, parse_challenge, true>;

class user_agent_handler final : public header_handler {
public:
    bool parse(const text_ref&, const text_ref& value, message& m) const noexcept override
    {
        m.user_agent = value;
        return true;
    }
};

// Contact lines add their entries to the one list, in the order received. The list is parsed
// in place, and put back as it was when the line fails.
class contact_handler final : public header_handler {
public:
    bool parse(const text_ref&, const text_ref& value, message& m) const noexcept override
    {
        contact_list& list = m.contact;
        const text_ref whole = list.whole;
        const std::uint8_t star = list.star;
        const std::size_t count = list.entries.size();
        if (took_all(parse_contact(list, value.begin, value.end), value)) {
            return true;
        }
        list.whole = whole;
        list.star = star;
        list.entries.truncate(count);
        return false;
    }
};

class route_handler final : public header_handler {
public:
    bool parse(const text_ref&, const text_ref& value, message& m) const noexcept override
    {
        route_list& list = m.route;
        const text_ref whole = list.whole;
        const std::size_t count = list.entries.size();
        if (took_all(parse_route(list, value.begin, value.end), value)) {
            return true;
        }
        list.whole = whole;
        list.entries.truncate(count);
        return false;
    }
};

class ignored_handler final : public header_handler {
public:
    bool parse(const text_ref&, const text_ref&, message&) const noexcept override { return false; }
};

// Every line counts, parsed or not: the framer refuses a length stated twice or unreadably.
class content_length_handler final : public header_handler {
public:
    bool parse(const text_ref& name, const text_ref& value, message& m) const noexcept override
    {
        ++m.content_length_lines;
        return length_.parse(name, value, m);
    }

private:
    number_handler length_{&message::content_length};
};

class via_handler final : public header_handler {
public:
    via_handler() : header_handler("bad Via") {}
    bool parse(const text_ref&, const text_ref& value, message& m) const noexcept override
    {
        const std::size_t count = m.via.size();
        if (took_all(parse_via(m.via, value.begin, value.end), value)) {
            return true;
        }
        m.via.truncate(count);
        return false;
    }
};

class record_route_handler final : public header_handler {
public:
    bool parse(const text_ref&, const text_ref& value, message& m) const noexcept override
    {
        route_list line;
        if (!took_all(parse_record_route(line, value.begin, value.end), value)) {
            return false;
        }
        return m.record_route.push_back(std::move(line));
    }
};

struct header_table {
    name_addr_handler to{&message::to, "bad To", {1u << 0, "duplicate To"}};
    name_addr_handler from{&message::from, "bad From", {1u << 1, "duplicate From"}};
    call_id_handler call_id{&message::call_id, "bad Call-ID", {1u << 2, "duplicate Call-ID"}};
    user_agent_handler user_agent;
    cseq_handler cseq{&message::cseq, "bad CSeq", {1u << 3, "duplicate CSeq"}};
    contact_handler contact;
    route_handler route;
    ignored_handler supported;
    number_handler max_forwards{&message::max_forwards, nullptr, {1u << 4, "duplicate Max-Forwards"}};
    content_length_handler content_length;
    media_type_handler content_type{&message::content_type};
    number_handler expires{&message::expires};
    credentials_handler credentials{&message::credentials};
    challenge_handler www_authenticate{&message::www_authenticate};
    challenge_handler proxy_authenticate{&message::proxy_authenticate};
    via_handler via;
    record_route_handler record_route;

    // Every received header line is looked up here: the names are indexed by length and
    // first letter, which leaves at most two names to compare (Call-ID and Contact).
    static constexpr std::size_t longest = 24;
    static constexpr std::uint8_t none = 0xFF;
    struct named {
        const header_handler* handler = nullptr;
        std::uint8_t next = none;
        // The name in lower case, and 0x20 where it has a letter: a received byte ORed with
        // the mask equals the lower-case byte exactly when it is that letter in either case,
        // or that very non-letter. Compared eight bytes at a time.
        char lower[longest] = {};
        char mask[longest] = {};

        bool matches(const char* text, std::size_t length) const noexcept
        {
            if (length < 8) {
                for (std::size_t i = 0; i < length; ++i) {
                    if ((text[i] | mask[i]) != lower[i]) {
                        return false;
                    }
                }
                return true;
            }
            for (std::size_t i = 0; i + 8 <= length; i += 8) {
                if (!matches8(text, i)) {
                    return false;
                }
            }
            return length % 8 == 0 || matches8(text, length - 8);
        }

        bool matches8(const char* text, std::size_t at) const noexcept
        {
            std::uint64_t t = 0;
            std::uint64_t m = 0;
            std::uint64_t l = 0;
            std::memcpy(&t, text + at, 8);
            std::memcpy(&m, mask + at, 8);
            std::memcpy(&l, lower + at, 8);
            return (t | m) == l;
        }
    };
    std::vector<named> names;
    std::array<std::uint8_t, (longest + 1) * 26> first_of{};

    header_table()
    {
        first_of.fill(none);
        add("To", to);
        add("t", to);
        add("From", from);
        add("f", from);
        add("Call-ID", call_id);
        add("i", call_id);
        add("User-Agent", user_agent);
        add("CSeq", cseq);
        add("Contact", contact);
        add("m", contact);
        add("Route", route);
        add("Supported", supported);
        add("k", supported);
        add("Max-Forwards", max_forwards);
        add("Content-Length", content_length);
        add("l", content_length);
        add("Content-Type", content_type);
        add("c", content_type);
        add("Expires", expires);
        add("Authorization", credentials);
        add("Proxy-Authorization", credentials);
        add("WWW-Authenticate", www_authenticate);
        add("Proxy-Authenticate", proxy_authenticate);
        add("Via", via);
        add("v", via);
        add("Record-Route", record_route);
    }

    // The slot of a name's length and first letter; none for a name no entry can have.
    static std::size_t slot(const char* name, std::size_t length) noexcept
    {
        if (length == 0 || length > longest) {
            return first_of_size;
        }
        const unsigned letter = static_cast<unsigned>((name[0] | 0x20) - 'a');
        return letter < 26 ? length * 26 + letter : first_of_size;
    }

    const header_handler* find(const text_ref& name) const noexcept
    {
        const std::size_t length = name.length();
        const std::size_t at = slot(name.begin, length);
        if (at == first_of_size) {
            return nullptr;
        }
        for (std::uint8_t i = first_of[at]; i != none; i = names[i].next) {
            if (names[i].matches(name.begin, length)) {
                return names[i].handler;
            }
        }
        return nullptr;
    }

    static constexpr std::size_t first_of_size = (longest + 1) * 26;

    void add(const char* name, const header_handler& handler)
    {
        const std::size_t length = std::strlen(name);
        const std::size_t at = slot(name, length);
        named entry{&handler, first_of[at]};
        for (std::size_t i = 0; i < length; ++i) {
            const bool letter = (name[i] >= 'a' && name[i] <= 'z') || (name[i] >= 'A' && name[i] <= 'Z');
            entry.mask[i] = letter ? 0x20 : 0;
            entry.lower[i] = letter ? static_cast<char>(name[i] | 0x20) : name[i];
        }
        names.push_back(entry);
        first_of[at] = static_cast<std::uint8_t>(names.size() - 1);
    }
};

const header_table& table()
{
    static const header_table instance;
    return instance;
}

// Built with the program, so that no receive path builds it.
[[maybe_unused]] const header_table& startup_table = table();

} // namespace

const header_handler* find_header_handler(const text_ref& name) noexcept
{
    return table().find(name);
}

bool apply_header(const text_ref& name, const text_ref& value, message& target) noexcept
{
    const header_handler* handler = find_header_handler(name);
    return handler != nullptr && handler->parse(name, value, target);
}

} // namespace sip
