// Follows the commits of a store for a layout (LayoutWriter.h): subscribed to the provider's
// commit notifications for its lifetime, it keeps the identities every successful commit
// names and, through the commit's own view, where each object then stands in the
// configuration, so that objects a scenario took out of the tree are still written,
// labelled by their last place.
//
// Commits are followed in the subscriber's process (those of other processes too, when the
// provider reports them).
#pragma once
#include "Components/Configuration/SettingsStore/SettingsStore.h"
#include "Platform/Com/ConnectionPoint.h"
#include "Testing/ConfigLayout/LayoutWriter.h"

#include <memory>

namespace Testing::ConfigLayout {

class CommitWatch {
public:
    // Notes where every object of the committed configuration stands, then subscribes.
    // Throws LayoutError.
    explicit CommitWatch(KELvo::IConfiguration* provider);
    ~CommitWatch();
    CommitWatch(const CommitWatch&) = delete;
    CommitWatch& operator=(const CommitWatch&) = delete;

    // What the commits so far told. Throws LayoutError when a commit could not be followed.
    LayoutHistory History() const;

    struct State;

private:
    std::shared_ptr<State> state_;
    Platform::ComPtr<Platform::IConnectionPoint> point_;
    Platform::DWORD cookie_ = 0;
};

} // namespace Testing::ConfigLayout
