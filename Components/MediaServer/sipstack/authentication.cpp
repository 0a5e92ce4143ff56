/*
 * Decides, as a Digest server, whether a request may proceed, and builds the line that answers a
 * challenge as a client. authenticate runs the check, which either has the refusal sent or returns
 * the account whose continuation is then called. Each challenge gets a new nonce in a process-wide
 * table, and an answer is looked at only while its nonce is still found there. A second
 * process-wide table counts wrong answers by user name and source address and holds the pair for a
 * growing time; it is asked before an answer is computed. NTLM credentials go to check_ntlm when a
 * package is present.
 */
#include "Components/MediaServer/sipstack/authentication.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <set>
#include <stdexcept>
#include <utility>

#include "Components/MediaServer/msc/reg_string.h"
#include "Components/MediaServer/sipstack/identifiers.h"
#include "Components/MediaServer/sipstack/ntlm.h"
#include "Components/MediaServer/sipstack/uri.h"
#include "Components/MediaServer/utils/digest.h"
#include "Components/MediaServer/utils/event_log.h"
#include "Components/MediaServer/utils/timer.h"

#include <arpa/inet.h>

namespace sip {

// Keeps its own copy of the nonce together with the serial of its issue, so that an expiry for an
// entry already dropped or issued again removes nothing.
class nonce_expiry final : public utils::timer {
public:
    nonce_expiry(std::string nonce, std::uint64_t serial) : nonce_(std::move(nonce)), serial_(serial) {}

protected:
    void expired() override { nonces().expired(nonce_, serial_); }

private:
    std::string nonce_;
    std::uint64_t serial_;
};

namespace {

// digest_authorization uses this text both in the hash and in the nc field; the two have to agree,
// or the server computes another response.
constexpr std::string_view fixed_nc = "00000001";

std::string lowered(std::string_view text)
{
    std::string out(text);
    // The cast matters: tolower is undefined for negative values, which a plain char above 0x7F
    // may have.
    for (char& c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Null lines mean an empty list, so the first line is returned alone and later ones are paired
// behind it.
part_ref join(part_ref lines, part_ref line)
{
    return lines ? make_part_pair(std::move(lines), std::move(line)) : line;
}

void send(const abstract_server_transaction_ref& responder, int status, part_ref lines = nullptr,
    std::string_view reason = {})
{
    responder->send_response(status, reason, nullptr, std::move(lines), nullptr);
}

void send_challenges(const abstract_server_transaction_ref& responder, const auth_accounts& accounts)
{
    send(responder, 401, digest_challenges(accounts));
}

// A field the check cannot read: answered 400 like an undecodable user name.
[[noreturn]] void undecodable(const char* what)
{
    throw std::invalid_argument(what);
}

// The nonce count: one to eight hexadecimal digits.
std::uint32_t nonce_count(const text_ref& nc)
{
    const std::string_view digits = nc.view();
    // Eight digits fill the 32 bits of the result; a ninth would push the highest digit out.
    // "0000001a" gives 26.
    if (digits.empty() || digits.size() > 8)
        undecodable("Invalid nonce count");
    std::uint32_t value = 0;
    for (char c : digits) {
        int v;
        if (c >= '0' && c <= '9')
            v = c - '0';
        else if (c >= 'a' && c <= 'f')
            v = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            v = c - 'A' + 10;
        else
            undecodable("Invalid nonce count");
        value = value << 4 | static_cast<std::uint32_t>(v);
    }
    return value;
}

// Multiplies before dividing, so rounding loses less than one tick over the whole span and not a
// part of every second.
std::uint64_t seconds_in_ticks(std::uint64_t seconds) noexcept
{
    return seconds * 1000 / utils::tick_ms;
}

std::string address_text(const message& request)
{
    char text[INET_ADDRSTRLEN] = {};
    if (::inet_ntop(AF_INET, &request.source.sin_addr, text, sizeof text) == nullptr)
        return "?";
    return text;
}

// A wrong answer from the request's source; the start of a hold is told to the event log.
void count_failure(const message& request, const std::string& user)
{
    // failed returns a length only for the failure that starts a hold, so there is one event per
    // hold and not one per attempt.
    const std::uint32_t hold =
        auth_failures().failed(user, request.source.sin_addr.s_addr, utils::ticks_so_far());
    if (hold == 0)
        return;
    const auth_failure_limits& limits = auth_failures().limits();
    try {
        utils::report_event(utils::event_warning, 0, 0,
            auth_hold_warning(user, address_text(request), limits.failures, limits.window_seconds, hold));
    } catch (const std::exception&) {
        // No event log: the hold holds all the same.
    }
}

// The Digest check. Sends the 401 or 400 itself and returns null, or returns the account
// whose continuation is to run.
const auth_account* check_digest(const message& request, const abstract_server_transaction_ref& responder,
    const auth_accounts& accounts)
{
    const credentials& given = request.credentials;
    nonce_table::entry* entry = nonces().find(given.nonce.view());
    // An unknown or expired nonce is no wrong guess: the client gets a new challenge and no
    // failure is counted.
    if (entry == nullptr) {
        send_challenges(responder, accounts);
        return nullptr;
    }
    // An MD5 response is 32 hexadecimal digits. Another length is a malformed field, answered 400
    // without counting a failure.
    if (given.response.is_null() || given.response.length() != 32) {
        send(responder, 400);
        return nullptr;
    }
    // Credentials made for another URI are not an answer for this request.
    if (given.uri.is_null() || !same_uri(given.uri.view(), request.request_line.request_uri.whole.view())) {
        send(responder, 400);
        return nullptr;
    }
    const bool with_qop = !given.qop.is_null();
    // A qop without a readable nc makes nonce_count throw, which authenticate turns into a 400.
    // Without a qop there is no count to check.
    const std::uint32_t count = with_qop ? nonce_count(given.nc) : 0;
    const std::string user = msc::decode_reg_string(given.username.view());
    const std::optional<std::string_view> qop =
        with_qop ? std::optional<std::string_view>(given.qop.view()) : std::nullopt;

    for (const auth_account& account : accounts) {
        // The size test keeps an account with an empty hash from ever matching; a request for it
        // ends below like one with a wrong password.
        if (given.realm.view() != account.realm || user != account.name || account.hash.size() < 32)
            continue;
        const digest::hex ha1 = digest::session_key(std::string_view(account.hash).substr(0, 32),
            given.algorithm.view(), given.nonce.view(), given.cnonce.view());
        // Hashes the uri as the client wrote it, since the client's own hash was made over that
        // spelling; same_uri may have accepted one that differs from the Request-URI.
        const digest::hex expected = digest::response(digest::view(ha1), given.nonce.view(), given.nc.view(),
            given.cnonce.view(), qop, request.request_line.method.text.view(), given.uri.view(), request.body.view());
        if (digest::view(expected) != given.response.view())
            continue;
        // A captured request replayed, or its count reused, is no answer to the challenge.
        if (with_qop) {
            // Once count 1 has been accepted, another 1 is challenged again while 2 or 5 passes,
            // so gaps are allowed. The first count accepted for a nonce may have any value. A
            // repeat is not counted as a failure, because the answer itself was right.
            if (entry->counted && count <= entry->highest_count) {
                send_challenges(responder, accounts);
                return nullptr;
            }
            entry->counted = true;
            entry->highest_count = count;
        } else {
            // With no count to tell a repeat from a new request, the nonce serves for one request.
            // entry is dangling after this call.
            nonces().remove(given.nonce.view());
        }
        // Comes after the count test, so a repeated request cannot wipe the failures counted for
        // its user and source.
        auth_failures().succeeded(user, request.source.sin_addr.s_addr);
        return &account;
    }
    // Reached for an unknown user, a foreign realm and a wrong password alike. Each counts as a
    // failure and gets the same kind of 401, so the reply does not tell which it was.
    count_failure(request, user);
    send_challenges(responder, accounts);
    return nullptr;
}

const auth_account* check(const abstract_server_transaction_ref& responder, const auth_accounts& accounts)
{
    // Held in a local for the whole check, because check_digest works on a plain reference to the
    // message.
    const message_ref request = responder->request();
    if (!request)
        return nullptr;
    switch (request->credentials.kind) {
    case credentials_digest:
        // A held source is refused before its answer is looked at: guessing on costs it
        // nothing but tells it nothing either.
        if (auth_failures().held(msc::decode_reg_string(request->credentials.username.view()),
                request->source.sin_addr.s_addr, utils::ticks_so_far())) {
            send(responder, 403);
            return nullptr;
        }
        return check_digest(*request, responder, accounts);
    case credentials_ntlm:
        if (current_ntlm_package()) {
            // check_ntlm is given the responder and the accounts; the null returned after it keeps
            // authenticate from running a continuation as well.
            check_ntlm(request->credentials, responder, accounts);
            return nullptr;
        }
        // Without a package NTLM is off: its credentials count as none.
        [[fallthrough]];
    case credentials_none: {
        // Clients that prefer NTLM are offered it first, when there is a package to speak it.
        const std::string_view agent = request->user_agent.view();
        // Something has to follow the three letters: "RTC/1.2" counts, a bare "RTC" does not.
        const bool prefers_ntlm = agent.size() > 3 && agent.substr(0, 3) == "RTC";
        send(responder, 401,
            prefers_ntlm && current_ntlm_package() ? ntlm_plain_challenges(accounts) : digest_challenges(accounts));
        return nullptr;
    }
    default:
        send(responder, 400, nullptr, "Unsupported authentication scheme");
        return nullptr;
    }
}

// The qop a client answers with, from the challenge's options text.
std::optional<std::string> choose_qop(const text_ref& options)
{
    const std::string_view text = options.view();
    if (text.empty())
        return std::nullopt;
    // A single option is taken as it stands, whether or not it is one of the two looked for below.
    if (text.find(',') == std::string_view::npos)
        return std::string(text);
    std::string_view piece;
    std::size_t start = 0;
    while (true) {
        const std::size_t comma = text.find(',', start);
        piece = text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
        while (!piece.empty() && (piece.back() == ' ' || piece.back() == '\t'))
            piece.remove_suffix(1);
        // The first of the two in the server's order wins: "auth-int,auth" gives auth-int.
        if (piece == "auth" || piece == "auth-int")
            return std::string(piece);
        if (comma == std::string_view::npos)
            break;
        start = comma + 1;
    }
    // With neither in the list, the last piece is used. A list that ends in a comma, such as "x,",
    // leaves that piece empty and gives no qop.
    if (piece.empty())
        return std::nullopt;
    return std::string(piece);
}

// URI comparison. Escapes of unreserved characters equal the characters themselves;
// escapes of reserved ones stay escapes (with upper-case digits).
bool is_reserved(char c) noexcept
{
    return std::string_view(";/?:@&=+$,").find(c) != std::string_view::npos;
}

int hex_digit(char c) noexcept
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// "%61" becomes "a", while "%3b" stays an escape and becomes "%3B", so that it never equals a bare
// semicolon. An incomplete or invalid escape such as "%4" or "%zz" is copied unchanged.
std::string unescaped(std::string_view text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        int high, low;
        // The bound makes sure that both digits exist before they are read; low is set only when
        // high was valid.
        if (text[i] == '%' && i + 2 < text.size() && (high = hex_digit(text[i + 1])) >= 0
            && (low = hex_digit(text[i + 2])) >= 0) {
            const char c = static_cast<char>(high << 4 | low);
            if (is_reserved(c)) {
                static constexpr char digits[] = "0123456789ABCDEF";
                out += '%';
                out += digits[high];
                out += digits[low];
            } else {
                out += c;
            }
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// name=value pieces after a leading separator, names and values unescaped and lowered.
std::vector<std::pair<std::string, std::string>> pieces(std::string_view text, char separator)
{
    // With ';' as separator, ";a=1;;B" gives (a, 1) and (b, empty): empty pieces are skipped, and
    // a name without '=' gets an empty value.
    std::vector<std::pair<std::string, std::string>> out;
    // The first character is dropped whatever it is, so the text has to be passed with its leading
    // mark still on.
    if (!text.empty())
        text.remove_prefix(1);
    while (true) {
        const std::size_t end = text.find(separator);
        const std::string_view piece = text.substr(0, end);
        if (!piece.empty()) {
            const std::size_t equals = piece.find('=');
            out.emplace_back(lowered(unescaped(piece.substr(0, equals))),
                equals == std::string_view::npos ? std::string() : lowered(unescaped(piece.substr(equals + 1))));
        }
        if (end == std::string_view::npos)
            break;
        text.remove_prefix(end + 1);
    }
    return out;
}

// A parameter in both URIs must have the same value. One found in a single URI matters only if it
// is in the set: ";transport=tcp" differs from no parameters at all, ";lr" does not.
bool same_parameters(std::string_view a, std::string_view b)
{
    auto x = pieces(a, ';');
    auto y = pieces(b, ';');
    // These never match when only one URI has them, default value or not.
    static const std::set<std::string, std::less<>> must_be_in_both = {"maddr", "method", "transport", "ttl",
        "user"};
    for (const auto& piece : x) {
        auto other = std::find_if(y.begin(), y.end(), [&](const auto& p) { return p.first == piece.first; });
        if (other == y.end() ? must_be_in_both.count(piece.first) != 0 : other->second != piece.second)
            return false;
    }
    // Values were compared in the first loop; this one only has to find names missing from x.
    for (const auto& piece : y) {
        const bool in_x = std::any_of(x.begin(), x.end(), [&](const auto& p) { return p.first == piece.first; });
        if (!in_x && must_be_in_both.count(piece.first) != 0)
            return false;
    }
    return true;
}

bool same_headers(std::string_view a, std::string_view b)
{
    auto x = pieces(a, '&');
    auto y = pieces(b, '&');
    // Sorting makes the order irrelevant, but each header has to be in both URIs, and equally
    // often.
    std::sort(x.begin(), x.end());
    std::sort(y.begin(), y.end());
    return x == y;
}

// The scheme written in small letters, which is how the URI grammar knows it.
std::string with_lower_scheme(std::string_view text)
{
    std::string out(text);
    const std::size_t colon = out.find(':');
    // Without a colon the loop does not run and the text stays as it was.
    for (std::size_t i = 0; colon != std::string::npos && i < colon; ++i)
        out[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(out[i])));
    return out;
}

bool same_optional(const text_ref& a, const text_ref& b)
{
    // A missing part differs from one that is present but empty. Letter case counts here, so user
    // "Bob" is not "bob".
    return a.is_null() == b.is_null() && unescaped(a.view()) == unescaped(b.view());
}

} // namespace

bool same_uri(std::string_view a, std::string_view b)
{
    // These copies have to outlive x and y, whose parts refer into the parsed text.
    const std::string x_text = with_lower_scheme(a);
    const std::string y_text = with_lower_scheme(b);
    uri x, y;
    const bool x_whole = x.parse(x_text.data(), x_text.data() + x_text.size()) == x_text.data() + x_text.size();
    const bool y_whole = y.parse(y_text.data(), y_text.data() + y_text.size()) == y_text.data() + y_text.size();
    const auto sip_like = [](const uri& u) { return u.scheme.code == scheme_sip || u.scheme.code == scheme_sips; };
    // Whatever does not parse completely as a sip or sips URI is compared as text, with only the
    // scheme's letter case ignored.
    if (!x_whole || !y_whole || !sip_like(x) || !sip_like(y))
        return x_text == y_text;
    return x.scheme.code == y.scheme.code && same_optional(x.user, y.user) && same_optional(x.password, y.password)
        && lowered(x.host.view()) == lowered(y.host.view()) && x.port == y.port
        && same_parameters(x.parameters.view(), y.parameters.view()) && same_headers(x.headers.view(), y.headers.view());
}

std::set<std::string> distinct_realms(const auth_accounts& accounts)
{
    std::set<std::string> realms;
    for (const auth_account& account : accounts)
        realms.insert(account.realm);
    return realms;
}

part_ref digest_challenges(const auth_accounts& accounts)
{
    part_ref lines;
    for (const std::string& realm : distinct_realms(accounts)) {
        // Accounts of one realm share one challenge and nonce; which of them is meant is found
        // later from the user name in the answer.
        const std::string nonce = new_identifier();
        nonces().issue(nonce);
        lines = join(std::move(lines),
            make_text_part("WWW-Authenticate: Digest realm=\"" + realm + "\",nonce=\"" + nonce
                + "\",algorithm=MD5,qop=\"auth\"\r\n"));
    }
    return lines;
}

void authenticate(const abstract_server_transaction_ref& responder, const auth_accounts& accounts)
{
    if (!responder)
        return;
    const auth_account* chosen = nullptr;
    try {
        chosen = check(responder, accounts);
    } catch (const std::invalid_argument&) {
        send(responder, 400);
        return;
    } catch (const std::exception&) {
        send(responder, 500);
        return;
    }
    // Runs outside the try block: an exception from the continuation goes to the caller, and no
    // second response is sent for a request the continuation may already have answered.
    if (chosen != nullptr && chosen->continuation)
        chosen->continuation(responder);
}

abstract_server_transaction_ref authenticate_account(const abstract_server_transaction_ref& responder,
    std::string_view name, std::string_view realm, std::string_view hash)
{
    // The continuation writes to this local by reference, so it has to run before authenticate
    // returns.
    abstract_server_transaction_ref result;
    auth_accounts accounts{{std::string(name), std::string(realm), std::string(hash),
        [&result](abstract_server_transaction_ref r) { result = std::move(r); }}};
    authenticate(responder, accounts);
    return result;
}

part_ref digest_authorization(std::string_view user, std::string_view hash, std::string_view request_uri,
    std::string_view method, const challenge& offered, bool proxy, std::string_view body)
{
    if (hash.size() != 32 || user.empty())
        return nullptr;
    const std::optional<std::string> qop = choose_qop(offered.qop);
    const std::string cnonce = qop ? new_identifier() : std::string();
    const std::string_view nonce = offered.nonce.view();
    const digest::hex ha1 = digest::session_key(hash, offered.algorithm.view(), nonce, cnonce);
    const digest::hex answer = digest::response(digest::view(ha1), nonce, fixed_nc, cnonce,
        qop ? std::optional<std::string_view>(*qop) : std::nullopt, method, request_uri, body);

    std::string line = proxy ? "Proxy-Authorization: " : "Authorization: ";
    line += " Digest realm=\"";
    line += offered.realm.view();
    line += "\", username=\"";
    line += user;
    line += "\", nonce=\"";
    line += nonce;
    line += "\", uri=\"";
    line += request_uri;
    line += '"';
    if (qop) {
        line += ", cnonce=\"" + cnonce + "\", qop=" + *qop + ", nc=";
        line += fixed_nc;
        line += ", algorithm=";
        line += offered.algorithm.view();
    }
    // The opaque goes back unchanged, and only when the challenge carried one.
    if (offered.opaque.present()) {
        line += ", opaque=\"";
        line += offered.opaque.view();
        line += '"';
    }
    line += ", response=\"";
    line += digest::view(answer);
    line += "\"\r\n";
    return make_text_part(line);
}

void nonce_table::issue(const std::string& nonce)
{
    // Makes room before the new entry goes in: with a ceiling of 3 and 3 entries, the oldest is
    // dropped first. It loops because set_ceiling may have lowered the ceiling below the current
    // size.
    while (!entries_.empty() && entries_.size() >= ceiling_)
        erase(entries_.find(order_.begin()->second));
    const std::uint64_t serial = ++next_serial_;
    utils::ref<utils::timer> expiry = utils::make_counted<nonce_expiry>(nonce, serial);
    if (!expiry)
        return; // no block: the nonce is not entered, and its answer is challenged again
    auto [at, inserted] = entries_.try_emplace(nonce);
    // The old entry has to go through erase, so that its timer stops and its serial leaves order_.
    // A serial left behind would later make the ceiling loop drop the new entry as if it were the
    // oldest.
    if (!inserted)
        erase(at), at = entries_.try_emplace(nonce).first;
    at->second.serial = serial;
    at->second.expiry = expiry;
    // Serials only grow, so the first element of order_ is the oldest nonce.
    order_.emplace(serial, nonce);
    expiry->start(nonce_lifetime_ticks);
}

// The pointer stays valid while other nonces are entered, since map nodes do not move, but not
// past the removal of its own entry.
nonce_table::entry* nonce_table::find(std::string_view nonce) noexcept
{
    const auto at = entries_.find(nonce);
    return at == entries_.end() ? nullptr : &at->second;
}

void nonce_table::remove(std::string_view nonce)
{
    const auto at = entries_.find(nonce);
    if (at != entries_.end())
        erase(at);
}

// The one way an entry leaves the table, which keeps entries_, order_ and the running timers in
// step. The serial has to be read before the entry is destroyed.
void nonce_table::erase(entry_map::iterator at)
{
    if (at->second.expiry)
        at->second.expiry->stop();
    order_.erase(at->second.serial);
    entries_.erase(at);
}

void nonce_table::expired(const std::string& nonce, std::uint64_t serial)
{
    const auto at = entries_.find(nonce);
    if (at != entries_.end() && at->second.serial == serial)
        erase(at);
}

void nonce_table::clear()
{
    while (!entries_.empty())
        erase(entries_.begin());
}

nonce_table& nonces() noexcept
{
    static nonce_table table;
    return table;
}

std::string auth_hold_warning(std::string_view account, std::string_view address, std::uint32_t failures,
    std::uint32_t window_seconds, std::uint32_t hold_seconds)
{
    return "SIP authentication of account " + std::string(account) + " from " + std::string(address) + " failed "
        + std::to_string(failures) + " times within " + std::to_string(window_seconds)
        + " seconds: its requests from there are refused for " + std::to_string(hold_seconds) + " seconds";
}

bool auth_failure_table::held(std::string_view account, std::uint32_t address, std::uint64_t tick) const
{
    const auto at = entries_.find(key(std::string(account), address));
    // The hold ends at held_until itself: a request on exactly that tick is let through to the
    // check.
    return at != entries_.end() && tick < at->second.held_until;
}

std::uint32_t auth_failure_table::failed(std::string_view account, std::uint32_t address, std::uint64_t tick)
{
    if (limits_.failures == 0)
        return 0;
    auto at = entries_.find(key(std::string(account), address));
    if (at == entries_.end()) {
        // Done before the insertion, as it may erase entries; the iterator is taken anew
        // afterwards.
        make_room(tick);
        at = entries_.try_emplace(key(std::string(account), address)).first;
    }
    entry& e = at->second;
    // Failures during a hold are not recorded and do not lengthen it.
    if (tick < e.held_until)
        return 0;
    const std::uint64_t window = seconds_in_ticks(limits_.window_seconds);
    // Drops the failures that have left the window; with 60 seconds, one exactly 60 seconds old no
    // longer counts.
    std::erase_if(e.failures, [&](std::uint64_t when) { return tick - when >= window; });
    e.failures.push_back(tick);
    if (e.failures.size() < limits_.failures)
        return 0;
    // Starts the count afresh, so the next hold needs the full number of failures again: with a
    // limit of 10, the tenth starts a hold and so does the tenth after it ends.
    e.failures.clear();
    // Successive holds last 60, 120, 240, 480, 960, 1920 and then 3600 seconds, where doubling to
    // 3840 meets the cap.
    const std::uint32_t hold = e.last_hold_seconds == 0
        ? first_hold_seconds
        : std::min(longest_hold_seconds, e.last_hold_seconds * 2);
    e.last_hold_seconds = hold;
    e.held_until = tick + seconds_in_ticks(hold);
    return hold;
}

void auth_failure_table::succeeded(std::string_view account, std::uint32_t address)
{
    const auto at = entries_.find(key(std::string(account), address));
    // Removing the whole entry also forgets the last hold's length, so a later hold starts at 60
    // seconds again.
    if (at != entries_.end())
        entries_.erase(at);
}

void auth_failure_table::make_room(std::uint64_t tick)
{
    if (entries_.size() < ceiling_)
        return;
    const std::uint64_t window = seconds_in_ticks(limits_.window_seconds);
    // Looking at the newest failure is enough, since ticks are appended in order. An entry dropped
    // here also loses its last hold's length, and with it the doubling.
    std::erase_if(entries_, [&](const auto& item) {
        const entry& e = item.second;
        return tick >= e.held_until && (e.failures.empty() || tick - e.failures.back() >= window);
    });
    // Then what merely counts, before any hold.
    for (auto at = entries_.begin(); at != entries_.end() && entries_.size() >= ceiling_;)
        at = tick >= at->second.held_until ? entries_.erase(at) : std::next(at);
    // Runs only when current holds alone fill the table; the entry dropped here loses its hold
    // before its time.
    while (entries_.size() >= ceiling_)
        entries_.erase(entries_.begin());
}

auth_failure_table& auth_failures() noexcept
{
    static auth_failure_table table;
    return table;
}

} // namespace sip
