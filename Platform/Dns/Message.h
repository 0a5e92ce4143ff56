// Reading a DNS response message into the records of its answer section. Every read is
// checked against the message's length: a message that cannot be read is Malformed, and
// a record whose data does not fit its type (an A record of other than four bytes, an SRV
// target that runs off the end) is left out rather than handed on half-read.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "Platform/Dns/Resolver.h"

namespace Platform::Dns {

// Appends the Internet-class records of the answer section, in message order. Ok, or
// Malformed when the header, a question or a record's framing runs past the message.
Status ReadAnswer(const std::uint8_t* message, std::size_t length, std::vector<Record>& records);

} // namespace Platform::Dns
