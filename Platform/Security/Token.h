// The identity of a process: its user, its groups and the well-known groups it belongs to.
//
// A token holds the user S-1-22-1-<uid> and the groups S-1-22-2-<gid> (primary and
// supplementary), Everyone and Authenticated Users. Root also belongs to Administrators and
// Local System; members of the administrators' Unix group (AdminGroupName()) to Administrators.
#pragma once
#include "Platform/Security/Sid.h"

#include <sys/types.h>
#include <vector>

namespace Platform::Security {

class Token {
public:
    // The calling process, by its effective ids and supplementary groups.
    static Token OfProcess();
    // The peer of a connected Unix socket, by the credentials the kernel recorded when the
    // connection was made. Raises SecurityError for a socket with no peer credentials.
    static Token OfPeer(int socket);
    // A token for the given ids, without asking the system for more groups.
    static Token ForIds(uid_t uid, gid_t gid, const std::vector<gid_t>& supplementaryGroups, pid_t pid = 0);
    // A directory account signed on over the network: its SID and the SIDs of its groups
    // (the first is the primary group when given), with Everyone and Authenticated Users.
    // Its Unix ids are the overflow ids: such a user has no account on this machine.
    static Token ForAccount(const Sid& user, const std::vector<Sid>& groups);

    const Sid& User() const { return user_; }
    const Sid& PrimaryGroup() const { return primaryGroup_; }
    // Every group SID, the primary group first, without repeats.
    const std::vector<Sid>& Groups() const { return groups_; }
    // The user or one of the groups.
    bool IsMember(const Sid& sid) const;

    uid_t Uid() const { return uid_; }
    gid_t Gid() const { return gid_; }
    pid_t Pid() const { return pid_; }  // the peer's process; 0 when not known

private:
    Token() = default;
    uid_t uid_ = 0;
    gid_t gid_ = 0;
    pid_t pid_ = 0;
    Sid user_;
    Sid primaryGroup_;
    std::vector<Sid> groups_;
};

} // namespace Platform::Security
