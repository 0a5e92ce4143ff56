/*
 * Switches the telephony objects on and off as one unit, holding them in file-level references in
 * between. attach sets the event sink and opens the trace first, then builds router, allocator and
 * call controller in that order. detach cuts the sink first and closes the trace last, so what is
 * sent during the teardown is still traced but no longer delivered.
 */
#include "Components/MediaServer/Voxcore/cti_attach.h"

namespace cmd_if {

namespace {

cti_resource_ref router_object;
cti_resource_ref allocator_object;
cti_resource_ref controller_object;
bool sip_started = false;
bool is_attached = false;

} // namespace

void attach(cti_sink* sink, telephony& with)
{
    // Set before the steps that can throw: detach returns at once while this is false, so a
    // half-finished attach could not be undone otherwise.
    is_attached = true;
    set_event_sink(sink);
    open_trace();
    router_object = create_router(with.media);
    register_object(router_tag, router_object);
    if (with.start_media)
        with.start_media();
    allocator_object = create_allocator(with.media);
    register_object(allocator_tag, allocator_object);
    controller_object = create_call_controller(with.placer);
    register_object(call_controller_tag, controller_object);
    sip_started = !with.start_sip || with.start_sip();
    if (!sip_started && with.stop_sip)
        with.stop_sip();
    if (with.reload)
        with.reload();
}

void detach(telephony& with)
{
    if (!is_attached)
        return;
    is_attached = false;
    set_event_sink(nullptr);
    unregister_object(call_controller_tag);
    withdraw_call_controller();
    end_calls();
    if (std::exchange(sip_started, false) && with.stop_sip)
        with.stop_sip();
    controller_object.reset();
    unregister_object(allocator_tag);
    allocator_object.reset();
    if (with.stop_media)
        with.stop_media();
    unregister_object(router_tag);
    router_object.reset();
    close_trace();
}

bool attached() { return is_attached; }

} // namespace cmd_if
