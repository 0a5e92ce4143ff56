/*
 * Creates the media objects a provider asks for, and connects and releases them. The allocator
 * gets media from the factory, wraps it in a resource, registers that and answers with its tag.
 * Later requests go to that tag directly, or, for a release, through the allocator, which hands
 * the request to the named object. The router looks up two tags and passes the media behind them
 * to the factory. Allocator and router keep a reference to the factory, not a copy, so it must
 * outlive both.
 */
#include "Components/MediaServer/Voxcore/cti_resources.h"

#include <cstring>

namespace cmd_if {

namespace {

// Device and card are not used for these objects, so type and id alone tell them apart: detector 0
// and generator 0 have different tags.
CTI_TAG resource_tag(std::uint32_t type, std::uint32_t id) { return {no_device, no_device, type, id}; }

// Every kind takes each of the release codes sent to its own tag: it leaves the registry.
// Only its own code shuts its media down first (the kinds do that before this).
class cti_dynamic_resource : public cti_resource {
public:
    explicit cti_dynamic_resource(const CTI_TAG& tag) : tag_(tag) {}
    const CTI_TAG& tag() const { return tag_; }

    void handle_request(const cti_msg& header, const std::uint8_t*) override
    {
        switch (header.Opcode) {
        case op_release_recorder:
        case op_release_player:
        case op_release_detector:
        case op_release_generator:
        case op_release_any:
            // The registry's reference goes here, so whoever calls handle_request must hold one of
            // its own; dispatch and the allocator both do.
            unregister_object(tag_);
            reply(header, ret_ok);
            return;
        default:
            reply(header, ret_not_impl);
        }
    }

private:
    CTI_TAG tag_;
};

template <class Media>
void shut(utils::ref<Media>& media)
{
    // The reference leaves the member before shut_down runs, so a call that comes back into the
    // object meanwhile finds no media, and a second release does not shut it down again.
    if (utils::ref<Media> old = std::move(media))
        old->shut_down();
}

// The tag's id is the media's own stream id, so media must not be null; the allocator checks that
// first. The base class is initialized before media_, which means the id is read before the
// reference is moved away.
class cti_recorder final : public cti_dynamic_resource {
public:
    explicit cti_recorder(utils::ref<media_control::stream_recorder> media)
        : cti_dynamic_resource(resource_tag(type_media_recorder, media->stream_id())), media_(std::move(media))
    {
    }
    media_control::media_resource_ref get_media() override { return media_; }
    void handle_request(const cti_msg& header, const std::uint8_t* body) override
    {
        // Done before the base class unregisters the object and replies, so the media is already
        // shut down when the provider reads the answer.
        if (header.Opcode == op_release_recorder)
            shut(media_);
        cti_dynamic_resource::handle_request(header, body);
    }

private:
    utils::ref<media_control::stream_recorder> media_;
};

// Built like the recorder, with the id taken from the stream, and with a stop request that leaves
// the player registered and its media in place.
class cti_player final : public cti_dynamic_resource {
public:
    explicit cti_player(utils::ref<media_control::stream_player> media)
        : cti_dynamic_resource(resource_tag(type_media_player, media->stream_id())), media_(std::move(media))
    {
    }
    media_control::media_resource_ref get_media() override { return media_; }
    void handle_request(const cti_msg& header, const std::uint8_t* body) override
    {
        if (header.Opcode == op_stop_player) {
            // Stopping a player that has no media left still counts as success.
            if (media_)
                media_->stop();
            reply(header, ret_ok);
            return;
        }
        if (header.Opcode == op_release_player)
            shut(media_);
        cti_dynamic_resource::handle_request(header, body);
    }

private:
    utils::ref<media_control::stream_player> media_;
};

// The factory needs the sink before it can make the media, so the object is built first, from a
// counter value, and gets its media through set_media. Digits then arrive through the sink and
// leave as events under the object's tag.
class cti_detector final : public cti_dynamic_resource, public media_control::signal_detector_sink {
public:
    explicit cti_detector(std::uint32_t number) : cti_dynamic_resource(resource_tag(type_signal_detector, number)) {}
    void add_ref() noexcept override { refcounted_t::add_ref(); }
    void release() noexcept override { refcounted_t::release(); }
    void set_media(utils::ref<media_control::signal_detector> media) { media_ = std::move(media); }
    media_control::media_resource_ref get_media() override { return media_; }
    void handle_request(const cti_msg& header, const std::uint8_t* body) override
    {
        if (header.Opcode == op_release_detector)
            shut(media_);
        cti_dynamic_resource::handle_request(header, body);
    }
    void digit(char digit) override
    {
        // The cast keeps a char above 127 from being sign-extended: '5' is sent as 0x35, and a
        // byte E9 as 0xE9, not 0xFFFFFFE9.
        raise_event(tag(), evt_dtmf, static_cast<std::uint8_t>(digit));
    }

private:
    utils::ref<media_control::signal_detector> media_;
};

// Built in the same two steps as the detector, with the media reporting back through done. Playing
// needs media and fails without it; stopping does not.
class cti_generator final : public cti_dynamic_resource, public media_control::signal_generator_sink {
public:
    explicit cti_generator(std::uint32_t number) : cti_dynamic_resource(resource_tag(type_signal_generator, number)) {}
    void add_ref() noexcept override { refcounted_t::add_ref(); }
    void release() noexcept override { refcounted_t::release(); }
    void set_media(utils::ref<media_control::signal_generator> media) { media_ = std::move(media); }
    media_control::media_resource_ref get_media() override { return media_; }
    void handle_request(const cti_msg& header, const std::uint8_t* body) override
    {
        switch (header.Opcode) {
        case op_play_digits: {
            // The digits are the whole body, Size bytes long, with no NUL expected at the end.
            const bool played = media_ && media_->play_digits(std::string_view(
                                                  reinterpret_cast<const char*>(body), header.Size));
            reply(header, played ? ret_ok : ret_fail);
            return;
        }
        case op_play_tone: {
            // The tone number is the low byte of Param; higher bits are dropped, so 0x123 plays
            // tone 0x23.
            const bool played = media_ && media_->play_tone(static_cast<std::uint8_t>(header.Param & 0xFF));
            reply(header, played ? ret_ok : ret_fail);
            return;
        }
        case op_stop_generator:
            if (media_)
                media_->stop();
            reply(header, ret_ok);
            return;
        case op_release_generator:
            // Leaves the switch without a reply, because the base class below unregisters the
            // object and sends the one reply.
            shut(media_);
            break;
        default:
            break;
        }
        cti_dynamic_resource::handle_request(header, body);
    }
    void done() override { raise_event(tag(), evt_generator_done, 0); }

private:
    utils::ref<media_control::signal_generator> media_;
};

class cti_resource_allocator final : public cti_resource {
public:
    explicit cti_resource_allocator(const media_factory& factory) : factory_(factory) {}

