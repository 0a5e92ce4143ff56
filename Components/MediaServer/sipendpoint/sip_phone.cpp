/*
 * Holds the configured phones, keeps each one's binding (where it can be reached, and until when)
 * and sets up calls to and from them. load_phones builds the list from the dial plan;
 * dispatch_register picks the phone a REGISTER is for and leads into its on_register, after
 * authentication where the phone asks for it. A changed binding goes to a writer thread, and the
 * answer waits until the result is posted back. A phone is in the inbound and outbound route
 * tables only while published, and a timer takes it out once its binding has run out.
 */
#include "Components/MediaServer/sipendpoint/sip_phone.h"

#include "Components/MediaServer/msc/errors.h"
#include "Components/MediaServer/msc/sip_phone.h"
#include "Components/MediaServer/sipendpoint/call_leg.h"
#include "Components/MediaServer/sipendpoint/outbound_routes.h"
#include "Components/MediaServer/sipstack/authentication.h"
#include "Components/MediaServer/sipstack/identifiers.h"
#include "Components/MediaServer/sipstack/transport.h"
#include "Components/MediaServer/sipstack/uri.h"
#include "Components/MediaServer/sipstack/writer.h"
#include "Components/MediaServer/utils/event_log.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace sip_endpoint {

namespace {

using namespace msc::schema;

// Seconds from 1601-01-01 to 1970-01-01.
constexpr std::int64_t unix_epoch_in_wall_units = 11'644'473'600LL * wall_units_per_second;
// Service ticks between two binding checks (30 seconds).
constexpr std::uint32_t check_ticks = 60;
// This floor applies to a positive expires parameter of the Contact entry. An Expires header is
// only capped at longest_grant, which lets its 0 through to end a binding.
constexpr std::int64_t shortest_grant = 600;
constexpr std::int64_t longest_grant = 3600;

std::int64_t system_wall_now()
{
    const auto since_unix = std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::system_clock::now().time_since_epoch());
    // Dividing nanoseconds by 100 gives units of 100 ns: one second, 1,000,000,000 ns, becomes
    // 10,000,000 units. The offset then moves the count from the 1970 epoch to the 1601 one, in
    // which expiry times are kept.
    return since_unix.count() / 100 + unix_epoch_in_wall_units;
}

// A null clock stands for the system clock; wall_now makes that choice at each call, so a clock
// set later takes effect at once.
wall_clock& clock_slot()
{
    static wall_clock clock = nullptr;
    return clock;
}

// The list owns a counted reference to each loaded phone, including those with no binding, since a
// REGISTER finds its phone here and not in the route tables.
std::vector<sip_phone_ref>& phones()
{
    static std::vector<sip_phone_ref> list;
    return list;
}

std::string& agent_prefix()
{
    static std::string prefix(default_directory_agent_prefix);
    return prefix;
}

void answer(sip::abstract_server_transaction& transaction, int status)
{
    transaction.send_response(status, "", nullptr, nullptr, nullptr);
}

media_options phone_media(const msc::media_options& stored)
{
    media_options options;
    options.set_codec_enabled(codec_g711a, stored.enable_g711a);
    options.set_codec_enabled(codec_g711u, stored.enable_g711u);
    options.set_codec_enabled(codec_rfc2833, stored.enable_rfc2833);
    options.ptime = stored.g711_ptime;
    return options;
}

// The best of the phone's alternatives for the user; not matched when none matches.
msc::dpattern_match best_alternative(const sip_phone& phone, std::string_view user)
{
    msc::dpattern_match best;
    for (const msc::dpattern_alternative& alternative : phone.alternatives()) {
        const msc::dpattern_match result = alternative.match(user);
        if (!result.matched)
            continue;
        // The first match is taken unconditionally, as there is nothing yet to compare it with. On
        // a tie the earlier alternative stays.
        if (!best.matched || msc::is_better_match(result, best))
            best = result;
    }
    return best;
}

