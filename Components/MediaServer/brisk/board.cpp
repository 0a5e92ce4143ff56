/*
 * Runs every board and every trunk as a fiber that works through the events posted to its resource
 * and gives up its tag when the loop ends. A trunk's fiber passes line clock reports on to its
 * board, whose fiber tells the hardware which trunk to take the clock from. It also starts a call
 * for each incoming message, and that call comes back to the trunk as an event once the caller is
 * known. Hardware parameters are read from the configuration when a trunk starts and again when
 * the named event is signalled, which a separate fiber waits for.
 */
#include "Components/MediaServer/brisk/board.h"

#include "Components/MediaServer/brisk/call.h"
#include "Components/MediaServer/brisk/e1_trace.h"
#include "Components/MediaServer/brisk/hardware_configuration.h"
#include "Components/MediaServer/brisk/runtime.h"
#include "Components/MediaServer/isdn/dial_peer.h"
#include "Components/MediaServer/utils/event_log.h"
#include "Components/MediaServer/utils/win32_error.h"
#include "Platform/Fiber/Runtime.h"
#include "Platform/Sync/KernelObjects.h"

#include <cstring>
#include <mutex>

namespace BRisk {

namespace cfg = KELvo::Hardware::Configuration;

namespace {

using Platform::FAILED;

// Any event other than the two clock events ends the board, StopEvent included.
void run_board(utils::ref<Board> board, Tag tag)
{
    try {
        for (;;) {
            utils::EventPtr e = board->next_event();
            if (e->is<Board::ClockFound>())
                board->clock[e->as<Board::ClockFound>().trunk == 0 ? 0 : 1] = true;
            else if (e->is<Board::ClockLost>())
                board->clock[e->as<Board::ClockLost>().trunk == 0 ? 0 : 1] = false;
            else
                break;
            // The body is built again from both flags after each change, so losing the trunk in
            // use moves the reference to the other one, or to none when neither has a clock.
            std::uint8_t body[28];
            clock_reference_body(body, tag, board->clock);
            (void)board->send_clock(tag, body);
        }
    } catch (...) {
        // Detaching on this path too keeps the tag from staying registered to a resource whose
        // fiber has ended.
        board->detach();
        throw;
    }
    board->detach();
}

void run_port(utils::ref<Port> port, Tag tag)
{
    try {
        (void)port->send(tag, op_enable);
        load_cti_configuration(tag);
        for (;;) {
            utils::EventPtr e = port->next_event();
            if (e->is<CtiEvent>()) {
                const CtiEvent& event = e->as<CtiEvent>();
                if (event.header.Opcode == evt_incoming) {
                    // The body must be exactly the new call's tag. With any other size the copy
                    // below would read past the end or take a wrong tag, so the message is traced
                    // and dropped and the trunk goes on.
                    if (event.body.size() != sizeof(Tag)) {
                        char note[96];
                        std::snprintf(note, sizeof note, "\"Incoming\" of %u bytes dropped",
                                      static_cast<unsigned>(event.body.size()));
                        e1::trace_note(note);
                        continue;
                    }
                    Tag call;
                    std::memcpy(&call, event.body.data(), sizeof call);
                    // The call runs on a fiber of its own, so the trunk goes straight back to its
                    // events.
                    start_incoming_call(port, call);
                } else if (event.header.Opcode == evt_clock_state) {
                    // The report reaches the trunk, but the reference belongs to the board, which
                    // is looked up by the same card word. Param 0 on trunk 1, for example, posts
                    // ClockLost(1); if no board is registered the report is dropped.
                    if (ResourceRef board = find({1, tag.card, kAny, kAny})) {
                        if (event.header.Param != 0)
                            (void)board->post_new<Board::ClockFound>(tag.id);
                        else
                            (void)board->post_new<Board::ClockLost>(tag.id);
                    }
                }
            } else if (e->is<IncomingCallEvent>()) {
                // Posted by the call's fiber once it has the caller's details, so the dial peers
                // are asked on the trunk's fiber.
                auto& call = e->as<IncomingCallEvent>();
                port->incoming(call.leg, call.called, call.calling, call.calling_name);
            } else if (e->is<StopEvent>()) {
                break;
            }
        }
    } catch (...) {
        port->detach();
        throw;
    }
    port->detach();
}

// Sends each parameter as "Set Parameter" to the trunk type of the record, without waiting.
class ParameterSender final : public cfg::_IEnumParameterCallback {
public:
    explicit ParameterSender(const Tag& tag) : tag_(tag) {}
    Platform::HRESULT OnEnum(const cfg::ParameterRecord& record) override
    {
        cmd_if::cti_msg header;
        // Only the card is taken from the resource being configured; the trunk's id is the
        // record's own.
        header.tag = {1, tag_.card, type_trunk, record.id};
        header.Opcode = op_set_parameter;
        header.Context = 0;
        header.Param = record.parameter;
        if (record.kind == cfg::kParameterNumber) {
            header.Size = 4;
            (void)brisk_send(header, &record.value.number);
        } else {
            // The size counts the closing zero, so "abc" is sent with Size 4. The bound on strnlen
            // keeps the size within the record's text field.
            header.Size = static_cast<std::uint32_t>(strnlen(record.value.text, sizeof record.value.text - 1) + 1);
            (void)brisk_send(header, record.value.text);
        }
        return 0;
    }

private:
    Tag tag_;
};

class BoardLoader final : public cfg::_IEnumResourceCallback {
public:
    Platform::HRESULT OnEnum(const cfg::ResourceRecord& record) override
    {
        try {
            (void)create_board({1, card_word(record.resource), kAny, kAny});
        } catch (const std::exception&) {
            // The next board is loaded all the same.
        }
        return 0;
    }
};

// Guards g_watch_event, which marks the current watch: a watching fiber goes on only while it
// finds its own event there.
std::mutex g_watch_lock;
std::shared_ptr<Platform::Sync::Event> g_watch_event;

} // namespace

cc::abstract_call_leg_ref Port::make_call(const std::string& called, const std::string& calling,
                                          const std::string& calling_name, cc::call_leg_sink_ref sink)
{
    return start_outgoing_call(utils::ref<Port>(this), called, calling, calling_name, std::move(sink));
}

void clock_reference_body(std::uint8_t (&body)[28], const Tag& board, const bool (&clock)[2])
{
    std::memset(body, 0, sizeof body);
    if (!clock[0] && !clock[1])
        return;
    // Three 32-bit words fill bytes 0 to 11 and the tag follows from byte 12, which leaves 16
    // bytes for it.
    const std::int32_t head[3] = {-1, 0, 0};
    // Trunk 0 is preferred whenever it has a clock: {true, true} and {true, false} name trunk 0,
    // and {false, true} names trunk 1.
    const Tag trunk{board.device, board.card, type_trunk, clock[0] ? 0u : 1u};
    std::memcpy(body, head, sizeof head);
    std::memcpy(body + sizeof head, &trunk, sizeof trunk);
}

// The board and its trunks are registered before their fibers start, on the creator's fiber,
// so that the settings reload that follows the boards' start finds the trunks it names.
utils::ref<Board> create_board(const Tag& tag)
{
    auto board = utils::make_counted<Board>();
    if (!board)
        throw std::bad_alloc();
    board->attach(tag);
    try {
        (void)create_port({1, tag.card, type_trunk, 0});
        (void)create_port({1, tag.card, type_trunk, 1});
    } catch (const std::exception&) {
        // A board without its trunks still keeps its clock.
    }
    // The trunks' fibers may already have posted clock events. Those wait in the board's queue
    // until its own fiber starts, so clearing the flags here loses none of them.
    board->clock[0] = board->clock[1] = false;
    try {
        utils::start_fiber([board, tag] { run_board(board, tag); });
    } catch (...) {
        // No fiber will run to detach the board, so it is done here before the error goes on.
        board->detach();
        throw;
    }
    return board;
}

utils::ref<Port> create_port(const Tag& tag)
{
    auto port = utils::make_counted<Port>();
    if (!port)
        throw std::bad_alloc();
    port->attach(tag);
    try {
        // The fiber holds its own reference, so the trunk lives on when the caller drops the
        // returned one.
        utils::start_fiber([port, tag] { run_port(port, tag); });
    } catch (...) {
        port->detach();
        throw;
    }
    return port;
}

void brisk_load_boards()
{
    // A configuration that cannot be opened means no boards, not an error.
    cfg::CRegistryConfigReader reader;
    if (FAILED(reader.Open()))
        return;
    BoardLoader loader;
    (void)reader.EnumGroup(1, loader);
}

void load_cti_configuration(const Tag& tag)
{
    cfg::CRegistryConfigReader reader;
    if (FAILED(reader.Open()))
        return;
    ParameterSender sender(tag);
    (void)reader.EnumParameters(tag.device, board_of(tag.card), tag.type, tag.id, sender);
}

void brisk_watch_configuration()
{
    auto event = std::make_shared<Platform::Sync::Event>();
    // A named object of the platform: only the server's own user and group may open it.
    const Platform::HRESULT hr = Platform::Sync::Event::Create(false, false, kConfigurationEvent, *event);
    // Nothing has been published yet, so a failure leaves any earlier watch as it was.
    if (FAILED(hr))
        throw utils::win32_error(static_cast<std::uint32_t>(hr));
    {
        std::lock_guard<std::mutex> g(g_watch_lock);
        g_watch_event = event;
    }
    // The fiber shares ownership of the event, which therefore stays valid for its wait after
    // brisk_unwatch_configuration has let go of it.
    utils::start_fiber([event] {
        for (;;) {
            if (Platform::Fiber::WaitForObject(*event, Platform::Sync::INFINITE) != Platform::Sync::WAIT_OBJECT_0)
                return;
            {
                std::lock_guard<std::mutex> g(g_watch_lock);
                // A wake can mean a changed configuration or the end of the watch; the event no
                // longer being the current one tells the second from the first.
                if (g_watch_event != event)
                    return;
            }
            try {
                reload(&load_cti_configuration);
            } catch (const std::exception&) {
                // The register has gone; the next signal finds it or ends the watch.
            }
        }
    });
}

void brisk_unwatch_configuration()
{
    std::shared_ptr<Platform::Sync::Event> event;
    {
        std::lock_guard<std::mutex> g(g_watch_lock);
        // The event is taken out before it is signalled. In the other order the fiber could wake,
        // still find its event in place, reload and wait again instead of ending. A second call
        // finds nothing to signal.
        event = std::move(g_watch_event);
    }
    if (event)
        (void)event->Set();
}

utils::ref<Isdn::Port> brisk_find_port(std::int32_t card, std::int32_t trunk)
{
    try {
        // The card number leads to the board by name, 2 giving "Card2", and the board's card word
        // then leads to the trunk.
        const Tag board = find_by_name("Card" + std::to_string(card));
        if (same_tag(board, no_tag))
            return {};
        ResourceRef found = find({1, board.card, type_trunk, static_cast<std::uint32_t>(trunk)});
        // A resource under that tag that is not a Port gives an empty reference, as a missing one
        // does.
        if (auto* port = dynamic_cast<Port*>(found.get()))
            return utils::ref<Isdn::Port>(port);
    } catch (const std::exception&) {
        // No register: no trunk.
    }
    return {};
}

void brisk_start(const std::string& library)
{
    // An error from either of these two steps reaches the caller; only the watch may fail and
    // leave the layer running.
    brisk_register_start();
    brisk_bind_runtime(library);
    try {
        brisk_watch_configuration();
    } catch (const std::exception& error) {
        // The parameters are then sent only at start.
        try {
            utils::report_exception(error);
        } catch (const std::exception&) {
            // No event log either.
        }
    }
}

void brisk_shutdown()
{
    brisk_unbind_runtime();
    brisk_unwatch_configuration();
    brisk_stop();
}

} // namespace BRisk
