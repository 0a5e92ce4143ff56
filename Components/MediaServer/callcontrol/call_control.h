// The call-control interfaces between the media service and the call legs of the SIP
// endpoint and the E1 side. Call control drives a leg (alert, connect, disconnect) and hears
// from it through the sink it sets; a dial peer places a call; a side that accepts a call
// reports it to whatever call control is set.
//
// All of it runs on the media service's clause-queue fiber.
#pragma once
#include "Components/MediaServer/callcontrol/media_control.h"
#include "Components/MediaServer/utils/refcounted.h"

#include <cstdint>
#include <string>

namespace cc {

// The four texts that describe a call.
struct call_info {
    std::string called_address;
    std::string called_display_name;
    std::string calling_address;
    std::string calling_display_name;
};

// Why a call ends, as a leg's release tells it and as call control gives it to disconnect:
// the provider's disconnect causes, which pass through the command pipe unchanged.
namespace release_cause {
constexpr std::uint32_t normal = 0;
constexpr std::uint32_t busy = 1;
constexpr std::uint32_t bad_address = 2;
constexpr std::uint32_t no_answer = 3;
constexpr std::uint32_t rejected = 5;
constexpr std::uint32_t failed = 6;
constexpr std::uint32_t do_not_disturb = 8;
} // namespace release_cause

// How a leg reports to its owner.
class call_leg_sink : public abstract_refcounted {
public:
    // The call is gone; a call the far end never answered says why (release_cause).
    virtual void released(std::uint32_t cause) = 0;
    virtual void connected() = 0;
    virtual void alerting() = 0;
    // The leg's current media (its RTP session for a SIP leg), or none.
    virtual void media(media_control::media_resource_ref resource) = 0;
};
using call_leg_sink_ref = utils::ref<call_leg_sink>;

// A call leg as call control drives it.
class abstract_call_leg : public refcounted_t {
public:
    virtual void alert(std::uint32_t value) = 0;
    virtual void connect() = 0;
    virtual void disconnect(std::uint32_t cause) = 0;
    virtual void set_sink(call_leg_sink_ref sink) = 0;
};
using abstract_call_leg_ref = utils::ref<abstract_call_leg>;

// What can place a call: the callee takes over the sink. Null when the call cannot be made.
class dial_peer : public abstract_refcounted {
public:
    virtual abstract_call_leg_ref make_call(const call_info& info, call_leg_sink_ref sink) = 0;
};
using dial_peer_ref = utils::ref<dial_peer>;

// The call control of the process: announces each new incoming call and attaches its sink
// to the leg.
class call_controller {
public:
    virtual void new_incoming_call(const call_info& info, abstract_call_leg_ref leg,
                                   utils::ref<refcounted_t> originator) = 0;

protected:
    ~call_controller() = default;
};

inline call_controller*& current_call_controller() noexcept
{
    static call_controller* controller = nullptr;
    return controller;
}

// Null: calls are refused (the leg is disconnected at once). The controller must outlive its
// use.
inline void set_call_controller(call_controller* controller) noexcept
{
    current_call_controller() = controller;
}

// A leg that accepted a call hands it to call control.
inline void report_incoming_call(const call_info& info, abstract_call_leg_ref leg,
                                 utils::ref<refcounted_t> originator = nullptr)
{
    if (call_controller* controller = current_call_controller())
        controller->new_incoming_call(info, std::move(leg), std::move(originator));
    else if (leg)
        leg->disconnect(0);
}

} // namespace cc
