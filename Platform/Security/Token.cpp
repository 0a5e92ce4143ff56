/*
 * Builds identity tokens from three sources: the running process, the peer of a Unix socket, or a
 * network account given as SIDs. OfProcess and OfPeer only gather ids and hand them to ForIds,
 * which turns them into SIDs and adds the well-known groups. ForAccount works from the SIDs alone
 * and asks nothing of the system. Once built, a token is only read, through IsMember and the
 * accessors.
 */
#include "Platform/Security/Token.h"

#include "Platform/Security/Account.h"
#include "Platform/Security/Error.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <grp.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace Platform::Security {
namespace {

std::string ErrnoText(int e)
{
    // The GNU strerror_r may return a fixed string and leave buf untouched, so the returned
    // pointer is what gets copied.
    char buf[128];
    return strerror_r(e, buf, sizeof buf);
}

// The groups the user database gives the uid's user (for kernels without SO_PEERGROUPS).
std::vector<gid_t> DatabaseGroups(uid_t uid, gid_t gid)
{
    passwd pw{};
    passwd* result = nullptr;
    // pw.pw_name will point into this buffer, so it has to outlive the getgrouplist calls below.
    std::vector<char> buf(4096);
    int rc;
    while ((rc = getpwuid_r(uid, &pw, buf.data(), buf.size(), &result)) == ERANGE && buf.size() < (1u << 20))
        buf.resize(buf.size() * 2);
    if (rc != 0 || !result)
        return {};
    int count = 32;
    std::vector<gid_t> groups(static_cast<std::size_t>(count));
    // On failure count becomes the number needed: for 40 groups the first call, with room for 32,
    // fails and the second gets 40. A count that did not grow, or one above 65536, ends the search
    // with no groups.
    while (getgrouplist(pw.pw_name, gid, groups.data(), &count) < 0) {
        if (count <= static_cast<int>(groups.size()) || count > 65536)
            return {};
        groups.resize(static_cast<std::size_t>(count));
    }
    groups.resize(static_cast<std::size_t>(count));
    return groups;
}

} // namespace

Token Token::ForIds(uid_t uid, gid_t gid, const std::vector<gid_t>& supplementaryGroups, pid_t pid)
{
    Token t;
    t.uid_ = uid;
    t.gid_ = gid;
    t.pid_ = pid;
    t.user_ = Sid::UnixUser(uid);
    t.primaryGroup_ = Sid::UnixGroup(gid);
    auto add = [&](Sid sid) {
        if (std::find(t.groups_.begin(), t.groups_.end(), sid) == t.groups_.end())
            t.groups_.push_back(std::move(sid));
    };
    add(t.primaryGroup_);
    for (gid_t g : supplementaryGroups)
        add(Sid::UnixGroup(g));
    add(WellKnown::Everyone());
    add(WellKnown::AuthenticatedUsers());
    if (uid == 0) {
        add(WellKnown::Administrators());
        add(WellKnown::LocalSystem());
    }
    if (auto admins = AdminGroupId()) {
        if (gid == *admins || std::find(supplementaryGroups.begin(), supplementaryGroups.end(), *admins) !=
                                  supplementaryGroups.end())
            add(WellKnown::Administrators());
    }
    return t;
}

Token Token::ForAccount(const Sid& user, const std::vector<Sid>& groups)
{
    Token t;
    // No uid or AdminGroupId() test follows: such an account is an administrator only if its own
    // groups say so.
    t.uid_ = static_cast<uid_t>(-1);
    t.gid_ = static_cast<gid_t>(-1);
    t.user_ = user;
    t.primaryGroup_ = groups.empty() ? Sid() : groups.front();
    auto add = [&](const Sid& sid) {
        if (std::find(t.groups_.begin(), t.groups_.end(), sid) == t.groups_.end())
            t.groups_.push_back(sid);
    };
    for (const Sid& g : groups)
        add(g);
    add(WellKnown::Everyone());
    add(WellKnown::AuthenticatedUsers());
    return t;
}

Token Token::OfProcess()
{
    int count = getgroups(0, nullptr);
    std::vector<gid_t> groups(count > 0 ? static_cast<std::size_t>(count) : 0);
    if (count > 0) {
        count = getgroups(count, groups.data());
        // A failed second call gives -1, which empties the list; left as it was, its zeros would
        // read as root's group.
        groups.resize(count > 0 ? static_cast<std::size_t>(count) : 0);
    }
    return ForIds(geteuid(), getegid(), groups, getpid());
}

Token Token::OfPeer(int socket)
{
    ucred cred{};
    socklen_t length = sizeof cred;
    if (getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0) {
        // errno is saved first, since building the message can change it.
        int e = errno;
        throw SecurityError(e == EBADF ? E_HANDLE : HRESULT_FROM_WIN32(87),
                            JoinText({"The socket has no peer credentials: ", ErrnoText(e)}));
    }
    // A socket that is not connected reports no process and the overflow ids.
    if (length != sizeof cred || cred.uid == static_cast<uid_t>(-1))
        throw SecurityError(HRESULT_FROM_WIN32(87), "The socket has no connected peer");

    // The peer's own supplementary groups as the kernel saw them at connect time; the user
    // database's view where the kernel cannot tell.
    std::vector<gid_t> groups(64);
    while (true) {
        socklen_t size = static_cast<socklen_t>(groups.size() * sizeof(gid_t));
        if (getsockopt(socket, SOL_SOCKET, SO_PEERGROUPS, groups.data(), &size) == 0) {
            groups.resize(size / sizeof(gid_t));
            break;
        }
        // With 100 groups the first call offers 256 bytes and gets ERANGE with 400, so the list
        // grows to 100. Demanding real growth keeps the loop from repeating forever.
        if (errno == ERANGE && size / sizeof(gid_t) > groups.size()) {
            groups.resize(size / sizeof(gid_t));
            continue;
        }
        groups = DatabaseGroups(cred.uid, cred.gid);
        break;
    }
    return ForIds(cred.uid, cred.gid, groups, cred.pid);
}

bool Token::IsMember(const Sid& sid) const
{
    // user_ is not put in groups_, so it is compared on its own.
    return sid == user_ || std::find(groups_.begin(), groups_.end(), sid) != groups_.end();
}

} // namespace Platform::Security