// The caller number a call from the phone carries: the From user when it is wholly one of the
// numbers the phone answers to (or the pattern answers to every number), else the part of it
// that the phone's pattern took. Patterns match by prefix, so a phone whose credentials prove
// 7101 could otherwise present 71017102 (or any number beginning with its own) to the PBX,
// which then shows that number's user as the caller. None when no alternative matches.
std::string own_caller_number(const sip_phone& phone, std::string_view user)
{
    std::uint32_t kept = 0;
    for (const msc::dpattern_alternative& alternative : phone.alternatives()) {
        const msc::dpattern_match result = alternative.match(user);
        if (!result.matched)
            continue;
        // For user 71017102 an alternative 7101 consumes 4 of 8 characters, so only those 4 are
        // kept; for user 7101 it consumes all 4 and the user is returned whole.
        if (result.consumed == 0 || result.consumed >= user.size())
            return std::string(user);
        // Of several partial matches the longest counts: alternatives 71 and 7101 against 71017102
        // keep 2, then 4, and give 7101.
        kept = std::max(kept, result.consumed);
    }
    return std::string(user.substr(0, kept));
}

// One account per phone, each continuing into its own phone's on_register.
void authenticate_against(const sip::abstract_server_transaction_ref& transaction,
                          const std::vector<sip_phone_ref>& accounts)
{
    sip::auth_accounts list;
    // Each continuation captures its own counted reference, so a phone unloaded between the
    // challenge and the client's reply is still there when on_register is called.
    for (const sip_phone_ref& phone : accounts)
        list.push_back({phone->account_name(), phone->account_realm(), phone->account_hash(),
                        [phone](sip::abstract_server_transaction_ref responder) {
                            phone->on_register(std::move(responder));
                        }});
    sip::authenticate(transaction, list);
}

// Whether the first Contact entry or the Expires header asks for the binding to go: an
// expires parameter of 0 ends it as an Expires header of 0 does.
std::int64_t granted_seconds(const sip::message& request, const sip::contact_entry& first)
{
    // With neither header nor parameter the grant is 3600 seconds. A parameter of 60 is raised to
    // 600 and one of 7200 cut to 3600. A negative first.expires counts as no parameter and leaves
    // the header's value in force.
    std::int64_t granted = request.expires.whole.is_null() ? longest_grant : request.expires.value;
    if (first.expires == 0)
        return 0;
    if (first.expires > 0)
        granted = std::clamp<std::int64_t>(first.expires, shortest_grant, longest_grant);
    return std::min(granted, longest_grant);
}

// The four values of a binding; msc::msc_error when the store refuses one.
void write_binding_values(const msc::reg_record& record, const phone_binding& binding)
{
    // All four writes run before the first result is looked at. The throw then keeps the caller
    // from reaching its commit.
    const msc::HRESULT results[] = {
        msc::write<contact_tag>(record, binding.contact),
        msc::write<callid_tag>(record, binding.call_id),
        msc::write<seq_tag>(record, binding.seq),
        msc::write<expires_tag>(record, binding.expiry),
    };
    for (const msc::HRESULT result : results)
        if (!Platform::SUCCEEDED(result))
            throw msc::msc_error();
}

// Carries copies of the name and the binding, so the writer thread works without touching the
// phone, whose binding_ may change meanwhile.
struct binding_job {
    std::string name;
    phone_binding binding;
    // Posted to the main clause queue once the write committed (true) or failed.
    std::function<void(bool)> done;
};

// Writes bindings off the SIP fiber, which goes on serving requests meanwhile. The bindings
// waiting when the writer comes round share one write scope (one commit for many
// REGISTERs); one thread in submission order, so the bindings of a phone are written in the
// order of its REGISTERs.
class binding_writer {
public:
    // The thread has to be joined here, because destroying a std::thread that is still joinable
    // ends the process.
    ~binding_writer() { stop(); }

    void submit(binding_job job)
    {
        std::lock_guard<std::mutex> guard(mutex_);
        // The thread starts with the first job, and again with the first one after a stop, since a
        // joined thread is no longer joinable.
        if (!thread_.joinable())
            thread_ = std::thread([this] { run(); });
        jobs_.push_back(std::move(job));
        wake_.notify_one();
    }

