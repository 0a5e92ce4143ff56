#include "Testing/SipPeer/SipPeerCalls.h"

#include "Components/MediaServer/sipstack/body.h"

#include <atomic>
#include <cstdio>
#include <random>

#include "Components/MediaServer/sipstack/writer.h"
#include "Components/MediaServer/utils/digest.h"
#include "Testing/SipPeer/SipPeer.h"

namespace Testing::sip_peer {

std::string MethodOf(const sip::message& m) { return m.request_line.method.text.str(); }

sip::coded_token MethodToken(const std::string& method)
{
    sip::coded_token token;
    token.text = sip::text_ref::of(std::string_view(method));
    token.code = method == "INVITE" ? sip::method_invite
        : method == "ACK"           ? sip::method_ack
        : method == "CANCEL"        ? sip::method_cancel
        : method == "BYE"           ? sip::method_bye
        : method == "REGISTER"      ? sip::method_register
                                    : sip::method_other;
    return token;
}

std::string NewId()
{
    static const std::uint32_t prefix = std::random_device{}();
    static std::atomic<std::uint64_t> next{1};
    char text[32];
    const int length = std::snprintf(text, sizeof text, "%08x%llx", prefix,
        static_cast<unsigned long long>(next.fetch_add(1)));
    return std::string(text, static_cast<std::size_t>(length));
}

std::string HashOf(const SipPeerAccount& account)
{
    return std::string(digest::view(digest::user_ha1(account.name, account.realm, account.password)));
}

void Answer(SipPeerCounts& counts, sip::abstract_server_transaction& handle, int status, const std::string& tag)
{
    sip::part_ref headers = tag.empty() ? sip::part_ref() : sip::response_headers_with_tag(handle.request(), tag);
    handle.send_response(status, "", headers, nullptr, nullptr);
    counts.Add("answered " + std::to_string(status));
}

// One call of the peer: the user of its dialog. It takes the ACK of the peer's 2xx and
// answers a BYE 200, which ends it; other requests in the call are answered 405. The
// dialog holds the call as its user and the call the dialog, until the call ends.
class Call final : public utils::refcounted_impl<sip::dialog_user> {
public:
    explicit Call(std::weak_ptr<Calls> book) : book_(std::move(book)) {}

    void Attach(sip::dialog_ref d) { dialog_ = std::move(d); }
    const sip::dialog_ref& dialog() const { return dialog_; }

    void on_request(sip::abstract_server_transaction_ref handle, sip::message_ref request) override
    {
        const auto book = book_.lock();
        if (!book || !request)
            return;
        const std::string method = MethodOf(*request);
        book->counts().Add("call got " + method);
        if (!handle)
            return; // the ACK of the peer's 2xx
        if (method != "BYE") {
            sip_peer::Answer(book->counts(), *handle, 405, {});
            return;
        }
        sip_peer::Answer(book->counts(), *handle, 200, {});
        End(*book);
    }

    void on_dialog_ended() override
    {
        if (const auto book = book_.lock()) {
            book->counts().Add("call lost");
            End(*book);
        }
    }

    void HangUp(Calls& book)
    {
        if (!dialog_)
            return;
        static const std::string bye = "BYE";
        auto user = utils::make_counted<RequestUser>(book.shared_from_this(), bye);
        dialog_->send_request(user, MethodToken(bye), nullptr, nullptr);
        End(book);
    }

    void Drop()
    {
        if (dialog_)
            dialog_->set_user(nullptr);
        dialog_.reset();
    }

private:
    // The dialog leaves the table and lets go of the call; then the book does.
    void End(Calls& book)
    {
        if (SipPeerMedia* media = book.media())
            media->Ended(this);
        if (dialog_) {
            dialog_->set_user(nullptr);
            dialog_->end();
            dialog_.reset();
        }
        book.Remove(this); // may release this object: nothing follows
    }

    std::weak_ptr<Calls> book_;
    sip::dialog_ref dialog_;
};

Calls::Calls(std::shared_ptr<SipPeerCounts> counts) : counts_(std::move(counts)) {}

Calls::~Calls() = default;

utils::ref<Call> Calls::Add(const sip::message_ref& m, sip::dialog_refusal& why)
{
    auto call = utils::make_counted<Call>(weak_from_this());
    if (!call) {
        why = sip::dialog_refusal::no_memory;
        return {};
    }
    sip::dialog_ref d = sip::make_dialog(m, call, &why);
    if (!d)
        return {};
    call->Attach(std::move(d));
    calls_.emplace(call.get(), call);
    return call;
}

sip::abstract_server_transaction_ref Calls::Answer(const sip::message_ref& invite,
    const sip::abstract_server_transaction_ref& handle, int& refusal, const void** key)
{
    sip::dialog_refusal why = sip::dialog_refusal::none;
    const utils::ref<Call> call = Add(invite, why);
    if (!call) {
        refusal = why == sip::dialog_refusal::table_full || why == sip::dialog_refusal::no_memory ? 503 : 400;
        return {};
    }
    if (key != nullptr)
        *key = call.get();
    return call->dialog()->wrap(handle);
}

void Calls::Answered(const sip::message_ref& response)
{
    sip::dialog_refusal why = sip::dialog_refusal::none;
    if (const utils::ref<Call> call = Add(response, why)) {
        if (media_)
            media_->Answered(call.get(), sip::sdp_body(*response).str());
        call->dialog()->send_ack(nullptr, nullptr);
        return;
    }
    counts_->Add("ended undialled 2xx");
    sip::end_stray_2xx(response);
}

int Calls::HangUp()
{
    auto calls = std::move(calls_);
    calls_.clear();
    for (auto& [raw, call] : calls)
        call->HangUp(*this);
    return static_cast<int>(calls.size());
}

void Calls::Drop()
{
    auto calls = std::move(calls_);
    calls_.clear();
    for (auto& [raw, call] : calls)
        call->Drop();
}

void Calls::Remove(Call* call) { calls_.erase(call); }

void RequestUser::on_response(sip::abstract_client_transaction* source, std::int32_t status, sip::message_ref response)
{
    calls_->counts().Add("reported " + method_ + " " + std::to_string(status));
    if (status >= 200)
        calls_->counts().Add("finished " + method_);
    if (cancelWhenRinging_ && status >= 180 && status <= 199 && source) {
        cancelWhenRinging_ = false;
        source->cancel(utils::make_counted<RequestUser>(calls_, "CANCEL"));
    }
    if (method_ == "INVITE" && status >= 200 && status <= 299 && response)
        calls_->Answered(response);
}

} // namespace Testing::sip_peer
