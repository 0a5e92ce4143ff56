/*
 * Puts everything that happens to the data link in one sequence: each post becomes an event, and a
 * single fiber hands the events to the link one by one. Every pass asks the link again for its
 * time-out and whether it takes a message, since both change with the events handled.
 */
#include "Components/MediaServer/isdn/q921_server.h"

namespace Q921 {

Server::Server(bool network, Handlers handlers) : link_(network, std::move(handlers)), next_network_(network) {}

void Server::start()
{
    // The fiber holds the server until it ends.
    utils::ref<Server> self(this);
    utils::start_fiber([self] { self->run(); });
}

void Server::post_frame(const std::uint8_t* frame, std::size_t length) { post_new<HdlcFrameEvent>(frame, length); }

void Server::post_message(const std::uint8_t* message, std::size_t length)
{
    post_new<IFrameEvent>(message, length);
}

void Server::stop() { post_new<utils::StopEvent>(false); }

void Server::restart(bool network)
{
    next_network_ = network;
    post_new<utils::StopEvent>(true);
}

void Server::run()
{
    const Filter accept = [this](const utils::Event& e) {
        // A message held back here does not block the frames behind it, so the acknowledgement
        // that reopens the window still gets through.
        return e.is<HdlcFrameEvent>() || e.is<utils::StopEvent>() ||
               (e.is<IFrameEvent>() && link_.accepts_message());
    };
    for (;;) {
        utils::EventPtr event = get(accept, link_.timeout_ms());
        if (!event) {
            link_.on_timeout();
        } else if (event->is<HdlcFrameEvent>()) {
            const Octets& f = event->as<HdlcFrameEvent>().frame;
            link_.on_frame(f.data(), f.size());
        } else if (event->is<IFrameEvent>()) {
            const Octets& m = event->as<IFrameEvent>().message;
            link_.on_message(m.data(), m.size());
        } else {
            link_.stop();
            if (event->as<utils::StopEvent>().restart) {
                link_.set_network(next_network_);
                // The new fiber uses the same link, already reset under its old role.
                start();
            }
            return;
        }
    }
}

} // namespace Q921
