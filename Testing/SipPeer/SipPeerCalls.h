// Inside the SIP test peer: the calls it holds (a dialog each), the user that receives the
// reports of the peer's own requests, and the small helpers both sides of the peer share.
// Not part of the peer's interface. Everything here runs on the main clause queue, except
// the counts, which any thread reads.
#pragma once
#include <map>
#include <memory>
#include <string>

#include "Components/MediaServer/sipstack/client_transaction.h"
#include "Components/MediaServer/sipstack/dialog.h"
#include "Components/MediaServer/sipstack/server_transaction.h"
#include "Components/MediaServer/utils/refcounted.h"
#include "Testing/SipPeer/SipPeerMedia.h"

namespace Testing {

class SipPeerCounts;
struct SipPeerAccount;

namespace sip_peer {

std::string MethodOf(const sip::message& m);
// A method token over the text, which must outlive the token's use.
sip::coded_token MethodToken(const std::string& method);
// Tags, Call-IDs and branch suffixes: a random prefix per process and a counter, so two
// runs of the peer never share one.
std::string NewId();
// H(A1) of the account's name, realm and password, as 32 hexadecimal digits: all the
// stack keeps of an account.
std::string HashOf(const SipPeerAccount& account);
// Sends the response and counts it ("answered 200"), with the To tag when one is given;
// without one the handle's own header block (a dialog's handle adds the dialog's tag).
void Answer(SipPeerCounts& counts, sip::abstract_server_transaction& handle, int status, const std::string& tag);

class Call;

// The calls of the peer that have a dialog: answered INVITEs and the peer's own INVITEs
// answered 2xx. A call leaves the book when it ends (BYE either way, or no ACK for the
// peer's 2xx).
class Calls : public std::enable_shared_from_this<Calls> {
public:
    explicit Calls(std::shared_ptr<SipPeerCounts> counts);
    // The media mode's SDP for the calls (null: no bodies).
    void SetMedia(std::shared_ptr<SipPeerMedia> media) { media_ = std::move(media); }
    SipPeerMedia* media() const { return media_.get(); }
    ~Calls();

    // Makes the dialog of a received INVITE with the peer's call as its user. The handle
    // through which the call is answered (its responses carry the dialog's tag and
    // Contact, and its 2xx is resent until the ACK), or null with the status to refuse
    // the INVITE with: 503 when no dialog can be had (the table is full), 400 when the
    // INVITE cannot set one up.
    sip::abstract_server_transaction_ref Answer(const sip::message_ref& invite,
        const sip::abstract_server_transaction_ref& handle, int& refusal, const void** key = nullptr);
    // A 2xx to the peer's own INVITE: its dialog, and the ACK. Without a dialog the call
    // the 2xx set up is ended at once.
    void Answered(const sip::message_ref& response);

    // Sends a BYE in every call and ends them all; how many there were.
    int HangUp();
    // Lets go of every call without a word to the far end (the stack is stopping).
    void Drop();

    void Remove(Call* call);
    SipPeerCounts& counts() { return *counts_; }
    const std::shared_ptr<SipPeerCounts>& shared_counts() const { return counts_; }

private:
    utils::ref<Call> Add(const sip::message_ref& m, sip::dialog_refusal& why);

    std::shared_ptr<SipPeerCounts> counts_;
    std::shared_ptr<SipPeerMedia> media_;
    std::map<Call*, utils::ref<Call>> calls_;
};

// Receives the reports of one request of the peer's own and counts them ("reported INVITE
// 180"). An INVITE answered 2xx becomes a call; with `cancelWhenRinging` a CANCEL is sent
// once the first provisional response from 180 on arrives.
class RequestUser final : public utils::refcounted_impl<sip::client_transaction_user> {
public:
    RequestUser(std::shared_ptr<Calls> calls, std::string method, bool cancelWhenRinging = false)
        : calls_(std::move(calls)), method_(std::move(method)), cancelWhenRinging_(cancelWhenRinging)
    {
    }

    void on_response(sip::abstract_client_transaction* source, std::int32_t status, sip::message_ref response) override;

private:
    std::shared_ptr<Calls> calls_;
    std::string method_;
    bool cancelWhenRinging_;
};

} // namespace sip_peer
} // namespace Testing
