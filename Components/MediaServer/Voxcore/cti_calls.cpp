/*
 * Turns call-control activity into CTI messages and CTI requests into call-control actions. A call
 * enters through a "Dial" request or new_incoming_call, gets the next number, and is registered
 * under a tag built from that number. From then on requests reach its leg through handle_request,
 * and the leg reports back through the sink methods, which raise events under the same tag. Media
 * reported by the leg becomes a separately registered channel object that the router can look up.
 * The release report takes the call out of the registry.
 */
#include "Components/MediaServer/Voxcore/cti_calls.h"

#include <cstring>
#include <vector>

namespace cmd_if {

namespace {

// Taken for every call, incoming or dialled; never reset, so a tag is not used twice while
// the counter has not wrapped.
std::uint32_t call_counter = 0;

// Makes a call's media addressable under a tag of its own, so that a connection request can name
// it. It answers one operation, its release, which removes it from the registry and leaves the
// media itself alone.
class cti_channel final : public cti_resource {
public:
    cti_channel(const CTI_TAG& tag, media_control::media_resource_ref media) : tag_(tag), media_(std::move(media)) {}
    const CTI_TAG& tag() const { return tag_; }
    media_control::media_resource_ref get_media() override { return media_; }
    void handle_request(const cti_msg& header, const std::uint8_t*) override
    {
        if (header.Opcode != op_release_channel) {
            reply(header, ret_not_impl);
            return;
        }
        unregister_object(tag_);
        reply(header, ret_ok);
    }

private:
    CTI_TAG tag_;
    media_control::media_resource_ref media_;
};

// One call, seen from two sides: the dispatcher holds it as a resource, the leg as its sink. Both
// sides use the single count in refcounted_t, so the object lives until the registry and the leg's
// side have let go of it.
class cti_call_leg final : public cti_resource, public cc::call_leg_sink {
public:
    explicit cti_call_leg(std::uint32_t number) : tag_{no_device, 0, type_call, number} {}

    // The sink's count is the call's own.
    void add_ref() noexcept override { refcounted_t::add_ref(); }
    void release() noexcept override { refcounted_t::release(); }

    const CTI_TAG& tag() const { return tag_; }
    void set_leg(cc::abstract_call_leg_ref leg) { leg_ = std::move(leg); }
    void end()
    {
        if (const cc::abstract_call_leg_ref leg = leg_)
            leg->disconnect(0);
    }

    void handle_request(const cti_msg& header, const std::uint8_t*) override
    {
        // A leg may report back while it is being told (released while disconnecting): the
        // call stays alive through the dispatcher's reference.
        if (const cc::abstract_call_leg_ref leg = leg_) {
            // The two codes that carry a value pass Param on to the leg. Other opcodes, and
            // requests that arrive while no leg is set, do nothing and still get ret_ok.
            switch (header.Opcode) {
            case op_alert: leg->alert(header.Param); break;
            case op_connect: leg->connect(); break;
            case op_terminate: leg->disconnect(header.Param); break;
            default: break;
            }
        }
        reply(header, ret_ok);
    }

    void released(std::uint32_t cause) override
    {
        // The cause tells a call that never got through why (busy, no such number ...).
        raise_event(tag_, evt_terminated, cause);
        // Comes after the event and stays the last statement, because it can drop the last
        // reference to this call; no member may be used after it.
        unregister_object(tag_);
    }
    void connected() override { raise_event(tag_, evt_connected, 0); }
    void alerting() override { raise_event(tag_, evt_alerted, 0); }
    void media(media_control::media_resource_ref resource) override
    {
        // The same media again repeats the announcement with the existing tag. Different media
        // replaces the channel, and an empty resource withdraws it.
        if (resource) {
            if (channel_ && channel_->get_media() == resource) {
                raise_event(tag_, evt_channel, 0, sizeof(CTI_TAG), &channel_->tag());
                return;
            }
            if (channel_)
                unregister_object(channel_->tag());
            // The channel takes the call's device, card and id and differs in type alone: call
            // {FFFFFFFF, 0, 26, 5} has channel {FFFFFFFF, 0, 27, 5}. A replacement channel
            // therefore gets the same tag as the one before it.
            const CTI_TAG tag{tag_.device, tag_.card, type_channel, tag_.id};
            channel_ = utils::make_counted<cti_channel>(tag, std::move(resource));
            // Without memory for the channel the provider gets the event with no tag in it, the
            // same form that reports a channel gone.
            if (!channel_) {
                raise_event(tag_, evt_channel, 0);
                return;
            }
            register_object(tag, channel_);
            raise_event(tag_, evt_channel, 0, sizeof tag, &tag);
            return;
        }
        // No event when there was no channel, so a withdrawal is reported once.
        if (!channel_)
            return;
        unregister_object(channel_->tag());
        channel_.reset();
        raise_event(tag_, evt_channel, 0);
    }

private:
    CTI_TAG tag_;
    cc::abstract_call_leg_ref leg_;
    utils::ref<cti_channel> channel_;
};

class cti_call_controller final : public cti_resource, public cc::call_controller {
public:
    explicit cti_call_controller(call_placer placer) : placer_(placer) {}

