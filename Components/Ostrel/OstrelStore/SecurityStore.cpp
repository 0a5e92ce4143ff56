/*
 * Holds the process's recording rights in memory and writes edits through to the database. Acquire
 * hands out one shared store; EnsureLoaded or RefreshIfChanged must run before an edit, since Load
 * is what sets the database. Grant, Deny and Revoke go through Edit to Store, which updates the
 * entries, times, revisions and the row. Line and user descriptors carry a copy of the global
 * entries behind their own, so a global edit rebuilds both maps. Load, Store, Base and Current
 * expect lock_ to be held.
 */
#include "Components/Ostrel/OstrelStore/SecurityStore.h"

#include "Components/Common/Module/ComErrors.h"
#include "Components/Ostrel/RecordingDb/RecordingProcedures.h"
#include "Platform/Com/DateTime.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <ctime>

namespace KELvo::Ostrel {

namespace Db = Platform::Db;
namespace Sec = Platform::Security;

namespace {

std::mutex g_storeLock;
// Weak, so the store goes with its last holder and the next Acquire starts with an unloaded one.
std::weak_ptr<CRecordingSecurityStore> g_store;

const Sec::Sid& NullSid()
{
    // Passed to EditRights with Remove just to renew the inherited tail; only own entries for this
    // SID itself would be dropped.
    static const Sec::Sid sid = Sec::Sid::Parse("S-1-0-0");
    return sid;
}

// Collects a statement's values in row order.
class CRows final : public IRowReceiver {
public:
    explicit CRows(std::vector<Db::Value>& values) : values_(values) {}
    void Put(std::int32_t index, const Db::Value& value) override
    {
        // The index has to run on across rows: LoadMap finds column c of row r at r * 3 + c, so
        // the id of row 1 is value 4.
        if (static_cast<std::size_t>(index) >= values_.size()) values_.resize(index + 1);
        values_[index] = value;
    }

private:
    std::vector<Db::Value>& values_;
};

std::string TextOf(const Db::Value& v) { return v.GetType() == Db::Value::Type::Text ? v.AsText() : std::string(); }

std::optional<double> DateOf(const Db::Value& v)
{
    switch (v.GetType()) {
    case Db::Value::Type::Double: return v.AsDouble();
    case Db::Value::Type::Int32:
    case Db::Value::Type::Int64: return static_cast<double>(v.AsInt64());
    default: return std::nullopt;
    }
}

const char* TypeLetter(std::int32_t kind) { return kind == kObjectLine ? "L" : kind == kObjectUser ? "U" : "G"; }

void CheckKind(std::int32_t kind)
{
    if (kind != kObjectLine && kind != kObjectUser && kind != kObjectGlobal) ThrowComError(Platform::E_INVALIDARG);
}

// Revisions are drawn from one count of the process, so that a store made anew (the last
// holder of the one before let it go) never repeats a revision a snapshot kept.
std::uint64_t NextRevision()
{
    static std::atomic<std::uint64_t> last{0};
    return ++last;
}

} // namespace

double LocalNowDate()
{
    const std::time_t t = std::time(nullptr);
    std::tm local{};
    localtime_r(&t, &local);
    // The local calendar time counted as if it were UTC: seconds since 1970-01-01 local.
    const std::time_t asUtc = timegm(&local);
    return Platform::DateFromUnixSeconds(static_cast<double>(asUtc));
}

bool CaseLess::operator()(const std::string& a, const std::string& b) const
{
    // Bytes go through unsigned char because std::tolower is undefined for negative values. "Ann"
    // and "ann" are neither less than the other, so an ordered map using this takes them as one
    // key.
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](unsigned char x, unsigned char y) {
        return std::tolower(x) < std::tolower(y);
    });
}

std::shared_ptr<CRecordingSecurityStore> CRecordingSecurityStore::Acquire()
{
    // The lock spans the test and the creation, so two threads cannot each make a store.
    std::lock_guard guard(g_storeLock);
    std::shared_ptr<CRecordingSecurityStore> store = g_store.lock();
    if (!store) {
        store = std::make_shared<CRecordingSecurityStore>();
        g_store = store;
    }
    return store;
}

