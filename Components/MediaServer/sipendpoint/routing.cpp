/*
 * Takes requests that belong to no dialog and either passes them to the object that owns them or
 * answers them on the spot. The router switches on the method: REGISTER goes on to
 * dispatch_register, INVITE to route_invite, the rest to a direct answer. route_invite consults
 * three process-wide holders of counted target references, filled beforehand through the add,
 * register and set functions: the registrations, the inbound route map and the slot for anonymous
 * calls. The transaction is then moved into the target's accept_invite, which from there on is
 * responsible for answering it.
 */
#include "Components/MediaServer/sipendpoint/routing.h"

#include "Components/MediaServer/sipendpoint/call_leg.h"
#include "Components/MediaServer/sipendpoint/sip_phone.h"
#include "Components/MediaServer/sipstack/coded_token.h"
#include "Components/MediaServer/sipstack/identifiers.h"
#include "Components/MediaServer/sipstack/transport.h"
#include "Components/MediaServer/sipstack/writer.h"

#include <algorithm>
#include <map>

namespace sip_endpoint {

namespace {

// The is_transparent member lets find compare a string_view with the stored keys directly, without
// building a std::string for each lookup.
struct host_order {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const { return host_less(a, b); }
};

std::map<std::string, inbound_entries, host_order>& inbound_map()
{
    static std::map<std::string, inbound_entries, host_order> map;
    return map;
}

// Holds a counted reference for each registration, so a target stays alive at least until its
// rinstance is unregistered or replaced.
std::map<std::string, invite_target_ref>& registration_targets()
{
    static std::map<std::string, invite_target_ref> targets;
    return targets;
}

invite_target_ref& anonymous_call_slot()
{
    static invite_target_ref slot;
    return slot;
}

void answer(sip::abstract_server_transaction& transaction, int status)
{
    transaction.send_response(status, "", nullptr, nullptr, nullptr);
}

// What the endpoint takes: INVITE and REGISTER open something, OPTIONS asks what it takes,
// ACK, CANCEL and BYE belong to its calls.
constexpr std::string_view allow_line = "Allow: INVITE, ACK, CANCEL, BYE, OPTIONS, REGISTER\r\n";

// Methods of SIP and its extensions that the endpoint knows and does not take: 405 tells the
// sender what it takes instead, where a method nobody defined is 501.
bool known_method(std::string_view method)
{
    static constexpr std::string_view known[] = {"INFO",    "PRACK",  "SUBSCRIBE", "NOTIFY", "UPDATE",
                                                 "MESSAGE", "REFER",  "PUBLISH"};
    return std::find(std::begin(known), std::end(known), method) != std::end(known);
}

void answer_other_method(const sip::message& request, sip::abstract_server_transaction& transaction)
{
    // OPTIONS and the methods of known_method are recognised by their text, BYE by its parsed
    // code.
    const std::string_view method = request.request_line.method.text.view();
    if (method == "OPTIONS") {
        // A probe (a phone's keep-alive, a monitor, a peer choosing what to send) is told
        // what the endpoint takes and that its bodies are SDP.
        transaction.send_response(200, "", sip::response_headers_with_tag(transaction.request(), sip::new_identifier()),
                                  sip::make_text_part(std::string(allow_line) + "Accept: application/sdp\r\n"), nullptr);
        return;
    }
    if (request.request_line.method.code == sip::method_bye) {
        // Outside a dialog a BYE ends no call.
        answer(transaction, 481);
        return;
    }
    if (known_method(method)) {
        transaction.send_response(405, "", nullptr, sip::make_text_part(allow_line), nullptr);
        return;
    }
    answer(transaction, 501);
}

// Has no members of its own, so the single instance behind endpoint_request_router can serve every
// request.
class router final : public sip::request_router {
public:
    void dispatch_new_request(sip::message_ref request, sip::abstract_server_transaction_ref transaction) override
    {
        switch (request->request_line.method.code) {
        case sip::method_invite:
            route_invite(std::move(transaction));
            break;
        case sip::method_register:
            dispatch_register(std::move(transaction));
            break;
        default:
            answer_other_method(*request, *transaction);
            break;
        }
    }
};

// Builds a call in the same order as sip_phone::accept_invite: media session, leg, remote SDP,
// transaction user, report, accept. It differs in that it asks for no credentials, passes no owner
// to the leg and takes the caller number from the From URI as it stands.
class anonymous_call_target final : public utils::refcounted_impl<invite_target> {
public:
    void accept_invite(sip::abstract_server_transaction_ref transaction) override
    {
        const sip::message_ref request = transaction->request();
        media_control::media_options options;
        for (const std::int32_t codec : {codec_g711a, codec_g711u, codec_rfc2833})
            options.set_codec_enabled(codec, true);
        // The session is made for the local address that belongs to the request's source, so the
        // media uses the side of the server the caller reached.
        media_control::rtp_session_ref media =
            media_control::make_rtp_session(options, sip::local_address_for(request->source));
        if (!media) {
            answer(*transaction, 500);
            return;
        }
        const utils::ref<cc::abstract_call_leg> leg = sip_call_leg::make_incoming(transaction, nullptr, media);
        auto& incoming = static_cast<sip_call_leg&>(*leg);
        // The SDP is taken before the call is reported, so call control does not see a call whose
        // media failed. On failure the answer goes out first and the leg is dropped after it.
        if (!incoming.take_remote_sdp(*request)) {
            answer(*transaction, 500);
            incoming.drop();
            return;
        }
        (void)transaction->set_user(utils::ref<sip::server_transaction_user>(&incoming));
        const sip::uri to(request->to.uri);
        const sip::uri from(request->from.uri);
        const cc::call_info info{to.user.str(), request->to.display_name.str(), from.user.str(),
                                 request->from.display_name.str()};
        // Call control hears of the leg before the INVITE is accepted on it, so the leg is already
        // known there when accept_incoming_invite runs.
        cc::report_incoming_call(info, leg);
        incoming.accept_incoming_invite();
    }
    // Nothing to undo: the target keeps no state that ties it to the route map.
    void withdraw() override {}
};

} // namespace

invite_target_ref make_anonymous_call_target()
{
    return utils::make_counted<anonymous_call_target>();
}

namespace inbound_route_map {

void add(std::string_view pattern, std::string_view host, std::int32_t priority, invite_target_ref target)
{
    // Parsed before the host is looked up, because a throw after the emplace would leave an empty
    // list behind for the host.
    std::vector<msc::dpattern_alternative> alternatives = dpattern::parse(pattern);
    auto at = inbound_map().find(host);
    if (at == inbound_map().end())
        at = inbound_map().emplace(std::string(host), inbound_entries{}).first;
    for (msc::dpattern_alternative& alternative : alternatives)
        at->second.push_back({std::move(alternative), target, priority});
}

void remove(std::string_view pattern, std::string_view host, std::int32_t priority, const invite_target* target)
{
    const auto at = inbound_map().find(host);
    if (at == inbound_map().end())
        return;
    // The pattern text is parsed again and its alternatives are compared by symbols, so the text
    // has to yield the same alternatives that add entered.
    for (const msc::dpattern_alternative& alternative : dpattern::parse(pattern))
        (void)remove_inbound_entry(at->second, alternative, target, priority);
}

void clear()
{
    // The map is taken first: a target's withdraw may add or remove entries of its own.
    auto taken = std::move(inbound_map());
    // A moved-from map is only sure to be valid, not empty, so it is cleared before the targets
    // run. The references in the taken map keep each target alive through its withdraw.
    inbound_map().clear();
    for (auto& [host, entries] : taken)
        for (inbound_entry& entry : entries)
            entry.target->withdraw();
}

// The pointer refers into the map itself: it stays good while other hosts are added, but not past
// a clear, and changes to the host's list invalidate iterators into it.
const inbound_entries* find(std::string_view host)
{
    const auto at = inbound_map().find(host);
    return at == inbound_map().end() ? nullptr : &at->second;
}

} // namespace inbound_route_map

bool remove_inbound_entry(inbound_entries& entries, const msc::dpattern_alternative& alternative,
                          const invite_target* target, std::int32_t priority)
{
    // One call takes out one entry, so a target entered twice with equal values needs two
    // removals.
    const auto at = std::find_if(entries.begin(), entries.end(), [&](const inbound_entry& entry) {
        return entry.pattern.symbols() == alternative.symbols() && entry.target.get() == target &&
               entry.priority == priority;
    });
    if (at == entries.end())
        return false;
    entries.erase(at);
    return true;
}

inbound_selection select_inbound_routes(const inbound_entries& entries, std::string_view user)
{
    std::vector<const inbound_entry*> kept;
    msc::dpattern_match best;
    for (const inbound_entry& entry : entries) {
        const msc::dpattern_match result = entry.pattern.match(user);
        if (!result.matched)
            continue;
        // A better match throws away what was collected so far. Results of (exact 1, consumed 4),
        // (4, 4) and (4, 4) keep the first entry, then replace it with the second, then add the
        // third. A worse match fits neither branch and is dropped.
        if (kept.empty() || msc::is_better_match(result, best)) {
            kept.assign(1, &entry);
            best = result;
        } else if (result.exact == best.exact && result.consumed == best.consumed) {
            kept.push_back(&entry);
        }
    }
    inbound_selection selection;
    if (kept.empty())
        return selection;
    // A stable sort, because entries of equal priority must keep the order in which they were
    // added.
    std::stable_sort(kept.begin(), kept.end(),
                     [](const inbound_entry* a, const inbound_entry* b) { return a->priority > b->priority; });
    selection.consumed = best.consumed;
    for (const inbound_entry* entry : kept)
        selection.targets.push_back(entry->target);
    return selection;
}

// Takes the front of the selection only, which is the entry of greatest priority among the best
// matches; the others are not tried if that target refuses the call.
invite_target_ref find_inbound_target(const sip::uri& from)
{
    const inbound_entries* entries = inbound_route_map::find(from.host.view());
    if (!entries)
        return nullptr;
    inbound_selection selection = select_inbound_routes(*entries, from.user.view());
    return selection.targets.empty() ? nullptr : selection.targets.front();
}

std::string rinstance_of(std::string_view parameters)
{
    static constexpr std::string_view key = "rinstance=";
    const std::size_t at = parameters.find(key);
    if (at == std::string_view::npos)
        return {};
    const std::string_view rest = parameters.substr(at + key.size());
    // Without a further ";" find gives npos and substr takes the rest: ";rinstance=ab12;x=1" and
    // ";rinstance=ab12" both give "ab12".
    return std::string(rest.substr(0, rest.find(';')));
}

// A second registration under the same rinstance replaces the first, and the reference to the
// earlier target is released.
void register_rinstance_target(const std::string& rinstance, invite_target_ref target)
{
    registration_targets()[rinstance] = std::move(target);
}

// Returns 1 when the rinstance was registered and 0 when it was not, so removing it twice does no
// harm.
std::size_t unregister_rinstance_target(const std::string& rinstance)
{
    return registration_targets().erase(rinstance);
}

void set_anonymous_call_target(invite_target_ref target)
{
    anonymous_call_slot() = std::move(target);
}

void route_invite(sip::abstract_server_transaction_ref transaction)
{
    const sip::message_ref request = transaction->request();
    invite_target_ref target;
    const std::string rinstance = rinstance_of(request->request_line.request_uri.parameters.view());
    if (!rinstance.empty()) {
        // A value no registration owns never consults the route map.
        const auto at = registration_targets().find(rinstance);
        if (at != registration_targets().end())
            target = at->second;
    } else {
        const sip::uri from(request->from.uri);
        if (!from.whole.is_null())
            target = find_inbound_target(from);
    }
    // Reached also with a rinstance that no registration owns: such an INVITE skips the route map
    // but may still go to the anonymous handler.
    if (!target)
        target = anonymous_call_slot();
    // The transaction is moved away on this path only, and the path returns, so the answers below
    // still have a valid reference to use.
    if (target) {
        target->accept_invite(std::move(transaction));
        return;
    }
    // A caller naming one of the server's own addresses claims an account: one that no
    // registered phone holds is challenged as a phone's would be, not told it is unknown.
    const sip::uri from(request->from.uri);
    if (!from.whole.is_null() && is_local_alias(from.host.view()))
        challenge_unknown_account(transaction, from.user.view());
    else
        answer(*transaction, 404);
}

sip::request_router& endpoint_request_router()
{
    static router instance;
    return instance;
}

} // namespace sip_endpoint
