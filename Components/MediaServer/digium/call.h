// The Q.931 basic calls of an E1 port, both directions: each call is a resource with its own
// queue and one fiber that runs it from the first message to the release. Call control drives
// it through its leg and hears from it through the sink that it sets.
#pragma once
#include "Components/MediaServer/callcontrol/call_control.h"
#include "Components/MediaServer/isdn/q931.h"
#include "Components/MediaServer/utils/resource.h"

#include <atomic>
#include <string>

namespace BRisk {

// What call control asks of a board call through its leg.
class LocalAlertEvent final : public utils::EventT<LocalAlertEvent> {};
class LocalConnectEvent final : public utils::EventT<LocalConnectEvent> {};
class LocalDisconnectEvent final : public utils::EventT<LocalDisconnectEvent> {};

} // namespace BRisk

namespace Digium {

class Port;
class Call;

// Ends a call without a message to the peer: the line went down, a restart, the port stops.
class ClearEvent final : public utils::EventT<ClearEvent> {};

// Enters an outgoing call in the port's map under the reference that the peer answers with.
class RegisterCallEvent final : public utils::EventT<RegisterCallEvent> {
public:
    RegisterCallEvent(Q931::CallRef k, utils::ref<Call> c) : key(k), call(std::move(c)) {}
    Q931::CallRef key;
    utils::ref<Call> call;
};

class RemoveCallEvent final : public utils::EventT<RemoveCallEvent> {
public:
    explicit RemoveCallEvent(Q931::CallRef k) : key(k) {}
    Q931::CallRef key;
};

class Call final : public utils::Resource {
public:
    // Call control's handle on the call; `disconnect` lets go of it.
    class CallLeg final : public cc::abstract_call_leg {
    public:
        explicit CallLeg(utils::ref<Call> call) : call_(std::move(call)) {}
        void alert(std::uint32_t value) override;
        void connect() override;
        void disconnect(std::uint32_t cause) override;
        void set_sink(cc::call_leg_sink_ref sink) override;

    private:
        utils::ref<Call> call_;
    };

    Call(utils::ref<Port> port, Q931::CallRef reference, std::string called, std::string calling,
         std::string calling_name, int channel, Q931::ChannelMode mode, cc::call_leg_sink_ref sink);

    Q931::CallRef reference() const { return reference_; }
    int channel() const { return channel_; }
    const std::string& called_number() const { return called_; }
    const std::string& calling_number() const { return calling_; }

    // Start the call's fiber; `leg` is the leg that call control holds.
    void start_incoming();
    void start_outgoing();

private:
    void run_incoming();
    void run_outgoing();
    void active_phase();
    void local_clearing();
    void remote_clearing();
    void clearing_after_failure();
    void finish();

    void send(const Q931::Message& message);
    void sink_released();
    bool take_channel(const Q931::Parsed& response);
    void release_channel();
    // A message of the type for this call within the time; other events stay queued.
    bool wait_message(std::uint8_t type, unsigned timeout_ms);
    void status_reply(std::uint8_t state);

    utils::ref<Port> port_;
    Q931::CallRef reference_;
    std::string called_;
    std::string calling_;
    std::string calling_name_;
    std::atomic<int> channel_;
    Q931::ChannelMode mode_;
    bool channel_fixed_ = false;
    cc::call_leg_sink_ref sink_;
    unsigned cause_ = Q931::kNormalClearing;
};

} // namespace Digium