CRecordingSecurityStore::CRecordingSecurityStore(std::function<double()> now) : now_(std::move(now)) {}

std::int32_t CRecordingSecurityStore::Run(std::string sql, std::vector<Db::Value> parameters,
                                          std::vector<Db::Value>* rows)
{
    std::vector<Db::Value> ignored;
    CRows receiver(rows ? *rows : ignored);
    return database_->RunCommand(
        std::make_shared<CStoreCommand>(std::move(sql), std::move(parameters), rows ? &receiver : nullptr));
}

RecordingAcl CRecordingSecurityStore::FromText(std::u16string_view text, const RecordingAcl* base) const
{
    RecordingAcl own = ParseRightsText(text);
    if (!base) return own;
    // Remove never yields nullopt, so the result can be dereferenced directly.
    return *EditRights(base, &own, NullSid(), 0, RightsEdit::Remove);
}

void CRecordingSecurityStore::LoadMap(const char* sql, Map& map)
{
    std::vector<Db::Value> rows;
    const std::int32_t count = Run(sql, {}, &rows);
    rows.resize(static_cast<std::size_t>(count) * 3);
    for (std::int32_t r = 0; r < count; ++r) {
        const std::optional<double> time = DateOf(rows[r * 3 + 2]);
        // A row without a usable date is skipped. Of several rows for one id the first gives the
        // rights, yet the times of all of them count.
        if (!time) continue;
        const std::string id = TextOf(rows[r * 3 + 1]);
        if (!map.entries.count(id))
            map.entries.emplace(id, Entry{FromText(Platform::Utf8ToUtf16(TextOf(rows[r * 3])), Base(kObjectLine)), *time});
        map.latest = std::max(map.latest, *time);
        seen_ = std::max(seen_, *time);
    }
}

void CRecordingSecurityStore::EnsureLoaded()
{
    std::lock_guard guard(lock_);
    if (!loaded_) Load();
}

void CRecordingSecurityStore::RefreshIfChanged()
{
    std::lock_guard guard(lock_);
    if (!loaded_) return Load();
    std::vector<Db::Value> row;
    if (Run(Sql::kLatestRightsTime, {}, &row) == 0 || row.empty()) return;
    const std::optional<double> latest = DateOf(row[0]);
    // With seen_ at 45000.25 a latest time of 45000.25 keeps the maps and 45000.5 reloads them.
    // Store raises seen_ to the times it writes, so the process's own edits cause no reload.
    if (!latest || *latest <= seen_) return;
    // Load fills but does not clear: LoadMap keeps entries already present and an empty global
    // text leaves global_ untouched, so old rights would survive without this reset.
    lines_ = {};
    users_ = {};
    global_.reset();
    globalTime_ = 0;
    seen_ = 0;
    Load();
}

void CRecordingSecurityStore::Load()
{
    // The database layer opens its link with the store's own identity: no caller's token
    // reaches it, so there is nothing to suspend here.
    if (!database_) database_ = CStoreDatabase::Acquire();
    database_->EnsureDatabaseLink();
    loaded_ = true;
    lineRevision_ = userRevision_ = NextRevision();

    std::vector<Db::Value> row;
    // The global rights must be read before the maps, because LoadMap appends Base to each entry.
    if (Run(Sql::kGlobalRights, {}, &row) > 0) {
        row.resize(2);
        const std::string text = TextOf(row[0]);
        if (!text.empty()) global_ = FromText(Platform::Utf8ToUtf16(text), nullptr);
        if (const auto time = DateOf(row[1])) {
            globalTime_ = *time;
            seen_ = std::max(seen_, *time);
        }
    } else {
        // Only a missing row brings in the defaults; a row with empty text leaves no global
        // rights. The defaults are not written, and seen_ is left alone as no row bears their
        // time.
        global_ = DefaultGlobalRights();
        globalTime_ = now_();
    }
    LoadMap(Sql::kLineRights, lines_);
    LoadMap(Sql::kUserRights, users_);
}

