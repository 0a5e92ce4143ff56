#include "Components/Configuration/StoreData/StoreSession.h"

#include "Components/Common/Module/ComErrors.h"
#include "Components/Configuration/StoreData/ConfigurationErrors.h"

#include <algorithm>

namespace KELvo::ConfigStore {

using Guard = std::lock_guard<std::recursive_mutex>;

namespace {

std::u16string DescriptionOf(const ComError& e)
{
    return std::u16string(e.Description().View());
}

} // namespace

CStoreSession::CStoreSession(std::int32_t mode, std::u16string appName, IStoreEvents* events)
    : CStoreSession(ReadConnectString(), mode, std::move(appName), events)
{
}

CStoreSession::CStoreSession(const std::string& connectString, std::int32_t mode, std::u16string appName,
                             IStoreEvents* events)
    : shared_(std::make_shared<Shared>()), readWrite_((mode & 1) != 0), appName_(std::move(appName))
{
    shared_->database = std::make_unique<CStoreDatabase>(connectString, readWrite_, events);
}

CStoreSession::CStoreSession(std::shared_ptr<Shared> shared, std::int32_t sessionId, std::u16string appName)
    : shared_(std::move(shared)), readWrite_(false), commitView_(true), appName_(std::move(appName)),
      sessionId_(sessionId)
{
}

CStoreSession::~CStoreSession()
{
    if (commitView_)
        return;
    try {
        RollbackSession();
    } catch (...) {
        // The session stays registered in the database; nothing more can be done for it here.
    }
    if (sessionId_ == 0 && registeredId_ != 0) {
        try {
            Database().UnregisterSession(registeredId_, false);
        } catch (...) {
            // As above: the row stays.
        }
    }
}

std::unique_ptr<CStoreSession> CStoreSession::MakeCommitView()
{
    Guard guard(Lock());
    return std::unique_ptr<CStoreSession>(new CStoreSession(shared_, sessionId_, appName_));
}

std::int32_t CStoreSession::SessionId() const
{
    Guard guard(Lock());
    return sessionId_;
}

void CStoreSession::EnsureSession()
{
    Guard guard(Lock());
    if (sessionId_ == 0)
        BeginSession();
}

void CStoreSession::BeginSession() { BeginSession(std::nullopt); }

void CStoreSession::BeginSessionReading(std::u16string_view identity)
{
    Guard guard(Lock());
    if (sessionId_ != 0)
        return;
    if (registeredId_ == 0 || commitView_) {
        BeginSession();
        return;
    }
    const std::u16string upper = NormalizeIdentity(identity);
    CStoreDatabase::CheckedRead read;
    try {
        read = Database().ReadVersionIfNothingDrawnSince(upper, registeredId_);
    } catch (const ComError& e) {
        RaiseDatabaseError("BeginSession", E_CFG_CANT_CREATE_SESSION, DescriptionOf(e), Database().Events());
    }
    BeginSession(read.nothingDrawn);
    // The session is the kept one, and the read is its own. A version without a Props
    // text is not cached: LoadObject reads it again and reports it.
    if (read.nothingDrawn && read.props)
        Remember(shared_->cache.emplace(upper, CacheEntry{PropsText(std::move(*read.props)), false}).first);
}

void CStoreSession::BeginSession(std::optional<bool> nothingDrawn)
{
    Guard guard(Lock());
    Cache parked;
    parked.swap(parked_);
    try {
        const bool drawnForThis = nextDrawn_;
        nextDrawn_ = false;
        if (registeredId_ != 0 && !nothingDrawn)
            nothingDrawn = Database().NothingDrawnSince(registeredId_);
        if (registeredId_ != 0 && *nothingDrawn) {
            // No commit has drawn a stamp since the kept id was drawn: a session under it
            // sees what a session registered now would see, so it is reused as it stands.
            sessionId_ = registeredId_;
            reopened_ = !drawnForThis;
            // The last commit's cache holds what this session would read (a commit view
            // used after its commit may have filled the cache meanwhile: then it is not
            // mixed in).
            if (drawnForThis && !parked.empty() && shared_->cache.empty()) {
                shared_->cache.swap(parked);
                shared_->lastHitValid = false;
                shared_->kept = true;
            }
            // The id the last commit drew right after its stamp, and nothing drawn since:
            // nothing else was committed in between.
            if (epochCheckStamp_ != 0 && !(drawnForThis && registeredId_ == epochCheckStamp_ + 1)) NewChangeEpoch();
            epochCheckStamp_ = 0;
            return;
        }
        const std::int32_t id = registeredId_ != 0 ? Database().ReplaceSession(registeredId_, appName_)
                                                   : Database().RegisterSession(appName_);
        registeredId_ = sessionId_ = id;
        reopened_ = false;
        // The id right after the last commit's stamp: nothing was committed in between.
        if (epochCheckStamp_ != 0 && id != epochCheckStamp_ + 1) NewChangeEpoch();
        epochCheckStamp_ = 0;
    } catch (const ComError& e) {
        RaiseDatabaseError("BeginSession", E_CFG_CANT_CREATE_SESSION, DescriptionOf(e), Database().Events());
    }
}

CacheEntry& CStoreSession::Remember(Cache::iterator it)
{
    if (shared_->kept && !it->second.touched) {
        it->second.touched = true;
        shared_->touched.push_back(it);
    }
    shared_->lastHit = it;
    shared_->lastHitValid = true;
    return it->second;
}

bool CStoreSession::LoadObject(std::u16string_view identity)
{
    Guard guard(Lock());
    Cache& cache = shared_->cache;
    if (cache.find(identity) != cache.end())
        return true;
    const std::u16string upper = NormalizeIdentity(identity);
    if (upper != identity && cache.find(upper) != cache.end())
        return true;
    std::optional<std::u16string> props;
    try {
        props = Database().ReadVersion(upper, sessionId_);
    } catch (const ComError& e) {
        RaiseDatabaseError("LoadObject", E_CFG_READ_ERROR, DescriptionOf(e), Database().Events());
    }
    if (!props)
        return false;
    Remember(cache.emplace(upper, CacheEntry{PropsText(std::move(*props)), false}).first);
    return true;
}

CacheEntry& CStoreSession::FindCachedObject(std::u16string_view identity)
{
    Guard guard(Lock());
    if (shared_->lastHitValid && shared_->lastHit->first == identity)
        return shared_->lastHit->second;
    const auto it = shared_->cache.find(identity);
    if (it == shared_->cache.end())
        ThrowComError(E_CFG_OBJECT_NOT_FOUND);
    return Remember(it);
}

CacheEntry& CStoreSession::AddCachedObject(std::u16string_view identity, std::u16string props)
{
    Guard guard(Lock());
    const auto [it, inserted] = shared_->cache.try_emplace(std::u16string(identity), CacheEntry{PropsText(std::move(props)), true});
    return Remember(it);
}

CacheEntry& CStoreSession::LoadForUse(std::u16string_view identity, std::int32_t& loadedSession)
{
    Guard guard(Lock());
    BeginSessionReading(identity);
    // In a session reopened under the id of the last one, an object that loaded itself then
    // remembers this id while its entry went with the last session's cache.
    const bool lastHit = shared_->lastHitValid && shared_->lastHit->first == identity;
    // The object used last, used again: nothing to look up (a large cache makes every
    // look-up a walk through memory the processor does not hold).
    if (lastHit && loadedSession == sessionId_)
        return shared_->lastHit->second;
    const bool entryMayBeGone = reopened_ && !lastHit;
    if (loadedSession != sessionId_ || entryMayBeGone) {
        if (!LoadObject(identity))
            ThrowComError(E_CFG_OBJECT_NOT_FOUND);
        loadedSession = sessionId_;
    }
    // An identity that reached the cache upper-cased is found under that form.
    const auto it = shared_->cache.find(identity);
    if (it == shared_->cache.end())
        return FindCachedObject(NormalizeIdentity(identity));
    if (shared_->lastHitValid && shared_->lastHit == it)
        return it->second;
    return Remember(it);
}

void CStoreSession::AddCreated(std::u16string_view identity)
{
    Guard guard(Lock());
    created_.emplace(identity);
    if (logChanges_) changeLog_.emplace_back(identity);
}

void CStoreSession::AddChanged(std::u16string_view identity)
{
    Guard guard(Lock());
    changed_.emplace(identity);
    if (!logChanges_) return;
    // The log lasts across commits while nothing else is committed: past a bound, the
    // callers read afresh instead.
    constexpr std::size_t kLongestChangeLog = 1 << 20;
    if (changeLog_.size() >= kLongestChangeLog) NewChangeEpoch();
    else changeLog_.emplace_back(identity);
}

std::uint64_t CStoreSession::ChangeEpoch()
{
    Guard guard(Lock());
    if (epochCheckStamp_ != 0 && !commitView_) {
        try {
            EnsureSession();
        } catch (...) {
            epochCheckStamp_ = 0;
            NewChangeEpoch();
        }
    }
    return changeEpoch_;
}

void CStoreSession::NewChangeEpoch()
{
    ++changeEpoch_;
    logChanges_ = false;
    changeLogStart_ += changeLog_.size();
    changeLog_.clear();
}

std::uint64_t CStoreSession::ChangedSince(std::uint64_t position, std::vector<std::u16string>& identities)
{
    Guard guard(Lock());
    logChanges_ = true;
    const std::uint64_t end = changeLogStart_ + changeLog_.size();
    for (std::uint64_t at = std::max(position, changeLogStart_); at < end; ++at)
        identities.push_back(changeLog_[static_cast<std::size_t>(at - changeLogStart_)]);
    return end;
}

void CStoreSession::ClearSession()
{
    Guard guard(Lock());
    if (!commitKeepsEpoch_) {
        epochCheckStamp_ = 0;
        NewChangeEpoch();
    }
    shared_->cache.clear();
    shared_->lastHitValid = false;
    shared_->kept = false;
    shared_->touched.clear();
    parked_.clear();
    created_.clear();
    changed_.clear();
    deleted_.clear();
    reopened_ = false;
}

bool CStoreSession::EndsWithoutTrace() const
{
    if (commitView_ || mustUnregister_ || !created_.empty() || !changed_.empty())
        return false;
    for (const Cache::iterator& it : MaybeDirty())
        if (it->second.dirty)
            return false;
    return true;
}

std::vector<CStoreSession::Cache::iterator> CStoreSession::MaybeDirty() const
{
    std::vector<Cache::iterator> entries;
    if (shared_->kept) {
        entries = shared_->touched;
        std::sort(entries.begin(), entries.end(), [](const Cache::iterator& a, const Cache::iterator& b) {
            return a->first < b->first;
        });
        return entries;
    }
    for (auto it = shared_->cache.begin(); it != shared_->cache.end(); ++it)
        entries.push_back(it);
    return entries;
}

void CStoreSession::EndKeepingRegistration()
{
    sessionId_ = 0;
    mustUnregister_ = false;
    ClearSession();
}

void CStoreSession::RollbackSession()
{
    Guard guard(Lock());
    if (commitView_)
        ThrowComError(Platform::E_ACCESSDENIED);
    if (sessionId_ != 0 && EndsWithoutTrace()) {
        EndKeepingRegistration();
        return;
    }
    if (sessionId_ != 0) {
        try {
            Database().UnregisterSession(sessionId_, readWrite_);
            sessionId_ = 0;
            registeredId_ = 0;
            mustUnregister_ = false;
        } catch (const ComError& e) {
            mustUnregister_ = true;
            ClearSession();
            RaiseDatabaseError("RollbackSession", E_CFG_CANT_ROLLBACK_SESSION, DescriptionOf(e), Database().Events());
        }
    }
    ClearSession();
}

std::int32_t CStoreSession::CommitSession()
{
    Guard guard(Lock());
    if (commitView_)
        ThrowComError(Platform::E_ACCESSDENIED);
    if (sessionId_ == 0)
        return 0;
    // A read-only session draws no stamp and writes nothing at its end.
    if (!readWrite_ && EndsWithoutTrace()) {
        EndKeepingRegistration();
        return 0;
    }
    std::vector<VersionRow> rows;
    std::vector<Cache::iterator> written;
    for (const Cache::iterator& it : MaybeDirty())
        if (it->second.dirty) {
            rows.push_back({it->first, it->second.props.Text()});
            written.push_back(it);
        }
    // A connection that commits again and again registers its next session in the commit's
    // own transaction; the first commit does not, as a connection that commits once and
    // goes would only have the row to remove again.
    const bool registerNext = readWrite_ && committedBefore_;
    std::int32_t next = 0;
    std::int32_t stamp = 0;
    try {
        stamp = Database().CommitVersions(sessionId_, rows, registerNext ? &next : nullptr, mustUnregister_);
    } catch (const ComError& e) {
        // Nothing was written and the session is still registered: end it, so that its locks
        // go as they would after any commit. The changes are lost either way.
        try {
            Database().UnregisterSession(sessionId_, false);
        } catch (...) {
        }
        sessionId_ = 0;
        registeredId_ = 0;
        mustUnregister_ = false;
        ClearSession();
        RaiseDatabaseError("CommitSession", E_CFG_CANT_COMMIT_SESSION, DescriptionOf(e), Database().Events());
    }
    // What the next session reads is what this one read, with its own writes, when no other
    // id or stamp was drawn between this session's id, the stamp and the next session's id.
    const bool keepEpoch = readWrite_ && stamp != 0 && sessionId_ != 0 && stamp == sessionId_ + 1;
    // Then the versions below the next session's id are the ones this session read, and
    // its own as written.
    Cache kept;
    if (keepEpoch && next == stamp + 1) {
        for (const Cache::iterator& it : written)
            it->second.dirty = false;
        for (const Cache::iterator& it : shared_->touched)
            it->second.touched = false;
        kept.swap(shared_->cache);
    }
    sessionId_ = 0;
    registeredId_ = next;
    nextDrawn_ = next != 0;
    committedBefore_ = committedBefore_ || readWrite_;
    mustUnregister_ = false;
    commitKeepsEpoch_ = keepEpoch;
    ClearSession();
    parked_.swap(kept);
    commitKeepsEpoch_ = false;
    if (keepEpoch) epochCheckStamp_ = stamp;
    return stamp;
}

void CStoreSession::CheckWritable() const
{
    if (commitView_ || !readWrite_)
        ThrowComError(Platform::E_ACCESSDENIED);
}

void CStoreSession::LockObject(std::u16string_view identity)
{
    Guard guard(Lock());
    CheckWritable();
    EnsureSession();
    mustUnregister_ = true;
    if (!Database().LockObject(identity, sessionId_))
        ThrowComError(E_CFG_OBJECT_ALREADY_LOCKED);
}

void CStoreSession::UnlockObject(std::u16string_view identity)
{
    Guard guard(Lock());
    CheckWritable();
    EnsureSession();
    mustUnregister_ = true;
    Database().UnlockObject(identity, sessionId_);
}

void CStoreSession::CheckOwnConnection() const
{
    if (commitView_)
        throw ComError(Platform::E_ACCESSDENIED, "A commit view has no database connection of its own");
}

std::optional<std::u16string> CStoreSession::LockOwner(std::u16string_view identity)
{
    Guard guard(Lock());
    CheckOwnConnection();
    return Database().GetLockOwner(identity);
}

void CStoreSession::LockObjects(std::span<const std::u16string> identities)
{
    Guard guard(Lock());
    CheckWritable();
    EnsureSession();
    for (const std::u16string& identity : identities)
        LockObject(identity);
}

std::vector<std::u16string> CStoreSession::FindParents(std::u16string_view identity)
{
    Guard guard(Lock());
    CheckOwnConnection();
    return Database().FindParents(identity);
}

} // namespace KELvo::ConfigStore
