/*
 * Builds a LayoutHistory from a starting walk of the store and from the provider's commit
 * notifications. The constructor records the starting places as number 0 and then subscribes a
 * sink. Each later commit arrives as two calls: BeforeCommit reads identities and places into a
 * pending record, and AfterCommit merges that record when the commit succeeded or drops it when it
 * failed. Watch and sink share one State behind its mutex, and an error met while following a
 * commit waits there until History throws it.
 */
#include "Testing/ConfigLayout/CommitWatch.h"

#include "Platform/Com/Object.h"
#include "Platform/Com/Variant.h"
#include "Components/Configuration/ConfigLayout/StoredObjects.h"

#include <mutex>
#include <optional>
#include <set>
#include <utility>
#include <vector>

namespace Testing::ConfigLayout {

using Platform::Bstr;
using Platform::ComPtr;
using Platform::HRESULT;

struct CommitWatch::State {
    // What one commit tells, kept from BeforeCommit until AfterCommit says it succeeded.
    struct Commit {
        std::vector<std::u16string> named;
        std::vector<std::pair<std::u16string, std::string>> places;
    };

    // Guards the fields below. It is not recursive, so Apply must be called without it held.
    std::mutex lock;
    LayoutHistory history;
    // Tells whether an identity is new; history.named beside it keeps the order, which a sorted
    // set would lose.
    std::set<std::u16string> named;
    std::uint64_t commits = 0;
    // Filled by BeforeCommit and emptied by AfterCommit, whatever the outcome.
    std::optional<Commit> pending; // commits are serialised machine-wide: one at a time
    std::optional<std::string> error;

    // Where every object of the configuration the connection sees stands.
    static void NotePlaces(KELvo::IConfigConnection* connection, Commit& commit)
    {
        StoredObjects objects(connection);
        Reached reached;
        Walk(objects, objects.RootId(), "/", reached);
        // Only objects reachable from the root get a place here. One that was taken out of the
        // tree is missing, so Apply leaves its earlier place standing.
        for (const std::u16string& id : reached.Order()) commit.places.emplace_back(id, reached.Find(id)->label);
    }

    static void NoteNamed(KELvo::IConfigIdentities* identities, Commit& commit)
    {
        if (!identities) return;
        std::int32_t count = 0;
        Check(identities->get_Count(&count), "Counting a commit's identities");
        for (std::int32_t i = 0; i < count; ++i) {
            Bstr id;
            Check(identities->get_Item(Platform::Variant(i), &id), "Reading a commit's identity");
            // Stored in normal form, since NamedDetached looks places up by normal identity and
            // the set must see two spellings as one.
            commit.named.push_back(NormalIdentity(id.View()));
        }
    }

    void Apply(const Commit& commit)
    {
        std::lock_guard guard(lock);
        // The constructor's walk takes number 0, so the first commit watched is number 1.
        const std::uint64_t number = commits++;
        for (const std::u16string& id : commit.named)
            if (named.insert(id).second) history.named.push_back(id);
        // Overwrites the place of everything still in the tree. An object that stood there through
        // commit 3 and was taken out by commit 4 keeps its path with number 3.
        for (const auto& [id, path] : commit.places) history.lastPlaces[id] = {path, number};
    }
};

namespace {

// Approves every commit; what it cannot follow is kept as the watch's error, never
// passed to the committing session.
class CCommitSink final : public Platform::ComObject<CCommitSink, KELvo::IConfigEventNotification> {
public:
    explicit CCommitSink(std::shared_ptr<CommitWatch::State> state) : state_(std::move(state)) {}

    HRESULT BeforeCommit(KELvo::IConfigIdentities* created, KELvo::IConfigIdentities* changed,
                         KELvo::IConfigIdentities* deleted, KELvo::IConfigConnection* view,
                         Platform::VARIANT_BOOL* approved) override
    {
        // Set before anything that can throw, so a failure to read the commit still approves it.
        if (approved) *approved = Platform::VARIANT_TRUE;
        try {
            CommitWatch::State::Commit commit;
            for (KELvo::IConfigIdentities* identities : {created, changed, deleted})
                CommitWatch::State::NoteNamed(identities, commit);
            if (view) CommitWatch::State::NotePlaces(view, commit);
            // Locked after the walk, so History does not wait while the store is read.
            std::lock_guard guard(state_->lock);
            state_->pending = std::move(commit);
        } catch (const std::exception& e) {
            Fail(e.what());
        }
        return Platform::S_OK;
    }
    // A failed commit changed nothing: what it would have told is dropped.
    HRESULT AfterCommit(Platform::VARIANT_BOOL success) override
    {
        std::optional<CommitWatch::State::Commit> commit;
        {
            std::lock_guard guard(state_->lock);
            // The swap empties pending for a failed commit too, so its record cannot be merged by
            // a later one. The inner block releases the lock before Apply takes it again.
            commit.swap(state_->pending);
        }
        if (commit && success) state_->Apply(*commit);
        return Platform::S_OK;
    }

private:
    void Fail(const std::string& what)
    {
        std::lock_guard guard(state_->lock);
        // The first error is kept and is not cleared, so History throws from then on.
        if (!state_->error) state_->error = what;
    }

    // Shared, because the connection point may hold the sink longer than the watch lives.
    std::shared_ptr<CommitWatch::State> state_;
};

} // namespace

CommitWatch::CommitWatch(KELvo::IConfiguration* provider) : state_(std::make_shared<State>())
{
    ComPtr<KELvo::IConfigConnection> connection;
    Check(provider->get_Connection(KELvo::CFG_MODE_READONLY, Bstr(u"ConfigLayout"), connection.Put()),
          "Connecting to the store");
    State::Commit committed;
    State::NotePlaces(connection.Get(), committed);
    state_->Apply(committed);
    ComPtr<Platform::IConnectionPointContainer> points;
    Check(provider->QueryInterface(Platform::IID_IConnectionPointContainer, points.PutVoid()),
          "Asking the provider for its connection points");
    Check(points->FindConnectionPoint(KELvo::IID_IConfigEventNotification, point_.Put()),
          "Finding the commit notifications");
    ComPtr<CCommitSink> sink = CCommitSink::Make(state_);
    // The subscription keeps its own reference to the sink; the local one ends with the
    // constructor.
    Check(point_->Advise(sink.Get(), &cookie_), "Subscribing to the commits");
}

CommitWatch::~CommitWatch()
{
    if (point_) point_->Unadvise(cookie_);
}

LayoutHistory CommitWatch::History() const
{
    std::lock_guard guard(state_->lock);
    if (state_->error) throw LayoutError("A commit could not be followed: " + *state_->error);
    return state_->history;
}

} // namespace Testing::ConfigLayout