const RecordingAcl* CRecordingSecurityStore::Base(std::int32_t kind) const
{
    return kind == kObjectGlobal || !global_ ? nullptr : &*global_;
}

const RecordingAcl* CRecordingSecurityStore::Current(const std::string& id, std::int32_t kind)
{
    if (kind == kObjectGlobal) return global_ ? &*global_ : nullptr;
    Map& map = kind == kObjectLine ? lines_ : users_;
    auto it = map.entries.find(id);
    // Points into the map, so it must not be used after Store, which erases the entry. Edit has
    // its new list built before that.
    return it == map.entries.end() ? nullptr : &it->second.acl;
}

void CRecordingSecurityStore::Store(const std::string& id, std::int32_t kind, RecordingAcl acl)
{
    const std::string text = Platform::Utf16ToUtf8(RightsText(acl));
    const double now = now_();
    if (kind == kObjectLine || kind == kObjectUser) {
        Map& map = kind == kObjectLine ? lines_ : users_;
        (kind == kObjectLine ? lineRevision_ : userRevision_) = NextRevision();
        // emplace does not overwrite, so the old entry has to go first.
        map.entries.erase(id);
        // The maximum keeps the time from falling when the clock is set back: with latest at
        // 45000.5 and now at 45000.4 the row is written with 45000.5.
        map.latest = std::max(map.latest, now);
        map.entries.emplace(id, Entry{std::move(acl), now});
        Run(Sql::kUpdateSecurity, {id, TypeLetter(kind), text, map.latest});
        seen_ = std::max(seen_, map.latest);
        return;
    }
    if (kind != kObjectGlobal) return;
    global_ = std::move(acl);
    globalTime_ = now;
    // Both revisions move, as lines and users alike inherit the global entries.
    lineRevision_ = userRevision_ = NextRevision();
    Run(Sql::kUpdateSecurity, {"Global", "G", text, globalTime_});
    seen_ = std::max(seen_, globalTime_);
    // Every line and user takes the new global entries; only the global row is written.
    for (Map* map : {&lines_, &users_}) {
        Map fresh;
        for (const auto& [key, entry] : map->entries) {
            // The old inherited tail is dropped and the new global entries, set above, are
            // appended; own entries keep their order.
            fresh.entries.emplace(key, Entry{*EditRights(&*global_, &entry.acl, NullSid(), 0, RightsEdit::Remove), now});
            fresh.latest = now;
        }
        *map = std::move(fresh);
    }
}

void CRecordingSecurityStore::Edit(std::string_view sid, std::uint32_t letters, const std::string& id,
                                   std::int32_t kind, RightsEdit mode)
{
    CheckKind(kind);
    const Sec::Sid account = AccountSid(sid);
    std::lock_guard guard(lock_);
    const RecordingAcl* current = Current(id, kind);
    // Revoking where no descriptor exists stores nothing. An existing one is stored even if the
    // account had no entry in it, and it stays in place when its last own entry goes.
    if (mode == RightsEdit::Remove && !current) return;
    // No result means the account holds exactly these letters already: no row, time or revision
    // changes.
    if (auto edited = EditRights(Base(kind), current, account, letters, mode)) Store(id, kind, std::move(*edited));
}

void CRecordingSecurityStore::Grant(std::string_view sid, std::int32_t publicMask, const std::string& id,
                                    std::int32_t kind)
{
    Edit(sid, PublicToLetters(publicMask), id, kind, RightsEdit::Allow);
}

void CRecordingSecurityStore::Deny(std::string_view sid, std::int32_t publicMask, const std::string& id,
                                   std::int32_t kind)
{
    Edit(sid, PublicToLetters(publicMask), id, kind, RightsEdit::Deny);
}

