#pragma once
// A NAPTR record read from its data in wire form. The resolver hands NAPTR data over
// unparsed, so the stack reads it here, trusting nothing: a record whose lengths do not add
// up, or whose replacement uses name compression, is refused rather than half read.
#include <cstddef>
#include <cstdint>
#include <string>

namespace sip {

struct naptr_record {
    std::uint16_t order = 0;
    std::uint16_t preference = 0;
    std::string flags;
    std::string services;
    std::string regexp;
    std::string replacement; // labels joined with dots; empty for the root
};

// Reads a record of the given type from its data. False when the type is not NAPTR or
// the data does not parse; record is then unspecified.
bool parse_naptr(std::uint16_t type, const std::uint8_t* data, std::size_t length, naptr_record& record);

} // namespace sip
