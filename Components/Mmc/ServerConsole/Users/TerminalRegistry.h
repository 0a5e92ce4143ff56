// Which terminal each listed user has now, by the user's display name, so that the lines of
// users who share a terminal are refreshed when one of them changes or goes. Users of one
// display name share one entry. Shared by the Users node and its lines; every access takes
// the lock, and the lines to refresh are handed back to be refreshed after it is let go.
#pragma once
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace KELvo::ServerConsole {

// A user's line as the registry knows it: what it refreshes.
class IUserLine {
public:
    virtual ~IUserLine() = default;
    virtual void RefreshLine() = 0;
};

class CTerminalRegistry {
public:
    // The Users node loads its list again: every entry goes.
    void Clear();
    // The user (by display name) now has the terminal at address, shown by line.
    void Register(const std::u16string& user, const std::u16string& address, IUserLine* line);
    // A deletion of several users starts: no terminal is released yet.
    void ClearReleased();
    // The user is deleted: its terminal joins the released ones and its entry goes.
    void Release(const std::u16string& user, const std::u16string& address);
    // A line that goes leaves the registry (its entry stays for the user's other lines).
    void Forget(IUserLine* line);

    // The lines of the other users on address (none when either text is empty).
    std::vector<IUserLine*> LinesSharing(const std::u16string& user, const std::u16string& address) const;
    // The lines of every user on address.
    std::vector<IUserLine*> LinesOnTerminal(const std::u16string& address) const;
    // The lines of users on a terminal released since the last Clear.
    std::vector<IUserLine*> LinesOfReleasedTerminals() const;

    std::u16string TerminalOf(const std::u16string& user) const;
    std::size_t Size() const;

private:
    std::vector<IUserLine*> LinesWhere(bool (*match)(const std::u16string& address, const void* context),
                                       const void* context, const std::u16string* except) const;

    mutable std::mutex lock_;
    std::map<std::u16string, std::u16string> terminalOfUser_;
    std::map<std::u16string, IUserLine*> lineOfUser_;
    std::vector<std::u16string> releasedAddresses_;
};

} // namespace KELvo::ServerConsole