    // Writes what is waiting, then ends the thread; the next submit starts another.
    void stop()
    {
        {
            std::lock_guard<std::mutex> guard(mutex_);
            stopping_ = true;
            wake_.notify_one();
        }
        // Joined without holding the mutex: run needs it to take the remaining jobs and to leave
        // its wait, so joining under the lock would never return.
        if (thread_.joinable())
            thread_.join();
        std::lock_guard<std::mutex> guard(mutex_);
        // Reset for the next thread, which would otherwise end as soon as its queue ran empty.
        stopping_ = false;
    }

private:
    void run()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            // The predicate covers both a spurious wake-up and a job submitted before the thread
            // began to wait.
            wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
            // An empty queue here means that stopping_ woke the thread. Jobs still waiting at a
            // stop are written first, and the loop comes back here afterwards.
            if (jobs_.empty())
                return;
            std::vector<binding_job> batch;
            // Takes the whole queue in one step and then gives up the lock, so submit is not held
            // up while the store is written. Jobs that arrive during the write form the next
            // batch.
            batch.swap(jobs_);
            lock.unlock();
            write_batch(batch);
            lock.lock();
        }
    }

    static void write_batch(std::vector<binding_job>& batch)
    {
        // One flag per job, set once its values are written and meaningful only after the commit.
        // A job whose record is missing keeps 0 and does not disturb the others.
        std::vector<char> stored(batch.size(), 0);
        try {
            const msc::reg_record directory = msc::sip_phones_directory(msc::open_configuration_root());
            msc::detail::write_scope scope(directory);
            for (std::size_t i = 0; i < batch.size(); ++i) {
                msc::reg_record record;
                // A record deleted since the load fails its own REGISTER only.
                if (!msc::find_record(directory, batch[i].name, record))
                    continue;
                write_binding_values(record, batch[i].binding);
                stored[i] = 1;
            }
            scope.commit();
        } catch (const std::exception&) {
            // Nothing was committed, so the jobs already marked have failed too: if the second of
            // three jobs throws, the flags 1, 0, 0 become 0, 0, 0.
            std::fill(stored.begin(), stored.end(), 0);
        }
        // Each job gets its callback, whether stored, skipped or failed, because a REGISTER is
        // waiting for its answer behind it. The callbacks are posted and not called here, which
        // keeps phones and transactions off this thread.
        for (std::size_t i = 0; i < batch.size(); ++i)
            (void)utils::post_call([done = std::move(batch[i].done), ok = stored[i] != 0] { done(ok); });
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::vector<binding_job> jobs_;
    bool stopping_ = false;
    std::thread thread_;
};

binding_writer& writer()
{
    static binding_writer instance;
    return instance;
}

// True only when there is a first entry, so callers may read entries[0] after it. A missing
// Contact, "*" and an empty list all give false.
bool has_contact_entries(const sip::message& request)
{
    return !request.contact.whole.is_null() && !request.contact.star && !request.contact.entries.empty();
}

} // namespace

void set_wall_clock(wall_clock clock) noexcept
{
    clock_slot() = clock;
}

std::int64_t wall_now()
{
    const wall_clock clock = clock_slot();
    return clock ? clock() : system_wall_now();
}

void set_directory_agent_prefix(std::string prefix)
{
    agent_prefix() = std::move(prefix);
}

const std::string& directory_agent_prefix() noexcept
{
    return agent_prefix();
}

std::string unauthenticated_register_warning(std::string_view name)
{
    return "SIP phone account " + std::string(name) + " accepts REGISTER requests without authentication";
}

// Points back at its phone without a counted reference: the phone owns the timer, and a reference
// in the other direction would keep both alive for good. The phone therefore calls forget before
// it goes.
class sip_phone::check_timer final : public utils::timer {
public:
    explicit check_timer(sip_phone* phone) noexcept : phone_(phone) {}
    void forget() noexcept { phone_ = nullptr; }

protected:
    void expired() override
    {
        if (phone_ == nullptr)
            return;
        // check_binding may take the phone out of the route tables and so release their
        // references; this one keeps it alive until the call returns.
        const sip_phone_ref hold(phone_);
        hold->check_binding();
    }

private:
    sip_phone* phone_;
};

// An empty pattern falls back on the phone's name, so a phone named 7101 answers to 7101. Since
// pattern_ is initialised from name_, name_ has to be declared first in the class. The stored
// binding is loaded as it is, expired or not, and load_phones decides whether to publish the
// phone.
sip_phone::sip_phone(std::string name, const msc::sip_phone& record)
    : name_(std::move(name)),
      pattern_(record.dpattern.empty() ? name_ : record.dpattern),
      priority_(record.priority),
      authenticate_invite_(record.authenticate_invite),
      authenticate_register_(record.authenticate_register),
      media_(phone_media(record.media)),
      account_name_(record.account.name),
      account_realm_(record.account.realm),
      account_hash_(record.account.hash),
      sync_with_user_directory_(record.sync_with_user_directory)
{
    try {
        alternatives_ = dpattern::parse(pattern_);
    } catch (const std::exception&) {
        // A pattern that does not parse answers to no number.
    }
    check_ = utils::ref<check_timer>(new check_timer(this));
    // Made once per phone, so its 200 answers to REGISTER all carry the same To tag.
    tag_ = sip::new_identifier();
    binding_.contact = record.contact;
    binding_.seq = record.seq;
    binding_.call_id = record.callid;
    binding_.expiry = record.expires;
}

