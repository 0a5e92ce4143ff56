#pragma once
// Dialogs: what two user agents share once an INVITE was received or answered with a 2xx
// (Call-ID, both tags, both CSeq numbers, the route set, the remote target, the local
// Contact), the requests this side sends inside one, the ACK of the 2xx this side received
// and the resending of the 2xx this side sent until its ACK arrives.
//
// Everything here runs on the main clause queue, except server location for ACKs, which
// runs on the worker pool and posts its result back. Each request and ACK of a dialog
// locates its next hop on its own, but they leave in the order they were made. Dialogs live in the process's
// dialog table (dialog_table.h) from the clause after they were made until they are ended;
// one ended while its 2xx still waits for the ACK stays there until the ACK or the end of
// the resends, so that the ACK still stops them.
//
// The callee must not send BYE before the caller confirmed the call: a BYE made while the
// 2xx of an INVITE waits for its ACK is held (with whatever this side sends after it) until
// the ACK arrives or the 2xx was resent for the last time.
#include <cstddef>
#include <cstdint>
#include <string>

#include "Components/MediaServer/sipstack/client_transaction.h"
#include "Components/MediaServer/sipstack/coded_token.h"
#include "Components/MediaServer/sipstack/message.h"
#include "Components/MediaServer/sipstack/outgoing.h"
#include "Components/MediaServer/sipstack/request.h"
#include "Components/MediaServer/sipstack/server_transaction.h"
#include "Components/MediaServer/utils/refcounted.h"

namespace sip {

class ack_keeper;
class success_resender;
class dialog_server_transaction;

// Who a dialog hands the peer's requests to (a call leg).
class dialog_user : public abstract_refcounted {
public:
    // A new request in the dialog, with the handle that answers it; for the ACK of a 2xx
    // this side sent, the handle is null (an ACK is never answered).
    virtual void on_request(abstract_server_transaction_ref handle, message_ref request) = 0;
    // The 2xx this side sent was resent until the end without an ACK: the call is dead.
    virtual void on_dialog_ended() = 0;
};
using dialog_user_ref = utils::ref<dialog_user>;

// What finds a dialog in the table: Call-ID, local tag, remote tag.
struct dialog_key {
    text_ref call_id;
    text_ref local_tag;
    text_ref remote_tag;
};
// By Call-ID, then local tag, then remote tag, each by signed byte value (a prefix sorts
// first); null and empty are the same.
bool operator<(const dialog_key& a, const dialog_key& b) noexcept;

// How many dialogs the table keeps at most unless told otherwise: enough for any real load,
// few enough that a flood of INVITEs cannot take the process's memory.
inline constexpr std::size_t default_dialog_ceiling = 100000;

// Why make_dialog made none.
enum class dialog_refusal {
    none,
    no_contact,   // the message has no Contact
    wrong_tags,   // a request without From tag or with a To tag; a response without both
    table_full,   // the dialog table is at its ceiling: the caller answers 503
    no_memory,
};

class dialog final : public refcounted_t {
public:
    ~dialog() override;
    dialog(const dialog&) = delete;
    dialog& operator=(const dialog&) = delete;

    // Exchanges the user (null detaches) and returns the one it had. The dialog holds its
    // user, and a user as a rule holds its dialog: a user that is done detaches itself.
    dialog_user_ref set_user(dialog_user_ref user);

    // Sends a request in the dialog with the next local CSeq number (the first one random
    // when none was sent yet) to the next hop, with the dialog's header block and its
    // Contact followed by the extra part; a null body is "Content-Length: 0". The handle of
    // the request (its cancel included), or null when none could be made.
    request_handle_ref send_request(client_transaction_user_ref user, const coded_token& method, part_ref extra_part,
        part_ref body);

    // A handle that answers a request of the dialog: the response takes the dialog's local
    // tag and Contact (the caller's header block is not used), and a 2xx to an INVITE is
    // resent until its ACK arrives (dialog_user::on_request with a null handle) or until the resends run
    // out (dialog_user::on_dialog_ended).
    abstract_server_transaction_ref wrap(abstract_server_transaction_ref handle);

