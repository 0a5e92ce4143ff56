#include "Components/Logging/CallLedger/LedgerProcedures.h"

#include "Platform/Db/Schema.h"

namespace KELvo::CallLedger {

namespace Db = Platform::Db;
using Db::Value;

namespace {

Value OptionalText(const std::optional<std::string>& text, std::size_t width)
{
    if (!text) return Value();
    return Value(CutText(*text, width));
}
Value OptionalTime(const std::optional<double>& time)
{
    return time ? Value(*time) : Value();
}
std::optional<double> TimeField(const Value& v)
{
    if (v.IsNull()) return std::nullopt;
    return v.AsDouble();
}
std::string TextField(const Value& v)
{
    return v.IsNull() ? std::string() : v.AsText();
}

// Runs a dictionary insert; two writers adding the same row at once both find it on the
// second try, after one of them met the unique constraint.
template <class F>
std::int32_t RunDictionaryInsert(Db::Connection& db, F&& f)
{
    for (int attempt = 1;; ++attempt) {
        try {
            return Db::RunProcedure(db, f);
        } catch (const Db::Error& e) {
            if (e.Kind() != Db::ErrorKind::Constraint || attempt >= 2) throw;
        }
    }
}

// A conversation insert is one statement and so a transaction of its own: its key is one
// above the table's highest, taken in the statement. Two writers that take the same key at
// once meet the key's constraint (or, on SQLite, the write lock): the later one runs again.
template <class F>
void RunSingleInsert(Db::Connection& db, F&& insert)
{
    if (db.InTransaction()) return insert();
    for (int attempt = 1;; ++attempt) {
        try {
            return insert();
        } catch (const Db::Error& e) {
            const bool again = e.Kind() == Db::ErrorKind::Constraint || e.Kind() == Db::ErrorKind::Busy;
            if (!again || attempt >= Db::kProcedureAttempts) throw;
        }
    }
}

// The eleven columns of the journal's reads, from the conversation and its two parties.
constexpr char kJournalColumns[] =
    "c.DictKey AS DictKey, "
    "CASE WHEN u1.UserID = ? THEN c.ConvTypeFC1 WHEN u2.UserID = ? THEN c.ConvTypeFC2 END AS ClientType, "
    "c.ConvType AS ConvType, "
    "CASE WHEN c.BothConnectedTime IS NOT NULL THEN c.BothConnectedTime ELSE c.EndTime END AS ConnectedTime, "
    "c.EndTime AS EndTime, u1.DispName AS DispName1, u1.DialAddress AS DialAddress1, "
    "u2.DispName AS DispName2, u2.DialAddress AS DialAddress2, l1.LineID AS LineID1, l2.LineID AS LineID2 "
    "FROM Tally2_Conversation2 c "
    "INNER JOIN Tally2_User u1 ON c.UserKey1 = u1.DictKey INNER JOIN Tally2_User u2 ON c.UserKey2 = u2.DictKey "
    "INNER JOIN Tally2_Line l1 ON c.LineKey1 = l1.DictKey INNER JOIN Tally2_Line l2 ON c.LineKey2 = l2.DictKey "
    "WHERE (u1.UserID = ? OR u2.UserID = ?) AND u2.DictKey <> u1.DictKey";

} // namespace

std::string CutText(std::string_view text, std::size_t width)
{
    std::size_t chars = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A byte that does not continue a sequence starts a character.
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
            if (chars == width) return std::string(text.substr(0, i));
            ++chars;
        }
    }
    return std::string(text);
}

void InstallCallLedgerSchema(Db::Connection& db)
{
    Db::InstallSchema(db, kSchemaComponent, kSchemaVersion, kCallLedgerSchemaSql);
}

bool HasCurrentFormat(Db::Connection& db)
{
    // The catalogues differ; the question is the same: which of the four columns the
    // system log's table has.
    const char* sql =
        db.GetBackend() == Db::Backend::Sqlite
            ? "SELECT COUNT(*) FROM pragma_table_info('Tally2_Conversation') WHERE lower(name) IN "
              "('callhubid', 'disconnectioncode', 'tapicalledidnumber1', 'tapicalledidnumber2')"
            : "SELECT COUNT(*) FROM information_schema.columns WHERE table_schema = current_schema() AND "
              "table_name = 'tally2_conversation' AND column_name IN "
              "('callhubid', 'disconnectioncode', 'tapicalledidnumber1', 'tapicalledidnumber2')";
    const Db::Recordset rs = db.Query(sql);
    return !rs.Empty() && rs[0][0].AsInt64() == 4;
}

Db::Command& CLedgerProcedures::Statement(std::string_view sql)
{
    auto it = statements_.find(sql);
    if (it == statements_.end()) it = statements_.emplace(std::string(sql), db_.Prepare(sql)).first;
    return it->second;
}

