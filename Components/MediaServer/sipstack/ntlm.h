#pragma once
// The NTLM scheme of the authenticator, in its connectionless form: the server's challenge
// token and the client's answer travel base64-encoded in "gssapi-data", an "opaque" value
// ties the answer to the context that made the challenge, and every response to an
// authenticated request carries an Authentication-Info line signed over fields of the
// request and the response's status.
//
// The exchange itself is the installed package's (ntlm_package.h). Everything here runs on
// the main clause queue; the context table is process-wide and unguarded.
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "Components/MediaServer/sipstack/authentication.h"
#include "Components/MediaServer/sipstack/ntlm_package.h"

namespace sip {

// Fixed in every Authentication-Info line and every signed text.
inline constexpr std::string_view ntlm_srand = "4b1d07e3";
// Signatures are made with this message sequence number.
inline constexpr std::uint32_t ntlm_signature_sequence = 100;
// The token and data buffers of the exchange.
inline constexpr std::size_t ntlm_buffer_size = 1024;

// One exchange with one client, made for one token challenge line. Counted: the table holds
// it until its opaque comes back, then the responder of the authenticated request.
class ntlm_context final : public refcounted_t {
public:
    // Acquires the package's inbound credentials; raises utils::win32_error when it cannot.
    static utils::ref<ntlm_context> make(ntlm_package& package);

    // The challenge token; raises utils::win32_error.
    std::vector<std::uint8_t> challenge_token();
    // The authenticated DOMAIN\user, or none when the exchange is not finished; raises
    // utils::win32_error.
    std::optional<std::string> accept(const std::vector<std::uint8_t>& answer);
    // The signature of the text's first 1024 bytes as lower-case hexadecimal digits;
    // raises utils::win32_error.
    std::string sign(std::string_view text);

private:
    explicit ntlm_context(std::unique_ptr<ntlm_security_context> exchange) noexcept : exchange_(std::move(exchange)) {}

    std::unique_ptr<ntlm_security_context> exchange_;
    // Cleared once the challenge is made: an answer is taken only after that.
    bool first_call_ = true;
};
using ntlm_context_ref = utils::ref<ntlm_context>;

// How long a context waits for its answer, in service ticks, and how many unanswered
// contexts are kept: past the ceiling the oldest is dropped, so a flood of first requests
// costs a legitimate client at most one more challenge.
inline constexpr std::uint32_t ntlm_context_lifetime_ticks = 64;
inline constexpr std::size_t default_ntlm_context_ceiling = 10000;

// The contexts of the token challenges sent, by opaque (byte order, case counts).
class ntlm_context_table {
public:
    // Enters the context under the opaque and starts its lifetime; when the opaque is there
    // already, the context there stays and is returned instead.
    ntlm_context_ref enter(const std::string& opaque, ntlm_context_ref context);
    // Removes the opaque's entry and returns its context; null when the opaque is not there
    // (never issued, presented before, expired or dropped).
    ntlm_context_ref take(std::string_view opaque);
    // Stops every lifetime and empties the table.
    void clear();

    std::size_t size() const noexcept { return entries_.size(); }
    std::size_t ceiling() const noexcept { return ceiling_; }
    void set_ceiling(std::size_t ceiling) noexcept { ceiling_ = ceiling == 0 ? 1 : ceiling; }

private:
    friend class ntlm_context_expiry;
    struct entry {
        ntlm_context_ref context;
        std::uint64_t serial = 0;
        utils::ref<utils::timer> expiry;
    };
    using entry_map = std::map<std::string, entry, std::less<>>;

    void erase(entry_map::iterator at);
    // A lifetime ran out; the serial tells it from an entry made again since.
    void expired(const std::string& opaque, std::uint64_t serial);

    entry_map entries_;
    std::map<std::uint64_t, std::string> order_;
    std::uint64_t next_serial_ = 0;
    std::size_t ceiling_ = default_ntlm_context_ceiling;
};

ntlm_context_table& ntlm_contexts() noexcept;

// Per distinct realm, the challenge that asks the client to start the exchange; no context
// is made. Null for no accounts.
part_ref ntlm_plain_challenges(const auth_accounts& accounts);
// Per distinct realm, a challenge with a new opaque and the challenge token of a new
// context entered under it. Raises utils::win32_error when there is no package or the
// package fails.
part_ref ntlm_challenges(const auth_accounts& accounts);

// Checks the request's NTLM credentials: calls the continuation of the account whose realm
// and name are the authenticated DOMAIN and user (letter case aside) with an ntlm_responder,
// or sends a 401 through the responder. Raises nothing.
void check_ntlm(const credentials& given, const abstract_server_transaction_ref& responder,
    const auth_accounts& accounts);

// Answers an authenticated request: forwards everything to the request's responder, adding
// an Authentication-Info line signed over the status to each response.
class ntlm_responder final : public utils::refcounted_impl<abstract_server_transaction> {
public:
    // Null when no block can be had.
    static utils::ref<ntlm_responder> make(const abstract_server_transaction_ref& responder, std::string opaque,
        std::string realm, ntlm_context_ref context);

    server_transaction_user_ref set_user(server_transaction_user_ref user) override;
    // Sends the response with the Authentication-Info line after the second header part; when
    // the line cannot be made, without it.
    void send_response(int status, text_arg reason, part_ref header_block, part_ref second_header_part,
        part_ref body_part) override;
    message_ref request() const override;

    // The text signed for a response with this status: fields of the request, the local tag
    // of the header block when the request has no To tag.
    static std::string signed_text(const message& request, int status, const part_ref& header_block,
        std::string_view realm, std::string_view targetname);

private:
    ntlm_responder(std::string opaque, std::string realm, ntlm_context_ref context) noexcept
        : opaque_(std::move(opaque)), realm_(std::move(realm)), context_(std::move(context))
    {
    }

    abstract_server_transaction_ref inner_;
    std::string opaque_;
    std::string realm_;
    ntlm_context_ref context_;
};

} // namespace sip
