// The recording database: its schema, its five RQ_ procedures written once in C++ over
// Platform/Db, and the statements the writer and the recording store send, in the SQL both
// backends share (README.md maps them to the database's original texts).
//
// A procedure joins a transaction that is open on the connection (the writer stores a call
// record and its parties in one) and otherwise runs in a transaction of its own. Database
// failures are Platform::Db::Error. Statements are prepared on first use and kept with the
// object, so the object belongs to one connection and, like it, to one thread at a time.
#pragma once
#include "Platform/Db/Db.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace KELvo::Ostrel {

// The schema's component name and version for Platform/Db/Schema.h.
inline constexpr char kSchemaComponent[] = "Ostrel";
inline constexpr int kSchemaVersion = 1;
extern const char kRecordingDbSchemaSql[];

// Creates the recording database's tables and views when they are missing.
void InstallRecordingSchema(Platform::Db::Connection& db);

// Column widths in characters; longer texts are cut to them, never refused.
inline constexpr std::size_t kNameWidth = 255;
inline constexpr std::size_t kNumberWidth = 50;
inline constexpr std::size_t kLineWidth = 50;
inline constexpr std::size_t kMediaFileNameWidth = 260;
inline constexpr std::size_t kCommentWidth = 1965;
inline constexpr std::size_t kSidWidth = 75;
inline constexpr std::size_t kFolderPathWidth = 480;

// The parameters of RQ_InsertCallRecord. Times are OLE dates in local time; GUIDs are
// registry-form texts in any letter case (stored upper-case; a text that is no GUID is
// stored as NULL).
struct CallRecordRow {
    std::string orgName, orgNumber, orgLine;
    std::string destName, destNumber, destLine;
    double startTime = 0;
    std::int32_t direction = 0;
    std::int32_t duration = 0; // seconds
    std::optional<std::string> mediaFileName;
    std::string comment;
    std::optional<std::string> sessionId;
    std::optional<std::int32_t> folder;
    std::optional<std::int64_t> mediaFileSize;
    std::optional<std::string> queueId;
};

// The parameters of RQ_InsertParty.
struct PartyRow {
    std::int32_t callRecord = 0;
    std::optional<std::int32_t> user;
    std::int32_t timeOffsetMs = 0;
    std::int32_t durationMs = 0;
    std::string line, number;
    std::int32_t partyOrder = 0;
    bool isDestination = false;
    std::int32_t lineType = 0;
    std::string callId;
};

class CRecordingProcedures {
public:
    explicit CRecordingProcedures(Platform::Db::Connection& db) : db_(db) {}

    // Each returns the new row's pkId, as the procedures' OUTPUT parameter did.
    std::int32_t InsertCallRecord(const CallRecordRow& row);
    void InsertParty(const PartyRow& row);
    // A second insert of a SID fails with a Constraint error.
    std::int32_t InsertUser(std::string_view sid, std::string_view displayName);
    std::int32_t InsertFolder(std::string_view path);
    // Stores the row of (id, objectType), adding it when missing.
    void UpdateSecurity(std::string_view id, std::string_view sd, double modificationTime, char objectType);

    Platform::Db::Command& Statement(std::string_view sql);

private:
    template <class F>
    auto Run(F&& f);

    Platform::Db::Connection& db_;
    std::map<std::string, Platform::Db::Command, std::less<>> statements_;
};

// The text cut to at most `width` characters (UTF-8 code points).
std::string CutText(std::string_view text, std::size_t width);
// The registry form of a GUID text in upper case; nullopt when the text is no GUID.
std::optional<std::string> NormalGuid(std::string_view text);

// A fresh work-table name: "at_" and the 32 upper-case hexadecimal digits of a new GUID.
std::string NewWorkTableName();

// The statements sent to the recording database besides the procedures.
namespace Sql {
// Writer.
inline constexpr char kSelectUsers[] = "select pkID,SID,DisplayName from RQ_User";
inline constexpr char kUpdateUserName[] = "UPDATE RQ_User Set DisplayName=? where pkId=?";
inline constexpr char kSelectFolders[] = "select pkId,path from RQ_Folder";
inline constexpr char kSelectQueues[] = "select QueueID,DisplayName from RQ_Queue";
inline constexpr char kInsertQueue[] = "insert into RQ_Queue ( QueueID, DisplayName) values( ?, ? )";
inline constexpr char kUpdateQueueName[] = "update RQ_Queue Set DisplayName = ? where QueueID=?";
// Recording store: lists and media files.
inline constexpr char kListLines[] = "select distinct Line, Line as DisplayName from RQ_Parties";
inline constexpr char kListUsers[] = "select distinct SID, DisplayName from RQ_Users";
inline constexpr char kListQueues[] = "select QueueID, DisplayName from RQ_Queue";
inline constexpr char kMediaFilePath[] = "select MediaFileName from RQ_CallRecordView where pkId = ?";
inline constexpr char kMediaFileAvailable[] =
    "case when MediaFileName is null then 0 else 1 end as IsMediaFileAvailable";
inline constexpr char kPartiesOfRecordHead[] = "select ";
inline constexpr char kPartiesOfRecordTail[] =
    " from RQ_Parties p left outer join RQ_User u on p.fkUser = u.pkID where fkCallRecord=?";
// Recording store: selection pieces.
inline constexpr char kSelectionHead[] =
    "select pkId from RQ_CallRecord r inner join RQ_Parties p on r.pkId = p.fkCallRecord ";
inline constexpr char kSelectionRights[] =
    " group by pkId having coalesce(Sum(UserDenied),0)=0 and coalesce(Sum(LineDenied),0)=0 and ";
inline constexpr char kSelectionAllowedByDefault[] =
    "(coalesce(Sum(UserAllowed),1)>0 or coalesce(Sum(LineAllowed),1)>0) ";
inline constexpr char kSelectionAllowedExplicitly[] = "(Sum(UserAllowed)>0 or Sum(LineAllowed)>0) ";
// Recording store: rights.
inline constexpr char kGlobalRights[] =
    "select SD,ModificationTime from RQ_Security where ObjectType='G' LIMIT 1";
inline constexpr char kLineRights[] = "select SD, Id, ModificationTime from RQ_Security where ObjectType='L'";
inline constexpr char kUserRights[] = "select SD, Id, ModificationTime from RQ_Security where ObjectType='U'";
// The latest change of any rights row, for a store that checks whether it is still current.
inline constexpr char kLatestRightsTime[] = "select max(ModificationTime) from RQ_Security";
// RQ_UpdateSecurity: Id, ObjectType, SD, ModificationTime.
inline constexpr char kUpdateSecurity[] =
    "INSERT INTO RQ_Security (Id, ObjectType, SD, ModificationTime) VALUES (?, ?, ?, ?) "
    "ON CONFLICT (Id, ObjectType) DO UPDATE SET SD = excluded.SD, ModificationTime = excluded.ModificationTime";
inline constexpr char kDeleteUserRights[] = "delete from RQ_Security where Id=? and ObjectType='U'";
inline constexpr char kDeleteLineRights[] = "delete from RQ_Security where Id=? and ObjectType='L'";
// Work tables: temporary, so each lives with its connection and goes with it.
std::string CreateLineWorkTable(const std::string& name);
std::string CreateUserWorkTable(const std::string& name);
std::string FillLineWorkTable(const std::string& name);
std::string FillUserWorkTable(const std::string& name);
std::string DropWorkTable(const std::string& name);
} // namespace Sql

} // namespace KELvo::Ostrel
