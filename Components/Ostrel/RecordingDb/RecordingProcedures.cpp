/*
 * Carries out the recording database's inserts and updates, and brings their values into stored
 * form first: texts are cut to the column widths and GUID texts get one spelling. Each procedure
 * hands its body to Run, which decides about the transaction and retries, and the body gets its
 * prepared command from Statement. New keys are computed inside the INSERT as the highest pkId
 * plus one, so two writers can pick the same key; the retry in Run depends on the constraint that
 * then refuses one of them. The Sql functions build the texts for temporary work tables.
 */
#include "Components/Ostrel/RecordingDb/RecordingProcedures.h"

#include "Platform/Com/Guid.h"
#include "Platform/Db/Schema.h"

namespace KELvo::Ostrel {

namespace Db = Platform::Db;
using Db::Value;

namespace {

// An absent text becomes NULL, while an empty one stays an empty text.
Value OptionalText(const std::optional<std::string>& text, std::size_t width)
{
    return text ? Value(CutText(*text, width)) : Value();
}
// An absent text and one that is no GUID both end as NULL, so a malformed identifier does not keep
// the row from being stored.
Value OptionalGuid(const std::optional<std::string>& text)
{
    if (!text) return Value();
    const auto guid = NormalGuid(*text);
    return guid ? Value(*guid) : Value();
}
template <class T>
Value Optional(const std::optional<T>& v)
{
    return v ? Value(*v) : Value();
}

} // namespace

std::string CutText(std::string_view text, std::size_t width)
{
    std::size_t chars = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A byte that does not continue a sequence starts a character.
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
            // The test comes before the count, so the continuation bytes of the last allowed
            // character are still included. With width 2, "aéb" (bytes 61 C3 A9 62) is cut at 62,
            // leaving the three bytes of "aé"; no character is split.
            if (chars == width) return std::string(text.substr(0, i));
            ++chars;
        }
    }
    return std::string(text);
}

// Parsing and formatting again gives equal GUIDs the same text, so they match in plain SQL
// comparisons.
std::optional<std::string> NormalGuid(std::string_view text)
{
    Platform::GUID g;
    if (Platform::GuidFromString(text, &g) != Platform::S_OK) return std::nullopt;
    return Platform::GuidToString(g);
}

std::string NewWorkTableName()
{
    std::string name = "at_";
    // Without braces and hyphens the name can stand unquoted in SQL, and its 35 characters stay
    // within PostgreSQL's limit of 63 bytes.
    for (char c : Platform::GuidToString(Platform::NewGuid()))
        if (c != '{' && c != '}' && c != '-') name += c;
    return name;
}

void InstallRecordingSchema(Db::Connection& db)
{
    Db::InstallSchema(db, kSchemaComponent, kSchemaVersion, kRecordingDbSchemaSql);
}

// The key is the whole SQL text. References stay valid while further statements are added, since a
// std::map does not move its elements.
Db::Command& CRecordingProcedures::Statement(std::string_view sql)
{
    auto it = statements_.find(sql);
    // If Prepare throws, nothing is stored, and the next call prepares again.
    if (it == statements_.end()) it = statements_.emplace(std::string(sql), db_.Prepare(sql)).first;
    return it->second;
}

// Inside the caller's transaction the procedure is one more statement of it. On its own it
// runs in a transaction; a key taken at once by another writer (the constraint on pkId) or a
// busy database makes it run again.
template <class F>
auto CRecordingProcedures::Run(F&& f)
{
    // No retry here: the caller owns the transaction, and PostgreSQL refuses further statements in
    // it after an error until a rollback.
    if (db_.InTransaction()) return f();
    for (int attempt = 1;; ++attempt) {
        try {
            // f may run several times, so it must not change anything outside the database that a
            // rollback would not undo.
            return Db::RunProcedure(db_, [&](Db::Connection&) { return f(); });
        } catch (const Db::Error& e) {
            // Other kinds of error leave at once. A lasting violation, such as a SID that already
            // exists, fails on each attempt and reaches the caller after the last one.
            if (e.Kind() != Db::ErrorKind::Constraint || attempt >= Db::kProcedureAttempts) throw;
        }
    }
}

