#pragma once
// The Brisk board resources (boards, trunks, calls, media channels) and their register. Each
// resource has two queues: its event queue (events routed to it by tag, local requests, the
// stop) and its reply queue, which receives only the replies to its own requests. The register
// maps tags to resources and routes the runtime's events; its state is owned by its call
// server, so only that fiber touches it.
#include "Components/MediaServer/Voxcore/cti_msg.h"
#include "Components/MediaServer/utils/resource.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace Platform::Fiber {
class MessageQueue;
}

namespace BRisk {

using Tag = CTI_TAG;
inline constexpr std::uint32_t kAny = 0xFFFFFFFFu;
inline constexpr Tag no_tag{kAny, kAny, kAny, kAny};

// Types of the tags.
enum : std::uint32_t {
    type_trunk = 0x10001,
    type_player = 0x50000,
    type_recorder = 0x60000,
    type_call = 0xC0000,
};

// Opcodes of requests and events.
enum : std::uint32_t {
    op_alloc = 0x10000,
    op_free = 0x10001,
    op_enable = 0x10002,
    op_disable = 0x10003,
    op_listen = 0x30000,
    op_unlisten = 0x30001,
    op_make_call = 0x40000,
    op_alert = 0x50000,
    op_answer = 0x50001,
    op_disconnect = 0x50002,
    op_release = 0x50004,
    op_play_data = 0x70000,
    op_stream_start = 0x70002,
    op_set_parameter = 0x90000,
    op_clock_reference = 0xB0001,
    evt_incoming = 0x10000,
    evt_clock_state = 0x10005,
    evt_connected = 0x20000,
    evt_disconnected = 0x20001,
    evt_caller_info = 0x20002,
    evt_alerting = 0x20004,
    evt_audio_data = 0x40000,
};

// The call texts of "Make Call" and "Caller Info": int32, then three 256-byte texts.
inline constexpr std::uint32_t kCallInfoSize = 772;

bool same_tag(const Tag& a, const Tag& b) noexcept;
struct tag_less {
    bool operator()(const Tag& a, const Tag& b) const noexcept;
};
// The board of a card word (its low 16 bits) and the card word of a board.
inline std::uint32_t board_of(std::uint32_t card) { return card & 0xFFFF; }
inline std::uint32_t card_word(std::uint32_t board) { return board | ((board & 0xFF) << 16); }

// A device message from the runtime.
class CtiEvent final : public utils::EventT<CtiEvent> {
public:
    CtiEvent(const cmd_if::cti_msg& h, const void* b);
    cmd_if::cti_msg header;
    std::vector<std::uint8_t> body;
};

// Ends the fiber of the resource it is posted to.
class StopEvent final : public utils::EventT<StopEvent> {};

// What a request answers when the runtime cannot take it (none bound, or shut down), and
// when its reply is not what was expected.
inline constexpr std::uint32_t kRuntimeGone = 0x80070015u; // HRESULT of ERROR_NOT_READY
inline constexpr std::uint32_t kBadReply = 0x80004005u;    // E_FAIL

class Resource : public utils::Resource {
public:
    Resource();
    ~Resource() override;

    const Tag& tag() const noexcept { return tag_; }

    // Sends a request and waits for its reply, on the resource's own fiber. The reply header
    // comes in `reply`; when its code is not negative the body (exactly reply.Size bytes, as
    // set by the caller) is copied to `reply_body`.
    void request(cmd_if::cti_msg& header, const void* body, cmd_if::cti_msg& reply, void* reply_body);

    std::int32_t send(const Tag& to, std::uint32_t opcode);
    std::int32_t send_tag(const Tag& to, std::uint32_t opcode, const Tag& body);
    std::int32_t send_body(const Tag& to, std::uint32_t opcode, const void* body, std::uint32_t size);
    std::int32_t send_clock(const Tag& to, const std::uint8_t (&body)[28]);
    std::int32_t make_call(const Tag& trunk, const std::uint8_t (&texts)[kCallInfoSize], Tag& call);
    std::int32_t alloc(const Tag& pool, Tag& channel);

    // Registers the resource under the tag; unregisters it.
    void attach(const Tag& tag);
    void detach();

    utils::EventPtr next_event();
    // Drops whatever is still queued on both queues.
    void drain();

private:
    Tag tag_ = no_tag;
    std::uint32_t reply_id_ = 0;
    std::shared_ptr<Platform::Fiber::MessageQueue> replies_;
};

using ResourceRef = utils::ref<Resource>;

// Delivers a reply to the queue that its context names; false when there is none.
bool post_reply(std::uint32_t context, utils::EventPtr& reply);
// The runtime has shut down: the requests still waiting fail with kRuntimeGone.
void fail_waiting_requests();
// A new binding: requests go to the runtime again.
void reset_runtime_gone();

// The register. Starting resets it and creates its server; stopping stops every resource and
// returns once all have left it.
void brisk_register_start();
void brisk_stop();

// Register operations, from fibers.
void register_resource(const Tag& tag, ResourceRef resource);
void unregister_resource(const Tag& tag);
ResourceRef find(const Tag& tag);
Tag find_by_name(const std::string& name);
void set_pending(bool raise);
// Routes an event of the runtime (context 0) to the resource of its tag; from any thread.
void dispatch(utils::EventPtr event);
// On the register's server: empties the name map, then for every registered resource in tag
// order hands its tag to `load` and names each board again.
void reload(const std::function<void(const Tag&)>& load);

} // namespace BRisk
