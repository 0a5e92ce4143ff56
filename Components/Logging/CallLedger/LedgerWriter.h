// The database side of the call logger: opens the call log (installing or upgrading its
// schema, then checking its format), keeps the caches that map lines and users to their
// identities, resolves identities for call tracking, and writes finished conversations.
// A failed database operation marks the database lost and is reported in the event log;
// while it is lost conversations are dropped, until a reopen restores it.
//
// Locks: the logger's lock (Lock()) guards the lost flag, the caches and the database
// object; it is held by the caller around OpenDatabase, Reopen, LineIdentity and
// UserIdentity. Writes run on another thread and take it only to test lost and to take the
// database object; the database object's own lock keeps its connection to one thread.
#pragma once
#include "Components/Logging/CallLedger/ConversationAssembler.h"
#include "Components/Logging/CallLedger/LedgerProcedures.h"
#include "Platform/Com/ErrorInfo.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>

namespace KELvo::CallLedger {

inline constexpr char kLedgerEventSource[] = "Kelvo System Call Logger";

inline constexpr std::uint32_t kEventConnectionRestored = 0x40040000;
inline constexpr std::uint32_t kEventOpenFailed = 0xC0040000;
inline constexpr std::uint32_t kEventConnectionLost = 0xC0040001;

inline constexpr char kOldFormatText[] = "Database has old format. Please upgrade database to newest version";

// What call tracking queues for the system log: identities already resolved; an empty
// called number is stored as NULL.
struct SystemConversation {
    std::int32_t callId = 0;
    std::int32_t lineIdentity1 = 0;
    std::int32_t userIdentity1 = 0;
    std::string calledNumber1;
    std::int32_t lineIdentity2 = 0;
    std::int32_t userIdentity2 = 0;
    std::string calledNumber2;
    std::int32_t type = 0;
    double startTime = 0;
    double bothConnectedTime = 0; // 0 when the legs never were both connected
    double endTime = 0;
    std::int32_t endState = 256;
};

// What call tracking queues for the user journal.
struct UserConversation {
    std::int32_t flags1 = 0;
    std::int32_t lineIdentity1 = 0;
    std::int32_t userIdentity1 = 0;
    std::int32_t flags2 = 0;
    std::int32_t lineIdentity2 = 0;
    std::int32_t userIdentity2 = 0;
    std::int32_t type = 0;
    double startTime = 0;
    double endTime = 0;
    double bothConnectedTime = 0;
};

// The connection string with every credential replaced by asterisks: the value of a
// "password" or "pwd" setting in any letter case (key=value forms and URI queries) and
// the password of a URI's user part. Only the masked form ever goes into an event.
std::string MaskConnectString(std::string_view connectString);

class CLedgerWriter {
public:
    // The connection string the logger read from the configuration store at load; each
    // open replaces it with CallLedger's ConnectString when that value exists.
    explicit CLedgerWriter(std::string connectString);
    ~CLedgerWriter();

    std::mutex& Lock() { return lock_; }

    // The open at load: a failure marks the database lost and reports 0xC0040000; the
    // logger loads all the same.
    void Load();
    // (Re)opens everything; raises ComError (E_FAIL with the driver's text, or with the
    // old-format text) on failure. The caches are kept and refreshed.
    void OpenDatabase();
    // The reopen of a lost database at the next finalised identifier: on success the lost
    // mark goes and 0x40040000 is reported; a failure is raised and nothing reported.
    void Reopen();
    bool Lost() const { return lost_; }

    // Identities, 0 when none (the database failed: it is marked lost and 0xC0040001 is
    // reported). External lines and their users are asked of the database every time.
    std::int32_t LineIdentity(const std::string& lineId, const std::string& dialAddress, std::int32_t kind);
    std::int32_t UserIdentity(const std::string& userId, const std::string& userName, const std::string& dialAddress,
                              std::int32_t kind);

    // Work items of the logger's queue; they take the lock themselves. A record arriving
    // while the database is lost is dropped; a failed write marks it lost and is reported.
    void WriteSystemConversation(const SystemConversation& record);
    void WriteUserConversation(const UserConversation& record);

    // Test hooks: how many identity queries reached the database.
    std::uint64_t DatabaseIdentityQueries() const { return identityQueries_; }

private:
    struct Database {
        explicit Database(const std::string& connectString) : db(connectString), procedures(db) {}
        std::mutex lock;
        Platform::Db::Connection db;
        CLedgerProcedures procedures;
    };

    template <class F>
    void Write(F&& f);
    static void ReportFailure(std::uint32_t id, const Platform::ComError& e, const std::string& connectString);
    static void ReportDbFailure(std::uint32_t id, const std::exception& e, const std::string& connectString);

    std::mutex lock_;
    std::string connectString_;
    std::shared_ptr<Database> database_;
    bool lost_ = false;
    std::uint64_t identityQueries_ = 0;
    // The fields are kept apart in the keys: ("ab", "c") and ("a", "bc") are two entries.
    std::map<std::tuple<std::string, std::string, std::int32_t>, std::int32_t> lineCache_;
    std::map<std::tuple<std::string, std::string, std::string>, std::int32_t> userCache_;
};

} // namespace KELvo::CallLedger