    void handle_request(const cti_msg& header, const std::uint8_t* body) override
    {
        switch (header.Opcode) {
        case op_allocate_recorder: {
            // Media comes first here, since the resource takes its tag from it. Failure of either
            // step reaches allocated as null and is answered with ret_fail.
            auto media = factory_.recorder();
            allocated(header, media ? utils::make_counted<cti_recorder>(std::move(media)) : nullptr);
            return;
        }
        case op_allocate_player: {
            auto media = factory_.player();
            allocated(header, media ? utils::make_counted<cti_player>(std::move(media)) : nullptr);
            return;
        }
        case op_allocate_detector: {
            // The number is used up whether or not the detector comes to be.
            const auto object = utils::make_counted<cti_detector>(detectors_++);
            if (object)
                object->set_media(factory_.detector(media_control::signal_detector_sink_ref(object.get())));
            // An object left without media is never registered and goes away with this local
            // reference.
            allocated(header, object && object->get_media() ? object : nullptr);
            return;
        }
        case op_allocate_generator: {
            // Counted apart from the detectors, so both series start at 0.
            const auto object = utils::make_counted<cti_generator>(generators_++);
            if (object)
                object->set_media(factory_.generator(media_control::signal_generator_sink_ref(object.get())));
            allocated(header, object && object->get_media() ? object : nullptr);
            return;
        }
        case op_release_recorder:
        case op_release_player:
        case op_release_detector:
        case op_release_generator: {
            // Checked before the copy below, which reads 16 bytes from the body.
            if (header.Size != sizeof(CTI_TAG)) {
                reply(header, ret_invalid_arg);
                return;
            }
            CTI_TAG named;
            std::memcpy(&named, body, sizeof named);
            // The local reference keeps the object alive while it takes itself out of the
            // registry.
            const cti_resource_ref object = lookup(named);
            if (!object) {
                reply(header, ret_fail);
                return;
            }
            // Answered by the object, with the allocator's tag as the request had it.
            object->handle_request(header, body);
            return;
        }
        default:
            // 0x30008 included: every request gets its one reply.
            reply(header, ret_not_impl);
        }
    }

private:
    // Registers before replying, so the tag is already valid when the provider learns it. The
    // reply's body points into the object, which the caller's reference keeps alive for the call.
    template <class T>
    void allocated(const cti_msg& header, const utils::ref<T>& object)
    {
        if (!object) {
            reply(header, ret_fail);
            return;
        }
        register_object(object->tag(), object);
        reply(header, ret_ok, sizeof(CTI_TAG), &object->tag());
    }