    // Acknowledges the 2xx of this side's INVITE, with the local CSeq number; the ACK is
    // kept for 64 ticks and sent again, with the same branch, for each resent 2xx.
    void send_ack(part_ref extra_part, part_ref body);

    // Takes the dialog out of the table (from the next clause on), or once the ACK arrived
    // or the resends ran out when a 2xx still waits for its ACK. Until then the peer's
    // requests get 481, as they would with the dialog gone.
    void end();

    // An ACK, or a response to INVITE, that the transaction layer found for this dialog
    // outside any transaction.
    void on_message(message_ref m);
    // A new request in the dialog: passed to the user when its CSeq number is above every
    // one received before, else answered 400.
    void on_request(message_ref request, abstract_server_transaction_ref handle);

    // Lets go of the ACK kept, the 2xx being resent and the user, without telling it: the
    // table is being emptied at the stack's stop.
    void shut_down();

    dialog_key key() const noexcept;
    const std::string& call_id() const noexcept { return call_id_; }
    const std::string& local_tag() const noexcept { return local_tag_; }
    const std::string& remote_tag() const noexcept { return remote_tag_; }
    // Where requests of this side go: the Request-URI, and the URI whose server receives them.
    const std::string& request_uri() const noexcept { return request_uri_; }
    const std::string& next_hop() const noexcept { return next_hop_; }
    // The last CSeq number sent or received; -1 for none yet.
    std::int32_t local_cseq() const noexcept { return local_cseq_; }
    std::int32_t remote_cseq() const noexcept { return remote_cseq_; }
    // From, To and Call-ID lines of this side's requests followed by their Route lines.
    const part_ref& header_block() const noexcept { return header_block_; }
    const part_ref& contact() const noexcept { return contact_; }
    const dialog_user_ref& user() const noexcept { return user_; }

private:
    friend class ack_keeper;
    friend class success_resender;
    friend class dialog_server_transaction;
    friend utils::ref<dialog> make_dialog(message_ref m, dialog_user_ref user, dialog_refusal* why);

    dialog() noexcept = default;
    // Keeps the 2xx just sent for resending until its ACK, in place of any kept before.
    void start_resending(message_ref request, part_ref response);
    // The 2xx waits for its ACK no more (it arrived, or the resends ran out): a held BYE
    // leaves, and an ended dialog leaves the table.
    void ack_wait_over();

    dialog_user_ref user_;
    std::string local_tag_;
    std::string remote_tag_;
    std::string call_id_;
    std::string request_uri_;
    std::string next_hop_;
    std::int32_t local_cseq_ = -1;
    std::int32_t remote_cseq_ = -1;
    part_ref header_block_;
    part_ref contact_;
    // Requests and ACKs of this side leave in the order they were made.
    send_sequence_ref sends_;
    // The place in sends_ that a BYE made while the ACK is awaited waits behind; done once
    // the wait is over.
    bool bye_held_ = false;
    send_sequence::place ack_place_ = 0;
    // Ended while the ACK was awaited: still in the table for it.
    bool ended_ = false;
    utils::ref<ack_keeper> ack_keeper_;
    utils::ref<success_resender> resender_;
};
using dialog_ref = utils::ref<dialog>;

// Makes the dialog of a received INVITE (this side is the callee) or of a 2xx to this
// side's INVITE (the caller). When the table holds a dialog with the same key, that one is
// returned unchanged; otherwise the new dialog gets the user and enters the table on the
// next clause. Null, with the reason in `why` when given, when none can be made.
dialog_ref make_dialog(message_ref m, dialog_user_ref user, dialog_refusal* why = nullptr);

// Acknowledges a 2xx to an INVITE for which this side keeps no dialog and ends the call it
// set up: an ACK and then a BYE to the first Contact. Any other response is left alone.
void end_stray_2xx(message_ref response);

} // namespace sip
