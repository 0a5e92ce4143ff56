#include "Components/Configuration/StoreData/StoreDatabase.h"

#include "Components/Common/Module/ComErrors.h"
#include "Components/Common/Module/MessageSource.h"
#include "Components/Configuration/StoreData/ConfigurationErrors.h"
#include "Components/Configuration/StoreData/Props.h"
#include "Components/Configuration/StoreData/StoreProcedures.h"
#include "Platform/Com/Bstr.h"
#include "Platform/Com/ErrorInfo.h"
#include "Platform/Db/Db.h"
#include "Platform/Db/Schema.h"
#include "Platform/Registry/Key.h"

#include <atomic>
#include <set>

namespace KELvo::ConfigStore {

extern const char kStoreSchemaSql[];

namespace Db = Platform::Db;
using Platform::ComError;
using Platform::Utf16ToUtf8;
using Platform::Utf8ToUtf16;

namespace {

// Width of the identity columns and of the application name.
constexpr std::size_t kIdentityWidth = 40;
constexpr std::size_t kAppNameWidth = 256;
// The formatted error text goes into 1024 characters with its terminator.
constexpr std::size_t kErrorTextLimit = 1023;
// The versions of a commit go in by this many rows per statement, the rest one by one: one
// round trip to a server for each batch rather than for each row.
constexpr std::size_t kInsertBatch = 16;
// A version's stamp is the value the commit's CFG_UnregSession has just drawn, read back
// from the sequence row the transaction holds, less what was drawn above it in the same
// statement (the next session's id): the inserts need no answer from the draw before they
// are sent, so a commit's statements go to a server together.
constexpr char kInsertValues[] = "(?, (SELECT LastValue FROM CFG_Sequence WHERE ID = 1) - ?, ?)";

std::string InsertSql(std::size_t rows)
{
    std::string sql = std::string("INSERT INTO CFG_Objects2 (ID, CommitStamp, Props) VALUES ") + kInsertValues;
    for (std::size_t i = 1; i < rows; ++i)
        sql += std::string(", ") + kInsertValues;
    return sql;
}

// Several rows read the stamp once: the sequence row joined with the rows' values. (A
// version is found by its key, identity and stamp; nothing reads the order rows went in.)
std::string BatchInsertSql(std::size_t rows)
{
    std::string sql = "INSERT INTO CFG_Objects2 (ID, CommitStamp, Props) SELECT v.column1, s.LastValue - ?, "
                      "v.column2 FROM CFG_Sequence s CROSS JOIN (VALUES (?, ?)";
    for (std::size_t i = 1; i < rows; ++i)
        sql += ", (?, ?)";
    return sql + ") v WHERE s.ID = 1";
}

// On PostgreSQL a commit's CFG_UnregSession (with the next session's registration, when
// `registerNext`: UnregAndRegSession's statements) and, when `withVersion`, its first
// version are one statement, the draw's value its answer: a commit of one object is then
// one statement, which the server runs as a transaction of its own. The sub-statements see
// one snapshot, which is all they need: the session's row is its own, the sequence row is
// locked by the draw itself, and the version reads its stamp from the draw's answer, so a
// missing sequence row still fails the insert on its null stamp. Parameters: the session
// id, then the version's identity, how far its stamp lies below the value drawn, its Props.
std::string PostgresqlCommitSql(bool registerNext, bool withVersion)
{
    std::string sql =
        registerNext ? "WITH s AS (UPDATE CFG_Sequence SET LastValue = LastValue + 2 WHERE ID = 1 RETURNING LastValue), "
                       "r AS (UPDATE CFG_Sessions SET ID = (SELECT LastValue FROM s) WHERE ID = ?)"
                     : "WITH s AS (UPDATE CFG_Sequence SET LastValue = LastValue + 1 WHERE ID = 1 RETURNING LastValue), "
                       "r AS (DELETE FROM CFG_Sessions WHERE ID = ?)";
    if (withVersion)
        sql += ", v AS (INSERT INTO CFG_Objects2 (ID, CommitStamp, Props) VALUES (?, (SELECT LastValue FROM s) - ?, ?))";
    return sql + " SELECT LastValue FROM s";
}

std::atomic<VersionInsertHook> g_versionInsertHook{nullptr};

// Runs a database step; a driver failure becomes the ComError every caller expects, with
// the driver's description.
template <class F>
auto Driver(F&& step) -> decltype(step())
{
    try {
        return step();
    } catch (const Db::Error& e) {
        throw ComError(Platform::E_FAIL, std::string_view(e.what()));
    }
}

std::string IdentityParameter(std::u16string_view identity)
{
    if (identity.size() > kIdentityWidth)
        throw ComError(Platform::E_INVALIDARG, u"The object identity \"" + std::u16string(identity) +
                                                   u"\" is longer than 40 characters");
    return Utf16ToUtf8(identity);
}

[[noreturn]] void NoStorageInfo()
{
    ThrowComError(E_CFG_NO_STORAGE_INFO);
}

} // namespace

struct CStoreDatabase::Commands {
    std::optional<Db::Command> versionRead;
    std::optional<Db::Command> checkedVersionRead;
    std::optional<Db::Command> versionInsert;
    std::optional<Db::Command> versionInsertBatch; // kInsertBatch rows, with versionInsert
    // PostgreSQL: PostgresqlCommitSql, by [registerNext][withVersion].
    std::optional<Db::Command> commit[2][2];
    std::optional<Db::Command> lockOwner;
    std::optional<CStoreProcedures> procedures;
};

void SetVersionInsertHook(VersionInsertHook hook) { g_versionInsertHook.store(hook); }

std::string ReadConnectString()
{
    namespace Reg = Platform::Registry;
    Reg::Key key;
    if (Reg::Key::Root(Reg::RootKey::LocalMachine).Open(kConfigurationKeyPath, key, Reg::KEY_READ) != Reg::ERROR_SUCCESS)
        NoStorageInfo();
    Reg::ValueData data;
    if (key.QueryValue(kConnectStringValueName, data, Reg::StringBytes::Utf16) != Reg::ERROR_SUCCESS)
        NoStorageInfo();
    if (data.type != Reg::REG_SZ && data.type != Reg::REG_EXPAND_SZ && data.type != Reg::REG_MULTI_SZ)
        NoStorageInfo();
    // The value must fit the reader's 800 bytes, terminator included, and hold one.
    if (data.bytes.size() > 2 * (kMaxConnectStringLength + 1) || data.bytes.size() % 2 != 0)
        NoStorageInfo();
    std::u16string text;
    for (std::size_t i = 0; i + 1 < data.bytes.size(); i += 2) {
        const char16_t c = static_cast<char16_t>(data.bytes[i] | (data.bytes[i + 1] << 8));
        if (c == 0)
            return Utf16ToUtf8(text);
        text.push_back(c);
    }
    NoStorageInfo();
}

std::u16string DatabaseErrorText(HRESULT code, std::u16string_view description)
{
    const MessageInsert inserts[] = {MessageInsert(description)};
    std::u16string text = Detail::FormatMessageWithInserts(static_cast<std::uint32_t>(code), inserts)
                              .value_or(std::u16string(description));
    if (text.size() > kErrorTextLimit)
        text.resize(kErrorTextLimit);
    while (!text.empty() && (text.back() == u'\r' || text.back() == u'\n' || text.back() == u' '))
        text.pop_back();
    return text;
}

void RaiseDatabaseError(std::string_view operation, HRESULT code, std::u16string_view description, IStoreEvents* events)
{
    const std::u16string text = DatabaseErrorText(code, description);
    if (events)
        events->ReportEvent(EVENT_CFG_DATABASE_ERROR, {Utf8ToUtf16(operation), text});
    throw ComError(code, std::u16string_view(text));
}

CStoreDatabase::CStoreDatabase(const std::string& connectString, bool readWrite, IStoreEvents* events)
    : readWrite_(readWrite), events_(events), commands_(std::make_unique<Commands>())
{
    try {
        db_ = std::make_unique<Db::Connection>(connectString);
        Commands& c = *commands_;
        c.versionRead.emplace(db_->Prepare(
            "SELECT Props FROM CFG_Objects2 WHERE ID = ? AND CommitStamp < ? ORDER BY CommitStamp DESC LIMIT 1"));
        prepared_.push_back(StoreCommand::VersionRead);
        // The version read beside the sequence's last value (a form of VersionRead, as the
        // batch insert is of VersionInsert).
        c.checkedVersionRead.emplace(db_->Prepare(
            "SELECT s.LastValue, v.ID, v.Props FROM CFG_Sequence s LEFT JOIN (SELECT ID, Props FROM CFG_Objects2 "
            "WHERE ID = ? AND CommitStamp < ? ORDER BY CommitStamp DESC LIMIT 1) v ON 1 = 1 WHERE s.ID = 1"));
        if (readWrite_) {
            c.versionInsert.emplace(db_->Prepare(InsertSql(1)));
            c.versionInsertBatch.emplace(db_->Prepare(BatchInsertSql(kInsertBatch)));
            if (db_->GetBackend() == Db::Backend::Postgresql)
                for (bool registerNext : {false, true})
                    for (bool withVersion : {false, true})
                        c.commit[registerNext][withVersion].emplace(
                            db_->Prepare(PostgresqlCommitSql(registerNext, withVersion)));
            prepared_.push_back(StoreCommand::VersionInsert);
        }
        c.lockOwner.emplace(db_->Prepare("SELECT s.AppName FROM CFG_Editing e INNER JOIN CFG_Sessions s "
                                         "ON s.ID = e.Lock WHERE e.ID = ?"));
        prepared_.push_back(StoreCommand::LockOwner);
        c.procedures.emplace(*db_, readWrite_);
        prepared_.push_back(StoreCommand::RegSession);
        prepared_.push_back(StoreCommand::UnregSession);
        if (readWrite_) {
            prepared_.push_back(StoreCommand::LockObject);
            prepared_.push_back(StoreCommand::UnlockObject);
        }
    } catch (const Db::Error& e) {
        RaiseDatabaseError("OpenDBConnection", E_CFG_CANT_CREATE_SESSION, Utf8ToUtf16(e.what()), events_);
    }
}

CStoreDatabase::~CStoreDatabase()
{
    // The commands go before the connection they were prepared on.
    commands_.reset();
}

Db::Connection& CStoreDatabase::Connection() { return *db_; }

std::optional<std::u16string> CStoreDatabase::ReadVersion(std::u16string_view identity, std::int32_t sessionId)
{
    const Db::Recordset rs =
        Driver([&] { return commands_->versionRead->Query({Utf16ToUtf8(identity), sessionId}); });
    if (rs.Empty())
        return std::nullopt;
    const Db::Value& props = rs[0][0];
    if (props.GetType() != Db::Value::Type::Text)
        throw ComError(Platform::DISP_E_TYPEMISMATCH,
                       u"The stored version of " + std::u16string(identity) + u" has no Props text");
    return Utf8ToUtf16(props.AsText());
}

std::int32_t CStoreDatabase::RegisterSession(std::u16string_view appName)
{
    const std::string name = Utf16ToUtf8(appName.substr(0, kAppNameWidth));
    Db::Recordset id;
    Driver([&] { Db::RunProcedure(*db_, [&](Db::Connection&) { commands_->procedures->RegSession(name, &id); }); });
    return Driver([&] { return CStoreProcedures::Drawn(id); });
}

bool CStoreDatabase::NothingDrawnSince(std::int32_t value)
{
    return Driver([&] { return commands_->procedures->LastValue(); }) == value;
}

CStoreDatabase::CheckedRead CStoreDatabase::ReadVersionIfNothingDrawnSince(std::u16string_view identity,
                                                                           std::int32_t value)
{
    const Db::Recordset rs =
        Driver([&] { return commands_->checkedVersionRead->Query({Utf16ToUtf8(identity), value}); });
    CheckedRead read;
    // Without the sequence row the check fails, and the registration that follows reports it.
    if (rs.Empty() || rs[0][0].AsInt32() != value)
        return read;
    read.nothingDrawn = true;
    read.found = !rs[0][1].IsNull();
    if (read.found && rs[0][2].GetType() == Db::Value::Type::Text)
        read.props = Utf8ToUtf16(rs[0][2].AsText());
    return read;
}

std::int32_t CStoreDatabase::ReplaceSession(std::int32_t oldSessionId, std::u16string_view appName)
{
    const std::string name = Utf16ToUtf8(appName.substr(0, kAppNameWidth));
    Db::Recordset id;
    Driver([&] {
        Db::RunProcedure(*db_, [&](Db::Connection&) {
            commands_->procedures->UnregSession(oldSessionId, nullptr);
            commands_->procedures->RegSession(name, &id);
        });
    });
    return Driver([&] { return CStoreProcedures::Drawn(id); });
}

std::int32_t CStoreDatabase::UnregisterSession(std::int32_t sessionId, bool writeable)
{
    Db::Recordset stamp;
    Driver([&] {
        Db::RunProcedure(*db_, [&](Db::Connection&) {
            commands_->procedures->UnregSession(sessionId, writeable ? &stamp : nullptr);
        });
    });
    return writeable ? Driver([&] { return CStoreProcedures::Drawn(stamp); }) : 0;
}

std::int32_t CStoreDatabase::CommitVersions(std::int32_t sessionId, std::span<const VersionRow> rows,
                                            std::int32_t* nextSessionId, bool mayHoldLocks)
{
    if (!rows.empty() && !readWrite_)
        throw ComError(Platform::E_ACCESSDENIED, "A read-only connection cannot write object versions");
    if (nextSessionId && !readWrite_)
        throw ComError(Platform::E_ACCESSDENIED, "A read-only connection draws no stamp to register a session with");
    std::vector<std::pair<std::string, std::string>> values;
    values.reserve(rows.size());
    for (const VersionRow& row : rows)
        values.emplace_back(IdentityParameter(row.identity), Utf16ToUtf8(row.props));
    // How far the stamp lies below the last value drawn.
    const std::int32_t below = nextSessionId ? 1 : 0;
    Db::Recordset drawn;
    Driver([&] {
        Db::RunProcedure(*db_, [&](Db::Connection& db) {
            // A test hook watches each insert reach the database, so with one the inserts
            // are sent one by one.
            const VersionInsertHook hook = g_versionInsertHook.load();
            std::size_t i = 0;
            if (std::optional<Db::Command>& commit = commands_->commit[nextSessionId != nullptr][!values.empty()];
                commit) {
                if (mayHoldLocks)
                    commands_->procedures->DeleteSessionLocks(sessionId);
                if (values.empty()) {
                    commit->Queue({sessionId}, &drawn);
                } else {
                    commit->Queue({sessionId, values[0].first, below, values[0].second}, &drawn);
                    i = 1;
                    if (hook) {
                        db.Flush();
                        hook(1);
                    }
                }
            } else if (nextSessionId) {
                commands_->procedures->UnregAndRegSession(sessionId, mayHoldLocks, &drawn);
            } else {
                commands_->procedures->UnregSession(sessionId, readWrite_ ? &drawn : nullptr, mayHoldLocks);
            }
            // The rows are sent in the given order, whole batches first.
            for (; values.size() - i >= kInsertBatch; i += kInsertBatch) {
                std::vector<Db::Value> parameters;
                parameters.reserve(1 + 2 * kInsertBatch);
                parameters.emplace_back(below);
                for (std::size_t k = i; k < i + kInsertBatch; ++k) {
                    parameters.emplace_back(values[k].first);
                    parameters.emplace_back(values[k].second);
                }
                commands_->versionInsertBatch->Queue(parameters);
                if (hook) {
                    db.Flush();
                    for (std::size_t k = i; k < i + kInsertBatch; ++k)
                        hook(k + 1);
                }
            }
            for (; i < values.size(); ++i) {
                commands_->versionInsert->Queue({values[i].first, below, values[i].second});
                if (hook) {
                    db.Flush();
                    hook(i + 1);
                }
            }
        });
    });
    if (!readWrite_)
        return 0;
    const std::int32_t last = Driver([&] { return CStoreProcedures::Drawn(drawn); });
    if (nextSessionId)
        *nextSessionId = last;
    return last - below;
}

bool CStoreDatabase::LockObject(std::u16string_view identity, std::int32_t sessionId)
{
    if (!commands_->procedures->HasLocks())
        throw ComError(Platform::E_ACCESSDENIED, "A read-only connection cannot lock objects");
    const std::string id = IdentityParameter(identity);
    Db::Recordset holder;
    Driver([&] {
        Db::RunProcedure(*db_, [&](Db::Connection&) { commands_->procedures->LockObject(id, sessionId, &holder); });
    });
    return Driver([&] { return CStoreProcedures::LockResult(holder, sessionId); }) == 0;
}

void CStoreDatabase::UnlockObject(std::u16string_view identity, std::int32_t sessionId)
{
    if (!commands_->procedures->HasLocks())
        throw ComError(Platform::E_ACCESSDENIED, "A read-only connection cannot unlock objects");
    const std::string id = IdentityParameter(identity);
    Driver([&] {
        Db::RunProcedure(*db_, [&](Db::Connection&) { commands_->procedures->UnlockObject(id, sessionId); });
    });
}

std::optional<std::u16string> CStoreDatabase::GetLockOwner(std::u16string_view identity)
{
    const Db::Recordset rs = Driver([&] { return commands_->lockOwner->Query({Utf16ToUtf8(identity)}); });
    if (rs.Empty())
        return std::nullopt;
    const Db::Value& name = rs[0][0];
    return name.GetType() == Db::Value::Type::Text ? Utf8ToUtf16(name.AsText()) : std::u16string();
}

std::vector<std::u16string> CStoreDatabase::FindParents(std::u16string_view identity)
{
    // Only rows that may hold "r" and the identity are fetched; LIKE may match more than
    // that (SQLite ignores the case of ASCII letters), so every row is checked again here.
    std::string pattern = "%r";
    for (char c : Utf16ToUtf8(identity)) {
        if (c == '!' || c == '%' || c == '_')
            pattern.push_back('!');
        pattern.push_back(c);
    }
    pattern.push_back('%');
    const Db::Recordset rs = Driver(
        [&] { return db_->Query("SELECT ID, Props FROM CFG_Objects2 WHERE Props LIKE ? ESCAPE '!'", {pattern}); });
    std::set<std::u16string, LocaleOrder> parents;
    for (const Db::Row& row : rs) {
        const Db::Value& props = row[1];
        if (props.GetType() != Db::Value::Type::Text || !ContainsReference(Utf8ToUtf16(props.AsText()), identity))
            continue;
        if (row[0].GetType() == Db::Value::Type::Text)
            parents.insert(Utf8ToUtf16(row[0].AsText()));
    }
    return {parents.begin(), parents.end()};
}

void InstallStoreSchema(Db::Connection& db)
{
    Db::InstallSchema(db, kSchemaComponent, kSchemaVersion, kStoreSchemaSql);
}

void InstallStoreSchema(const std::string& connectString)
{
    Db::Connection db(connectString);
    InstallStoreSchema(db);
}

} // namespace KELvo::ConfigStore