    void handle_request(const cti_msg& header, const std::uint8_t* body) override
    {
        if (header.Opcode != op_dial) {
            reply(header, ret_fail);
            return;
        }
        // The size must match exactly, since the three text fields of 256 bytes (3 * 256 = 768)
        // are read below without further checks.
        if (header.Size != dial_body_size) {
            reply(header, ret_invalid_arg);
            return;
        }
        // The number is used up even when the object cannot be made or the call cannot be placed.
        const utils::ref<cti_call_leg> call = utils::make_counted<cti_call_leg>(call_counter++);
        if (!call) {
            reply(header, ret_out_of_memory);
            return;
        }
        // Registered before the placer runs, so that a release reported from inside it finds the
        // call to remove. Registered afterwards, a call that had already ended would stay in the
        // registry.
        register_object(call->tag(), call);
        const cc::call_info info{get_text(body + dial_called), std::string(), get_text(body + dial_caller),
                                 get_text(body + dial_caller_name)};
        cc::abstract_call_leg_ref leg = placer_ ? placer_(info, cc::call_leg_sink_ref(call.get())) : nullptr;
        if (!leg) {
            unregister_object(call->tag());
            reply(header, ret_fail);
            return;
        }
        // Events the leg raises while it is being placed go out before this reply, which is where
        // the provider first gets the call's tag as a result.
        call->set_leg(std::move(leg));
        reply(header, ret_ok, sizeof(CTI_TAG), &call->tag());
    }

    void new_incoming_call(const cc::call_info& info, cc::abstract_call_leg_ref leg,
                           utils::ref<refcounted_t> originator) override
    {
        const utils::ref<cti_call_leg> call = utils::make_counted<cti_call_leg>(call_counter++);
        if (!call) {
            // With no call object there is nothing to announce, so the leg is ended here.
            if (leg)
                leg->disconnect(0);
            return;
        }
        call->set_leg(leg);
        const cc::call_leg_sink_ref sink(call.get());
        register_object(call->tag(), call);
        // The body is the call's 16-byte tag followed by four 256-byte text fields: 16 + 4 * 256 =
        // 1040.
        std::vector<std::uint8_t> body(incoming_body_size, 0);
        std::memcpy(body.data(), &call->tag(), sizeof(CTI_TAG));
        put_text(body.data() + incoming_called_name, info.called_display_name);
        put_text(body.data() + incoming_called, info.called_address);
        put_text(body.data() + incoming_calling_name, info.calling_display_name);
        put_text(body.data() + incoming_calling, info.calling_address);
        raise_event(call_controller_tag, evt_incoming, 0, incoming_body_size, body.data());
        // The leg gets its sink after "Incoming" has gone out, so nothing it reports through the
        // sink can reach the provider ahead of the announcement of the call.
        if (leg)
            leg->set_sink(sink);
        originator.reset();
    }

private:
    call_placer placer_;
};

} // namespace

cti_resource_ref create_call_controller(call_placer placer)
{
    // A failed allocation returns null and leaves the process's current call control as it was.
    auto* controller = new (std::nothrow) cti_call_controller(placer);
    if (controller == nullptr)
        return nullptr;
    cti_resource_ref held(controller);
    cc::set_call_controller(controller);
    return held;
}

void withdraw_call_controller() { cc::set_call_controller(nullptr); }

void end_calls()
{
    // A snapshot: a leg that reports its release at once takes its call out of the registry.
    for (const cti_resource_ref& object : registered_of_type(type_call))
        if (auto* call = dynamic_cast<cti_call_leg*>(object.get()))
            call->end();
}

std::uint32_t next_call_number() { return call_counter; }

} // namespace cmd_if
