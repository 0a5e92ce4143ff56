// The recording store's database access: one process-wide database object holding the
// store's settings and, from its first use, one database link - a connection and the one
// worker thread that runs every statement of the process, one after the other, in the order
// they were handed over. Callers build a command on their own thread and either wait for it
// (its rows going to a row receiver) or go on at once; a failed statement is reported as the
// warning 0x80000700 under the store's event source.
#pragma once
#include "Components/Ostrel/RecordingDb/RecordingSettings.h"
#include "Platform/Base/Hresult.h"
#include "Platform/Db/Db.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace KELvo::Ostrel {

inline constexpr char kStoreEventSource[] = "Kelvo Ostrel DB Facade";
inline constexpr std::uint16_t kStoreEventCategory = 1;
inline constexpr std::uint32_t kEventStoreSqlFailed = 0x80000700;
inline constexpr std::uint32_t kDefaultRecordsBufferInitialSize = 8192;
inline constexpr char kStoreConnectStringAssertion[] =
    "Assertion failed - m_regConnectStringReader.GetStringValue( CONNECT_STRING, connectString )";

// Takes a statement's rows as one flat sequence: column c of row r at r x columns + c. An
// exception leaving Put fails the statement.
class IRowReceiver {
public:
    virtual ~IRowReceiver() = default;
    virtual void Put(std::int32_t index, const Platform::Db::Value& value) = 0;
};

// One statement with its positional parameters, its receiver (none: no rows are read) and,
// once run, its outcome.
class CStoreCommand {
public:
    explicit CStoreCommand(std::string sql = {}, std::vector<Platform::Db::Value> parameters = {},
                           IRowReceiver* receiver = nullptr)
        : sql_(std::move(sql)), parameters_(std::move(parameters)), receiver_(receiver)
    {
    }
    void SetText(std::string sql) { sql_ = std::move(sql); }
    void AddParameter(Platform::Db::Value value) { parameters_.push_back(std::move(value)); }
    const std::string& Text() const { return sql_; }

private:
    friend class CStoreDatabaseLink;

    std::string sql_;
    std::vector<Platform::Db::Value> parameters_;
    IRowReceiver* receiver_;
    std::int32_t rows_ = 0;
    // The outcome, set by the worker.
    std::mutex lock_;
    std::condition_variable done_;
    bool finished_ = false;
    Platform::HRESULT hr_ = Platform::S_OK;
    std::string description_;
};

// A connection and its worker. The connection is opened when the link is made; one that was
// lost is opened again before the next command (the generation then grows, so whatever lived
// on the old connection, such as temporary tables, is known to be gone).
class CStoreDatabaseLink {
public:
    // Opens the connection and installs the recording database's schema when it is missing;
    // raises ComError E_FAIL with the driver's description when either fails.
    explicit CStoreDatabaseLink(std::string connectString);
    // Runs what was handed over before, then ends the worker.
    ~CStoreDatabaseLink();
    CStoreDatabaseLink(const CStoreDatabaseLink&) = delete;
    CStoreDatabaseLink& operator=(const CStoreDatabaseLink&) = delete;

    void Post(std::shared_ptr<CStoreCommand> command);
    // Waits for the command and every command handed over before it; the number of rows
    // read, or the command's failure raised as ComError with its description.
    std::int32_t Run(const std::shared_ptr<CStoreCommand>& command);

    // How many times the connection has been opened.
    std::uint64_t Generation() const;
    // The kind of database the connect string names.
    Platform::Db::Backend GetBackend() const { return backend_; }

private:
    void Work();
    void Execute(CStoreCommand& command);

    const std::string connectString_;
    std::unique_ptr<Platform::Db::Connection> db_; // the worker's, after the constructor
    Platform::Db::Backend backend_ = Platform::Db::Backend::Sqlite;
    mutable std::mutex lock_;
    std::condition_variable ready_;
    std::deque<std::shared_ptr<CStoreCommand>> queue_;
    bool quit_ = false;
    std::uint64_t generation_ = 0;
    std::thread worker_;
};

// The process's database object: counted references, the settings, the link made on first use.
class CStoreDatabase {
public:
    // The first reference makes the object (writing the missing settings), the last
    // destroys it with its link.
    static std::shared_ptr<CStoreDatabase> Acquire();

    // Makes the link when there is none: E_FAIL with kStoreConnectStringAssertion when no
    // key has a ConnectString, E_FAIL with the driver's description when the connection
    // cannot be opened; the next call then tries again from the start.
    CStoreDatabaseLink& EnsureDatabaseLink();

    // The DWORD under the settings key, else the default; read anew at every call.
    std::uint32_t ReadSetting(std::string_view name, std::uint32_t defaultValue) const;

    std::int32_t RunCommand(const std::shared_ptr<CStoreCommand>& command);
    void PostCommand(std::shared_ptr<CStoreCommand> command);
    // The first values of the result, at most results.size() of them (E_FAIL
    // "Assertion failed - index<m_dataSize" beyond); the number of rows read.
    std::int32_t RunScalar(std::string sql, std::vector<Platform::Db::Value> parameters,
                           std::vector<Platform::Db::Value>& results);
    void RunAndForget(std::string sql, std::vector<Platform::Db::Value> parameters);

    CStoreDatabase();
    ~CStoreDatabase();

private:
    std::mutex lock_;
    std::unique_ptr<CStoreDatabaseLink> link_;
};

// Reports a failed statement of the store (0x80000700): %1 the code in lower-case
// hexadecimal, %2 the description, %3 the statement.
void ReportStoreSqlError(Platform::HRESULT hr, std::string_view description, std::string_view statement);

} // namespace KELvo::Ostrel
