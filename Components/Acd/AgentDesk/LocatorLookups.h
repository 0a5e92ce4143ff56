// What the facade asks the user locator: a user's id for the agent trackers and a user's
// dialable address for a phone session. Kept apart: the locator's interfaces and the remote
// link's do not share a translation unit.
#pragma once
#include <memory>
#include <string>

namespace KELvo::Acd::Desk {

// The user's dialable address; raises when the locator cannot be made or knows no such user.
std::u16string DialableAddressOf(const std::u16string& login);

// A locator kept for repeated lookups; without one every id is empty.
class CUserIdLookup {
public:
    CUserIdLookup();
    ~CUserIdLookup();
    // Empty when the locator does not know the login.
    std::u16string UserIdOf(const std::u16string& login);

private:
    struct Locator;
    std::unique_ptr<Locator> locator_;
};

} // namespace KELvo::Acd::Desk
