/*
 * Compares, checks and packs the pipe's messages and puts them into words for the trace.
 * trace_text builds a line from the tag's text, the operation's name and the body, and falls back
 * to hexadecimal wherever a name or a body form is not known. The helpers below it read bodies at
 * fixed offsets, so they rely on the size checks made before them and on the body really holding
 * Size bytes. Nothing here keeps state between calls.
 */
#include "Components/MediaServer/Voxcore/cti_msg.h"

#include <cstdio>
#include <cstring>

namespace cmd_if {

// Comparing raw bytes works because the four 32-bit fields fill the 16 bytes with no padding
// between them.
bool operator==(const CTI_TAG& a, const CTI_TAG& b) noexcept { return std::memcmp(&a, &b, sizeof a) == 0; }

bool tag_less::operator()(const CTI_TAG& a, const CTI_TAG& b) const noexcept
{
    // This is not numeric order on a little-endian machine: id 256 is stored as 00 01 00 00 and
    // sorts before id 1, stored as 01 00 00 00. Changing it would change the order in which
    // registered objects are listed.
    return std::memcmp(&a, &b, sizeof a) < 0;
}

bool well_formed(const void* message, std::size_t length) noexcept
{
    // Tested first, because length - header_size below is unsigned and would wrap for a shorter
    // message.
    if (length < header_size)
        return false;
    cti_msg header;
    std::memcpy(&header, message, header_size);
    // A message of 48 bytes passes with Size 16 and with no other value; both missing and surplus
    // bytes fail. The header was copied out because the buffer need not be aligned for it.
    return length - header_size == header.Size;
}

void put_text(std::uint8_t* field, std::string_view text) noexcept
{
    // A text of 5 bytes is followed by 251 zeros; one of 300 bytes is cut to 256 and the memset
    // below clears nothing. The field must have room for 256 bytes in either case.
    const std::size_t n = text.size() < text_field ? text.size() : text_field;
    std::memcpy(field, text.data(), n);
    std::memset(field + n, 0, text_field - n);
}

std::string get_text(const std::uint8_t* field)
{
    // The search is bounded because a full field has no NUL; its text is then the whole 256 bytes.
    const void* nul = std::memchr(field, 0, text_field);
    const std::size_t n = nul ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(nul) - field) : text_field;
    return std::string(reinterpret_cast<const char*>(field), n);
}

namespace {

std::string format(const char* pattern, auto... args)
{
    char text[128];
    const int n = std::snprintf(text, sizeof text, pattern, args...);
    // snprintf returns the length the full text would have had, so a result of 128 or more means
    // that 127 characters were kept. A negative result gives an empty string. Texts from message
    // bodies are appended elsewhere and do not pass through this limit.
    return std::string(text, n < 0 ? 0 : static_cast<std::size_t>(n) < sizeof text ? n : sizeof text - 1);
}

// Types named here are printed with device and card; those in object_type_name are printed with
// the id alone.
const char* device_type_name(std::uint32_t type)
{
    switch (type) {
    case 0: return "Analog Internal";
    case 1: return "Analog External";
    case 2: return "E1";
    case 3: return "E1 Timeslot";
    case 4: return "Dsp";
    case 5: return "Dsp Input";
    case 6: return "Dsp Output";
    case 7: return "H.100 Controller";
    case 11: return "ISDN Call";
    default: return nullptr;
    }
}

const char* object_type_name(std::uint32_t type)
{
    switch (type) {
    case 8: return "H.100 Timeslot";
    case 10: return "RTP Session";
    case type_media_recorder: return "Media Recorder";
    case type_media_player: return "Media Player";
    case type_signal_detector: return "Signal Detector";
    case type_signal_generator: return "Signal Generator";
    case 21: return "File Recorder";
    case 22: return "File Player";
    case type_call: return "Call";
    case type_channel: return "Channel";
    default: return nullptr;
    }
}

// The name of an operation, or null. Some names hold for every type of object.
const char* operation_name(message_kind kind, std::uint32_t type, std::uint32_t opcode)
{
    // The type and the kind both matter, because codes are reused: 0xF0002 on a call is "Alerted"
    // as an event and "Terminate" as a request, and 0xF0001 is "Incoming" from the call controller
    // but "DTMF" from a detector.
    if (kind == message_kind::event) {
        switch (opcode) {
        case 0: return "Loaded";
        case 1: return "Unloaded";
        }
        if (type == type_call_controller && opcode == evt_incoming)
            return "Incoming";
        if (type == type_signal_detector && opcode == evt_dtmf)
            return "DTMF";
        if (type == type_call) {
            switch (opcode) {
            case evt_alerted: return "Alerted";
            case evt_connected: return "Connected";
            case evt_terminated: return "Terminated";
            case evt_channel: return "Channel";
            }
        }
        return nullptr;
    }
    // Requests and replies share these names, since a reply carries the opcode of its request.
    switch (opcode) {
    case 0x10001: return "Enable";
    case 0x10002: return "Disable";
    case 0x10003: return "Set Parameter";
    case op_make_connection: return "Make Connection";
    case op_break_connection: return "Break Connection";
    }
    if (type == type_call_controller && opcode == op_dial)
        return "Dial";
    if (type == type_call) {
        switch (opcode) {
        case op_alert: return "Alert";
        case op_connect: return "Connect";
        case op_terminate: return "Terminate";
        }
    }
    // These names need the allocator's tag. A release code sent to a resource's own tag gets no
    // name here and is traced by number.
    if (type == type_allocator) {
        switch (opcode) {
        case op_allocate_recorder: return "Allocate Recorder";
        case op_release_recorder: return "Release Recorder";
        case op_allocate_player: return "Allocate Player";
        case op_release_player: return "Release Player";
        case op_allocate_detector: return "Allocate Detector";
        case op_release_detector: return "Release Detector";
        case op_allocate_generator: return "Allocate Generator";
        case op_release_generator: return "Release Generator";
        }
    }
    return nullptr;
}

CTI_TAG tag_at(const std::uint8_t* body)
{
    // Copied, as the body has no guaranteed alignment. The caller must have made sure that 16
    // bytes are there.
    CTI_TAG tag;
    std::memcpy(&tag, body, sizeof tag);
    return tag;
}

std::string hex_dump(const std::uint8_t* body, std::uint32_t size)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string text = "{";
    // Two digits a byte with spaces between: the bytes 0A FF give {0A FF}.
    for (std::uint32_t i = 0; i < size; ++i) {
        if (i != 0)
            text += ' ';
        text += digits[body[i] >> 4];
        text += digits[body[i] & 15];
    }
    text += '}';
    return text;
}

