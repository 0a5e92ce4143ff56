/*
 * Starts and stops the two board layers and turns the dial-peer and port records of the
 * configuration into live objects. A reload builds a complete new set of peers, swaps it for the
 * registered one and then passes the line settings to the card ports. Ports are looked up during
 * the reload and the peers keep counted references to them, so a reload belongs after
 * start_boards, and stop_boards has to let go of the peers. The provider, the controller and the
 * peer list are plain globals without a lock, so callers must stay on the main clause queue.
 */
#include "Components/MediaServer/e1/boards.h"

#include "Components/MediaServer/brisk/board.h"
#include "Components/MediaServer/brisk/e1_trace.h"
#include "Components/MediaServer/brisk/runtime.h"
#include "Components/MediaServer/digium/port.h"
#include "Components/MediaServer/e1/device_module.h"
#include "Components/MediaServer/msc/e1_records.h"
#include "Components/MediaServer/msc/record.h"
#include "Components/MediaServer/msc/store.h"
#include "Components/MediaServer/utils/clause_queue.h"
#include "Components/MediaServer/utils/event_log.h"

namespace e1 {

namespace {

Digium::DeviceProvider* g_provider = nullptr;
etw::TraceController* g_controller = nullptr;
std::vector<utils::ref<Isdn::DialPeer>> g_dial_peers;

// Being noexcept, it would end the process if an exception left the body, so a failure of the
// event log itself is swallowed here.
void report(const std::exception& error) noexcept
{
    try {
        utils::report_exception(error);
    } catch (const std::exception&) {
        // No event log: nothing more to tell.
    }
}

// The subkeys of a directory, each opened for the reader; a record whose key cannot be opened
// is told to the event log and the next one is read.
template <class F>
void for_each_record(const msc::reg_record& directory, F read)
{
    // The labels are gathered before a record is opened, so the reader works through a fixed list;
    // a label whose record can no longer be found takes the throw below.
    std::vector<std::string> labels;
    if (Platform::FAILED(msc::list_subkeys(directory, labels))) {
        report(msc::msc_not_found_error());
        return;
    }
    for (const std::string& label : labels) {
        // The try sits inside the loop: with labels a, b and c, an error in b is reported and c is
        // still read.
        try {
            msc::reg_record record;
            if (!msc::find_record(directory, label, record))
                throw msc::msc_not_found_error();
            read(record);
        } catch (const std::exception& error) {
            report(error);
        }
    }
}

// One dial-peer record: a dial peer per alternative of its pattern, appended as each is built
// so that those built before an error stay.
void read_dial_peer(const msc::reg_record& record, std::vector<utils::ref<Isdn::DialPeer>>& peers)
{
    namespace s = msc::schema;
    const std::string pattern = msc::read<s::dpattern_tag>(record);
    const std::vector<msc::dpattern_alternative> alternatives = dpattern::parse(pattern);
    const std::int32_t port_number = msc::read<s::e1_port_tag>(record);
    const std::int32_t board = msc::read<s::e1_board_tag>(record);
    const std::int32_t technology = msc::read<s::e1_technology_tag>(record);
    // The port is resolved once and shared by the peers of this record. When none is found, the
    // record adds no peer and nothing is reported.
    utils::ref<Isdn::Port> port = find_isdn_port(technology, board, port_number);
    if (!port)
        return;
    // A pattern with three alternatives gives three peers that differ only in the alternative. If
    // building the third throws, the first two are already in the list and the reload registers
    // them.
    for (const msc::dpattern_alternative& alternative : alternatives) {
        Isdn::DialPeerSettings settings;
        settings.caller_id_replacement = msc::read<s::caller_id_replacement_tag>(record);
        settings.prefix = msc::read<s::prefix_tag>(record);
        settings.outbound = msc::read<s::allow_outbound_tag>(record);
        settings.inbound = msc::read<s::allow_inbound_tag>(record);
        settings.forward_extra = msc::read<s::forward_extra_tag>(record);
        settings.forward_digits = msc::read<s::forward_digits_tag>(record);
        settings.priority = msc::read<s::priority_tag>(record);
        auto peer = utils::make_counted<Isdn::DialPeer>(alternative, settings, port);
        if (!peer)
            throw std::bad_alloc();
        peers.push_back(std::move(peer));
    }
}

void read_port_settings(const msc::reg_record& record)
{
    namespace s = msc::schema;
    if (msc::read<s::e1_technology_tag>(record) != msc::technology_digium)
        return;
    (void)msc::read<s::e1_port_tag>(record);
    const std::int32_t board = msc::read<s::e1_board_tag>(record);
    // The sign is tested before the cast, as -1 would otherwise turn into port number 4294967295.
    utils::ref<Digium::Port> port =
        board < 0 ? nullptr : Digium::find_digium_port(static_cast<std::uint32_t>(board));
    if (!port)
        return;
    // These values are all read before configure is called, so a read that throws leaves the port
    // as it was.
    const bool direction = msc::read<s::b_channel_alloc_direction_tag>(record);
    const std::int32_t method = msc::read<s::b_channel_alloc_method_tag>(record);
    const bool clock_source = msc::read<s::clock_source_tag>(record);
    const bool crc4 = msc::read<s::crc4_tag>(record);
    const bool network = msc::read<s::network_tag>(record);
    port->configure(network, crc4, clock_source, static_cast<std::uint32_t>(method), direction);
}

} // namespace

void set_device_provider(Digium::DeviceProvider* provider) { g_provider = provider; }
void set_trace_controller(etw::TraceController* controller) { g_controller = controller; }

void start_boards()
{
    // Opened first here and closed last in stop_boards, so that the log spans the start and the
    // stop of both board layers.
    open_trace_log();
    BRisk::brisk_start(BRisk::kRuntimeLibrary);
    // A provider set beforehand wins, and the configured library is then not loaded from here.
    // With neither, the card ports are skipped and the rest of the start goes on.
    if (Digium::DeviceProvider* provider = g_provider ? g_provider : configured_device_provider())
        Digium::open_digium_ports(*provider);
    etw::start_configured_sessions(g_controller ? *g_controller : etw::system_controller());
}

void stop_boards()
{
    Digium::stop_digium_ports();
    BRisk::brisk_shutdown();
    // The peers would keep the stopped ports; the next start's reload builds them anew.
    for (auto& peer : g_dial_peers)
        peer->unregister_peer();
    g_dial_peers.clear();
    close_trace_log();
}

void post_settings_reload() { (void)utils::post_call([] { reload_settings(); }); }

utils::ref<Isdn::Port> find_isdn_port(std::int32_t technology, std::int32_t board, std::int32_t port)
{
    if (technology == 0)
        return BRisk::brisk_find_port(board, port);
    if (technology == msc::technology_digium && board >= 0)
        return Digium::find_digium_port(static_cast<std::uint32_t>(board));
    return {};
}

// This refers to the live list, which reload_settings replaces and stop_boards empties: iterators
// must not be kept across either, and a caller that needs a peer longer should copy its ref.
const std::vector<utils::ref<Isdn::DialPeer>>& dial_peers() { return g_dial_peers; }

void reload_settings()
{
    const msc::reg_record root = msc::open_configuration_root();
    msc::reg_record dialplan, brisk, isdn_ports;
    // Collected apart from the live list, so the old peers stay registered while the records are
    // read. If a node cannot be opened this stays empty, and the reload ends with no peer
    // registered.
    std::vector<utils::ref<Isdn::DialPeer>> peers;
    if (msc::open_node(root, "dialplan", dialplan) && msc::open_node(dialplan, "brisk", brisk))
        for_each_record(brisk, [&peers](const msc::reg_record& record) { read_dial_peer(record, peers); });
    else
        report(msc::msc_not_found_error());
    // The old peers go only once the new ones are built.
    for (auto& peer : g_dial_peers)
        peer->unregister_peer();
    // The old peers are unregistered before this move and the new ones registered after it, so the
    // two sets are never registered together.
    g_dial_peers = std::move(peers);
    for (auto& peer : g_dial_peers)
        peer->register_peer();
    // Reached whether or not the dialplan was found, as the two parts of the configuration fail
    // independently.
    if (msc::open_node(root, "isdn_ports", isdn_ports))
        for_each_record(isdn_ports, [](const msc::reg_record& record) { read_port_settings(record); });
    else
        report(msc::msc_not_found_error());
}

} // namespace e1
