/*
 * Decodes the data of one NAPTR record into order, preference, three counted strings and a dotted
 * replacement name, walking a single cursor that moves only forward. On false the record may be
 * partly filled, so sorted_naptr keeps it only on true.
 */
#include "Components/MediaServer/sipstack/naptr.h"

namespace sip {
namespace {

constexpr std::uint16_t naptr_type = 35;
constexpr std::size_t naptr_min_length = 7;
// Length bytes from here up are compression pointers or reserved forms: never plain text.
constexpr std::uint8_t length_limit = 128;

// One length byte and that many bytes at cursor, which moves past them.
bool read_counted(const std::uint8_t*& cursor, const std::uint8_t* end, std::string& text)
{
    // The end test comes first, since the others read the length byte. With 3 bytes left, a length
    // of 3 fails: only 2 follow it.
    if (cursor == end || *cursor >= length_limit || static_cast<std::size_t>(end - cursor - 1) < *cursor) {
        return false;
    }
    const std::size_t length = *cursor++;
    text.assign(reinterpret_cast<const char*>(cursor), length);
    cursor += length;
    return true;
}

} // namespace

bool parse_naptr(std::uint16_t type, const std::uint8_t* data, std::size_t length, naptr_record& record)
{
    // The minimum covers the four bytes read unchecked below plus three length bytes.
    if (type != naptr_type || length < naptr_min_length) {
        return false;
    }
    const std::uint8_t* cursor = data;
    const std::uint8_t* end = data + length;
    record.order = static_cast<std::uint16_t>(cursor[0] << 8 | cursor[1]);
    record.preference = static_cast<std::uint16_t>(cursor[2] << 8 | cursor[3]);
    cursor += 4;
    if (!read_counted(cursor, end, record.flags) || !read_counted(cursor, end, record.services) ||
        !read_counted(cursor, end, record.regexp)) {
        return false;
    }
    record.replacement.clear();
    for (;;) {
        std::string label;
        // Only a zero length ends the name; data running out first fails in read_counted. A zero
        // at once leaves replacement empty.
        if (cursor != end && *cursor == 0) {
            return true;
        }
        if (!read_counted(cursor, end, label)) {
            return false;
        }
        if (!record.replacement.empty()) {
            record.replacement += '.';
        }
        record.replacement += label;
    }
}

} // namespace sip
