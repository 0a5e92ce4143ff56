// The client-access channel for the facade's cases, in a translation unit of its own (the
// channel's type library and the number check's name one category each): a channel server
// on a free loopback port with the scripted sign-on package and the facade engine's broker,
// the facade factory served in the process and listed below DeskGate.
#pragma once
#include <cstdint>
#include <memory>

namespace KELvo::Outbound::Planner::Tests {

class CDeskChannel {
public:
    CDeskChannel();
    ~CDeskChannel();
    std::uint16_t Port() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace KELvo::Outbound::Planner::Tests
