#include "Components/MediaServer/sipstack/ntlm.h"

#include <cctype>
#include <exception>
#include <utility>

#include "Components/MediaServer/sipstack/identifiers.h"
#include "Components/MediaServer/sipstack/text_codecs.h"
#include "Components/MediaServer/utils/win32_error.h"

namespace sip {

class ntlm_context_expiry final : public utils::timer {
public:
    ntlm_context_expiry(std::string opaque, std::uint64_t serial) : opaque_(std::move(opaque)), serial_(serial) {}

protected:
    void expired() override { ntlm_contexts().expired(opaque_, serial_); }

private:
    std::string opaque_;
    std::uint64_t serial_;
};

namespace {

// The package's codes for what goes wrong around it.
constexpr std::uint32_t package_not_found = 0x80090305;  // SEC_E_SECPKG_NOT_FOUND
constexpr std::uint32_t buffer_too_small = 0x80090321;   // SEC_E_BUFFER_TOO_SMALL
constexpr std::uint32_t out_of_sequence = 0x80090310;    // SEC_E_OUT_OF_SEQUENCE

std::shared_ptr<ntlm_package>& installed_package()
{
    static std::shared_ptr<ntlm_package> package;
    return package;
}

part_ref join(part_ref lines, part_ref line)
{
    return lines ? make_part_pair(std::move(lines), std::move(line)) : line;
}

bool same_ignoring_case(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

void send_plain_challenges(const abstract_server_transaction_ref& responder, const auth_accounts& accounts)
{
    responder->send_response(401, "", nullptr, ntlm_plain_challenges(accounts), nullptr);
}

// What a finished exchange leads to: the account the authenticated user holds and the
// responder its continuation gets. No account when the 401 has been sent.
struct exchange_result {
    const auth_account* account = nullptr;
    abstract_server_transaction_ref through;
};

exchange_result finish_exchange(const credentials& given, const abstract_server_transaction_ref& responder,
    const auth_accounts& accounts, ntlm_context_ref context)
{
    const std::optional<std::string> user = context->accept(base64_decode(given.gssapi_data));
    if (user) {
        for (const auth_account& account : accounts) {
            if (!same_ignoring_case(account.realm + "\\" + account.name, *user))
                continue;
            exchange_result result{&account,
                ntlm_responder::make(responder, std::string(given.opaque.view()), account.realm, std::move(context))};
            if (!result.through)
                throw std::bad_alloc();
            return result;
        }
    }
    send_plain_challenges(responder, accounts);
    return {};
}

} // namespace

void set_ntlm_package(std::shared_ptr<ntlm_package> package) noexcept { installed_package() = std::move(package); }

const std::shared_ptr<ntlm_package>& current_ntlm_package() noexcept { return installed_package(); }

utils::ref<ntlm_context> ntlm_context::make(ntlm_package& package)
{
    std::unique_ptr<ntlm_security_context> exchange = package.acquire();
    if (!exchange)
        throw utils::win32_error(package_not_found, "The NTLM package gave no credentials");
    utils::ref<ntlm_context> context(new (std::nothrow) ntlm_context(std::move(exchange)));
    if (!context)
        throw std::bad_alloc();
    return context;
}

std::vector<std::uint8_t> ntlm_context::challenge_token()
{
    std::vector<std::uint8_t> token = exchange_->challenge_token();
    if (token.size() > ntlm_buffer_size)
        throw utils::win32_error(buffer_too_small, "The NTLM challenge token is too long");
    first_call_ = false;
    return token;
}

std::optional<std::string> ntlm_context::accept(const std::vector<std::uint8_t>& answer)
{
    if (first_call_)
        throw utils::win32_error(out_of_sequence, "An NTLM answer before its challenge");
    return exchange_->accept(answer);
}

std::string ntlm_context::sign(std::string_view text)
{
    const std::vector<std::uint8_t> signature =
        exchange_->sign(text.substr(0, ntlm_buffer_size), ntlm_signature_sequence);
    if (signature.size() > ntlm_buffer_size)
        throw utils::win32_error(buffer_too_small, "The NTLM signature is too long");
    return hex_encode(signature.data(), signature.size());
}

ntlm_context_ref ntlm_context_table::enter(const std::string& opaque, ntlm_context_ref context)
{
    if (const auto there = entries_.find(opaque); there != entries_.end())
        return there->second.context;
    while (!entries_.empty() && entries_.size() >= ceiling_)
        erase(entries_.find(order_.begin()->second));
    const std::uint64_t serial = ++next_serial_;
    utils::ref<utils::timer> expiry = utils::make_counted<ntlm_context_expiry>(opaque, serial);
    if (!expiry)
        throw std::bad_alloc();
    entry& added = entries_[opaque];
    added.context = context;
    added.serial = serial;
    added.expiry = expiry;
    order_.emplace(serial, opaque);
    expiry->start(ntlm_context_lifetime_ticks);
    return context;
}

ntlm_context_ref ntlm_context_table::take(std::string_view opaque)
{
    const auto at = entries_.find(opaque);
    if (at == entries_.end())
        return nullptr;
    ntlm_context_ref context = at->second.context;
    erase(at);
    return context;
}

void ntlm_context_table::erase(entry_map::iterator at)
{
    if (at->second.expiry)
        at->second.expiry->stop();
    order_.erase(at->second.serial);
    entries_.erase(at);
}

void ntlm_context_table::expired(const std::string& opaque, std::uint64_t serial)
{
    const auto at = entries_.find(opaque);
    if (at != entries_.end() && at->second.serial == serial)
        erase(at);
}

void ntlm_context_table::clear()
{
    while (!entries_.empty())
        erase(entries_.begin());
}

ntlm_context_table& ntlm_contexts() noexcept
{
    static ntlm_context_table table;
    return table;
}

part_ref ntlm_plain_challenges(const auth_accounts& accounts)
{
    part_ref lines;
    for (const std::string& realm : distinct_realms(accounts)) {
        lines = join(std::move(lines),
            make_text_part("WWW-Authenticate: NTLM realm=\"" + realm + "\", targetname=\"" + realm
                + "\", qop=\"auth\"\r\n"));
    }
    return lines;
}

part_ref ntlm_challenges(const auth_accounts& accounts)
{
    const std::shared_ptr<ntlm_package> package = current_ntlm_package();
    if (!package)
        throw utils::win32_error(package_not_found, "No NTLM package is installed");
    part_ref lines;
    for (const std::string& realm : distinct_realms(accounts)) {
        const std::string opaque = new_identifier();
        const ntlm_context_ref context = ntlm_contexts().enter(opaque, ntlm_context::make(*package));
        const std::vector<std::uint8_t> token = context->challenge_token();
        lines = join(std::move(lines),
            make_text_part("WWW-Authenticate: NTLM realm=\"" + realm + "\", targetname=\"" + realm
                + "\", qop=\"auth\", opaque=\"" + opaque + "\", gssapi-data=\""
                + base64_encode(token.data(), token.size()) + "\"\r\n"));
    }
    return lines;
}

void check_ntlm(const credentials& given, const abstract_server_transaction_ref& responder,
    const auth_accounts& accounts)
{
    if (!responder)
        return;
    exchange_result result;
    try {
        // The opaque is taken out whatever follows: an answer is accepted once.
        ntlm_context_ref context = ntlm_contexts().take(given.opaque.view());
        if (!context) {
            responder->send_response(401, "", nullptr, ntlm_challenges(accounts), nullptr);
            return;
        }
        result = finish_exchange(given, responder, accounts, std::move(context));
    } catch (const std::exception&) {
        try {
            send_plain_challenges(responder, accounts);
        } catch (const std::exception&) {
            // Not even the plain 401 could be made: the transaction's own time-out ends it.
        }
        return;
    }
    // The caller's own work runs outside the check's guard: its errors are its own.
    if (result.account && result.account->continuation)
        result.account->continuation(result.through);
}

utils::ref<ntlm_responder> ntlm_responder::make(const abstract_server_transaction_ref& responder, std::string opaque,
    std::string realm, ntlm_context_ref context)
{
    utils::ref<ntlm_responder> made(
        new (std::nothrow) ntlm_responder(std::move(opaque), std::move(realm), std::move(context)));
    if (!made)
        return nullptr;
    made->inner_ = server_transaction_handle::make(responder, server_transaction_handle::sending::direct);
    return made->inner_ ? made : nullptr;
}

server_transaction_user_ref ntlm_responder::set_user(server_transaction_user_ref user)
{
    return inner_->set_user(std::move(user));
}

message_ref ntlm_responder::request() const { return inner_->request(); }

void ntlm_responder::send_response(int status, text_arg reason, part_ref header_block, part_ref second_header_part,
    part_ref body_part)
{
    const message_ref asked = request();
    if (!asked)
        return;
    part_ref lines = second_header_part;
    try {
        const std::string signature = context_->sign(signed_text(*asked, status, header_block, realm_, realm_));
        part_ref line = make_text_part("Authentication-Info: NTLM qop=\"auth\", realm=\"" + realm_
            + "\", targetname=\"" + realm_ + "\", srand=\"" + std::string(ntlm_srand) + "\", snum=1, rspauth=\""
            + signature + "\", opaque=\"" + opaque_ + "\"\r\n");
        if (!line)
            throw std::bad_alloc();
        lines = join(second_header_part, std::move(line));
        if (!lines)
            throw std::bad_alloc();
    } catch (const std::exception&) {
        // The response still goes out; only its signature is missing.
        lines = second_header_part;
    }
    inner_->send_response(status, reason, std::move(header_block), std::move(lines), std::move(body_part));
}

std::string ntlm_responder::signed_text(const message& request, int status, const part_ref& header_block,
    std::string_view realm, std::string_view targetname)
{
    std::string_view to_tag = request.to.tag.view();
    if (to_tag.empty() && header_block)
        to_tag = header_block->tag();
    std::string text = "<NTLM><";
    text += ntlm_srand;
    text += "><1><";
    text += realm;
    text += "><";
    text += targetname;
    text += "><";
    text += request.call_id.view();
    text += "><";
    text += std::to_string(request.cseq.number);
    text += "><";
    text += request.cseq.method.text.view();
    text += "><";
    text += request.from.uri.view();
    text += "><";
    text += request.from.tag.view();
    text += "><";
    text += to_tag;
    text += "><><";
    text += std::to_string(status);
    text += '>';
    return text;
}

} // namespace sip