sip_phone::~sip_phone()
{
    // Forgetting comes before stopping, so an expiry that still gets through finds a null pointer
    // and returns.
    check_->forget();
    check_->stop();
}

// Enters the phone in both directions: the inbound map, so that an INVITE whose From matches its
// pattern reaches accept_invite, and the outbound table, so that call control can reach make_call.
// published_ keeps a repeated call from entering it twice; such a call only starts the timer
// again.
void sip_phone::publish()
{
    const sip_phone_ref hold(this);
    // A pattern that does not parse has nothing to enter (and entering it would throw).
    if (!published_ && !alternatives_.empty()) {
        inbound_route_map::add(pattern_, local_host_name(), priority_,
                               invite_target_ref(static_cast<invite_target*>(this)));
        outbound_route_table::add(pattern_, priority_, cc::dial_peer_ref(static_cast<cc::dial_peer*>(this)));
        published_ = true;
    }
    check_->start(check_ticks);
}

void sip_phone::withdraw_from_routes()
{
    // The tables may hold the last other references to the phone, so the method holds one of its
    // own while it removes the entries.
    const sip_phone_ref hold(this);
    check_->stop();
    if (!published_)
        return;
    // Cleared before the removals, so a nested call returns early and does not remove anything a
    // second time.
    published_ = false;
    // The entry is found by pattern, host, priority and target, so these have to agree with what
    // publish entered. The casts matter as well: each table knows the phone by a different base
    // class.
    inbound_route_map::remove(pattern_, local_host_name(), priority_, static_cast<invite_target*>(this));
    outbound_route_table::remove(pattern_, priority_, static_cast<cc::dial_peer*>(this));
}

void sip_phone::shut_down()
{
    // Set before the withdrawal and not cleared again in this code. A write still under way holds
    // a reference to the phone, and its callback must not publish a phone that is no longer in the
    // list.
    unloaded_ = true;
    withdraw_from_routes();
}

void stop_binding_writer()
{
    writer().stop();
}

void sip_phone::check_binding()
{
    // Only a binding that is still active starts the timer again, so a phone that drops out here
    // is not checked further until the next publish.
    if (!binding_.active(wall_now())) {
        withdraw_from_routes();
        return;
    }
    check_->start(check_ticks);
}

// Writes on the calling thread and reports failure by throwing, where store_then_answer uses the
// writer thread and learns the outcome in a callback.
void sip_phone::store_binding() const
{
    const msc::reg_record directory = msc::sip_phones_directory(msc::open_configuration_root());
    msc::reg_record record;
    if (!msc::find_record(directory, name_, record))
        throw msc::msc_not_found_error();
    // The four values of one REGISTER go together or not at all.
    msc::detail::write_scope scope(record);
    write_binding_values(record, binding_);
    scope.commit();
}

void sip_phone::answer_binding(sip::abstract_server_transaction& transaction)
{
    const std::int64_t now = wall_now();
    std::string contact_line;
    // The expires value is what is left of the grant, in whole seconds: 2.5 seconds into a grant
    // of 3600 the integer division gives 3597.
    if (binding_.active(now))
        contact_line = "Contact: <" + binding_.contact +
                       ">;expires=" + std::to_string((binding_.expiry - now) / wall_units_per_second) + "\r\n";
    else
        contact_line = "Contact: *\r\n";
    transaction.send_response(200, "", sip::response_headers_with_tag(transaction.request(), tag_),
                              sip::make_text_part(contact_line), nullptr);
}