std::int32_t CLedgerProcedures::InsertLine(std::string_view lineId, std::string_view dialAddress,
                                           std::int32_t lineType)
{
    const std::string id = CutText(lineId, kLineTextWidth);
    const std::string address = CutText(dialAddress, kLineTextWidth);
    auto find = [&] {
        const Db::Recordset rs =
            Statement("SELECT DictKey FROM Tally2_Line WHERE LineID = ? AND LineDialAddress = ? AND LineType = ?")
                .Query({id, address, lineType});
        return rs.Empty() ? 0 : rs[0][0].AsInt32();
    };
    // Most lines are there already: one look-up, and a transaction only to add one.
    if (const std::int32_t key = find()) return key;
    return RunDictionaryInsert(db_, [&](Db::Connection&) {
        if (const std::int32_t key = find()) return key;
        Statement("INSERT INTO Tally2_Line (DictKey, LineID, LineDialAddress, LineType) VALUES "
                  "((SELECT COALESCE(MAX(DictKey), 0) + 1 FROM Tally2_Line), ?, ?, ?)")
            .Execute({id, address, lineType});
        return find();
    });
}

std::int32_t CLedgerProcedures::InsertUser(std::string_view userId, std::string_view displayName,
                                           std::string_view dialAddress)
{
    const std::string id = CutText(userId, kUserIdWidth);
    const std::string name = CutText(displayName, kDisplayNameWidth);
    const std::string address = CutText(dialAddress, kDialAddressWidth);
    auto find = [&] {
        const Db::Recordset rs =
            Statement("SELECT DictKey FROM Tally2_User WHERE UserID = ? AND DispName = ? AND DialAddress = ?")
                .Query({id, name, address});
        return rs.Empty() ? 0 : rs[0][0].AsInt32();
    };
    if (const std::int32_t key = find()) return key;
    return RunDictionaryInsert(db_, [&](Db::Connection&) {
        if (const std::int32_t key = find()) return key;
        Statement("INSERT INTO Tally2_User (DictKey, UserID, DispName, DialAddress) VALUES "
                  "((SELECT COALESCE(MAX(DictKey), 0) + 1 FROM Tally2_User), ?, ?, ?)")
            .Execute({id, name, address});
        return find();
    });
}

void CLedgerProcedures::InsertConversation(const SystemConversationRow& row)
{
    RunSingleInsert(db_, [&] {
        Statement("INSERT INTO Tally2_Conversation (DictKey, CallHubID, LineKey1, UserKey1, TAPICalledIDNumber1, "
                  "LineKey2, UserKey2, TAPICalledIDNumber2, ConvType, StartTime, EndTime, BothConnectedTime, "
                  "DisconnectionCode) VALUES ((SELECT COALESCE(MAX(DictKey), 0) + 1 FROM Tally2_Conversation), "
                  "?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)")
            .Execute({row.callHubId, row.lineKey1, row.userKey1, OptionalText(row.calledNumber1, kLineTextWidth),
                      row.lineKey2, row.userKey2, OptionalText(row.calledNumber2, kLineTextWidth), row.convType,
                      row.startTime, row.endTime, OptionalTime(row.bothConnectedTime), row.disconnectionCode});
    });
}

void CLedgerProcedures::InsertConversation2(const UserConversationRow& row)
{
    RunSingleInsert(db_, [&] {
        Statement("INSERT INTO Tally2_Conversation2 (DictKey, ConvTypeFC1, LineKey1, UserKey1, ConvTypeFC2, "
                  "LineKey2, UserKey2, ConvType, StartTime, EndTime, BothConnectedTime) "
                  "VALUES ((SELECT COALESCE(MAX(DictKey), 0) + 1 FROM Tally2_Conversation2), "
                  "?, ?, ?, ?, ?, ?, ?, ?, ?, ?)")
            .Execute({row.flags1, row.lineKey1, row.userKey1, row.flags2, row.lineKey2, row.userKey2,
                      row.convType, row.startTime, row.endTime, OptionalTime(row.bothConnectedTime)});
    });
}

std::vector<UserRow> CLedgerProcedures::GetUserTable()
{
    return Db::RunProcedure(
        db_,
        [&](Db::Connection&) {
            std::vector<UserRow> rows;
            for (const Db::Row& r :
                 Statement("SELECT DictKey, UserID, DispName, DialAddress FROM Tally2_User ORDER BY DictKey").Query())
                rows.push_back({r[0].AsInt32(), TextField(r[1]), TextField(r[2]), TextField(r[3])});
            return rows;
        },
        Db::TransactionMode::Read);
}

std::vector<UserRow> CLedgerProcedures::GetUserList()
{
    return GetUserTable();
}

std::vector<LineRow> CLedgerProcedures::GetLineList()
{
    return Db::RunProcedure(
        db_,
        [&](Db::Connection&) {
            std::vector<LineRow> rows;
            for (const Db::Row& r :
                 Statement("SELECT DictKey, LineID, LineDialAddress, LineType FROM Tally2_Line ORDER BY DictKey")
                     .Query())
                rows.push_back({r[0].AsInt32(), TextField(r[1]), TextField(r[2]), r[3].AsInt32()});
            return rows;
        },
        Db::TransactionMode::Read);
}

