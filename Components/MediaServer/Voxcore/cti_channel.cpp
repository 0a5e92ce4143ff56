/*
 * Carries messages between the event sink's owner and the service's objects. An incoming request
 * goes through dispatch, which traces it and finds its object by tag; the answer returns through
 * reply, and unasked reports through raise_event. Both end in send, which traces before it
 * delivers. The registry, the sink pointer and the trace log are state shared by the whole
 * process, with no locking of their own.
 */
#include "Components/MediaServer/Voxcore/cti_channel.h"

#include "Components/MediaServer/utils/log.h"

#include <map>
#include <memory>
#include <vector>

namespace cmd_if {

namespace {

using registry_map = std::map<CTI_TAG, cti_resource_ref, tag_less>;

registry_map& registry()
{
    // Never deleted, so the registry remains usable while static objects are destroyed at exit.
    static registry_map* objects = new registry_map;
    return *objects;
}

// Not owned: the sink must live until set_event_sink puts another, or null, in its place.
cti_sink* current_sink = nullptr;
std::unique_ptr<utils::log> trace_log;

void trace(message_kind kind, const cti_msg& header, const std::uint8_t* body)
{
    if (!trace_log || !trace_log->enabled())
        return;
    utils::log_line line;
    line.append(trace_text(kind, header, body));
    trace_log->write(line);
}

void send(message_kind kind, const cti_msg& header, const void* body)
{
    const auto* bytes = static_cast<const std::uint8_t*>(body);
    trace(kind, header, bytes);
    if (current_sink)
        current_sink->deliver(header, bytes);
}

} // namespace

void register_object(const CTI_TAG& tag, cti_resource_ref object)
{
    // The old object is released after the map no longer names it.
    cti_resource_ref old = std::move(registry()[tag]);
    registry()[tag] = std::move(object);
}

void unregister_object(const CTI_TAG& tag)
{
    // Callers pass the object's own tag member, so the reference must stay valid during the search
    // and erase; `old` keeps the object alive until the return.
    const auto found = registry().find(tag);
    if (found == registry().end())
        return;
    cti_resource_ref old = std::move(found->second);
    registry().erase(found);
}

cti_resource_ref lookup(const CTI_TAG& tag)
{
    const auto found = registry().find(tag);
    return found == registry().end() ? nullptr : found->second;
}

std::vector<cti_resource_ref> registered_of_type(std::uint32_t type)
{
    std::vector<cti_resource_ref> objects;
    // A full scan, because tags sort by device and card before type.
    for (const auto& [tag, object] : registry())
        if (tag.type == type)
            objects.push_back(object);
    return objects;
}

void clear_registry()
{
    // Swapped out first, so that objects being destroyed meet an empty registry and not a map in
    // the middle of its clearing.
    registry_map old;
    old.swap(registry());
}

void dispatch(const cti_msg& header, const std::uint8_t* body)
{
    trace(message_kind::request, header, body);
    // This reference keeps the object alive while it handles a request that unregisters it.
    const cti_resource_ref object = lookup(header.tag);
    if (!object) {
        reply(header, ret_fail);
        return;
    }
    object->handle_request(header, body);
}

void reply(const cti_msg& request, std::uint32_t result, std::uint32_t size, const void* body)
{
    cti_msg header = request;
    header.Param = result;
    header.Size = size;
    send(message_kind::reply, header, body);
}

void raise_event(const CTI_TAG& tag, std::uint32_t opcode, std::uint32_t param, std::uint32_t size, const void* body)
{
    cti_msg header;
    header.tag = tag;
    header.Opcode = opcode;
    header.Param = param;
    header.Size = size;
    send(message_kind::event, header, body);
}

void trace_note(const std::string& text)
{
    if (!trace_log || !trace_log->enabled())
        return;
    utils::log_line line;
    line.append(text);
    trace_log->write(line);
}

void set_event_sink(cti_sink* sink) { current_sink = sink; }

cti_sink* event_sink() { return current_sink; }

void open_trace()
{
    if (!trace_log)
        trace_log = std::make_unique<utils::log>("cmd_if");
}

void close_trace() { trace_log.reset(); }

} // namespace cmd_if