    const media_factory& factory_;
    std::uint32_t detectors_ = 0;
    std::uint32_t generators_ = 0;
};

// Joins and parts the media of two registered objects. It keeps no record of connections itself;
// both operations go straight to the factory.
class router final : public cti_resource {
public:
    explicit router(const media_factory& factory) : factory_(factory) {}

    void handle_request(const cti_msg& header, const std::uint8_t* body) override
    {
        if (header.Opcode != op_make_connection && header.Opcode != op_break_connection) {
            reply(header, ret_not_impl);
            return;
        }
        // Two tags make 32 bytes, the source at offset 0 and the sink at 16. A longer body is
        // accepted and the rest ignored.
        if (header.Size < 2 * sizeof(CTI_TAG)) {
            reply(header, ret_invalid_arg);
            return;
        }
        CTI_TAG source_tag, sink_tag;
        std::memcpy(&source_tag, body, sizeof source_tag);
        std::memcpy(&sink_tag, body + sizeof source_tag, sizeof sink_tag);
        const cti_resource_ref source = lookup(source_tag);
        const cti_resource_ref sink = lookup(sink_tag);
        // An unknown tag and an object without media end alike, in ret_invalid_arg. A call's own
        // tag is such a case, as the call does not override get_media; its channel's tag has to be
        // named instead.
        const media_control::media_resource_ref from = source ? source->get_media() : nullptr;
        const media_control::media_resource_ref to = sink ? sink->get_media() : nullptr;
        if (!from || !to) {
            reply(header, ret_invalid_arg);
            return;
        }
        // The processor answers the command later; its outcome is not the provider's.
        if (header.Opcode == op_make_connection)
            (void)factory_.connect(*from, *to);
        else
            (void)factory_.disconnect(*from, *to);
        reply(header, ret_ok);
    }

private:
    const media_factory& factory_;
};

} // namespace

cti_resource_ref create_allocator(const media_factory& factory)
{
    return utils::make_counted<cti_resource_allocator>(factory);
}

cti_resource_ref create_router(const media_factory& factory) { return utils::make_counted<router>(factory); }

} // namespace cmd_if
