// The fiber of an E1 port's data link: it waits for received frames, Q.931 messages to send
// (only while the window has room) and stop events, with the link's own time-out, and hands
// each to the link's procedures.
#pragma once
#include "Components/MediaServer/isdn/q921.h"
#include "Components/MediaServer/utils/resource.h"

namespace Q921 {

class HdlcFrameEvent final : public utils::EventT<HdlcFrameEvent> {
public:
    HdlcFrameEvent(const std::uint8_t* f, std::size_t n) : frame(f, f + n) {}
    Octets frame; // with its two FCS octets
};

class IFrameEvent final : public utils::EventT<IFrameEvent> {
public:
    IFrameEvent(const std::uint8_t* m, std::size_t n) : message(m, m + n) {}
    Octets message;
};

class Server final : public utils::Resource {
public:
    Server(bool network, Handlers handlers);

    void start();
    void post_frame(const std::uint8_t* frame, std::size_t length);
    // Messages posted while the link is down wait and go out after establishment.
    void post_message(const std::uint8_t* message, std::size_t length);
    void stop();
    // Ends the link and starts it again in the role given.
    void restart(bool network);

private:
    void run();

    Link link_;
    bool next_network_;
};

} // namespace Q921
