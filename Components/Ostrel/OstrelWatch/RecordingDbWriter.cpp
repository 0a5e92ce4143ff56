#include "Components/Ostrel/OstrelWatch/RecordingDbWriter.h"

#include <cstdio>

#include "Components/Common/Module/ComErrors.h"
#include "Components/Ostrel/OstrelWatch/OstrelCounters.h"
#include "Components/Ostrel/OstrelWatch/RecordingFiles.h"
#include "Platform/EventLog/EventLog.h"

#include <algorithm>
#include <cctype>

namespace KELvo::Ostrel {

namespace Db = Platform::Db;
namespace Reg = Platform::Registry;

namespace {

std::string Lower(std::string s)
{
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

std::uint32_t Dword(const Reg::Key& key, std::string_view name, std::uint32_t def)
{
    std::uint32_t v = 0;
    return key.QueryDword(name, v) == 0 ? v : def;
}

} // namespace

void ReportDbEvent(std::uint32_t id, std::initializer_list<std::string_view> inserts)
{
    Platform::EventLog::ReportEvent(kOstrelEventSource, kWriterEventCategory, id, inserts);
}

void ReportSqlError(Platform::HRESULT hr, std::string_view statement, std::uint32_t id, std::string_view description)
{
    char code[16];
    std::snprintf(code, sizeof code, "%x", static_cast<unsigned>(hr));
    ReportDbEvent(id, {code, description, statement});
}

void CRecordingDbConnection::OnFailedStatement(std::string_view statement, bool retryAllowed, const Db::Error& e)
{
    OstrelCounters().Increment(Counter::FailedSql);
    if (e.Kind() == Db::ErrorKind::ConnectionFailed && (retryAllowed || recordWrite_)) {
        ReportSqlError(kSqlFailure, statement, kEventSqlRetry, e.what());
        throw CConnectionLost(e.what());
    }
    ReportSqlError(kSqlFailure, statement, kEventSqlFailed, e.what());
}

CRecordingDbConnection::CRecordingDbConnection()
{
    const Reg::Key hklm = Reg::Key::Root(Reg::RootKey::LocalMachine);
    Reg::Key writable;
    if (hklm.Create(kOstrelKeyPath, writable) == 0) {
        const WriterSettings defaults;
        for (const auto& [name, def] : {std::pair<const char*, std::uint32_t>{"ReconnectTimeout", defaults.reconnectTimeoutMs},
                                        {"MinAllowedRecordingDuration", defaults.minAllowedRecordingDurationMs},
                                        {"DeleteShortFileTimeout", defaults.deleteShortFileTimeoutMs},
                                        {"DeleteShortFiles", 1u}}) {
            std::uint32_t v = 0;
            if (writable.QueryDword(name, v) != 0) writable.SetDword(name, def);
        }
    }
    hklm.Open(kOstrelKeyPath, settings_, Reg::KEY_READ);
}

WriterSettings CRecordingDbConnection::Settings() const
{
    const WriterSettings d;
    WriterSettings s;
    s.reconnectTimeoutMs = Dword(settings_, "ReconnectTimeout", d.reconnectTimeoutMs);
    s.minAllowedRecordingDurationMs = Dword(settings_, "MinAllowedRecordingDuration", d.minAllowedRecordingDurationMs);
    s.deleteShortFileTimeoutMs = Dword(settings_, "DeleteShortFileTimeout", d.deleteShortFileTimeoutMs);
    s.deleteShortFiles = Dword(settings_, "DeleteShortFiles", 1) != 0;
    return s;
}

std::string CRecordingDbConnection::ConnectString() const
{
    if (std::optional<std::string> text = FindRecordingConnectString()) return *text;
    ThrowComErrorDescription(Platform::E_FAIL, kConnectStringAssertion);
}

void CRecordingDbConnection::Disconnect()
{
    procedures_.reset();
    db_.reset();
}

void CRecordingDbConnection::Connect(const std::string& connectString)
{
    Disconnect();
    try {
        auto db = std::make_unique<Db::Connection>(connectString);
        InstallRecordingSchema(*db);
        std::string info;
        if (db->GetBackend() == Db::Backend::Sqlite) {
            info = "SQLite;" + db->Query("select sqlite_version()")[0][0].AsText() + ";" +
                   connectString.substr(connectString.find(':') + 1) + ";";
        } else {
            const Db::Recordset rs = db->Query("select current_setting('server_version'), current_database()");
            info = "PostgreSQL;" + rs[0][0].AsText() + ";" + rs[0][1].AsText() + ";";
        }
        ReportDbEvent(kEventConnected, {info});
        db_ = std::move(db);
        procedures_ = std::make_unique<CRecordingProcedures>(*db_);
    } catch (const Db::Error& e) {
        Disconnect();
        ReportDbEvent(kEventCannotConnectDb, {e.what()});
        return;
    }
    RefillUsersCache();
    if (IsConnected()) RefillFoldersCache();
    if (IsConnected()) RefillQueuesCache();
}

void CRecordingDbConnection::RefillUsersCache()
{
    if (!IsConnected()) return;
    users_.clear();
    try {
        const Db::Recordset rows =
            Execute(Sql::kSelectUsers, false, [&] { return procedures_->Statement(Sql::kSelectUsers).Query(); });
        for (const Db::Row& r : rows)
            users_[Lower(r[1].AsText())] = {r[0].AsInt32(), r[2].IsNull() ? std::string() : r[2].AsText()};
    } catch (const Db::Error& e) {
        Disconnect();
        ReportDbEvent(kEventUsersCacheFailed, {e.what()});
    }
}

void CRecordingDbConnection::RefillFoldersCache()
{
    if (!IsConnected()) return;
    folders_.clear();
    try {
        const Db::Recordset rows =
            Execute(Sql::kSelectFolders, false, [&] { return procedures_->Statement(Sql::kSelectFolders).Query(); });
        for (const Db::Row& r : rows)
            folders_[Lower(r[1].AsText())] = r[0].AsInt32();
    } catch (const Db::Error& e) {
        Disconnect();
        ReportDbEvent(kEventFoldersCacheFailed, {e.what()});
    }
}

void CRecordingDbConnection::RefillQueuesCache()
{
    if (!IsConnected()) return;
    queues_.clear();
    try {
        const Db::Recordset rows =
            Execute(Sql::kSelectQueues, false, [&] { return procedures_->Statement(Sql::kSelectQueues).Query(); });
        for (const Db::Row& r : rows)
            queues_[r[0].AsText()] = r[1].AsText();
    } catch (const Db::Error& e) {
        Disconnect();
        ReportDbEvent(kEventQueuesCacheFailed, {e.what()});
    }
}

std::int32_t CRecordingDbConnection::AddUser(const std::string& sid, const std::string& displayName)
{
    const auto insert = [&] { return procedures_->InsertUser(sid, displayName); };
    try {
        return Execute(kInsertUserSql, false, insert);
    } catch (const Db::Error&) {
        // Another writer may have added the SID: the refilled cache has it then.
        ReportDbEvent(kEventUsersRefill);
        RefillUsersCache();
        if (!IsConnected()) throw;
        if (auto it = users_.find(Lower(CutText(sid, kSidWidth))); it != users_.end()) return it->second.id;
        return Execute(kInsertUserSql, false, insert);
    }
}

std::int32_t CRecordingDbConnection::GetUserId(const std::string& sid, const std::string& displayName)
{
    const std::string key = Lower(CutText(sid, kSidWidth));
    const std::string name = CutText(displayName, kNameWidth);
    auto it = users_.find(key);
    if (it == users_.end()) {
        const std::int32_t id = AddUser(key, name);
        users_[key] = {id, name};
        return id;
    }
    if (it->second.displayName != name) {
        const std::int32_t id = it->second.id;
        try {
            Execute(Sql::kUpdateUserName, false,
                    [&] { procedures_->Statement(Sql::kUpdateUserName).Execute({name, id}); });
            it->second.displayName = name;
        } catch (const Db::Error&) {
            ReportDbEvent(kEventUsersRefill);
            RefillUsersCache();
        }
        return id;
    }
    return it->second.id;
}

std::int32_t CRecordingDbConnection::FolderOnce(const std::string& path)
{
    const std::string cut = CutText(path, kFolderPathWidth - 1);
    const std::string key = Lower(cut);
    if (auto it = folders_.find(key); it != folders_.end()) return it->second;
    const std::int32_t id = Execute(kInsertFolderSql, false, [&] { return procedures_->InsertFolder(cut); });
    folders_[key] = id;
    return id;
}

std::int32_t CRecordingDbConnection::GetFolderId(const std::string& path)
{
    try {
        return FolderOnce(path);
    } catch (const Db::Error&) {
        RefillFoldersCache();
        if (!IsConnected()) throw;
        return FolderOnce(path);
    }
}

void CRecordingDbConnection::SyncQueue(const std::string& queueId, const std::string& displayName)
{
    const auto guid = NormalGuid(queueId);
    if (!guid) return;
    const std::string name = CutText(displayName, kNameWidth);
    auto it = queues_.find(*guid);
    if (it != queues_.end() && it->second == name) return;
    try {
        const char* statement = it == queues_.end() ? Sql::kInsertQueue : Sql::kUpdateQueueName;
        Execute(statement, false, [&] {
            if (it == queues_.end())
                procedures_->Statement(Sql::kInsertQueue).Execute({*guid, name});
            else
                procedures_->Statement(Sql::kUpdateQueueName).Execute({name, *guid});
        });
    } catch (const Db::Error&) {
        ReportDbEvent(kEventQueuesRefill);
        RefillQueuesCache();
    }
    queues_[*guid] = name;
}

} // namespace KELvo::Ostrel