// The body in words where the named message knows its form and the size fits it; empty
// otherwise.
std::string body_in_words(message_kind kind, const cti_msg& header, const std::uint8_t* body)
{
    // Requests are traced before their object has checked them, so each form below tests Size
    // before it reads the body. A body of another size yields an empty string and is dumped in
    // hexadecimal instead.
    const std::uint32_t type = header.tag.type;
    const std::uint32_t op = header.Opcode;
    if (kind == message_kind::request) {
        if ((op == op_make_connection || op == op_break_connection) && header.Size == 32)
            return "Source: " + tag_text(tag_at(body)) + "Sink: " + tag_text(tag_at(body + 16));
        if (type == type_allocator && header.Size == 16 &&
            (op == op_release_recorder || op == op_release_player || op == op_release_detector ||
             op == op_release_generator))
            return tag_text(tag_at(body));
        if (type == type_call_controller && op == op_dial && header.Size == dial_body_size)
            return "Dial String={" + get_text(body + dial_called) + "}, Caller={" + get_text(body + dial_caller_name) +
                   " <" + get_text(body + dial_caller) + ">}";
        return {};
    }
    if (kind == message_kind::reply) {
        // A failed allocation or dial is answered with Size 0, so a 16-byte body here is the new
        // object's tag.
        if (header.Size == 16 &&
            ((type == type_call_controller && op == op_dial) ||
             (type == type_allocator && (op == op_allocate_recorder || op == op_allocate_player ||
                                         op == op_allocate_detector || op == op_allocate_generator))))
            return tag_text(tag_at(body));
        return {};
    }
    if (type == type_call && op == evt_channel && header.Size == 16)
        return tag_text(tag_at(body));
    if (type == type_call_controller && op == evt_incoming && header.Size == incoming_body_size)
        return tag_text(tag_at(body)) + " To={" + get_text(body + incoming_called_name) + " <" +
               get_text(body + incoming_called) + ">}, From={" + get_text(body + incoming_calling_name) + " <" +
               get_text(body + incoming_calling) + ">}";
    return {};
}

} // namespace

std::string tag_text(const CTI_TAG& tag)
{
    // These are printed without device, card or id, so two tags of such a type look alike in the
    // trace. Types 12 and 25 share one text as well.
    switch (tag.type) {
    case 9: return "[RTP Controller]";
    case 12:
    case type_call_controller: return "[SIP Controller]";
    case type_router: return "[System Router]";
    case type_allocator: return "[System Allocator]";
    case 0x80000000u: return "[Invalid Tag]";
    }
    if (const char* name = device_type_name(tag.type))
        return format("[Device%X/Card%X %s %08X]", tag.device, tag.card, name, tag.id);
    if (const char* name = object_type_name(tag.type))
        return format("[%s %08X]", name, tag.id);
    // An unlisted type shows as its number: type 99 prints as Type00000063.
    return format("[Device%X/Card%X Type%08X %08X]", tag.device, tag.card, tag.type, tag.id);
}

std::string trace_text(message_kind kind, const cti_msg& header, const std::uint8_t* body)
{
    std::string line = tag_text(header.tag);
    const char* name = operation_name(kind, header.tag.type, header.Opcode);
    switch (kind) {
    case message_kind::request:
        // With a name the line reads like [SIP Controller] Req. "Dial" Context=00000007; without
        // one the opcode stands in its place.
        line += name ? format(" Req. \"%s\" Context=%08X", name, header.Context)
                     : format(" Req. Opcode=%08X Context=%08X", header.Opcode, header.Context);
        break;
    case message_kind::reply:
        line += name ? format(" Rep. \"%s\" Context=%08X, RetCode=%08X", name, header.Context, header.Param)
                     : format(" Rep. Opcode=%08X Context=%08X, RetCode=%08X", header.Opcode, header.Context,
                              header.Param);
        break;
    case message_kind::event:
        line += name ? format(" Evt. \"%s\" Param=%08X", name, header.Param)
                     : format(" Evt. OpCode=%08X, Param=%08X", header.Opcode, header.Param);
        break;
    }
    // With Size 0 the body is not touched, so it may be null.
    if (header.Size != 0) {
        // An operation without a name goes straight to the hex dump, even if its body happens to
        // have a familiar size.
        std::string words = name ? body_in_words(kind, header, body) : std::string();
        line += ' ';
        line += words.empty() ? hex_dump(body, header.Size) : words;
    }
    return line;
}

} // namespace cmd_if
