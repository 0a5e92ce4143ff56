/*
 * Works out what a caller may do under allow and deny entries, and writes the view decisions into
 * temporary tables for a selection to join. SplitDescriptor makes two lists of each descriptor,
 * CheckRight tests a token against one of them, and the snapshot keeps the split copies beside the
 * names of its tables. Refresh has to run before a selection uses those names; one lock covers the
 * copies, the names and the revisions.
 */
#include "Components/Ostrel/OstrelStore/CallerRights.h"

#include "Components/Common/Module/ComErrors.h"
#include "Components/Common/Module/ThreadToken.h"
#include "Components/Common/Security/SecurityDescriptor.h"
#include "Components/Ostrel/RecordingDb/RecordingProcedures.h"
#include "Platform/Security/Error.h"

namespace KELvo::Ostrel {

namespace Sec = Platform::Security;

SplitRights SplitDescriptor(const RecordingAcl& acl)
{
    SplitRights split;
    for (const RecordingAce& e : acl)
        (e.type == Sec::AceType::Allow ? split.allow : split.deny).push_back({e.type, e.sid, e.letters});
    // An access check grants only what some entry allows, so without this last entry the deny list
    // would never pass. If group A is denied viewing, a member of A fails at that entry, while
    // anyone else reaches this one and passes.
    split.deny.push_back({Sec::AceType::Allow, Sec::WellKnown::Everyone(), 0xFFFFFFFFu});
    return split;
}

bool CheckRight(const Sec::Acl* entries, std::int32_t publicRight, const Sec::Token& token)
{
    // Null stands for no descriptor; an empty list is not null and still goes through the access
    // check.
    if (!entries) return true;
    const Sec::AccessMask letters = PublicToLetters(publicRight);
    try {
        return Sec::AccessCheck(token, entries, letters, Security::kRoleGenericMapping).granted;
    } catch (const Sec::SecurityError& e) {
        ThrowComErrorDescription(e.Error(), std::string_view(e.what()));
    }
}

Sec::Token CallerToken()
{
    if (const Sec::Token* peer = Security::CurrentPeerToken()) return *peer;
    if (const Sec::Token* thread = Security::ThreadImpersonationToken()) return *thread;
    try {
        return Sec::Token::OfProcess();
    } catch (const Sec::SecurityError& e) {
        ThrowComErrorDescription(e.Error(), std::string_view(e.what()));
    }
}

void CCallerRightsSnapshot::TakeStore(CRecordingSecurityStore& store)
{
    // The store's lock is taken inside ours, never the other way round.
    std::lock_guard guard(lock_);
    lines_.clear();
    users_.clear();
    for (const auto& [id, entry] : store.Lines().entries) lines_.emplace(id, SplitDescriptor(entry.acl));
    for (const auto& [id, entry] : store.Users().entries) users_.emplace(id, SplitDescriptor(entry.acl));
    global_ = store.Global();
    // Reset first, so a store without a global descriptor leaves no old split behind and
    // CheckObjectRight passes null entries.
    globalSplit_.reset();
    if (global_) globalSplit_ = SplitDescriptor(*global_);
}

namespace {

// Clears the name even when the drop fails, so the same table is not dropped twice.
void DropQuietly(CStoreDatabase& database, std::string& table)
{
    if (table.empty()) return;
    try {
        database.RunCommand(std::make_shared<CStoreCommand>(Sql::DropWorkTable(table)));
    } catch (const ComError&) {
        // The table goes with its connection in any case.
    }
    table.clear();
}

// Lets a database error out, unlike DropQuietly, so Refresh never records the revision of a
// half-filled table.
void Run(CStoreDatabase& database, std::string sql, std::vector<Platform::Db::Value> parameters = {})
{
    database.RunCommand(std::make_shared<CStoreCommand>(std::move(sql), std::move(parameters)));
}

} // namespace

WorkTables CCallerRightsSnapshot::Refresh(CRecordingSecurityStore& store, CStoreDatabase& database,
                                          const Sec::Token& token)
{
    std::lock_guard guard(lock_);
    const std::uint64_t generation = database.EnsureDatabaseLink().Generation();
    // The old names are forgotten, not dropped, as their tables are not on the new connection; the
    // reset revisions force both builds below.
    if (generation != generation_) {
        lineTable_.clear();
        userTable_.clear();
        lineRevision_.reset();
        userRevision_.reset();
        generation_ = generation;
    }
    bool rebuilt = false;
    // Read before the entries: if the store changes in between, the older number is recorded and
    // the next refresh builds the table again.
    const std::uint64_t lineRevision = store.LineRevision();
    if (lineRevision_ != lineRevision) {
        DropQuietly(database, lineTable_);
        const std::string name = NewWorkTableName();
        Run(database, Sql::CreateLineWorkTable(name));
        lines_.clear();
        for (const auto& [id, entry] : store.Lines().entries) lines_.emplace(id, SplitDescriptor(entry.acl));
        // The deny result is turned round for the table: a caller the deny list stops gets 1 in
        // the last column, any other caller 0.
        for (const auto& [id, split] : lines_)
            Run(database, Sql::FillLineWorkTable(name),
                {id, CheckRight(&split.allow, kPublicView, token) ? 1 : 0, CheckRight(&split.deny, kPublicView, token) ? 0 : 1});
        lineTable_ = name;
        lineRevision_ = lineRevision;
        rebuilt = true;
    }
    const std::uint64_t userRevision = store.UserRevision();
    if (userRevision_ != userRevision) {
        DropQuietly(database, userTable_);
        const std::string name = NewWorkTableName();
        Run(database, Sql::CreateUserWorkTable(name));
        users_.clear();
        for (const auto& [id, entry] : store.Users().entries) users_.emplace(id, SplitDescriptor(entry.acl));
        // The identifier comes last here but first for lines; the order must match the
        // placeholders of each fill statement.
        for (const auto& [id, split] : users_)
            Run(database, Sql::FillUserWorkTable(name),
                {CheckRight(&split.allow, kPublicView, token) ? 1 : 0, CheckRight(&split.deny, kPublicView, token) ? 0 : 1, id});
        userTable_ = name;
        userRevision_ = userRevision;
        rebuilt = true;
    }
    if (rebuilt) {
        global_ = store.Global();
        globalSplit_.reset();
        if (global_) globalSplit_ = SplitDescriptor(*global_);
    }
    return {lineTable_, userTable_};
}

// Belongs at the end of the snapshot's use: the revisions stay, so a Refresh at the same revisions
// and connection would build nothing and return empty names.
void CCallerRightsSnapshot::DropTables(CStoreDatabase& database)
{
    std::lock_guard guard(lock_);
    DropQuietly(database, lineTable_);
    DropQuietly(database, userTable_);
}

bool CCallerRightsSnapshot::CheckGlobalRight(std::int32_t publicRight, const Sec::Token& token)
{
    std::lock_guard guard(lock_);
    if (!global_) return true;
    // Uses the unsplit descriptor, so allow and deny entries are weighed together in one check.
    const Sec::Acl whole = ToAcl(*global_);
    return CheckRight(&whole, publicRight, token);
}

ObjectRight CCallerRightsSnapshot::CheckObjectRight(std::int32_t publicRight, std::int32_t kind, const std::string& id,
                                                    const Sec::Token& token)
{
    std::lock_guard guard(lock_);
    ObjectRight answer;
    if (kind != kObjectLine && kind != kObjectUser) return answer;
    const auto& map = kind == kObjectLine ? lines_ : users_;
    if (auto it = map.find(id); it != map.end()) {
        answer.notDenied = CheckRight(&it->second.deny, publicRight, token);
        if (!answer.notDenied) return {false, false};
        answer.allowed = CheckRight(&it->second.allow, publicRight, token);
    }
    // The global deny applies even when the object's own entries allow, giving allowed true with
    // notDenied false, so both fields must be read. Without a global descriptor both checks pass,
    // and an object not denied by its own entries ends up allowed.
    answer.notDenied = CheckRight(globalSplit_ ? &globalSplit_->deny : nullptr, publicRight, token);
    if (answer.notDenied && !answer.allowed)
        answer.allowed = CheckRight(globalSplit_ ? &globalSplit_->allow : nullptr, publicRight, token);
    return answer;
}

} // namespace KELvo::Ostrel
