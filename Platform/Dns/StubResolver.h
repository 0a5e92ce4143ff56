// The real resolver: asks a recursive DNS server over the network (through c-ares) and
// blocks the calling thread until the answer comes or the tries run out. Each query has a
// channel of its own, so threads share nothing and need no lock.
#pragma once
#include <chrono>
#include <cstdint>
#include <string>

#include "Platform/Dns/Resolver.h"

namespace Platform::Dns {

struct StubResolverOptions {
    // The server to ask, an IPv4 address; empty means the servers of the machine's
    // resolver configuration (/etc/resolv.conf).
    std::string server;
    std::uint16_t port = 53;
    // How long a try waits for each server's answer, and how many tries a query makes. A
    // query never blocks for longer than the two multiplied (and by the number of servers
    // when the machine's configuration names several), so a dead server holds a caller's
    // thread for a bounded time.
    std::chrono::milliseconds timeout{2000};
    int tries = 2;
};

class StubResolver final : public Resolver {
public:
    explicit StubResolver(StubResolverOptions options = {});
    Answer Query(std::string_view name, std::uint16_t type) override;

private:
    StubResolverOptions options_;
};

// The process's resolver over the machine's configuration, with the default time-outs.
Resolver& SystemResolver();

} // namespace Platform::Dns
