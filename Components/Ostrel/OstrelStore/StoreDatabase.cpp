/*
 * Runs the recording store's SQL on a single worker thread. A command passes from the database
 * object, which opens the link on first need, into the link's queue; the worker takes it out, runs
 * it, feeds its rows to the receiver and sets the outcome under the command's own lock. Run sleeps
 * until that outcome is set and raises a failure on the calling thread, while a posted command's
 * failure still reaches the event log. The link's lock guards the queue, the quit flag and the
 * generation, and is not held while a statement runs.
 */
#include "Components/Ostrel/OstrelStore/StoreDatabase.h"

#include "Components/Common/Module/ComErrors.h"
#include "Components/Ostrel/RecordingDb/RecordingProcedures.h"
#include "Platform/EventLog/EventLog.h"
#include "Platform/Registry/Key.h"

#include <cstdio>

namespace KELvo::Ostrel {

namespace Db = Platform::Db;
namespace Reg = Platform::Registry;

namespace {

constexpr const char* kStoreKeyPath = kOstrelSettingsKeyPath;

// The failure of a statement as the store reports it: the database layer's errors carry
// no code of their own.
constexpr Platform::HRESULT kStatementFailed = Platform::E_FAIL;

std::mutex g_objectLock; // guards the reference count, as the weak pointer holds it
std::weak_ptr<CStoreDatabase> g_object;

// A receiver of a fixed number of values.
class CScalarReceiver final : public IRowReceiver {
public:
    explicit CScalarReceiver(std::vector<Db::Value>& results) : results_(results) {}
    void Put(std::int32_t index, const Db::Value& value) override
    {
        // The index is the flat one, so with two result slots a row of three columns fails at
        // index 2, when the first two slots are already filled.
        if (index < 0 || static_cast<std::size_t>(index) >= results_.size())
            ThrowComErrorDescription(Platform::E_FAIL, "Assertion failed - index<m_dataSize");
        results_[static_cast<std::size_t>(index)] = value;
    }

private:
    std::vector<Db::Value>& results_;
};

} // namespace

void ReportStoreSqlError(Platform::HRESULT hr, std::string_view description, std::string_view statement)
{
    // Eight hexadecimal digits and the terminating null fit: E_FAIL gives "80004005", without a
    // prefix.
    char code[16];
    std::snprintf(code, sizeof code, "%x", static_cast<unsigned>(hr));
    Platform::EventLog::ReportEvent(kStoreEventSource, kStoreEventCategory, kEventStoreSqlFailed,
                                    {code, description, statement});
}

// ---- The link ----------------------------------------------------------------------------

CStoreDatabaseLink::CStoreDatabaseLink(std::string connectString) : connectString_(std::move(connectString))
{
    try {
        db_ = std::make_unique<Db::Connection>(connectString_);
        // The store may be asked before the supervision module's writer has ever connected
        // (a new server's console): the database gets its tables from whichever comes first.
        InstallRecordingSchema(*db_);
    } catch (const Db::Error& e) {
        ThrowComErrorDescription(Platform::E_FAIL, e.what());
    }
    // Kept apart from db_, which the worker may reset; it never changes afterwards, so GetBackend
    // reads it without the lock.
    backend_ = db_->GetBackend();
    generation_ = 1;
    // Started last: until here db_ belongs to the constructing thread, and a failure above leaves
    // no thread behind.
    worker_ = std::thread([this] { Work(); });
}

CStoreDatabaseLink::~CStoreDatabaseLink()
{
    {
        std::lock_guard guard(lock_);
        // Set under the lock so that the worker cannot miss it between testing its wait condition
        // and falling asleep.
        quit_ = true;
    }
    ready_.notify_all();
    if (worker_.get_id() != std::this_thread::get_id()) worker_.join();
    else worker_.detach();
}

std::uint64_t CStoreDatabaseLink::Generation() const
{
    std::lock_guard guard(lock_);
    return generation_;
}

void CStoreDatabaseLink::Post(std::shared_ptr<CStoreCommand> command)
{
    if (!command) ThrowComError(Platform::E_POINTER);
    {
        std::lock_guard done(command->lock_);
        // The old outcome is cleared before queuing, so a command can be handed over again: with
        // finished_ still true, Run would return at once with the previous result.
        command->finished_ = false;
        command->hr_ = Platform::S_OK;
        command->description_.clear();
    }
    try {
        std::lock_guard guard(lock_);
        // The queue shares ownership, so a command lives until it has run even if its caller drops
        // it. Its receiver is a bare pointer and must outlive the run.
        queue_.push_back(std::move(command));
    } catch (const std::bad_alloc&) {
        ThrowComError(Platform::E_OUTOFMEMORY);
    }
    ready_.notify_all();
}

std::int32_t CStoreDatabaseLink::Run(const std::shared_ptr<CStoreCommand>& command)
{
    Post(command);
    std::unique_lock done(command->lock_);
    // The worker may finish before this wait begins; the predicate then lets it pass without a
    // notification. Called on the worker itself, for instance from a receiver's Put, this would
    // wait for ever.
    command->done_.wait(done, [&] { return command->finished_; });
    if (Platform::FAILED(command->hr_)) {
        const Platform::HRESULT hr = command->hr_;
        const std::string description = command->description_;
        done.unlock();
        ThrowComErrorDescription(hr, description);
    }
    return command->rows_;
}

void CStoreDatabaseLink::Work()
{
    for (;;) {
        std::shared_ptr<CStoreCommand> command;
        {
            std::unique_lock guard(lock_);
            ready_.wait(guard, [&] { return quit_ || !queue_.empty(); });
            if (queue_.empty()) return; // the end comes after the commands handed over before it
            command = std::move(queue_.front());
            queue_.pop_front();
        }
        Execute(*command);
    }
}

void CStoreDatabaseLink::Execute(CStoreCommand& command)
{
    Platform::HRESULT hr = Platform::S_OK;
    std::string description;
    command.rows_ = 0;
    try {
        // A connection lost before is opened again: nothing of the old one is left.
        if (!db_) {
            db_ = std::make_unique<Db::Connection>(connectString_);
            // Only the increment needs the lock, as other threads read the generation. If opening
            // throws, the count stays as it was and db_ stays empty, so the next command tries
            // again.
            std::lock_guard guard(lock_);
            ++generation_;
        }
        if (command.receiver_) {
            const Db::Recordset rows = db_->Query(command.sql_, command.parameters_);
            for (std::size_t r = 0; r < rows.Size(); ++r) {
                const Db::Row& row = rows[r];
                // With three columns, column 1 of the third row is put at 2 x 3 + 1 = 7.
                const auto fields = static_cast<std::int32_t>(row.Size());
                for (std::int32_t i = 0; i < fields; ++i)
                    command.receiver_->Put(command.rows_ * fields + i, row[i]);
                ++command.rows_;
            }
        } else {
            db_->Execute(command.sql_, command.parameters_);
        }
    } catch (const Db::Error& e) {
        hr = kStatementFailed;
        description = e.what();
        // Other failures keep the connection and what lives on it. The command that met the loss
        // fails and is not run again.
        if (e.Kind() == Db::ErrorKind::ConnectionFailed) db_.reset();
    } catch (const ComError& e) {
        // An error raised by a receiver keeps its own code and description.
        hr = e.Error();
        const Platform::Bstr text = e.Description();
        description = text.IsNull() ? std::string() : text.Utf8();
    }
    // Reported before the outcome is published, so the event precedes the exception in a waiting
    // caller.
    if (Platform::FAILED(hr)) ReportStoreSqlError(hr, description, command.sql_);
    {
        std::lock_guard done(command.lock_);
        command.hr_ = hr;
        command.description_ = std::move(description);
        // Setting this under the lock also makes rows_, written without it, visible to the waiting
        // thread.
        command.finished_ = true;
    }
    command.done_.notify_all();
}

// ---- The database object -------------------------------------------------------------------

CStoreDatabase::CStoreDatabase()
{
    const Reg::Key hklm = Reg::Key::Root(Reg::RootKey::LocalMachine);
    Reg::Key settings;
    if (hklm.Create(kStoreKeyPath, settings) == 0) {
        std::uint32_t value = 0;
        // A value that can be read is left alone; a key that cannot be created does not stop the
        // construction.
        if (settings.QueryDword("RecordsBufferInitialSize", value) != 0)
            settings.SetDword("RecordsBufferInitialSize", kDefaultRecordsBufferInitialSize);
    }
}

CStoreDatabase::~CStoreDatabase() = default;

std::shared_ptr<CStoreDatabase> CStoreDatabase::Acquire()
{
    // Held over both lookup and creation, so two threads arriving together get the same object.
    std::lock_guard guard(g_objectLock);
    std::shared_ptr<CStoreDatabase> object = g_object.lock();
    if (!object) {
        object = std::make_shared<CStoreDatabase>();
        g_object = object;
    }
    return object;
}

std::uint32_t CStoreDatabase::ReadSetting(std::string_view name, std::uint32_t defaultValue) const
{
    Reg::Key settings;
    std::uint32_t value = 0;
    if (Reg::Key::Root(Reg::RootKey::LocalMachine).Open(kStoreKeyPath, settings, Reg::KEY_READ) == 0 &&
        settings.QueryDword(name, value) == 0)
        return value;
    return defaultValue;
}

CStoreDatabaseLink& CStoreDatabase::EnsureDatabaseLink()
{
    // Held while the connection opens, so callers arriving meanwhile wait and share the one link.
    // Once set, link_ is not replaced, and the returned reference is good as long as this object
    // lives.
    std::lock_guard guard(lock_);
    if (!link_) {
        // The store's own identity opens the connection: the database layer takes no
        // caller's token, so there is no impersonation to suspend.
        const std::optional<std::string> connectString = FindRecordingConnectString();
        if (!connectString) ThrowComErrorDescription(Platform::E_FAIL, kStoreConnectStringAssertion);
        link_ = std::make_unique<CStoreDatabaseLink>(*connectString);
    }
    return *link_;
}

std::int32_t CStoreDatabase::RunCommand(const std::shared_ptr<CStoreCommand>& command)
{
    return EnsureDatabaseLink().Run(command);
}

void CStoreDatabase::PostCommand(std::shared_ptr<CStoreCommand> command)
{
    EnsureDatabaseLink().Post(std::move(command));
}

std::int32_t CStoreDatabase::RunScalar(std::string sql, std::vector<Db::Value> parameters,
                                       std::vector<Db::Value>& results)
{
    // The receiver can live on this stack because RunCommand does not return or throw while the
    // worker may still use it.
    CScalarReceiver receiver(results);
    return RunCommand(std::make_shared<CStoreCommand>(std::move(sql), std::move(parameters), &receiver));
}

void CStoreDatabase::RunAndForget(std::string sql, std::vector<Db::Value> parameters)
{
    // Failing to open the link is still raised here; only the statement's own outcome goes
    // unawaited.
    PostCommand(std::make_shared<CStoreCommand>(std::move(sql), std::move(parameters)));
}

} // namespace KELvo::Ostrel
