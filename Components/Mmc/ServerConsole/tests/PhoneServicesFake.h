// The outside of a phone account for its cases: users by display name, the realm "PBX",
// reloads counted and terminals kept.
#pragma once
#include "Components/Mmc/ServerConsole/Phones/PhoneDevice.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace KELvo::ServerConsole::PhoneFakes {

class FakePhoneServices : public PhoneAccountServices {
public:
    std::optional<std::string> UserAddress(const std::string& name) override
    {
        const auto found = users.find(name);
        return found == users.end() ? std::nullopt : std::optional<std::string>(found->second);
    }
    std::string Realm() override { return "PBX"; }
    bool ReloadMediaServer() override { return ++reloads, true; }
    void AddTerminals(const std::vector<PhoneLineTerminal>& t) override { added.insert(added.end(), t.begin(), t.end()); }
    void RemoveTerminals(const std::vector<std::string>& a) override { removed.insert(removed.end(), a.begin(), a.end()); }

    std::map<std::string, std::string> users{{"alice", "7201"}};
    int reloads = 0;
    std::vector<PhoneLineTerminal> added;
    std::vector<std::string> removed;
};

} // namespace KELvo::ServerConsole::PhoneFakes
