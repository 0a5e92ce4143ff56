/*
 * Keeps two maps under one mutex, one from user to terminal address and one from user to line,
 * plus a list of released addresses. The line queries go through LinesWhere, which walks the
 * address map and picks up the matching lines from the other. They return plain pointers that the
 * registry does not own, so a line has to call Forget before it is destroyed. The mutex is not
 * recursive: no method here may call another that locks while it holds the lock itself.
 */
#include "Components/Mmc/ServerConsole/Users/TerminalRegistry.h"

#include <algorithm>

namespace KELvo::ServerConsole {

void CTerminalRegistry::Clear()
{
    std::lock_guard hold(lock_);
    terminalOfUser_.clear();
    lineOfUser_.clear();
    releasedAddresses_.clear();
}

void CTerminalRegistry::Register(const std::u16string& user, const std::u16string& address, IUserLine* line)
{
    std::lock_guard hold(lock_);
    // Both maps are written under one lock, so a reader never sees a new address with an old line.
    // A second user of the same name overwrites the first: after ("Ann", "A", x) and ("Ann", "B",
    // y), only "B" and y remain.
    terminalOfUser_[user] = address;
    lineOfUser_[user] = line;
}

void CTerminalRegistry::ClearReleased()
{
    std::lock_guard hold(lock_);
    releasedAddresses_.clear();
}

void CTerminalRegistry::Release(const std::u16string& user, const std::u16string& address)
{
    std::lock_guard hold(lock_);
    releasedAddresses_.push_back(address);
    terminalOfUser_.erase(user);
    lineOfUser_.erase(user);
}

void CTerminalRegistry::Forget(IUserLine* line)
{
    std::lock_guard hold(lock_);
    // The whole map is walked because a line may stand under several names. The pointer is set to
    // null rather than erased: Size and TerminalOf still see the user, and LinesWhere passes over
    // the null.
    for (auto& entry : lineOfUser_)
        if (entry.second == line) entry.second = nullptr;
}

std::vector<IUserLine*> CTerminalRegistry::LinesWhere(bool (*match)(const std::u16string&, const void*),
                                                      const void* context, const std::u16string* except) const
{
    std::lock_guard hold(lock_);
    std::vector<IUserLine*> lines;
    for (const auto& [user, address] : terminalOfUser_) {
        // match runs with the lock held, so it must not call back into the registry.
        if ((except && user == *except) || !match(address, context)) continue;
        const auto line = lineOfUser_.find(user);
        // A line registered under two names on the same terminal is returned once, so it is not
        // refreshed twice.
        if (line != lineOfUser_.end() && line->second &&
            std::find(lines.begin(), lines.end(), line->second) == lines.end())
            lines.push_back(line->second);
    }
    return lines;
}

std::vector<IUserLine*> CTerminalRegistry::LinesSharing(const std::u16string& user, const std::u16string& address) const
{
    if (user.empty() || address.empty()) return {};
    // With Ann and Bob on "A" and Cid on "B", LinesSharing("Ann", "A") gives Bob's line alone.
    return LinesWhere([](const std::u16string& a, const void* c) { return a == *static_cast<const std::u16string*>(c); },
                      &address, &user);
}

std::vector<IUserLine*> CTerminalRegistry::LinesOnTerminal(const std::u16string& address) const
{
    return LinesWhere([](const std::u16string& a, const void* c) { return a == *static_cast<const std::u16string*>(c); },
                      &address, nullptr);
}

std::vector<IUserLine*> CTerminalRegistry::LinesOfReleasedTerminals() const
{
    std::vector<std::u16string> released;
    {
        std::lock_guard hold(lock_);
        // The list is copied in a block of its own, because LinesWhere takes the lock again. An
        // address released twice does no harm, as the list is only searched.
        released = releasedAddresses_;
    }
    return LinesWhere(
        [](const std::u16string& a, const void* c) {
            const auto& list = *static_cast<const std::vector<std::u16string>*>(c);
            return std::find(list.begin(), list.end(), a) != list.end();
        },
        &released, nullptr);
}

std::u16string CTerminalRegistry::TerminalOf(const std::u16string& user) const
{
    std::lock_guard hold(lock_);
    const auto it = terminalOfUser_.find(user);
    return it == terminalOfUser_.end() ? std::u16string() : it->second;
}

std::size_t CTerminalRegistry::Size() const
{
    std::lock_guard hold(lock_);
    return terminalOfUser_.size();
}

} // namespace KELvo::ServerConsole
