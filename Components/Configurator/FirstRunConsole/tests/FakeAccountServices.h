// The server of the account operations as a few maps, for the operations' and the wizards'
// cases; a call named in `failing` raises its error.
#pragma once
#include "Components/Configurator/FirstRunConsole/AccountOperations.h"
#include "Platform/Com/Bstr.h"

#include <map>
#include <set>

namespace KELvo::FirstRun::Tests {

using Platform::ComError;

// Answers the account calls from public maps that a test seeds beforehand and inspects afterwards.
// Each override first passes through Call, which logs the name and then throws if `failing` holds
// it, so a failing call is recorded but leaves the maps as they were. The SID returned by
// CreateAccount is what ties an account to its extension, agent type and group members.
class FakeServices : public IAccountServices {
public:
    int DirectoryMode() override { return Call("DirectoryMode"), mode; }
    std::uint32_t DomainRole() override { return Call("DomainRole"), role; }
    bool AccountNameExists(const WindowsAccountParams& a) override
    {
        Call("AccountNameExists");
        return accounts.count(a.userName) != 0;
    }
    std::u16string CreateAccount(const WindowsAccountParams& a) override
    {
        Call("CreateAccount");
        if (accounts.count(a.userName))
            throw ComError(Platform::E_FAIL, std::string_view("The account exists"));
        // The last character is the number of accounts before the insert: the first SID ends in 0,
        // the second in 1. One digit covers ten accounts.
        const std::u16string sid = u"S-1-5-21-1-2-3-" + std::u16string(1, char16_t(u'0' + accounts.size()));
        accounts[a.userName] = sid;
        return sid;
    }
    void OpenLocator() override { Call("OpenLocator"); }
    bool LineExists(const std::u16string& n) override { return Call("LineExists"), lines.count(n) != 0; }
    bool PrefixGroupHolds(const std::u16string& n) override
    {
        return Call("PrefixGroupHolds"), prefixGroups.count(n) != 0;
    }
    void AddConfigurationUser(const std::u16string& sid) override
    {
        Call("AddConfigurationUser");
        // insert() reports false for a SID already present, so adding the same user twice raises
        // an error.
        if (!users.insert(sid).second)
            throw ComError(Platform::E_FAIL, std::string_view("User with that name already exist"));
    }
    void SetUserExtension(const std::u16string& sid, const std::u16string& n) override
    {
        Call("SetUserExtension");
        extensions[sid] = n;
    }
    void OpenRoleServices() override { Call("OpenRoleServices"); }
    void ReplaceAgent(const std::u16string& sid, std::optional<int> type) override
    {
        Call("ReplaceAgent");
        // Replacing an existing agent counts as a deletion too; without a type the agent is only
        // removed.
        if (agents.erase(sid))
            ++agentsDeleted;
        if (type)
            agents[sid] = *type;
    }
    std::vector<std::u16string> GroupUserMembers(const std::u16string& g) override
    {
        // The group is part of the logged name, so a failure is keyed in full, for example
        // "AddGroupMember KelvoSupervisors".
        Call("GroupUserMembers " + Platform::Utf16ToUtf8(g));
        // An unknown group is created empty by operator[] and reads as having no members.
        return {groups[g].begin(), groups[g].end()};
    }
    void AddGroupMember(const std::u16string& g, const std::u16string& sid) override
    {
        Call("AddGroupMember " + Platform::Utf16ToUtf8(g));
        groups[g].insert(sid);
    }
    void DelGroupMember(const std::u16string& g, const std::u16string& sid) override
    {
        Call("DelGroupMember " + Platform::Utf16ToUtf8(g));
        groups[g].erase(sid);
    }

    int mode = 1;
    std::uint32_t role = 0;
    std::map<std::u16string, std::u16string> accounts;
    std::set<std::u16string> lines, prefixGroups, users;
    std::map<std::u16string, std::u16string> extensions;
    std::map<std::u16string, int> agents;
    int agentsDeleted = 0;
    std::map<std::u16string, std::set<std::u16string>> groups;
    // An entry keeps raising on each call until the test removes it.
    std::map<std::string, ComError> failing;
    std::vector<std::string> calls;

private:
    void Call(const std::string& name)
    {
        calls.push_back(name);
        if (auto it = failing.find(name); it != failing.end())
            throw it->second;
    }
};

} // namespace KELvo::FirstRun::Tests
