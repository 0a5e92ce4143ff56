// Name look-ups as the suite's callers need them: one question (a name and a record type)
// and the answer section's records, in the order the server sent them. Callers hold a
// Resolver, so tests hand in a fake and the real one (StubResolver.h) asks a DNS server.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace Platform::Dns {

// The record types callers ask for or read, by their wire values.
enum Type : std::uint16_t {
    TypeA = 1,
    TypeCname = 5,
    TypeSrv = 33,
    TypeNaptr = 35,
};

// One record of an answer section. The data is kept exactly as received, so a caller that
// reads a type field by field (NAPTR) sees the bytes the server sent; for the types most
// callers read whole, the decoded fields are filled in too, names in them expanded.
struct Record {
    std::string name; // the owner name, labels joined with dots
    std::uint16_t type = 0;
    std::uint32_t ttl = 0;
    std::vector<std::uint8_t> data;

    std::uint32_t address = 0; // A: the IPv4 address, in network byte order
    std::string target;        // CNAME: the canonical name; SRV: the target host
    std::uint16_t priority = 0; // SRV
    std::uint16_t weight = 0;   // SRV
    std::uint16_t port = 0;     // SRV, in host byte order
};

enum class Status {
    Ok,
    NoName,        // the name does not exist
    NoData,        // the name exists without records of the type
    ServerFailure, // the server could not answer
    Refused,       // the server will not answer
    TimedOut,      // no answer within the time-out and tries
    Malformed,     // the answer could not be read
    Failed,        // anything else: a bad name, no server to ask, no memory
};

struct Answer {
    Status status = Status::Failed;
    std::vector<Record> records; // empty unless status is Ok
};

class Resolver {
public:
    virtual ~Resolver() = default;
    // Asks for the records of type under name. Blocks the calling thread until the answer
    // arrives or the resolver's time-out runs out; safe to call from several threads.
    virtual Answer Query(std::string_view name, std::uint16_t type) = 0;
};

} // namespace Platform::Dns
