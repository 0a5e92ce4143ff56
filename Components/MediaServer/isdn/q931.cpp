/*
 * Reads and builds Q.931 messages directly as octets. On the way in, q931_parse checks the header
 * and every element's length, and the readers then look elements up by key; a Parsed points into
 * the caller's octets, which must outlive it. On the way out, each message function writes a
 * header and adds its elements, which q931_add places by key, so the order of those calls does not
 * set the order on the line.
 */
#include "Components/MediaServer/isdn/q931.h"

#include <cstring>

namespace Q931 {

// Sending Complete, 0xA1, gives 0xA1 >> 4 = 10 and 10 & 7 = 2, so it sorts before the bearer
// capability (4). A single octet without bit 0x20, such as 0x95, keeps its whole value as key.
unsigned element_key(std::uint8_t identifier)
{
    if ((identifier & 0xA0) == 0xA0)
        return (identifier >> 4) & 7;
    return identifier;
}

bool q931_parse(const std::uint8_t* octets, std::size_t length, Parsed& out)
{
    if (length < 2 || octets[0] != 0x08)
        return false;
    const unsigned ref_length = octets[1] & 0x0F;
    // CallRef has room for two value octets only.
    if (ref_length > 2)
        return false;
    // Length 0 is the dummy reference, with no value octet after it.
    const std::size_t header = 2 + ref_length + 1;
    // With a two-octet reference the header is 5 octets long and the type is octets[4].
    if (header > length)
        return false;
    out.ref.length = static_cast<std::uint8_t>(ref_length);
    out.ref.first = ref_length >= 1 ? octets[2] : 0;
    out.ref.second = ref_length == 2 ? octets[3] : 0;
    out.type = octets[header - 1];
    out.elements = octets + header;
    out.end = octets + length;
    // One walk over the whole range lets the readers rely on the lengths. A truncated element
    // fails the whole message; out is already filled by then, so its contents count only after a
    // true result.
    for (const std::uint8_t* at = out.elements; at != out.end;) {
        if (*at & 0x80) {
            ++at;
            continue;
        }
        // The test compares what remains instead of advancing first, so no pointer beyond the end
        // is formed.
        if (out.end - at < 2 || out.end - at - 2 < at[1])
            return false;
        at += 2 + at[1];
    }
    return true;
}

CallRef two_octet(CallRef ref)
{
    if (ref.length >= 2)
        return ref;
    // The flag stays in the top bit of the first octet and the seven value bits move to the
    // second: 0x85 becomes 0x80, 0x05.
    return {2, static_cast<std::uint8_t>(ref.first & 0x80), static_cast<std::uint8_t>(ref.first & 0x7F)};
}

const std::uint8_t* next_element(const std::uint8_t* at, const std::uint8_t* end)
{
    if (*at & 0x80)
        return at + 1;
    // A truncated element ends the walk, so even a range that q931_parse has not checked is not
    // overrun.
    if (end - at < 2 || end - at - 2 < at[1])
        return end;
    return at + 2 + at[1];
}

const std::uint8_t* q931_find(unsigned key, const std::uint8_t* first, const std::uint8_t* last)
{
    for (; first != last; first = next_element(first, last))
        if (element_key(*first) == key)
            return first;
    return last;
}

// The reference length must be 0 to 2, as no more than two value octets are written. The offset
// kept in elements stops q931_add from inserting into the header.
void q931_begin(Message& message, CallRef ref, std::uint8_t type)
{
    std::size_t n = 0;
    message.buffer[n++] = 0x08;
    message.buffer[n++] = ref.length;
    if (ref.length >= 1)
        message.buffer[n++] = ref.first;
    if (ref.length == 2)
        message.buffer[n++] = ref.second;
    message.buffer[n++] = type;
    message.length = n;
    message.elements = n;
}

bool q931_add(Message& message, const Element& element)
{
    if (element.empty() || message.length + element.size() > kMessageCapacity)
        return false;
    const unsigned key = element_key(element[0]);
    std::uint8_t* const end = message.buffer + message.length;
    std::uint8_t* at = message.buffer + message.elements;
    // The walk stops at the first greater key. With 0x04, 0x18 and 0x70 present, an element 0x1E
    // passes two of them and goes in before 0x70.
    while (at != end && element_key(*at) <= key)
        at = const_cast<std::uint8_t*>(next_element(at, end));
    // The tail overlaps its new place, hence memmove; the capacity test above ensures that it
    // fits.
    std::memmove(at + element.size(), at, static_cast<std::size_t>(end - at));
    std::memcpy(at, element.data(), element.size());
    message.length += element.size();
    return true;
}

// 3.1 kHz audio, circuit mode at 64 kbit/s, A-law.
Element bearer_capability() { return {0x04, 0x03, 0x90, 0x90, 0xA3}; }
// Bit 0x08 makes the difference between 0xA9 here and 0xA1 below: the peer may not pick another
// channel. Channel 5 is sent as 0x85.
Element channel_exclusive(unsigned channel) { return {0x18, 0x03, 0xA9, 0x83, static_cast<std::uint8_t>(channel + 0x80)}; }
Element channel_preferred(unsigned channel) { return {0x18, 0x03, 0xA1, 0x83, static_cast<std::uint8_t>(channel + 0x80)}; }
Element channel_any() { return {0x18, 0x01, 0xA3}; }
Element progress_indicator(unsigned description) { return {0x1E, 0x02, 0x80, static_cast<std::uint8_t>(description + 0x80)}; }
Element sending_complete() { return {0xA1}; }
Element cause(unsigned value, bool network)
{
    // The top bit marks the last octet of a group, so cause 16 goes out as 0x90; the value must
    // stay below 128.
    return {0x08, 0x02, static_cast<std::uint8_t>(network ? 0x81 : 0x80), static_cast<std::uint8_t>(value | 0x80)};
}
Element restart_indicator(std::uint8_t octet) { return {0x79, 0x01, octet}; }
Element call_state(std::uint8_t state) { return {0x14, 0x01, state}; }

namespace {

// The digits go as IA5 octets after octet 3 (type of number and plan: unknown).
Element number(std::uint8_t identifier, const std::string& digits)
{
    Element e{identifier, 0, 0x80};
    // A number too long for one element is cut rather than written with a false length.
    const std::size_t n = std::min<std::size_t>(digits.size(), 254);
    // The length also counts the octet before the digits: 254 digits give 255, the most that one
    // octet can hold.
    e[1] = static_cast<std::uint8_t>(n + 1);
    e.insert(e.end(), digits.begin(), digits.begin() + static_cast<std::ptrdiff_t>(n));
    return e;
}

// The contents of the first element with the key (after identifier and length).
bool contents(const Parsed& message, unsigned key, const std::uint8_t*& first, std::size_t& length)
{
    const std::uint8_t* at = q931_find(key, message.elements, message.end);
    // A single-octet element has no length octet, so reading at[1] would take the next element for
    // one, or pass the end.
    if (at == message.end || (*at & 0x80))
        return false;
    first = at + 2;
    length = at[1];
    return true;
}

} // namespace

Element called_number(const std::string& digits) { return number(0x70, digits); }
Element calling_number(const std::string& digits) { return number(0x6C, digits); }

bool acceptable_bearer(const Parsed& message)
{
    const std::uint8_t* c = nullptr;
    std::size_t n = 0;
    if (!contents(message, kBearerCapability, c, n) || n < 2)
        return false;
    // Speech (0x80) or 3.1 kHz audio (0x90), both at 64 kbit/s in circuit mode.
    if ((c[0] != 0x80 && c[0] != 0x90) || c[1] != 0x90)
        return false;
    // The layer 1 octet may be missing; when present it must say A-law, with or without the
    // extension bit: 0xA3 & 0x7F = 0x23.
    return n < 3 || (c[2] & 0x7F) == 0x23;
}

int channel_number(const Parsed& message)
{
    const std::uint8_t* c = nullptr;
    std::size_t n = 0;
    if (!contents(message, kChannelIdentification, c, n) || n < 3)
        return -1;
    // Bit 0x08 is not tested, so preferred (0xA1) and exclusive (0xA9) both pass. Bit 0x04 would
    // mean the D channel, and low bits other than 01 name no particular channel.
    if ((c[0] & 0xA0) != 0xA0 || (c[0] & 0x04) != 0 || (c[0] & 0x03) != 0x01)
        return -1;
    // Only a channel given by number is read, not a channel map.
    if ((c[1] & 0x7F) != 0x03)
        return -1;
    const int channel = c[2] & 0x7F;
    // An E1 has timeslots 0 to 31; 0 and 16 are returned like the others.
    return channel < 32 ? channel : -1;
}

std::string called_number(const Parsed& message)
{
    const std::uint8_t* c = nullptr;
    std::size_t n = 0;
    if (!contents(message, kCalledPartyNumber, c, n) || n < 1)
        return {};
    return std::string(c + 1, c + n);
}

std::string calling_number(const Parsed& message)
{
    const std::uint8_t* c = nullptr;
    std::size_t n = 0;
    if (!contents(message, kCallingPartyNumber, c, n) || n < 1)
        return {};
    // Without the extension bit, octet 3a (presentation and screening) follows.
    const std::size_t skip = (c[0] & 0x80) ? 1 : 2;
    // Contents 0x00 0x80 '1' '2' have no extension bit in the first octet, so two octets are
    // skipped and "12" remains.
    return n <= skip ? std::string() : std::string(c + skip, c + n);
}

int restart_class(const Parsed& message)
{
    const std::uint8_t* c = nullptr;
    std::size_t n = 0;
    if (!contents(message, kRestartIndicator, c, n) || n < 1)
        return -1;
    return c[0] & 0x07;
}

namespace {

Message begin(CallRef ref, std::uint8_t type)
{
    Message m;
    q931_begin(m, ref, type);
    return m;
}

} // namespace

// The channel is not used in mode any. An empty calling number leaves its element out, while an
// empty called number still gives an element, without digits.
Message setup(CallRef ref, ChannelMode mode, int channel, const std::string& calling, const std::string& called)
{
    Message m = begin(ref, kSetup);
    q931_add(m, sending_complete());
    q931_add(m, bearer_capability());
    switch (mode) {
    case ChannelMode::exclusive: q931_add(m, channel_exclusive(static_cast<unsigned>(channel))); break;
    case ChannelMode::preferred: q931_add(m, channel_preferred(static_cast<unsigned>(channel))); break;
    case ChannelMode::any: q931_add(m, channel_any()); break;
    }
    if (!calling.empty())
        q931_add(m, calling_number(calling));
    q931_add(m, called_number(called));
    return m;
}

Message call_proceeding(CallRef ref, unsigned channel)
{
    Message m = begin(ref, kCallProceeding);
    q931_add(m, channel_exclusive(channel));
    // Description 8 says that in-band information is available, so the peer can listen to the
    // channel before the call is answered.
    q931_add(m, progress_indicator(8));
    return m;
}

Message alerting(CallRef ref, unsigned channel)
{
    Message m = begin(ref, kAlerting);
    q931_add(m, channel_exclusive(channel));
    q931_add(m, progress_indicator(8));
    return m;
}

Message connect(CallRef ref, unsigned channel)
{
    Message m = begin(ref, kConnect);
    q931_add(m, channel_exclusive(channel));
    return m;
}

Message connect_acknowledge(CallRef ref) { return begin(ref, kConnectAcknowledge); }

namespace {
Message with_cause(CallRef ref, std::uint8_t type, unsigned value, bool network)
{
    Message m = begin(ref, type);
    q931_add(m, cause(value, network));
    return m;
}
} // namespace

Message disconnect(CallRef ref, unsigned value, bool network) { return with_cause(ref, kDisconnect, value, network); }
Message release(CallRef ref, unsigned value, bool network) { return with_cause(ref, kRelease, value, network); }
Message release_complete(CallRef ref, unsigned value, bool network)
{
    return with_cause(ref, kReleaseComplete, value, network);
}

Message status(CallRef ref, unsigned value, std::uint8_t state, bool network)
{
    Message m = with_cause(ref, kStatus, value, network);
    // The state is written as given, without the top bit that the cause value gets.
    q931_add(m, call_state(state));
    return m;
}

Message restart_acknowledge(unsigned channel)
{
    Message m = begin(kGlobalRef, kRestartAcknowledge);
    q931_add(m, channel_exclusive(channel));
    // Class 0 restarts the indicated channels, so it needs the channel element beside it.
    q931_add(m, restart_indicator(0x80));
    return m;
}

Message restart_acknowledge_all(unsigned restart_class_value)
{
    Message m = begin(kGlobalRef, kRestartAcknowledge);
    // No channel element is added, as the class covers whole interfaces; class 7 is sent as 0x87.
    q931_add(m, restart_indicator(static_cast<std::uint8_t>(0x80 | (restart_class_value & 0x07))));
    return m;
}

} // namespace Q931
