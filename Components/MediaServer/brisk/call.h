#pragma once
// Calls on Brisk trunks, both directions, and their media: each call is a resource with a
// fiber that runs it from start to end; call control drives it through its leg and hears from
// it through the sink it sets. Each call's media resource is a player and a recorder channel of
// the board, joined to the call by the board and to a card node of the media processor.
#include "Components/MediaServer/brisk/resource.h"
#include "Components/MediaServer/callcontrol/call_control.h"
#include "Components/MediaServer/digium/call.h"
#include "Components/MediaServer/digium/media_resource.h"

#include <mutex>
#include <string>
#include <vector>

namespace BRisk {

class Port;

class Call final : public Resource {
public:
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

    cc::call_leg_sink_ref sink;
};

// A call of the trunk has its caller's texts: the trunk hands it to its dial peers.
class IncomingCallEvent final : public utils::EventT<IncomingCallEvent> {
public:
    IncomingCallEvent(cc::abstract_call_leg_ref l, std::string d, std::string o, std::string n)
        : leg(std::move(l)), called(std::move(d)), calling(std::move(o)), calling_name(std::move(n))
    {
    }
    cc::abstract_call_leg_ref leg;
    std::string called, calling, calling_name;
};

class PlayEvent final : public utils::EventT<PlayEvent> {
public:
    PlayEvent(const std::uint8_t* data, std::uint32_t length) : bytes(data, data + length) {}
    std::vector<std::uint8_t> bytes;
};
class MediaStopEvent final : public utils::EventT<MediaStopEvent> {};

class MediaResource final : public Media::ResourceBase, private MPBoardChannel {
public:
    explicit MediaResource(utils::ref<Call> call);
    ~MediaResource() override;

    // Posts a copy of the audio to the player side; false when it cannot.
    bool play(const std::uint8_t* data, std::uint32_t length);
    // Closes the card node and stops both channel fibers.
    void shut_down() override;

    const Tag& player() const { return player_tag_; }
    const Tag& recorder() const { return recorder_tag_; }

private:
    friend utils::ref<MediaResource> create_media_resource(utils::ref<Call> call);
    void boardChannelWrite(const std::uint8_t* data, std::uint32_t length) override;
    void run_player(ResourceRef side);
    void run_recorder(ResourceRef side);
    void drop_side(bool player);

    utils::ref<Call> call_;
    Tag player_tag_ = no_tag;
    Tag recorder_tag_ = no_tag;
    std::mutex lock_;
    ResourceRef recorder_;
    ResourceRef player_;
    bool stopped_ = false;
};

// Allocates and joins the two channels and starts their fibers; a refused request raises
// utils::win32_error with the board's code.
utils::ref<MediaResource> create_media_resource(utils::ref<Call> call);

// A call that the trunk announced: registered under its tag, its fiber started.
void start_incoming_call(utils::ref<Port> port, const Tag& call_tag);
// A call placed on the trunk: its leg, at once; the call runs on its own fiber.
cc::abstract_call_leg_ref start_outgoing_call(utils::ref<Port> port, const std::string& called,
                                              const std::string& calling, const std::string& calling_name,
                                              cc::call_leg_sink_ref sink);

// The call texts as "Make Call" sends them, each cut to 255 characters.
void build_call_info(std::uint8_t (&body)[kCallInfoSize], const std::string& called, const std::string& calling,
                     const std::string& calling_name);

} // namespace BRisk