// Handles three kinds of request: "*" removes the binding, a Contact entry sets or ends it, and a
// request without entries only asks for it. The first two change binding_ at once and are answered
// after the write; a query, or a "*" with nothing active to remove, is answered straight away.
void sip_phone::on_register(sip::abstract_server_transaction_ref transaction)
{
    const sip_phone_ref hold(this);
    const sip::message_ref request = transaction->request();
    if (!is_local_alias(request->request_line.request_uri.host.view())) {
        answer(*transaction, 404);
        return;
    }
    const sip::uri to(request->to.uri);
    if (to.whole.is_null() || to.whole.view().empty()) {
        answer(*transaction, 416);
        return;
    }
    const std::int64_t now = wall_now();
    if (request->contact.star) {
        if (binding_.active(now)) {
            // A removal is stored like any binding: else it comes back after a restart.
            binding_ = phone_binding{};
            binding_.expiry = now;
            withdraw_from_routes();
            store_then_answer(std::move(transaction));
            return;
        }
    } else if (has_contact_entries(*request)) {
        // Only the first Contact entry counts, as a phone holds one binding; further entries are
        // ignored.
        const sip::contact_entry& first = request->contact.entries[0];
        const std::int64_t granted = granted_seconds(*request, first);
        phone_binding next;
        next.contact = first.uri.whole.str();
        // The expiry is an absolute time, so it keeps its meaning across a restart. A grant of 0
        // puts it at the present moment.
        next.expiry = now + granted * wall_units_per_second;
        next.call_id = request->call_id.str();
        next.seq = static_cast<std::int32_t>(request->cseq.number);
        binding_ = std::move(next);
        // Ending and starting are treated differently: a binding that is no longer active leaves
        // the routes at once, while a new one is published by binding_stored, after its write has
        // committed.
        if (!binding_.active(now))
            withdraw_from_routes();
        store_then_answer(std::move(transaction));
        return;
    }
    answer_binding(*transaction);
}

void sip_phone::store_then_answer(sip::abstract_server_transaction_ref transaction)
{
    const sip_phone_ref hold(this);
    // The job copies binding_ as it is now. The callback holds both the phone and the transaction,
    // so the answer can still be sent if the phone is unloaded during the write.
    writer().submit({name_, binding_, [hold, transaction](bool stored) {
                         if (!stored) {
                             answer(*transaction, 500);
                             return;
                         }
                         hold->binding_stored();
                         hold->answer_binding(*transaction);
                     }});
}

void sip_phone::binding_stored()
{
    // A phone unloaded meanwhile stays out of the tables.
    if (unloaded_)
        return;
    // Looks at the current binding, not the one just written, since another REGISTER may have
    // replaced it in the meantime. A phone already published with an active binding needs nothing
    // here, as its timer is running.
    if (!binding_.active(wall_now()))
        withdraw_from_routes();
    else if (!published_)
        publish();
}

// Places a call to the contact the phone registered last. It returns null before anything is sent
// when there is no active binding, the contact does not parse, or no media session or leg can be
// made.
cc::abstract_call_leg_ref sip_phone::make_call(const cc::call_info& info, cc::call_leg_sink_ref sink)
{
    const sip_phone_ref hold(this);
    // A copy, so the whole setup uses one contact even if binding_ is replaced during it.
    const phone_binding binding = binding_;
    if (!binding.active(wall_now()))
        return nullptr;
    const sip::uri target(sip::text_ref::of(binding.contact));
    if (target.whole.is_null())
        return nullptr;
    media_control::rtp_session_ref media = make_outgoing_media_session(target, media_);
    if (!media)
        return nullptr;
    // The Call-ID and the From tag are new for each call, which keeps the dialogs of several calls
    // to one phone apart.
    const std::string call_id = sip::new_identifier();
    const std::string from_tag = sip::new_identifier();
    const sip::part_ref headers =
        sip::dialog_request_headers(make_local_sip_uri(info.calling_address), info.calling_display_name, from_tag,
                                    make_local_sip_uri(info.called_address), info.called_display_name, call_id);
    // Calls to a phone answer no challenge.
    cc::abstract_call_leg_ref leg =
        sip_call_leg::make_outgoing(utils::ref<abstract_refcounted>(static_cast<cc::dial_peer*>(this)), media, sink,
                                    binding.contact, binding.contact, headers, nullptr, "", "");
    if (!leg)
        return nullptr;
    // The INVITE is started first and the sink is given the media session after it, so the sink
    // gets no session from here for a call that could not be set up.
    start_outgoing_invite(static_cast<sip_call_leg&>(*leg));
    sink->media(media);
    return leg;
}

