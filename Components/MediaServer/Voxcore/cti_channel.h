#pragma once
// The CTI channel: the registry of the service's objects by tag, the dispatch of requests to
// them, the replies and events they send through the current event sink, and the trace of
// every message in the "cmd_if" log. Everything here runs on the main clause queue's fiber.
#include "Components/MediaServer/Voxcore/cti_msg.h"
#include "Components/MediaServer/callcontrol/media_control.h"
#include "Components/MediaServer/utils/refcounted.h"

#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

namespace cmd_if {

// Receives every outgoing message: the provider connection, or the built-in agent.
class cti_sink {
public:
    virtual void deliver(const cti_msg& header, const std::uint8_t* body) = 0;

protected:
    ~cti_sink() = default;
};

// An object a request can be addressed to. Every request it is handed gets exactly one reply.
class cti_resource : public refcounted_t {
public:
    virtual void handle_request(const cti_msg& header, const std::uint8_t* body) = 0;
    // The object's media, or none.
    virtual media_control::media_resource_ref get_media() { return nullptr; }
};
using cti_resource_ref = utils::ref<cti_resource>;

// An object that is also a counted interface (a call as its leg's sink, a detector as its
// node's listener) has one count, the object's: held as itself, it is counted there.
template <class T>
    requires(std::is_base_of_v<refcounted_t, T> && std::is_base_of_v<abstract_refcounted, T>)
void intrusive_ptr_add_ref(T* object) noexcept
{
    static_cast<refcounted_t*>(object)->add_ref();
}
template <class T>
    requires(std::is_base_of_v<refcounted_t, T> && std::is_base_of_v<abstract_refcounted, T>)
void intrusive_ptr_release(T* object) noexcept
{
    static_cast<refcounted_t*>(object)->release();
}

// A tag already present is replaced (the old object released); a missing one is not an error.
void register_object(const CTI_TAG& tag, cti_resource_ref object);
void unregister_object(const CTI_TAG& tag);
cti_resource_ref lookup(const CTI_TAG& tag);
// The registered objects whose tag has this type, in tag order.
std::vector<cti_resource_ref> registered_of_type(std::uint32_t type);
// Drops every registered object (the service's stop).
void clear_registry();

// Traces the request and hands it to its object; an unknown tag is answered E_FAIL.
void dispatch(const cti_msg& header, const std::uint8_t* body);
// The reply to `request`: its tag, Opcode and Context, the result in Param.
void reply(const cti_msg& request, std::uint32_t result, std::uint32_t size = 0, const void* body = nullptr);
// An event: Context 0.
void raise_event(const CTI_TAG& tag, std::uint32_t opcode, std::uint32_t param, std::uint32_t size = 0,
                 const void* body = nullptr);

// Null: replies and events are traced, then dropped.
void set_event_sink(cti_sink* sink);
cti_sink* event_sink();

// A line of its own in the trace (a message dropped, for one).
void trace_note(const std::string& text);

// Opens and drops the "cmd_if" trace log.
void open_trace();
void close_trace();

} // namespace cmd_if
