// Keeping the locator's index current from the store's commit notifications: the users,
// lines and terminals a commit created, changed or deleted are read again and applied one by
// one, and the subscribers hear what was added, deleted, logged on and logged off.
#pragma once
#include "Components/Configuration/SettingsStore/SettingsStore.h"
#include "Components/Locus/LocatorIndex.h"

#include <memory>

namespace KELvo::Locus {

// Where the events of a commit go (the locator's connection point). Arguments an event does
// not concern are null.
class ILocatorEvents {
public:
    virtual void FireEvent(LM_EVENT event, ILmUserInfo* user, ILmLineInfo* line,
                           const Platform::Bstr& terminalNumber) = 0;

protected:
    ~ILocatorEvents() = default;
};

// The commit in progress between BeforeCommit and AfterCommit, and the application of a
// successful one. Called under LocatorLock().
class LocatorCommitFollower {
public:
    LocatorCommitFollower(std::shared_ptr<LocatorIndex> index, Platform::ComPtr<IConfiguration> configuration,
                          ILocatorEvents& events);
    ~LocatorCommitFollower();

    // Keeps the commit's three identity collections, replacing any pending ones.
    void BeforeCommit(IConfigIdentities* created, IConfigIdentities* changed, IConfigIdentities* deleted);
    // Applies the pending commit when it succeeded, then drops it. A failed application
    // returns its HRESULT (with the error information set) and keeps the identities it named,
    // which the next commit applies again as changed.
    HRESULT AfterCommit(bool success);

private:
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace KELvo::Locus
