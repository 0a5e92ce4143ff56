/*
 * Keeps one journal manager per process and hands out sessions on a bounded pool of database
 * connections, as well as journals bound to the calling user. GetSession connects on demand and
 * passes the pool to a new session, which borrows a connection through a lease that gives it back
 * on destruction. A data change drops the pool, so the next session reads the connection string
 * again. Connection trouble goes to the event log when the state changes, not on each call. The
 * global lock guards the current manager, the manager's own lock its pool and reachability, and
 * the pool has a third for its connections.
 */
#include "Components/Logging/Journal/JournalMgr.h"

#include "Components/Common/Module/ThreadToken.h"
#include "Components/Logging/CallLedger/LedgerSettings.h"
#include "Components/Logging/Journal/UserJournal.h"
#include "Platform/EventLog/EventLog.h"
#include "Platform/Security/Sid.h"

#include <cstdio>

namespace KELvo::Journal {

namespace Db = Platform::Db;
namespace Reg = Platform::Registry;
using Platform::ComBoundary;
using Platform::ComError;

namespace {

// The manager of the process and the lock that keeps a manager going away from being
// taken up: Release runs under it, so a manager found here still has a reference.
std::recursive_mutex g_currentLock;
// A plain pointer without a reference: the first manager constructed enters itself, and only that
// manager's destructor clears it.
CJournalMgr* g_current = nullptr;

// The connection strings the journal reads: the configuration store's, replaced by the
// call log's own when that is set.
std::string ReadConnectString()
{
    const Reg::Key root = Reg::Key::Root(Reg::RootKey::LocalMachine);
    Reg::Key configuration;
    std::string text;
    Platform::LONG error = root.Open(CallLedger::kConfigurationKeyPath, configuration, Reg::KEY_READ);
    // The error is kept, not thrown, because the call log's own string may still make the
    // configuration store unnecessary. It is thrown below only when that string cannot be read.
    if (error == Reg::ERROR_SUCCESS) error = configuration.QueryString("ConnectString", text);
    Reg::Key ledger;
    // Create makes the key if it is absent but asks for write access; where that is refused, a
    // plain read of an existing key is enough.
    if (root.Create(CallLedger::kCallLedgerKeyPath, ledger, Reg::KEY_READ | Reg::KEY_WRITE) == Reg::ERROR_SUCCESS ||
        root.Open(CallLedger::kCallLedgerKeyPath, ledger, Reg::KEY_READ) == Reg::ERROR_SUCCESS) {
        std::string own;
        if (ledger.QueryString("ConnectString", own) == Reg::ERROR_SUCCESS) return own;
    }
    if (error != Reg::ERROR_SUCCESS) throw ComError(Platform::HRESULT_FROM_WIN32(error), std::u16string_view());
    return text;
}

std::string HresultText(HRESULT hr)
{
    // Eight hex digits and the terminator take 9 of the 16 bytes. E_FAIL comes out as "80004005",
    // without a 0x prefix.
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%08x", static_cast<unsigned>(hr));
    return buffer;
}

} // namespace

// --- The pool ----------------------------------------------------------------------------

CJournalDatabase::CJournalDatabase(std::string connectString) : connectString_(std::move(connectString))
{
    // The first connection is opened at once, so an unusable connection string fails while the
    // pool is being made and not at the first Borrow.
    idle_.push_back(std::make_unique<Db::Connection>(connectString_));
    open_ = 1;
}

// The procedures are built on *db_, so db_ has to be initialised before them, which depends on the
// order of the members in the class.
CJournalDatabase::Lease::Lease(CJournalDatabase& owner, std::unique_ptr<Db::Connection> db)
    : owner_(&owner), db_(std::move(db)), procedures_(std::make_unique<CallLedger::CLedgerProcedures>(*db_))
{
}

CJournalDatabase::Lease::~Lease()
{
    if (owner_ && db_) {
        // The procedures refer to the connection, so they go before it returns to the pool, where
        // another thread may take it immediately.
        procedures_.reset();
        owner_->GiveBack(std::move(db_));
    }
}

CJournalDatabase::Lease CJournalDatabase::Borrow()
{
    std::unique_lock lock(lock_);
    for (;;) {
        if (!idle_.empty()) {
            auto db = std::move(idle_.back());
            idle_.pop_back();
            return Lease(*this, std::move(db));
        }
        if (open_ < kMaxPooledConnections) {
            // The place is counted before the lock is dropped, so other borrowers cannot exceed
            // the limit while this connection is being opened. If opening fails, the place is
            // returned and one waiter is woken to try it.
            ++open_;
            lock.unlock();
            try {
                return Lease(*this, std::make_unique<Db::Connection>(connectString_));
            } catch (...) {
                lock.lock();
                --open_;
                returned_.notify_one();
                throw;
            }
        }
        // Waiting gives up the lock. The loop then checks everything again, since another borrower
        // may have taken the connection first or the wake-up may be spurious.
        returned_.wait(lock);
    }
}

void CJournalDatabase::GiveBack(std::unique_ptr<Db::Connection> db)
{
    std::lock_guard lock(lock_);
    // A connection the server dropped is closed; the next borrower opens a fresh one.
    const Db::Error* failure = db->LastFailure();
    if (failure && failure->Kind() == Db::ErrorKind::ConnectionFailed) {
        --open_;
    } else {
        idle_.push_back(std::move(db));
    }
    // Woken in both cases: the waiter finds either an idle connection or a free place to open one.
    returned_.notify_one();
}

// --- The manager -------------------------------------------------------------------------

CJournalMgr::CJournalMgr()
{
    {
        std::lock_guard current(g_currentLock);
        if (!g_current) g_current = this;
    }
    std::lock_guard lock(lock_);
    // A failed connection does not fail construction. database_ stays null and GetSession tries
    // again; reachable_ remembers that the failure has been reported.
    try {
        Connect();
    } catch (const ComError& e) {
        if (reachable_) Report(kEventCannotConnect, &e);
        reachable_ = false;
    }
}

CJournalMgr::~CJournalMgr()
{
    {
        // On the way through Release this thread already holds the lock, which is why it is
        // recursive. A manager that is not the current one leaves the pointer alone.
        std::lock_guard current(g_currentLock);
        if (g_current == this) g_current = nullptr;
    }
    std::lock_guard lock(lock_);
    database_.reset();
}

ComPtr<IJournalMrgHandle> CJournalMgr::Current()
{
    {
        std::lock_guard current(g_currentLock);
        if (g_current) {
            ComPtr<IJournalMrgHandle> handle;
            // QueryInterface takes its reference while the lock still holds off Release, so the
            // manager cannot disappear between being found and being returned.
            if (g_current->QueryInterface(IID_IJournalMrgHandle, handle.PutVoid()) == Platform::S_OK) return handle;
        }
    }
    ComPtr<IJournalMrgHandle> handle;
    const HRESULT hr = CJournalMgr::CreateInstance(nullptr, IID_IJournalMrgHandle, handle.PutVoid());
    if (Platform::FAILED(hr)) throw ComError(hr);
    return handle;
}

Platform::ULONG CJournalMgr::Release()
{
    std::lock_guard current(g_currentLock);
    return ComObject::Release();
}

void CJournalMgr::Report(std::uint32_t id, const ComError* failure)
{
    std::vector<std::string> inserts;
    if (failure) {
        const Bstr description = failure->Description();
        // A missing description becomes an empty insert, so a failure event has two inserts in
        // either case.
        inserts = {HresultText(failure->Error()), description.IsNull() ? std::string() : description.Utf8()};
    }
    const auto type = id == kEventRestored ? Platform::EventLog::EventType::Information
                                           : Platform::EventLog::EventType::Warning;
    Platform::EventLog::ReportEvent(kJournalEventSource, type, 0, id, inserts);
}

void CJournalMgr::Connect()
{
    std::string connectString;
    try {
        connectString = ReadConnectString();
    } catch (const ComError& e) {
        // reachable_ is left for the caller to clear, so on the first failure the caller's
        // kEventCannotConnect follows this event.
        if (reachable_) Report(kEventNoConnectString, &e);
        throw;
    }
    try {
        database_ = std::make_shared<CJournalDatabase>(connectString);
    } catch (const Db::Error& e) {
        // Database errors are turned into ComError because that is the only type the constructor
        // and GetSession catch to report an outage.
        throw ComError(Platform::E_FAIL, std::string_view(e.what()));
    }
}

HRESULT CJournalMgr::GetSession(Platform::IUnknown** session)
{
    return ComBoundary([&] {
        if (!session) throw ComError(Platform::E_POINTER);
        *session = nullptr;
        std::lock_guard lock(lock_);
        try {
            if (!database_) Connect();
            ComPtr<CJournalSession> s = CJournalSession::Make(database_);
            s->QueryInterface(Platform::IID_IUnknown, reinterpret_cast<void**>(session));
        } catch (const ComError& e) {
            // Logs the change and not each attempt: three failed calls and then a good one give
            // one kEventCannotConnect and one kEventRestored.
            if (reachable_) Report(kEventCannotConnect, &e);
            reachable_ = false;
            throw;
        }
        if (!reachable_) {
            Report(kEventRestored, nullptr);
            reachable_ = true;
        }
    });
}

HRESULT CJournalMgr::OnDataChanged(std::int32_t)
{
    return ComBoundary([&] {
        std::lock_guard lock(lock_);
        // Only drops the pool; the new connection string is read when the next GetSession finds
        // database_ null.
        database_.reset();
    });
}

HRESULT CJournalMgr::OpenJournal(const Bstr& user, IJournalHandle** journal)
{
    return ComBoundary([&] {
        if (!journal) throw ComError(Platform::E_POINTER);
        *journal = nullptr;
        if (user.IsNull()) throw ComError(Platform::E_INVALIDARG);
        if (user.View().empty()) ThrowComErrorDescription(Platform::E_FAIL, "Assertion failed - ::SysStringLen(bstrUser) > 0");
        std::lock_guard lock(lock_);
        // No thread impersonation here: the caller is the peer of the call in progress.
        const Security::Token* token = Security::CurrentPeerToken();
        if (!token)
            ThrowComErrorDescription(Platform::E_FAIL,
                                     "Assertion failed - OpenThreadToken( GetCurrentThread(), TOKEN_QUERY, TRUE, &handle)");
        const std::optional<Platform::Security::Sid> sid = Platform::Security::Sid::TryParse(user.Utf8());
        if (!sid) ThrowComErrorDescription(Platform::E_FAIL, "Assertion failed - ::ConvertStringSidToSid(stringSid, & m_pSid)");
        // The user text must name the caller's own SID. Parsed SIDs are compared, not strings, so
        // a user can open no journal but their own.
        if (!(*sid == token->User()))
            ThrowComErrorDescription(Platform::E_FAIL, "Assertion failed - EqualSid(threadSID, userSID)");
        // 128 characters still pass and 129 are refused; being checked last, a long text that is
        // no SID fails with the SID error instead.
        if (user.View().size() > 128)
            ThrowComErrorDescription(kJournalUserTooLong, "Assertion failed - ::SysStringLen(bstrUser) <= 128");

        ComPtr<CUserJournal> created = CUserJournal::Make();
        ComPtr<IJournalHandle> handle;
        ComPtr<IUserJournal> bind;
        ComPtr<IJournalMrgHandle> self;
        // Each step runs only if those before it succeeded, so hr holds the first failure. The
        // caller's pointer is set after the last step and stays null on failure.
        HRESULT hr = created->QueryInterface(IID_IJournalHandle, handle.PutVoid());
        if (Platform::SUCCEEDED(hr)) hr = handle->QueryInterface(IID_IUserJournal, bind.PutVoid());
        if (Platform::SUCCEEDED(hr)) hr = QueryInterface(IID_IJournalMrgHandle, self.PutVoid());
        if (Platform::SUCCEEDED(hr)) hr = bind->SetManager(self.Get());
        if (Platform::SUCCEEDED(hr)) hr = bind->SetUser(user);
        if (Platform::FAILED(hr)) ThrowComError(hr);
        *journal = handle.Detach();
    });
}

HRESULT CJournalMgr::InterfaceSupportsErrorInfo(Platform::REFIID riid)
{
    return riid == IID_IJournalMgrXP || riid == IID_IJournalMgr || riid == IID_IJournalMrgHandle ? Platform::S_OK
                                                                                                    : Platform::S_FALSE;
}

} // namespace KELvo::Journal
