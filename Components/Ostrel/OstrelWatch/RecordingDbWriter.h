// The recording database writer's connection and caches: its settings (written back with
// their defaults when missing or mistyped), the connection string searched under the
// Ostrel key and then the Configuration key, connecting with the information event, and
// the users, folders and queues caches with the upkeep that keeps RQ_User, RQ_Folder and
// RQ_Queue current. Database work belongs to one thread.
#pragma once
#include "Components/Ostrel/RecordingDb/RecordingProcedures.h"
#include "Components/Ostrel/RecordingDb/RecordingSettings.h"
#include "Platform/Registry/Key.h"

#include <cstdint>
#include <map>
#include <stdexcept>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace KELvo::Ostrel {

inline constexpr char kConfigurationKeyPath[] =
    "Software\\VORQUEN\\Kelvo Communications Suite\\CurrentVersion\\Configuration";
inline constexpr std::uint16_t kWriterEventCategory = 10;

inline constexpr std::uint32_t kEventConnected = 0x4000041C;
inline constexpr std::uint32_t kEventCannotConnectDb = 0x8000041D;
inline constexpr std::uint32_t kEventSqlFailed = 0x80000421;
inline constexpr std::uint32_t kEventUsersCacheFailed = 0x80000424;
inline constexpr std::uint32_t kEventSqlRetry = 0x80000425;
inline constexpr std::uint32_t kEventUsersRefill = 0x40000428;
inline constexpr std::uint32_t kEventFoldersCacheFailed = 0x8000042B;
inline constexpr std::uint32_t kEventQueuesCacheFailed = 0x80000433;
inline constexpr std::uint32_t kEventQueuesRefill = 0x40000434;

// The procedures' statements as their failures name them.
inline constexpr char kInsertCallRecordSql[] = "exec RQ_InsertCallRecord ?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,? OUTPUT";
inline constexpr char kInsertPartySql[] = "exec RQ_InsertParty ?,?,?,?,?,?,?,?,?,?";
inline constexpr char kInsertUserSql[] = "exec RQ_InsertUser ?, ?, ? OUTPUT";
inline constexpr char kInsertFolderSql[] = "exec RQ_InsertFolder ?, ? OUTPUT";
inline constexpr char kConnectStringAssertion[] =
    "Assertion failed - m_regConnectStringReader.GetStringValue( CONNECT_STRING, connectionString )";

struct WriterSettings {
    std::uint32_t reconnectTimeoutMs = 300000;
    std::uint32_t minAllowedRecordingDurationMs = 3000;
    std::uint32_t deleteShortFileTimeoutMs = 10000;
    bool deleteShortFiles = true;
};

// A statement met a lost connection where its record may be written again: 0x80000425 has
// been reported, and whoever writes the record drops the connection, reconnects and writes
// all of it again. Not a database error, so the upkeep's own error handling lets it pass.
class CConnectionLost : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class CRecordingDbConnection {
public:
    // Writes the defaults of the four settings that cannot be read as numbers.
    CRecordingDbConnection();

    // Read again at every use; a missing or mistyped value gives its default.
    WriterSettings Settings() const;
    // The connection string of the Ostrel key, else of the Configuration key; throws
    // ComError E_FAIL with kConnectStringAssertion when neither has one.
    std::string ConnectString() const;

    // Connects (reporting 0x4000041C with the backend, its version and the database, or
    // 0x8000041D) and refills the three caches. Never throws.
    void Connect(const std::string& connectString);
    bool IsConnected() const { return db_ != nullptr; }
    void Disconnect();

    void RefillUsersCache();
    void RefillFoldersCache();
    void RefillQueuesCache();

    std::int32_t GetUserId(const std::string& sid, const std::string& displayName);
    std::int32_t GetFolderId(const std::string& path);
    void SyncQueue(const std::string& queueId, const std::string& displayName);

    // Runs one statement (run executes it on the connection) and returns what run returns.
    // A failure counts as a failed SQL execution. A lost connection where a retry is allowed
    // (the call record's insert, and by extension every statement while a record is being
    // written) reports 0x80000425 and raises CConnectionLost; any other failure reports
    // 0x80000421 and is raised again. The statement text names the statement in the event.
    template <class Run>
    decltype(auto) Execute(std::string_view statement, bool retryAllowed, Run&& run)
    {
        try {
            return run();
        } catch (const Platform::Db::Error& e) {
            OnFailedStatement(statement, retryAllowed, e);
            throw;
        }
    }

    // While it lives, every statement of the connection may be retried: the record being
    // written is written again whole after a lost connection.
    class RecordWrite {
    public:
        explicit RecordWrite(CRecordingDbConnection& connection) : connection_(connection)
        {
            connection_.recordWrite_ = true;
        }
        ~RecordWrite() { connection_.recordWrite_ = false; }
        RecordWrite(const RecordWrite&) = delete;
        RecordWrite& operator=(const RecordWrite&) = delete;

    private:
        CRecordingDbConnection& connection_;
    };

    Platform::Db::Connection* Db() { return db_.get(); }
    CRecordingProcedures* Procedures() { return procedures_.get(); }

    struct UserEntry {
        std::int32_t id = 0;
        std::string displayName;
    };
    const std::map<std::string, UserEntry>& Users() const { return users_; }
    const std::map<std::string, std::int32_t>& Folders() const { return folders_; }
    const std::map<std::string, std::string>& Queues() const { return queues_; }

private:
    // Counts and reports a failed statement; throws CConnectionLost for a lost connection
    // that may be retried.
    void OnFailedStatement(std::string_view statement, bool retryAllowed, const Platform::Db::Error& e);
    std::int32_t AddUser(const std::string& sid, const std::string& displayName);
    std::int32_t FolderOnce(const std::string& path);

    Platform::Registry::Key settings_;
    std::unique_ptr<Platform::Db::Connection> db_;
    std::unique_ptr<CRecordingProcedures> procedures_;
    std::map<std::string, UserEntry> users_;        // by lower-case SID
    std::map<std::string, std::int32_t> folders_;   // by lower-case path
    std::map<std::string, std::string> queues_;     // by upper-case GUID
    bool recordWrite_ = false;                      // a record is being written (RecordWrite)
};

// Reports one of the writer's events (category 10).
void ReportDbEvent(std::uint32_t id, std::initializer_list<std::string_view> inserts = {});

// The code a failed statement is reported with: the database layer's failures carry no code
// of their own, so they are E_FAIL, as the suite's other database users report them.
inline constexpr Platform::HRESULT kSqlFailure = Platform::E_FAIL;

// Reports a failed statement (0x80000421, or 0x80000425 before a retry): %1 the code in
// lower-case hexadecimal without prefix, %2 the failure's description, %3 the statement.
void ReportSqlError(Platform::HRESULT hr, std::string_view statement, std::uint32_t id, std::string_view description);

} // namespace KELvo::Ostrel