void CRecordingSecurityStore::Revoke(std::string_view sid, const std::string& id, std::int32_t kind)
{
    Edit(sid, 0, id, kind, RightsEdit::Remove);
}

std::vector<std::pair<std::int32_t, std::string>> CRecordingSecurityStore::Entries(const std::string& id,
                                                                                    std::int32_t kind,
                                                                                    Sec::AceType type)
{
    CheckKind(kind);
    std::lock_guard guard(lock_);
    std::vector<std::pair<std::int32_t, std::string>> out;
    // Inherited entries are left out; an entry holding only C is listed with mask 0.
    if (const RecordingAcl* acl = Current(id, kind))
        for (const RecordingAce& e : *acl)
            if (!e.inherited && e.type == type) out.emplace_back(LettersToPublic(e.letters), e.sid.ToString());
    return out;
}

std::vector<std::string> CRecordingSecurityStore::ObjectIds(std::int32_t kind)
{
    if (kind != kObjectLine && kind != kObjectUser) ThrowComError(Platform::E_INVALIDARG);
    std::lock_guard guard(lock_);
    std::vector<std::string> ids;
    for (const auto& [id, entry] : (kind == kObjectLine ? lines_ : users_).entries) ids.push_back(id);
    return ids;
}

std::optional<std::u16string> CRecordingSecurityStore::GetObjectSD(const std::string& id, std::int32_t kind)
{
    CheckKind(kind);
    std::lock_guard guard(lock_);
    const RecordingAcl* acl = Current(id, kind);
    // No value says there is no descriptor; one with inherited entries only gives empty text.
    if (!acl) return std::nullopt;
    return RightsText(*acl);
}

void CRecordingSecurityStore::SetObjectSD(const std::string& id, std::int32_t kind, std::u16string_view text)
{
    std::lock_guard guard(lock_);
    // Parsing comes first, so text that fails leaves the stored rights as they were.
    RecordingAcl acl = FromText(text, Base(kind));
    if (kind == kObjectLine || kind == kObjectUser || kind == kObjectGlobal) Store(id, kind, std::move(acl));
}

void CRecordingSecurityStore::DeleteObjectSD(const std::string& id, std::int32_t kind)
{
    if (kind != kObjectLine && kind != kObjectUser) return;
    std::lock_guard guard(lock_);
    Map& map = kind == kObjectLine ? lines_ : users_;
    Run(kind == kObjectLine ? Sql::kDeleteLineRights : Sql::kDeleteUserRights, {id});
    (kind == kObjectLine ? lineRevision_ : userRevision_) = NextRevision();
    map.entries.erase(id);
    // The entry and its time are gone, so raising latest is what shows the removal in LineTime or
    // UserTime.
    map.latest = std::max(map.latest, now_());
}

double CRecordingSecurityStore::LineTime()
{
    std::lock_guard guard(lock_);
    // A global edit alters what lines inherit, so its time counts for them too.
    return std::max(lines_.latest, globalTime_);
}

std::uint64_t CRecordingSecurityStore::LineRevision()
{
    std::lock_guard guard(lock_);
    // Unlike the time, the revision also differs after two edits within one clock tick.
    return lineRevision_;
}

std::uint64_t CRecordingSecurityStore::UserRevision()
{
    std::lock_guard guard(lock_);
    return userRevision_;
}

double CRecordingSecurityStore::UserTime()
{
    std::lock_guard guard(lock_);
    return std::max(users_.latest, globalTime_);
}

CRecordingSecurityStore::Map CRecordingSecurityStore::Lines()
{
    std::lock_guard guard(lock_);
    // A copy, so the caller can read it without the lock while edits go on.
    return lines_;
}

CRecordingSecurityStore::Map CRecordingSecurityStore::Users()
{
    std::lock_guard guard(lock_);
    return users_;
}

std::optional<RecordingAcl> CRecordingSecurityStore::Global()
{
    std::lock_guard guard(lock_);
    return global_;
}

} // namespace KELvo::Ostrel
