// The call log's Tally2_ procedures, written once in C++ over Platform/Db: those the call
// logger writes with, those the user journal reads with and those the call-log viewer
// lists and clears with. Each procedure runs in a transaction of its own
// (Platform::Db::RunProcedure); database failures are Platform::Db::Error.
//
// Statements are prepared on first use and kept with the object, so the object belongs to
// one connection and, like it, to one thread at a time.
#pragma once
#include "Platform/Db/Db.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace KELvo::CallLedger {

// The widths the writer binds (characters): longer texts are cut to them.
inline constexpr std::size_t kLineTextWidth = 50;
inline constexpr std::size_t kUserIdWidth = 128;
inline constexpr std::size_t kDisplayNameWidth = 255;
inline constexpr std::size_t kDialAddressWidth = 50;

// The schema's component name and version for Platform/Db/Schema.h.
inline constexpr char kSchemaComponent[] = "CallLedger";
inline constexpr int kSchemaVersion = 2;
extern const char kCallLedgerSchemaSql[];

// Creates or upgrades the call-log tables.
void InstallCallLedgerSchema(Platform::Db::Connection& db);
// Whether Tally2_Conversation has CallHubID, DisconnectionCode, TAPICalledIDNumber1 and
// TAPICalledIDNumber2.
bool HasCurrentFormat(Platform::Db::Connection& db);

// A number the viewer's filters compare with parties' numbers.
struct NumberRow {
    std::int32_t key = 0;
    std::string number;
    std::string description;

    friend bool operator==(const NumberRow&, const NumberRow&) = default;
};

struct LineRow {
    std::int32_t key = 0;
    std::string lineId;
    std::string dialAddress;
    std::int32_t lineType = 0;
};

struct UserRow {
    std::int32_t key = 0;
    std::string userId;
    std::string displayName;
    std::string dialAddress;
};

// Parameters of Tally2_InsertConversation. Times are OLE dates; a null both-connected time
// or called number is stored as NULL.
struct SystemConversationRow {
    std::int32_t callHubId = 0;
    std::int32_t lineKey1 = 0;
    std::int32_t userKey1 = 0;
    std::optional<std::string> calledNumber1;
    std::int32_t lineKey2 = 0;
    std::int32_t userKey2 = 0;
    std::optional<std::string> calledNumber2;
    std::int32_t convType = 0;
    double startTime = 0;
    double endTime = 0;
    std::optional<double> bothConnectedTime;
    std::int32_t disconnectionCode = 256;
};

// Parameters of Tally2_InsertConversation2.
struct UserConversationRow {
    std::int32_t flags1 = 0;
    std::int32_t lineKey1 = 0;
    std::int32_t userKey1 = 0;
    std::int32_t flags2 = 0;
    std::int32_t lineKey2 = 0;
    std::int32_t userKey2 = 0;
    std::int32_t convType = 0;
    double startTime = 0;
    double endTime = 0;
    std::optional<double> bothConnectedTime;
};

// One row of the journal's reads: the eleven columns of its first read.
struct JournalRow {
    std::int32_t dictKey = 0;
    std::int32_t clientType = 0;
    std::int32_t convType = 0;
    std::optional<double> connectedTime;
    std::optional<double> endTime;
    std::string dispName1;
    std::string dialAddress1;
    std::string dispName2;
    std::string dialAddress2;
    std::string lineId1;
    std::string lineId2;
};

// At most this many rows come from a first read.
inline constexpr std::int32_t kFirstReadCeiling = 512;

class CLedgerProcedures {
public:
    explicit CLedgerProcedures(Platform::Db::Connection& db) : db_(db) {}

    // The key of the equal row, adding one when there is none.
    std::int32_t InsertLine(std::string_view lineId, std::string_view dialAddress, std::int32_t lineType);
    std::int32_t InsertUser(std::string_view userId, std::string_view displayName, std::string_view dialAddress);
    void InsertConversation(const SystemConversationRow& row);
    void InsertConversation2(const UserConversationRow& row);
    std::vector<UserRow> GetUserTable();
    std::vector<LineRow> GetLineList();

    // The journal: the user's conversations with a key above lastKey, ascending; and the
    // first read, the newest `count` of them (at most 512), ascending. Conversations whose
    // two parties are the same user entry are left out of both.
    std::vector<JournalRow> GetUserJournal(std::string_view userSid, std::int32_t lastKey);
    std::vector<JournalRow> FirstRead(std::string_view userSid, std::int32_t count);

    // The viewer: removes the system log's conversations that started before upToTime;
    // the start of the oldest one (none when the log is empty); removes the lines and users
    // no conversation of either table refers to; the users, the lines, the distinct called
    // numbers of the users (one row per distinct non-empty number: the lowest key having it and
    // that user's display name, by number); the number of conversations in the system log.
    void Clear(double upToTime);
    std::optional<double> GetFirstDate();
    void ClearDictionaries();
    std::vector<UserRow> GetUserList();
    std::vector<NumberRow> GetNumberList();
    std::int32_t Count();

private:
    Platform::Db::Command& Statement(std::string_view sql);
    std::vector<JournalRow> JournalRows(const Platform::Db::Recordset& rs);

    Platform::Db::Connection& db_;
    std::map<std::string, Platform::Db::Command, std::less<>> statements_;
};

// The text cut to at most `width` characters (UTF-8 code points).
std::string CutText(std::string_view text, std::size_t width);

} // namespace KELvo::CallLedger