std::vector<JournalRow> CLedgerProcedures::JournalRows(const Db::Recordset& rs)
{
    std::vector<JournalRow> rows;
    rows.reserve(rs.Size());
    for (const Db::Row& r : rs) {
        JournalRow j;
        j.dictKey = r[0].AsInt32();
        j.clientType = r[1].IsNull() ? 0 : r[1].AsInt32();
        j.convType = r[2].AsInt32();
        j.connectedTime = TimeField(r[3]);
        j.endTime = TimeField(r[4]);
        j.dispName1 = TextField(r[5]);
        j.dialAddress1 = TextField(r[6]);
        j.dispName2 = TextField(r[7]);
        j.dialAddress2 = TextField(r[8]);
        j.lineId1 = TextField(r[9]);
        j.lineId2 = TextField(r[10]);
        rows.push_back(std::move(j));
    }
    return rows;
}

std::vector<JournalRow> CLedgerProcedures::GetUserJournal(std::string_view userSid, std::int32_t lastKey)
{
    const std::string sid = CutText(userSid, kUserIdWidth);
    return Db::RunProcedure(
        db_,
        [&](Db::Connection&) {
            return JournalRows(Statement(std::string("SELECT ") + kJournalColumns +
                                         " AND c.DictKey > ? ORDER BY c.DictKey ASC")
                                   .Query({sid, sid, sid, sid, lastKey}));
        },
        Db::TransactionMode::Read);
}

std::vector<JournalRow> CLedgerProcedures::FirstRead(std::string_view userSid, std::int32_t count)
{
    const std::string sid = CutText(userSid, kUserIdWidth);
    return Db::RunProcedure(
        db_,
        [&](Db::Connection&) {
            return JournalRows(Statement(std::string("SELECT * FROM (SELECT ") + kJournalColumns +
                                         " ORDER BY c.DictKey DESC LIMIT ?) QTemp ORDER BY QTemp.DictKey ASC LIMIT " +
                                         std::to_string(kFirstReadCeiling))
                                   .Query({sid, sid, sid, sid, count < 0 ? 0 : count}));
        },
        Db::TransactionMode::Read);
}

void CLedgerProcedures::Clear(double upToTime)
{
    Db::RunProcedure(db_, [&](Db::Connection&) {
        Statement("DELETE FROM Tally2_Conversation WHERE StartTime < ?").Execute({upToTime});
    });
}

std::optional<double> CLedgerProcedures::GetFirstDate()
{
    return Db::RunProcedure(
        db_,
        [&](Db::Connection&) {
            const Db::Recordset rs = Statement("SELECT MIN(StartTime) FROM Tally2_Conversation").Query();
            return rs.Empty() ? std::nullopt : TimeField(rs[0][0]);
        },
        Db::TransactionMode::Read);
}

void CLedgerProcedures::ClearDictionaries()
{
    Db::RunProcedure(db_, [&](Db::Connection&) {
        Statement("DELETE FROM Tally2_Line WHERE DictKey NOT IN (SELECT LineKey1 FROM Tally2_Conversation) AND "
                  "DictKey NOT IN (SELECT LineKey2 FROM Tally2_Conversation) AND "
                  "DictKey NOT IN (SELECT LineKey1 FROM Tally2_Conversation2) AND "
                  "DictKey NOT IN (SELECT LineKey2 FROM Tally2_Conversation2)")
            .Execute();
        Statement("DELETE FROM Tally2_User WHERE DictKey NOT IN (SELECT UserKey1 FROM Tally2_Conversation) AND "
                  "DictKey NOT IN (SELECT UserKey2 FROM Tally2_Conversation) AND "
                  "DictKey NOT IN (SELECT UserKey1 FROM Tally2_Conversation2) AND "
                  "DictKey NOT IN (SELECT UserKey2 FROM Tally2_Conversation2)")
            .Execute();
    });
}

std::vector<NumberRow> CLedgerProcedures::GetNumberList()
{
    return Db::RunProcedure(
        db_,
        [&](Db::Connection&) {
            std::vector<NumberRow> numbers;
            for (const Db::Row& r :
                 Statement("SELECT U.DictKey, U.DialAddress, U.DispName FROM Tally2_User U WHERE U.DialAddress <> '' "
                           "AND U.DictKey = (SELECT MIN(V.DictKey) FROM Tally2_User V WHERE V.DialAddress = U.DialAddress) "
                           "ORDER BY U.DialAddress")
                     .Query())
                numbers.push_back({r[0].AsInt32(), TextField(r[1]), TextField(r[2])});
            return numbers;
        },
        Db::TransactionMode::Read);
}

std::int32_t CLedgerProcedures::Count()
{
    return Db::RunProcedure(
        db_,
        [&](Db::Connection&) {
            return static_cast<std::int32_t>(Statement("SELECT COUNT(*) FROM Tally2_Conversation").Query()[0][0].AsInt64());
        },
        Db::TransactionMode::Read);
}

} // namespace KELvo::CallLedger