void sip_phone::accept_invite(sip::abstract_server_transaction_ref transaction)
{
    const sip_phone_ref hold(this);
    if (authenticate_invite_) {
        // A null result means that the call does not go on from here, and this method sends no
        // answer of its own. Otherwise the returned transaction replaces the one passed in, and
        // everything below works on it.
        transaction = sip::authenticate_account(transaction, account_name_, account_realm_, account_hash_);
        if (!transaction)
            return;
    }
    const sip::message_ref request = transaction->request();
    media_control::rtp_session_ref media =
        media_control::make_rtp_session(media_, sip::local_address_for(request->source));
    if (!media) {
        answer(*transaction, 500);
        return;
    }
    const cc::abstract_call_leg_ref leg = sip_call_leg::make_incoming(
        transaction, utils::ref<abstract_refcounted>(static_cast<invite_target*>(this)), media);
    auto& incoming = static_cast<sip_call_leg&>(*leg);
    // An INVITE may come without a body, leaving the offer to the other side, so the SDP is taken
    // only when there is one. A body that cannot be used gets 500 before the call is reported.
    if (request->body.end != request->body.begin && !incoming.take_remote_sdp(*request)) {
        answer(*transaction, 500);
        incoming.drop();
        return;
    }
    (void)transaction->set_user(utils::ref<sip::server_transaction_user>(&incoming));
    const sip::uri to(request->to.uri);
    const sip::uri from(request->from.uri);
    // The caller number is limited to what the phone's own pattern covers, while the display name
    // is passed on as sent.
    const cc::call_info info{to.user.str(), request->to.display_name.str(), own_caller_number(*this, from.user.view()),
                             request->from.display_name.str()};
    cc::report_incoming_call(info, leg);
    incoming.accept_incoming_invite();
}

const std::vector<sip_phone_ref>& phone_list()
{
    return phones();
}

void unload_phones()
{
    std::vector<sip_phone_ref> gone;
    // The list is emptied before the phones shut down, so code that runs during a withdrawal no
    // longer finds them. The local vector keeps them alive until the loop is done.
    gone.swap(phones());
    for (const sip_phone_ref& phone : gone)
        phone->shut_down();
}

void load_phones(const msc::reg_record& dialplan)
{
    unload_phones();
    const msc::reg_record directory = msc::node<sip_phones_tag>(dialplan);
    const std::int64_t now = wall_now();
    for (const std::string& label : msc::list<sip_phones_tag>(directory)) {
        msc::reg_record record;
        // Thrown outside the try below, so a listed phone whose record cannot be found ends the
        // whole load, while one that fails to load is only reported and passed over.
        if (!msc::find<sip_phones_tag>(directory, label, record))
            throw msc::msc_not_found_error();
        sip_phone_ref phone;
        try {
            phone = sip_phone_ref(new sip_phone(label, msc::load_sip_phone(record)));
        } catch (const std::exception& error) {
            utils::report_exception(error);
            continue;
        }
        phones().push_back(phone);
        if (!phone->authenticate_register())
            utils::report_event(utils::event_warning, 0, 0, unauthenticated_register_warning(label));
        // A phone whose stored binding has not run out can be called again right after a restart,
        // without waiting for its next REGISTER. The others stay in the list, unpublished, until
        // they register.
        if (phone->binding().active(now))
            phone->publish();
    }
}

std::vector<sip_phone_ref> find_phones_for_user(std::string_view user)
{
    std::vector<std::pair<sip_phone_ref, msc::dpattern_match>> matched;
    msc::dpattern_match best;
    for (const sip_phone_ref& phone : phones()) {
        const msc::dpattern_match result = best_alternative(*phone, user);
        if (!result.matched)
            continue;
        // The best match is known only after the last phone, so each result is kept and filtered
        // in a second pass. Results of (exact 1, consumed 4) and (4, 4) leave only the second
        // phone, while two phones at (4, 4) both remain.
        if (matched.empty() || msc::is_better_match(result, best))
            best = result;
        matched.emplace_back(phone, result);
    }
    std::vector<sip_phone_ref> candidates;
    for (const auto& [phone, result] : matched)
        if (result.exact == best.exact && result.consumed == best.consumed)
            candidates.push_back(phone);
    return candidates;
}

void challenge_unknown_account(const sip::abstract_server_transaction_ref& transaction, std::string_view user)
{
    // Uses the realm of the first phone, so the challenge resembles one for an existing account.
    // With no phones loaded the local host name takes its place.
    const std::string realm = phones().empty() ? local_host_name() : phones().front()->account_realm();
    sip::authenticate(transaction, {{std::string(user), realm, std::string(), nullptr}});
}

