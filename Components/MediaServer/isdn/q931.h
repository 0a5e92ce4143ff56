// The Q.931 codec of the software ISDN stack: the message header with its call reference,
// the walk over information elements, the elements that the stack sends and the readers of
// those it looks at, and every message that its call control sends. Circuit-mode basic calls
// only; codesets other than 0 and locking shifts are not interpreted.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace Q931 {

// {length, first value octet, second value octet}; the flag is bit 0x80 of the first.
struct CallRef {
    std::uint8_t length = 2;
    std::uint8_t first = 0;
    std::uint8_t second = 0;
    bool operator==(const CallRef&) const = default;
};

inline constexpr CallRef kGlobalRef{2, 0x00, 0x00};

// A one-octet reference as the two octets that the stack sends.
CallRef two_octet(CallRef ref);

// The same reference seen from the other side, in two octets: the flag inverted.
inline CallRef reply_ref(CallRef ref)
{
    ref = two_octet(ref);
    ref.first ^= 0x80;
    return ref;
}

// The reference value without the flag: the global reference has value 0.
inline bool is_global(const CallRef& ref) { return (ref.first & 0x7F) == 0 && ref.second == 0; }

enum MessageType : std::uint8_t {
    kAlerting = 0x01,
    kCallProceeding = 0x02,
    kProgress = 0x03,
    kSetup = 0x05,
    kConnect = 0x07,
    kConnectAcknowledge = 0x0F,
    kDisconnect = 0x45,
    kRestart = 0x46,
    kRelease = 0x4D,
    kRestartAcknowledge = 0x4E,
    kReleaseComplete = 0x5A,
    kStatus = 0x7D,
};

// Keys of the elements that the stack reads or writes.
enum ElementKey : unsigned {
    kSendingCompleteKey = 2,
    kBearerCapability = 0x04,
    kCause = 0x08,
    kCallState = 0x14,
    kChannelIdentification = 0x18,
    kProgressIndicator = 0x1E,
    kCallingPartyNumber = 0x6C,
    kCalledPartyNumber = 0x70,
    kRestartIndicator = 0x79,
};

// Cause values of the stack.
enum Cause : unsigned {
    kNormalClearing = 16,
    kUserBusy = 17,
    kNormalUnspecified = 31,
    kChannelNotAvailable = 44,
    kInvalidCallReference = 81,
    kIncompatibleDestination = 88,
    kMessageTypeNonExistent = 97,
};

// A single-octet element has bit 0x80 set; both 0xA0 bits make the key bits 6 to 4.
unsigned element_key(std::uint8_t identifier);

// A parsed message: the reference, the type and the range of its elements.
struct Parsed {
    CallRef ref;
    std::uint8_t type = 0;
    const std::uint8_t* elements = nullptr;
    const std::uint8_t* end = nullptr;
};

bool q931_parse(const std::uint8_t* octets, std::size_t length, Parsed& out);

// The element after the one at `at` (which must lie before `end` in a parsed range).
const std::uint8_t* next_element(const std::uint8_t* at, const std::uint8_t* end);
// The first element of the range with the key, or `last`.
const std::uint8_t* q931_find(unsigned key, const std::uint8_t* first, const std::uint8_t* last);

inline constexpr std::size_t kMessageCapacity = 260;

// A message under construction.
struct Message {
    std::uint8_t buffer[kMessageCapacity] = {};
    std::size_t length = 0;
    std::size_t elements = 0; // offset of the first element
    const std::uint8_t* data() const { return buffer; }
    std::vector<std::uint8_t> octets() const { return {buffer, buffer + length}; }
};

using Element = std::vector<std::uint8_t>;

void q931_begin(Message& message, CallRef ref, std::uint8_t type);
// Keeps the elements in ascending key order, equal keys in insertion order; false (and the
// element left out) when the buffer has no room.
bool q931_add(Message& message, const Element& element);

// Element builders.
Element bearer_capability();
Element channel_exclusive(unsigned channel);
Element channel_preferred(unsigned channel);
Element channel_any();
Element progress_indicator(unsigned description);
Element sending_complete();
// The location says who clears: the private network on a network-side port, else the user.
Element cause(unsigned value, bool network);
Element restart_indicator(std::uint8_t octet);
Element call_state(std::uint8_t state);
Element called_number(const std::string& digits);
Element calling_number(const std::string& digits);

// Element readers over a parsed message's elements.
bool acceptable_bearer(const Parsed& message);
// The indicated B channel, or -1.
int channel_number(const Parsed& message);
std::string called_number(const Parsed& message);
std::string calling_number(const Parsed& message);
// The class of the Restart Indicator (its low three bits), or -1 without one.
int restart_class(const Parsed& message);

// How an outgoing SETUP names its channel.
enum class ChannelMode { exclusive = 0, any = 1, preferred = 2 };

// The messages that the call control sends.
Message setup(CallRef ref, ChannelMode mode, int channel, const std::string& calling, const std::string& called);
Message call_proceeding(CallRef ref, unsigned channel);
Message alerting(CallRef ref, unsigned channel);
Message connect(CallRef ref, unsigned channel);
Message connect_acknowledge(CallRef ref);
Message disconnect(CallRef ref, unsigned cause_value, bool network);
Message release(CallRef ref, unsigned cause_value, bool network);
Message release_complete(CallRef ref, unsigned cause_value, bool network);
Message status(CallRef ref, unsigned cause_value, std::uint8_t state, bool network);
// For a restart of one channel.
Message restart_acknowledge(unsigned channel);
// For a restart of every channel: the Restart Indicator repeats the class restarted.
Message restart_acknowledge_all(unsigned restart_class_value);

// The text form of a message in the port's trace, or "" when it does not parse.
std::string q931_text(const std::uint8_t* octets, std::size_t length);

} // namespace Q931