std::int32_t CRecordingProcedures::InsertCallRecord(const CallRecordRow& row)
{
    return Run([&] {
        // Values are bound by position: the 15 below must keep the order of the columns after
        // pkId. COALESCE gives the first row of an empty table key 1.
        const Db::Recordset rs =
            Statement("INSERT INTO RQ_CallRecord (pkId, OrgName, OrgNumber, OrgLine, DestName, DestNumber, DestLine, "
                      "StartTime, Direction, Duration, MediaFileName, Comment, SessionID, fkFolder, MediaFileSize, "
                      "QueueID) VALUES ((SELECT COALESCE(MAX(pkId), 0) + 1 FROM RQ_CallRecord), "
                      "?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) RETURNING pkId")
                .Query({CutText(row.orgName, kNameWidth), CutText(row.orgNumber, kNumberWidth),
                        CutText(row.orgLine, kLineWidth), CutText(row.destName, kNameWidth),
                        CutText(row.destNumber, kNumberWidth), CutText(row.destLine, kLineWidth), row.startTime,
                        row.direction, row.duration, OptionalText(row.mediaFileName, kMediaFileNameWidth),
                        CutText(row.comment, kCommentWidth), OptionalGuid(row.sessionId), Optional(row.folder),
                        Optional(row.mediaFileSize), OptionalGuid(row.queueId)});
        return rs[0][0].AsInt32();
    });
}

void CRecordingProcedures::InsertParty(const PartyRow& row)
{
    // A call identifier that is no GUID is kept as sent: the column needs a value.
    const auto callId = NormalGuid(row.callId);
    // Inside the caller's transaction the row goes with its next round trip (its commit, for
    // the writer), so a record's parties cost no round trip each; a failure is thrown there.
    Run([&] {
        // A callId that is no GUID is cut to 38 characters, the length of a GUID with its hyphens
        // and braces.
        Statement("INSERT INTO RQ_Parties (fkCallRecord, fkUser, TimeOffsetInMs, Duration, Line, Number, PartyOrder, "
                  "IsDestination, LineType, CallID) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)")
            .Queue({row.callRecord, Optional(row.user), row.timeOffsetMs, row.durationMs,
                      CutText(row.line, kLineWidth), CutText(row.number, kNumberWidth), row.partyOrder,
                      std::int32_t{row.isDestination ? 1 : 0}, row.lineType,
                      callId ? *callId : CutText(row.callId, 38)});
    });
}

// The SID is stored in the letter case given; folding it is left to the caller.
std::int32_t CRecordingProcedures::InsertUser(std::string_view sid, std::string_view displayName)
{
    return Run([&] {
        const Db::Recordset rs =
            Statement("INSERT INTO RQ_User (pkId, SID, DisplayName) VALUES "
                      "((SELECT COALESCE(MAX(pkId), 0) + 1 FROM RQ_User), ?, ?) RETURNING pkId")
                .Query({CutText(sid, kSidWidth), CutText(displayName, kNameWidth)});
        return rs[0][0].AsInt32();
    });
}

std::int32_t CRecordingProcedures::InsertFolder(std::string_view path)
{
    return Run([&] {
        const Db::Recordset rs = Statement("INSERT INTO RQ_Folder (pkId, path) VALUES "
                                           "((SELECT COALESCE(MAX(pkId), 0) + 1 FROM RQ_Folder), ?) RETURNING pkId")
                                     .Query({CutText(path, kFolderPathWidth)});
        return rs[0][0].AsInt32();
    });
}

void CRecordingProcedures::UpdateSecurity(std::string_view id, std::string_view sd, double modificationTime,
                                          char objectType)
{
    Run([&] {
        // The bound order follows the statement, with objectType second, not the order of this
        // method's parameters.
        Statement(Sql::kUpdateSecurity)
            .Execute({std::string(id), std::string(1, objectType), std::string(sd), modificationTime});
    });
}

namespace Sql {
// A table name cannot be a bound parameter, so it is joined into the text and must be a plain
// identifier such as NewWorkTableName returns.
std::string CreateLineWorkTable(const std::string& name)
{
    return "create temp table " + name + " (Line VARCHAR(50) PRIMARY KEY, LineAllowed INT NOT NULL, LineDenied INT NOT NULL)";
}
std::string CreateUserWorkTable(const std::string& name)
{
    return "create temp table " + name + " (UserId INT PRIMARY KEY, UserAllowed INT NOT NULL, UserDenied INT NOT NULL)";
}
std::string FillLineWorkTable(const std::string& name)
{
    return "insert into " + name + " (Line, LineAllowed, LineDenied) values (?,?,?)";
}
// The parameters are allowed, denied, then SID. A SID without a row in RQ_User inserts nothing and
// raises no error.
std::string FillUserWorkTable(const std::string& name)
{
    return "insert into " + name + " (UserId, UserAllowed, UserDenied) select pkId,?,? from RQ_User where SID=?";
}
std::string DropWorkTable(const std::string& name)
{
    return "drop table " + name;
}
} // namespace Sql

} // namespace KELvo::Ostrel
