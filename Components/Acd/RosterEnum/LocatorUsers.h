// The users enumerator's road to the user locator, kept apart: the locator's interfaces and
// the remote link's do not share a translation unit.
#pragma once
#include "Platform/Com/Bstr.h"
#include "Platform/Base/Hresult.h"

#include <memory>
#include <vector>

namespace KELvo::Acd::Roster {

// One user of the locator, its record held; every read asks the record afresh.
class CLocatorUser {
public:
    virtual ~CLocatorUser() = default;
    virtual Platform::HRESULT UserId(Platform::Bstr* out) = 0;
    virtual Platform::HRESULT DisplayName(Platform::Bstr* out) = 0;
    virtual Platform::HRESULT LogonName(Platform::Bstr* out) = 0;
};

class CLocatorUsers {
public:
    // Creates the locator; raises the creation's failure.
    CLocatorUsers();
    ~CLocatorUsers();
    CLocatorUsers(const CLocatorUsers&) = delete;
    CLocatorUsers& operator=(const CLocatorUsers&) = delete;

    // The users with a dialable address, in the locator's order; raises the locator's failures.
    std::vector<std::shared_ptr<CLocatorUser>> DialableUsers();

private:
    struct Locator;
    std::unique_ptr<Locator> locator_;
};

} // namespace KELvo::Acd::Roster
