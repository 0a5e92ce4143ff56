/*
 * Drives one libetpan session for the life of an ImapClient. The constructor connects, moves to
 * TLS and checks the certificate when NeedsTls asks for it, and then logs on. Search, Fetch,
 * SetSeen and Remove work on UIDs of the folder last chosen with Select, so Select must come
 * first, while EnsureFolder and Append name their folder themselves. Failures of these commands
 * pass through Check, which throws, so temporary libetpan objects are freed before it is called.
 * Nothing here locks: commands on one client must not overlap.
 */
#include "Platform/Mail/Imap.h"

#include "Platform/Mail/MailError.h"

#include <gnutls/gnutls.h>
#include <gnutls/x509.h>
#include <libetpan/libetpan.h>

#include <csignal>
#include <cstdlib>
#include <mutex>
#include <vector>
#include <cstring>

namespace Platform::Mail {
namespace {

// libetpan takes ownership of the strings of a search key: they must come from malloc.
char* Dup(const std::string& s)
{
    // The extra byte holds the terminating zero that c_str() supplies and the copy below includes:
    // a name of 3 characters takes 4 bytes. An empty string still gives a valid one-byte block.
    char* p = static_cast<char*>(std::malloc(s.size() + 1));
    if (!p)
        throw MailError(E_OUTOFMEMORY, "out of memory");
    std::memcpy(p, s.c_str(), s.size() + 1);
    return p;
}

// Called before a folder name goes into a command. A line break would end the IMAP command line
// and a quote would end a quoted string. The characters * and % are wildcards of LIST, so with
// them EnsureFolder could find some other folder and take it for the one named.
void CheckFolderName(const std::string& folder)
{
    if (folder.empty() || folder.find_first_of("\r\n\"*%") != std::string::npos)
        throw MailError(E_INVALIDARG, "not a folder name: " + folder);
}

// Turns the server's date and zone into UTC seconds. A missing date gives 0, the same value an
// ImapItem starts with.
std::time_t ToTime(const mailimap_date_time* dt)
{
    if (!dt)
        return 0;
    std::tm tm{};
    // std::tm counts years from 1900 and months from 0, so March 2024 becomes 124 and 2.
    tm.tm_year = dt->dt_year - 1900;
    tm.tm_mon = dt->dt_month - 1;
    tm.tm_mday = dt->dt_day;
    tm.tm_hour = dt->dt_hour;
    tm.tm_min = dt->dt_min;
    tm.tm_sec = dt->dt_sec;
    // The zone is written as a number like +0130.
    const int zone = dt->dt_zone;
    // The last two digits are minutes, not hundredths: 130 gives 1 * 3600 + 30 * 60 = 5400
    // seconds. Division truncates towards zero, so -130 splits into -1 and -30 and gives -5400.
    const int offset = (zone / 100) * 3600 + (zone % 100) * 60;
    // timegm reads the fields as UTC whatever the process's time zone is, so the offset is taken
    // off by hand: 12:00 +0130 becomes 10:30 UTC.
    return timegm(&tm) - offset;
}

// Builds a new list on each call, because its consumer frees it: Append does so directly, SetSeen
// through the store object that takes the list over.
mailimap_flag_list* SeenFlag()
{
    mailimap_flag_list* list = mailimap_flag_list_new_empty();
    mailimap_flag_list_add(list, mailimap_flag_new_seen());
    return list;
}

// libetpan encrypts but does not check whom it talks to: the chain the server showed must
// lead to a trusted authority and name the host (an IP address is matched as one).
void VerifyPeer(mailimap* imap, const std::string& host, const std::string& caFile)
{
    carray* chain = mailstream_get_certificate_chain(imap->imap_stream);
    std::vector<gnutls_x509_crt_t> certs;
    gnutls_x509_trust_list_t trust = nullptr;
    bool trusted = false;
    // With no chain, an empty one or no trust list, trusted stays false and the function ends in
    // the throw.
    if (chain && carray_count(chain) > 0 && gnutls_x509_trust_list_init(&trust, 0) == 0) {
        bool imported = true;
        for (unsigned i = 0; i < carray_count(chain); ++i) {
            auto* der = static_cast<MMAPString*>(carray_get(chain, i));
            gnutls_x509_crt_t cert = nullptr;
            if (gnutls_x509_crt_init(&cert) != 0) {
                imported = false;
                break;
            }
            // Stored before the import is tried, so that the clean-up loop also releases a
            // certificate whose data could not be read.
            certs.push_back(cert);
            const gnutls_datum_t data{reinterpret_cast<unsigned char*>(der->str), static_cast<unsigned>(der->len)};
            if (gnutls_x509_crt_import(cert, &data, GNUTLS_X509_FMT_DER) != 0)
                imported = false;
        }
        // Both calls return how many authorities they added, or a negative error, hence the test
        // for more than 0 below. An empty caFile selects the authorities of the system.
        const int authorities = caFile.empty()
            ? gnutls_x509_trust_list_add_system_trust(trust, 0, 0)
            : gnutls_x509_trust_list_add_trust_file(trust, caFile.c_str(), nullptr, GNUTLS_X509_FMT_PEM, 0, 0);
        unsigned status = 0;
        // A size of 0 makes GnuTLS take the name as a zero-terminated string.
        gnutls_typed_vdata_st name{GNUTLS_DT_DNS_HOSTNAME, reinterpret_cast<unsigned char*>(const_cast<char*>(host.c_str())), 0};
        // The return value 0 says only that the verification ran; its verdict is in status. Both
        // must be 0, or an untrusted chain would pass.
        trusted = imported && authorities > 0 &&
                  gnutls_x509_trust_list_verify_crt2(trust, certs.data(), static_cast<unsigned>(certs.size()), &name, 1, 0,
                      &status, nullptr) == 0 &&
                  status == 0;
    }
    // The flag 1 also frees the authorities loaded into the list. The server's certificates were
    // never added to it, so they are released separately, and the throw waits until all of this is
    // done.
    if (trust)
        gnutls_x509_trust_list_deinit(trust, 1);
    for (gnutls_x509_crt_t cert : certs)
        gnutls_x509_crt_deinit(cert);
    if (chain)
        mailstream_certificate_chain_free(chain);
    if (!trusted)
        throw MailError(MAIL_E_NETWORK_ERROR, "the certificate of the mail server " + host + " is not trusted");
}

} // namespace

ImapClient::ImapClient(const MailServer& server) : server_(server)
{
    // A server that closes the connection must give a failed write, not end the process:
    // the signal is ignored unless the program has a handler of its own.
    static std::once_flag ignorePipe;
    // Signal handling belongs to the whole process, so this runs once however many clients are
    // made.
    std::call_once(ignorePipe, [] {
        struct sigaction current {};
        if (::sigaction(SIGPIPE, nullptr, &current) == 0 && current.sa_handler == SIG_DFL)
            ::signal(SIGPIPE, SIG_IGN);
    });
    imap_ = mailimap_new(0, nullptr);
    if (!imap_)
        throw MailError(E_OUTOFMEMORY, "no IMAP session");
    // Whole seconds with a floor of 1: 2500 ms becomes 2, and 500 ms, which divides to 0, becomes
    // 1.
    mailimap_set_timeout(imap_, std::max<time_t>(1, server.timeoutMs / 1000));
    const std::string host = server.host.empty() ? "localhost" : server.host;
    const int connected = mailimap_socket_connect(imap_, host.c_str(), server.port ? server.port : 143);
    // The greeting may also report whether the connection is already authenticated. Those two
    // codes are successes as well, and the logon below is carried out in either case.
    if (connected != MAILIMAP_NO_ERROR && connected != MAILIMAP_NO_ERROR_AUTHENTICATED &&
        connected != MAILIMAP_NO_ERROR_NON_AUTHENTICATED) {
        // The destructor does not run for an object whose constructor throws, so the session is
        // freed here and in the catch block below.
        mailimap_free(imap_);
        imap_ = nullptr;
        throw MailError(MAIL_E_NETWORK_ERROR, "the mail server " + host + " cannot be reached");
    }
    try {
        // The upgrade and the certificate check come before the logon, so that where TLS is needed
        // the password is sent only to a server that passed VerifyPeer.
        if (NeedsTls(server)) {
            if (mailimap_socket_starttls(imap_) != MAILIMAP_NO_ERROR)
                throw MailError(MAIL_E_NETWORK_ERROR, "the mail server " + host + " does not offer TLS");
            VerifyPeer(imap_, host, server.caFile);
        }
        int rc;
        if (server.authorizeAs.empty() || server.authorizeAs == server.user) {
            rc = mailimap_login(imap_, server.user.c_str(), server.password.c_str());
        } else {
            // authorizeAs is the identity to act as; user and password belong to the account that
            // proves itself.
            rc = mailimap_authenticate(imap_, "PLAIN", host.c_str(), nullptr, nullptr, server.authorizeAs.c_str(),
                server.user.c_str(), server.password.c_str(), nullptr);
        }
        if (rc != MAILIMAP_NO_ERROR) {
            // Copied into a string because imap_response belongs to the session, which the catch
            // block frees before the error reaches the caller.
            const std::string said = imap_->imap_response ? imap_->imap_response : "logon refused";
            if (rc == MAILIMAP_ERROR_STREAM || rc == MAILIMAP_ERROR_CONNECTION_REFUSED)
                throw MailError(MAIL_E_NETWORK_ERROR, said);
            throw MailError(MAIL_E_LOGON_FAILED, said);
        }
    } catch (...) {
        mailimap_free(imap_);
        imap_ = nullptr;
        throw;
    }
}

ImapClient::~ImapClient()
{
    if (imap_) {
        // The result of LOGOUT is ignored: a destructor has nobody to report to, and the session
        // is freed either way.
        mailimap_logout(imap_);
        mailimap_free(imap_);
    }
}

// Returns on success and throws otherwise. Only a refusal quotes the server, for example "SELECT
// refused: " and its reply; after a broken connection the stored reply need not belong to this
// command.
void ImapClient::Check(int rc, const char* what)
{
    if (rc == MAILIMAP_NO_ERROR)
        return;
    std::string said = imap_->imap_response ? imap_->imap_response : "";
    if (rc == MAILIMAP_ERROR_STREAM || rc == MAILIMAP_ERROR_CONNECTION_REFUSED)
        throw MailError(MAIL_E_NETWORK_ERROR, std::string(what) + ": the connection to the mail server failed");
    throw MailError(E_FAIL, std::string(what) + " refused: " + said);
}

void ImapClient::EnsureFolder(const std::string& folder)
{
    CheckFolderName(folder);
    // IMAP guarantees that INBOX exists, so it is neither listed nor created.
    if (folder == "INBOX")
        return;
    clist* found = nullptr;
    // The name holds no wildcards, so a non-empty result can only mean the folder itself.
    Check(mailimap_list(imap_, "", folder.c_str(), &found), "LIST");
    const bool exists = found && clist_count(found) > 0;
    if (found)
        mailimap_list_result_free(found);
    if (!exists)
        Check(mailimap_create(imap_, folder.c_str()), "CREATE");
}

void ImapClient::Select(const std::string& folder)
{
    CheckFolderName(folder);
    Check(mailimap_select(imap_, folder.c_str()), "SELECT");
}

std::vector<std::uint32_t> ImapClient::Search(const std::string& header, const std::string& value)
{
    // The header key takes over both copies made by Dup, and freeing the key frees them. Without a
    // header name the search asks for all messages and value is ignored.
    mailimap_search_key* key =
        header.empty() ? mailimap_search_key_new_all() : mailimap_search_key_new_header(Dup(header), Dup(value));
    clist* result = nullptr;
    const int rc = mailimap_uid_search(imap_, "UTF-8", key, &result);
    // Freed before Check, which may throw. The same order is kept in the methods below.
    mailimap_search_key_free(key);
    Check(rc, "SEARCH");
    std::vector<std::uint32_t> uids;
    if (!result)
        return uids;
    // The numbers are copied out because the list owns them and is freed next.
    for (clistiter* it = clist_begin(result); it; it = clist_next(it))
        uids.push_back(*static_cast<std::uint32_t*>(clist_content(it)));
    mailimap_search_result_free(result);
    return uids;
}

ImapItem ImapClient::Fetch(std::uint32_t uid)
{
    return Fetch(uid, true);
}

// Pass 0 asks for UID and size, pass 1 for flags, date and body. Without the body only pass 0
// runs, so the item returned carries just its UID; SetSeen and Remove use that to learn whether
// the message exists.
ImapItem ImapClient::Fetch(std::uint32_t uid, bool withBody)
{
    ImapItem item;
    item.uid = uid;
    // The size first: a message over the limit is never read into memory.
    for (int pass = 0; pass < (withBody ? 2 : 1); ++pass) {
        mailimap_set* set = mailimap_set_new_single(uid);
        mailimap_fetch_type* type = mailimap_fetch_type_new_fetch_att_list_empty();
        mailimap_fetch_type_new_fetch_att_list_add(type, mailimap_fetch_att_new_uid());
        if (pass == 0) {
            mailimap_fetch_type_new_fetch_att_list_add(type, mailimap_fetch_att_new_rfc822_size());
        } else {
            mailimap_fetch_type_new_fetch_att_list_add(type, mailimap_fetch_att_new_flags());
            mailimap_fetch_type_new_fetch_att_list_add(type, mailimap_fetch_att_new_internaldate());
            // A section of null means the whole message, and PEEK keeps the server from setting
            // \Seen by the read.
            mailimap_fetch_type_new_fetch_att_list_add(type, mailimap_fetch_att_new_body_peek_section(mailimap_section_new(nullptr)));
        }
        clist* result = nullptr;
        const int rc = mailimap_uid_fetch(imap_, set, type, &result);
        mailimap_fetch_type_free(type);
        mailimap_set_free(set);
        Check(rc, "FETCH");
        bool found = false;
        std::uint32_t size = 0;
        // A server may send FETCH data about other messages in between, so each answer is gathered
        // in a candidate of its own and used only when its UID is the one asked for.
        for (clistiter* m = result ? clist_begin(result) : nullptr; m; m = clist_next(m)) {
            auto* att = static_cast<mailimap_msg_att*>(clist_content(m));
            std::uint32_t thisUid = 0;
            ImapItem candidate;
            std::uint32_t candidateSize = 0;
            for (clistiter* i = clist_begin(att->att_list); i; i = clist_next(i)) {
                auto* entry = static_cast<mailimap_msg_att_item*>(clist_content(i));
                if (entry->att_type == MAILIMAP_MSG_ATT_ITEM_DYNAMIC) {
                    clist* flags = entry->att_data.att_dyn ? entry->att_data.att_dyn->att_list : nullptr;
                    for (clistiter* f = flags ? clist_begin(flags) : nullptr; f; f = clist_next(f)) {
                        auto* flag = static_cast<mailimap_flag_fetch*>(clist_content(f));
                        if (flag->fl_type == MAILIMAP_FLAG_FETCH_OTHER && flag->fl_flag->fl_type == MAILIMAP_FLAG_SEEN)
                            candidate.seen = true;
                    }
                    continue;
                }
                mailimap_msg_att_static* s = entry->att_data.att_static;
                switch (s->att_type) {
                case MAILIMAP_MSG_ATT_UID:
                    thisUid = s->att_data.att_uid;
                    break;
                case MAILIMAP_MSG_ATT_RFC822_SIZE:
                    candidateSize = s->att_data.att_rfc822_size;
                    break;
                case MAILIMAP_MSG_ATT_INTERNALDATE:
                    candidate.received = ToTime(s->att_data.att_internal_date);
                    break;
                case MAILIMAP_MSG_ATT_BODY_SECTION:
                    // Assigned with its length, so zero bytes inside the message do not cut it
                    // short.
                    if (s->att_data.att_body_section->sec_body_part)
                        candidate.raw.assign(s->att_data.att_body_section->sec_body_part, s->att_data.att_body_section->sec_length);
                    break;
                default:
                    break;
                }
            }
            if (thisUid == uid) {
                found = true;
                size = candidateSize;
                if (pass == 1) {
                    item.raw = std::move(candidate.raw);
                    item.seen = candidate.seen;
                    item.received = candidate.received;
                }
            }
        }
        if (result)
            mailimap_fetch_list_free(result);
        // UID FETCH for a UID that does not exist succeeds with no data, so absence shows only
        // here and not in rc.
        if (!found)
            throw MailError(MAIL_E_NOT_FOUND, "message " + std::to_string(uid) + " is no longer in the folder");
        // A message of exactly maxMessageBytes passes. The throw in pass 0 keeps pass 1 from
        // asking for the body.
        if (pass == 0 && size > server_.maxMessageBytes)
            throw MailError(MAIL_E_TOO_BIG, "message " + std::to_string(uid) + " is larger than " +
                                                std::to_string(server_.maxMessageBytes) + " bytes");
    }
    return item;
}

std::uint32_t ImapClient::Append(const std::string& folder, const std::string& raw, bool seen, std::time_t received)
{
    CheckFolderName(folder);
    // Checked before anything is sent, against the same limit that Fetch applies.
    if (raw.size() > server_.maxMessageBytes)
        throw MailError(MAIL_E_TOO_BIG, "the message is larger than " + std::to_string(server_.maxMessageBytes) + " bytes");
    mailimap_flag_list* flags = seen ? SeenFlag() : mailimap_flag_list_new_empty();
    mailimap_date_time* date = nullptr;
    // With received 0 no date is sent and the server uses its own current time.
    if (received) {
        std::tm tm{};
        gmtime_r(&received, &tm);
        // The fields come from gmtime_r, so the zone is 0. This is the reverse of ToTime: tm_mon 2
        // goes out as month 3 and tm_year 124 as 2024.
        date = mailimap_date_time_new(tm.tm_mday, tm.tm_mon + 1, tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec, 0);
    }
    std::uint32_t validity = 0;
    std::uint32_t uid = 0;
    const int rc = mailimap_uidplus_append(imap_, folder.c_str(), flags, date, raw.data(), raw.size(), &validity, &uid);
    mailimap_flag_list_free(flags);
    if (date)
        mailimap_date_time_free(date);
    Check(rc, "APPEND");
    return uid;
}

void ImapClient::SetSeen(std::uint32_t uid, bool seen)
{
    // STORE on a UID that is gone succeeds quietly: the caller must hear that it is gone.
    Fetch(uid, false);
    mailimap_set* set = mailimap_set_new_single(uid);
    // Adding or removing one flag leaves the message's other flags alone, and the silent forms ask
    // the server not to send the new flags back.
    mailimap_store_att_flags* store =
        seen ? mailimap_store_att_flags_new_add_flags_silent(SeenFlag()) : mailimap_store_att_flags_new_remove_flags_silent(SeenFlag());
    const int rc = mailimap_uid_store(imap_, set, store);
    mailimap_store_att_flags_free(store);
    mailimap_set_free(set);
    Check(rc, "STORE");
}

void ImapClient::Remove(std::uint32_t uid)
{
    // Throws when the message is gone, before any flag is touched.
    Fetch(uid, false);
    mailimap_flag_list* list = mailimap_flag_list_new_empty();
    mailimap_flag_list_add(list, mailimap_flag_new_deleted());
    mailimap_set* set = mailimap_set_new_single(uid);
    mailimap_store_att_flags* store = mailimap_store_att_flags_new_add_flags_silent(list);
    int rc = mailimap_uid_store(imap_, set, store);
    mailimap_store_att_flags_free(store);
    // Expunging by UID removes just this message, where a plain EXPUNGE would take every message
    // marked deleted in the folder. It is skipped when the marking failed, and set is still needed
    // here, so it is freed only afterwards.
    if (rc == MAILIMAP_NO_ERROR)
        rc = mailimap_uid_expunge(imap_, set);
    mailimap_set_free(set);
    Check(rc, "EXPUNGE");
}

} // namespace Platform::Mail