// Several phones may answer to the same number, so the choice narrows step by step: by user agent,
// by Call-ID, by contact, then by whether a phone is free and asks for credentials. The first step
// that fits ends the search, so changing the order changes which phone gets the binding.
void dispatch_register(sip::abstract_server_transaction_ref transaction)
{
    const sip::message_ref request = transaction->request();
    const sip::uri to(request->to.uri);
    if (to.whole.is_null() || to.whole.view().empty()) {
        answer(*transaction, 416);
        return;
    }
    std::vector<sip_phone_ref> candidates = find_phones_for_user(to.user.view());

    const std::string& prefix = directory_agent_prefix();
    // An empty prefix turns this filter off. Otherwise an agent that starts with the prefix is
    // left with the phones synchronised with the user directory, and any other agent, or none,
    // with the rest.
    if (!prefix.empty()) {
        const std::string_view agent = request->user_agent.view();
        const bool directory_agent = !request->user_agent.is_null() && agent.starts_with(prefix);
        std::erase_if(candidates, [directory_agent](const sip_phone_ref& phone) {
            return phone->sync_with_user_directory() != directory_agent;
        });
    }
    if (candidates.empty()) {
        challenge_unknown_account(transaction, to.user.view());
        return;
    }

    const std::int64_t now = wall_now();
    // Leads to on_register either way: directly, or as the continuation of an authentication
    // offering this phone's account alone.
    const auto chosen = [&](const sip_phone_ref& phone) {
        if (phone->authenticate_register())
            authenticate_against(transaction, {phone});
        else
            phone->on_register(transaction);
    };

    const std::string_view call_id = request->call_id.view();
    // A client refreshing its binding repeats its Call-ID, so that match comes first and the
    // refresh returns to the same phone even when others answer to the number too.
    for (const sip_phone_ref& phone : candidates)
        if (phone->binding().call_id == call_id) {
            chosen(phone);
            return;
        }
    const auto is_free = [now](const sip_phone_ref& phone) { return !phone->binding().active(now); };
    // Splits the candidates by two yes-or-no properties, so each of them falls into exactly one of
    // four groups.
    const auto collect = [&](bool authenticated, bool free) {
        std::vector<sip_phone_ref> accounts;
        for (const sip_phone_ref& phone : candidates)
            if (phone->authenticate_register() == authenticated && is_free(phone) == free)
                accounts.push_back(phone);
        return accounts;
    };
    if (!has_contact_entries(*request)) {
        // A query of the address's bindings, or "*" removing them, from a client that holds
        // none of the Call-IDs (another device of the user, a restarted phone): it addresses
        // the bound accounts first, through their credentials where they ask for them.
        for (const bool free : {false, true}) {
            for (const sip_phone_ref& phone : candidates)
                if (!phone->authenticate_register() && is_free(phone) == free) {
                    phone->on_register(transaction);
                    return;
                }
            // Within one round, phones that ask for no credentials are served before the client is
            // challenged for the others. All accounts of the group are offered together, and the
            // credentials decide which phone it is.
            const std::vector<sip_phone_ref> accounts = collect(true, free);
            if (!accounts.empty()) {
                authenticate_against(transaction, accounts);
                return;
            }
        }
        return;
    }
    const std::string_view contact = request->contact.entries[0].uri.whole.view();
    // A phone that restarted has a new Call-ID but often the same contact, and so gets its earlier
    // account back instead of taking a second one.
    for (const sip_phone_ref& phone : candidates)
        if (phone->binding().contact == contact) {
            chosen(phone);
            return;
        }
    // A new contact takes a free phone that needs no credentials before anyone is challenged, so
    // among several such phones the first free one in list order is filled.
    for (const sip_phone_ref& phone : candidates)
        if (!phone->authenticate_register() && is_free(phone)) {
            phone->on_register(transaction);
            return;
        }
    // Free accounts come before bound ones here, the reverse of the query above, so that a new
    // device does not displace a registered one while another account is open.
    for (const bool free : {true, false}) {
        const std::vector<sip_phone_ref> accounts = collect(true, free);
        if (!accounts.empty()) {
            authenticate_against(transaction, accounts);
            return;
        }
    }
    // Every account left is bound to another contact: taking one over needs its own
    // credentials, else anyone could take a phone's calls.
    authenticate_against(transaction, collect(false, false));
}

} // namespace sip_endpoint
