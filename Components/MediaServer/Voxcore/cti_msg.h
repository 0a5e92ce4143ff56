#pragma once
// The messages of the command pipe: the 16-byte tag that names an object of the service, the
// 32-byte header every request, reply and event begins with, the fixed 256-byte text fields
// of the bodies, and the one-line text form every message is traced in.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// The name of an object: {device, card, type, id}. Tags are equal and ordered as their 16
// bytes are.
struct CTI_TAG {
    std::uint32_t device = 0;
    std::uint32_t card = 0;
    std::uint32_t type = 0;
    std::uint32_t id = 0;
};
static_assert(sizeof(CTI_TAG) == 16);

namespace cmd_if {

bool operator==(const CTI_TAG& a, const CTI_TAG& b) noexcept;
// Byte-wise, as the registry orders its tags.
struct tag_less {
    bool operator()(const CTI_TAG& a, const CTI_TAG& b) const noexcept;
};

inline constexpr std::uint32_t no_device = 0xFFFFFFFFu;
inline constexpr CTI_TAG invalid_tag{0x80000000u, 0x80000000u, 0x80000000u, 0x80000000u};

// Object types.
enum : std::uint32_t {
    type_media_recorder = 17,
    type_media_player = 18,
    type_signal_detector = 19,
    type_signal_generator = 20,
    type_router = 23,
    type_allocator = 24,
    type_call_controller = 25,
    type_call = 26,
    type_channel = 27,
};

inline constexpr CTI_TAG router_tag{no_device, no_device, type_router, 0};
inline constexpr CTI_TAG allocator_tag{no_device, no_device, type_allocator, 0};
inline constexpr CTI_TAG call_controller_tag{no_device, no_device, type_call_controller, 0};

// Operations and events.
enum : std::uint32_t {
    op_dial = 0xF0001,          // call controller
    op_alert = 0xF0004,         // call
    op_connect = 0xF0003,       // call
    op_terminate = 0xF0002,     // call
    op_release_channel = 0xF0001,
    op_make_connection = 0x20000,
    op_break_connection = 0x20001,
    op_allocate_recorder = 0x30000,
    op_release_recorder = 0x30001,
    op_allocate_player = 0x30002,
    op_release_player = 0x30003,
    op_allocate_detector = 0x30004,
    op_release_detector = 0x30005,
    op_allocate_generator = 0x30006,
    op_release_generator = 0x30007,
    op_release_any = 0x30009,
    op_stop_player = 0xF0001,
    op_play_digits = 0xF0001,
    op_play_tone = 0xF0002,
    op_stop_generator = 0xF0003,
    evt_incoming = 0xF0001,
    evt_alerted = 0xF0002,
    evt_connected = 0xF0003,
    evt_terminated = 0xF0004,
    evt_channel = 0xF0005,
    evt_dtmf = 0xF0001,
    evt_generator_done = 0xF0001,
};

// Result codes of replies.
inline constexpr std::uint32_t ret_ok = 0;
inline constexpr std::uint32_t ret_fail = 0x80004005u;       // E_FAIL
inline constexpr std::uint32_t ret_invalid_arg = 0x80070057u; // E_INVALIDARG
inline constexpr std::uint32_t ret_not_impl = 0x80004001u;   // E_NOTIMPL
inline constexpr std::uint32_t ret_out_of_memory = 0x8007000Eu;

// The header of every message, little-endian on the wire as in memory.
struct cti_msg {
    CTI_TAG tag;
    std::uint32_t Opcode = 0;
    std::uint32_t Context = 0;
    std::uint32_t Param = 0;
    std::uint32_t Size = 0;
};
static_assert(sizeof(cti_msg) == 32);

inline constexpr std::size_t header_size = sizeof(cti_msg);
// The read buffer: a message longer than this is never taken whole.
inline constexpr std::size_t max_message = 65536;

// A received message is whole when it holds the header and exactly Size bytes after it.
bool well_formed(const void* message, std::size_t length) noexcept;

// Body text fields: 256 bytes of 8-bit text, NUL-padded; a text of 256 bytes or more fills
// the field with its first 256 bytes and no NUL.
inline constexpr std::size_t text_field = 256;
void put_text(std::uint8_t* field, std::string_view text) noexcept;
// The field's text up to its first NUL, never beyond its 256 bytes.
std::string get_text(const std::uint8_t* field);

// Body offsets of the "Dial" request and the "Incoming" event.
inline constexpr std::size_t dial_body_size = 768;
inline constexpr std::size_t dial_called = 0, dial_caller = 256, dial_caller_name = 512;
inline constexpr std::size_t incoming_body_size = 1040;
inline constexpr std::size_t incoming_called_name = 16, incoming_called = 272, incoming_calling_name = 528,
                             incoming_calling = 784;

// The trace form of a tag, e.g. "[Call 00000003]".
std::string tag_text(const CTI_TAG& tag);

enum class message_kind { request, reply, event };
// The trace line of one message (without line end): the tag, the kind with its operation,
// and the body when there is one.
std::string trace_text(message_kind kind, const cti_msg& header, const std::uint8_t* body);

} // namespace cmd_if
