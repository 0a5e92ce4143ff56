#pragma once
// The authenticator: whether a received request may proceed (Digest as server), and the
// Authorization line that answers a Digest challenge the stack received (Digest as client).
//
// Accounts hold the H(A1) of name, realm and password as 32 hexadecimal digits; no
// password is ever held. Everything here runs on the main clause queue; the nonce table
// is process-wide and unguarded.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Components/MediaServer/sipstack/auth_grammar.h"
#include "Components/MediaServer/sipstack/outgoing.h"
#include "Components/MediaServer/sipstack/server_transaction.h"
#include "Components/MediaServer/sipstack/text_ref.h"
#include "Components/MediaServer/utils/timer.h"

namespace sip {

// Called at most once per check, with the responder through which the caller sends the
// final response of the authenticated request.
using auth_continuation = std::function<void(abstract_server_transaction_ref)>;

struct auth_account {
    std::string name;
    std::string realm;
    std::string hash; // H(A1), 32 hexadecimal digits
    auth_continuation continuation;
};
using auth_accounts = std::vector<auth_account>;

// Checks the responder's request against the accounts: either calls the continuation of
// exactly one account, or sends exactly one final response (401 with challenges, 403 while
// the credentials' account is held from the request's source, or 400) and calls nothing.
// An account with an empty hash is proved by no answer: an address nobody owns is
// challenged with it exactly as one that has an owner. No error of the check escapes: a user name or field that cannot be
// decoded is answered 400. The caller answers nothing itself when no continuation was called.
void authenticate(const abstract_server_transaction_ref& responder, const auth_accounts& accounts);

// authenticate with one account; the responder the continuation got, or null when a
// challenge or an error response has been sent.
abstract_server_transaction_ref authenticate_account(const abstract_server_transaction_ref& responder,
    std::string_view name, std::string_view realm, std::string_view hash);

// The accounts' realms, each once, in byte order: every scheme challenges once per realm.
std::set<std::string> distinct_realms(const auth_accounts& accounts);

// The header lines of a 401: one Digest challenge per distinct account realm, in byte
// order, each with a new nonce entered in the nonce table. Null for no accounts.
part_ref digest_challenges(const auth_accounts& accounts);

// The Authorization (or, with `proxy`, Proxy-Authorization) line answering the challenge
// for a request with this method, Request-URI and body (hashed under qop auth-int). Null
// when the hash is not 32 characters long or the user name is empty.
part_ref digest_authorization(std::string_view user, std::string_view hash, std::string_view request_uri,
    std::string_view method, const challenge& offered, bool proxy, std::string_view body = {});

// Whether two URIs are equal the way SIP compares them: the credentials' uri must name
// the request's own Request-URI.
bool same_uri(std::string_view a, std::string_view b);

// How long a nonce is accepted from its challenge, in service ticks.
inline constexpr std::uint32_t nonce_lifetime_ticks = 5000;
inline constexpr std::size_t default_nonce_ceiling = 100000;

// The nonces issued and not yet expired. Past the ceiling the oldest nonce is dropped, so a
// flood of unanswered challenges costs a legitimate client at most one more challenge.
class nonce_table {
public:
    struct entry {
        std::uint64_t serial = 0;
        utils::ref<utils::timer> expiry;
        // Requests with a qop must count above every count accepted before.
        bool counted = false;
        std::uint32_t highest_count = 0;
    };

    // Enters a new nonce and starts its lifetime, dropping the oldest past the ceiling.
    void issue(const std::string& nonce);
    // The nonce's entry, or null when it was never issued, has expired or was dropped.
    entry* find(std::string_view nonce) noexcept;
    void remove(std::string_view nonce);
    // Stops every lifetime and empties the table.
    void clear();

    std::size_t size() const noexcept { return entries_.size(); }
    std::size_t ceiling() const noexcept { return ceiling_; }
    void set_ceiling(std::size_t ceiling) noexcept { ceiling_ = ceiling == 0 ? 1 : ceiling; }

private:
    friend class nonce_expiry;
    using entry_map = std::map<std::string, entry, std::less<>>;

    void erase(entry_map::iterator at);
    // A lifetime ran out; the serial tells an expiry from a nonce issued again since.
    void expired(const std::string& nonce, std::uint64_t serial);

    entry_map entries_;
    // Issue order, for dropping the oldest: serial to nonce.
    std::map<std::uint64_t, std::string> order_;
    std::uint64_t next_serial_ = 0;
    std::size_t ceiling_ = default_nonce_ceiling;
};

nonce_table& nonces() noexcept;

// Password guessing: the failed answers to challenges are counted per account name (as the
// credentials give it) and source address. `failures` of them within `window_seconds` hold
// that account's requests from that address: each one with credentials is answered 403
// until the hold ends. The first hold lasts first_hold_seconds and each one after it twice
// the last, up to longest_hold_seconds; a request the credentials prove ends the count and
// the doubling. The start of each hold is one warning event naming account and address, for
// an operator's tools that watch the journal.
struct auth_failure_limits {
    std::uint32_t failures = 10; // 0: nothing is held
    std::uint32_t window_seconds = 60;
};
inline constexpr std::uint32_t first_hold_seconds = 60;
inline constexpr std::uint32_t longest_hold_seconds = 3600;
inline constexpr std::size_t default_auth_failure_ceiling = 100000;

// The text of the warning event written when a hold starts.
std::string auth_hold_warning(std::string_view account, std::string_view address, std::uint32_t failures,
    std::uint32_t window_seconds, std::uint32_t hold_seconds);

class auth_failure_table {
public:
    void set_limits(const auth_failure_limits& limits) noexcept { limits_ = limits; }
    const auth_failure_limits& limits() const noexcept { return limits_; }

    // Whether the account's requests from the address are held at the tick.
    bool held(std::string_view account, std::uint32_t address, std::uint64_t tick) const;
    // One failed answer; the length of the hold it starts in seconds, 0 when it starts none.
    std::uint32_t failed(std::string_view account, std::uint32_t address, std::uint64_t tick);
    void succeeded(std::string_view account, std::uint32_t address);
    void clear() noexcept { entries_.clear(); }
    std::size_t size() const noexcept { return entries_.size(); }
    // Past the ceiling the entries that hold nothing and count nothing recent go first, then
    // the oldest: a flood of names or addresses cannot grow the table without end.
    void set_ceiling(std::size_t ceiling) noexcept { ceiling_ = ceiling == 0 ? 1 : ceiling; }

private:
    struct entry {
        // The ticks of the failures counted towards the next hold, oldest first.
        std::vector<std::uint64_t> failures;
        std::uint64_t held_until = 0;
        std::uint32_t last_hold_seconds = 0;
    };
    using key = std::pair<std::string, std::uint32_t>;

    void make_room(std::uint64_t tick);

    std::map<key, entry, std::less<>> entries_;
    auth_failure_limits limits_;
    std::size_t ceiling_ = default_auth_failure_ceiling;
};

auth_failure_table& auth_failures() noexcept;

} // namespace sip
