// The user call journal: the process-wide manager (JournalMgr) that holds the library's
// connections to the call log, checks that a caller is the user whose journal he asks for
// and hands out per-user journals (CUserJournal), which read the user's conversations.
//
// Connections: a Platform/Db connection serves one thread at a time, so the session the
// manager hands out is a pool of at most four connections, opened as journals need them.
// Lock order: the manager's lock, then the pool's.
#pragma once
#include "Components/Common/Module/ComErrors.h"
#include "Components/Common/Module/ModuleLock.h"
#include "Components/Logging/CallLedger/LedgerProcedures.h"
#include "Components/Logging/Journal/Journal.h"
#include "Platform/Com/DispatchTable.h"
#include "Platform/Com/Object.h"
#include "Platform/Registry/Key.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace KELvo::Journal {

using Platform::Bstr;
using Platform::ComPtr;
using Platform::HRESULT;

inline constexpr char kJournalEventSource[] = "Kelvo Journal";
inline constexpr char kUserJournalKeyPath[] = "Software\\VORQUEN\\Kelvo Communications Suite\\CurrentVersion\\UserJournal";

inline constexpr std::uint32_t kEventNoConnectString = 0x80040602;
inline constexpr std::uint32_t kEventCannotConnect = 0x80040603;
inline constexpr std::uint32_t kEventRestored = 0x00040604;
inline constexpr HRESULT kJournalAssertion = static_cast<HRESULT>(0x80040802);
inline constexpr HRESULT kJournalUserTooLong = static_cast<HRESULT>(0x80040803);

inline constexpr std::size_t kMaxPooledConnections = 4;

class CJournalMgr;

// The connections of one connection string; one is opened at once, the others when more
// journals read at the same time.
class CJournalDatabase {
public:
    // Opens the first connection; raises Platform::Db::Error when it cannot.
    explicit CJournalDatabase(std::string connectString);

    // A connection for the lease's life.
    class Lease {
    public:
        Lease(CJournalDatabase& owner, std::unique_ptr<Platform::Db::Connection> db);
        Lease(Lease&&) = default;
        ~Lease();
        CallLedger::CLedgerProcedures& Procedures() { return *procedures_; }

    private:
        CJournalDatabase* owner_;
        std::unique_ptr<Platform::Db::Connection> db_;
        std::unique_ptr<CallLedger::CLedgerProcedures> procedures_;
    };
    // Waits for a free connection, opening one when fewer than four exist; raises
    // Platform::Db::Error when a new one cannot be opened.
    Lease Borrow();

private:
    void GiveBack(std::unique_ptr<Platform::Db::Connection> db);

    std::string connectString_;
    std::mutex lock_;
    std::condition_variable returned_;
    std::vector<std::unique_ptr<Platform::Db::Connection>> idle_;
    std::size_t open_ = 0;
};

// The session the manager hands out: the pool, reached through IOpenRowset in the process.
class CJournalSession final : public Platform::ComObject<CJournalSession, IOpenRowset> {
public:
    static constexpr bool aggregatable = false;
    explicit CJournalSession(std::shared_ptr<CJournalDatabase> db) : db_(std::move(db)) {}
    std::shared_ptr<CJournalDatabase> Database() const { return db_; }

private:
    CModuleLock m_moduleLock;
    std::shared_ptr<CJournalDatabase> db_;
};

class CJournalMgr final
    : public Platform::ComObject<CJournalMgr, Platform::DispatchImpl<IJournalMgrXP>,
                                 Platform::Via<Platform::IDispatch, Platform::DispatchImpl<IJournalMgrXP>>,
                                 IJournalMgr, IJournalMrgHandle, Platform::ISupportErrorInfo> {
public:
    static constexpr bool aggregatable = false;

    CJournalMgr();
    ~CJournalMgr() override;

    // The manager of the process, made when none lives.
    static ComPtr<IJournalMrgHandle> Current();
    Platform::ULONG Release() override;

    // IJournalMgrXP
    HRESULT OnDataChanged(std::int32_t nTest) override;
    // IJournalMgr
    HRESULT OpenJournal(const Bstr& user, IJournalHandle** journal) override;
    // IJournalMrgHandle
    HRESULT GetSession(Platform::IUnknown** session) override;
    // ISupportErrorInfo
    HRESULT InterfaceSupportsErrorInfo(Platform::REFIID riid) override;

private:
    void Connect();
    void Report(std::uint32_t id, const Platform::ComError* failure);

    CModuleLock m_moduleLock;
    std::recursive_mutex lock_;
    std::shared_ptr<CJournalDatabase> database_;
    bool reachable_ = true;
};

} // namespace KELvo::Journal
