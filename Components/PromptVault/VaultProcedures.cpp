/*
 * Runs the store's procedures as transactions on a database of items, connections and pending
 * changes. An open connection never edits a committed item directly: its changes wait in
 * MR_Pending, and new items carry CreatedBy, until a commit applies them or a rollback drops them.
 * Files are not touched here; procedures return the names that the caller has to copy or delete.
 * Helpers throw Refused to leave a transaction, and the two wrappers turn that into a return code
 * or a CVaultRefusal. A connection has to be opened first, and Commit2, or Rollback without
 * reconnect, ends it.
 */
#include "Components/PromptVault/VaultProcedures.h"

#include "Platform/Com/DateTime.h"

#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <unistd.h>

namespace KELvo::PromptVault {

namespace Db = Platform::Db;

namespace {

// The codes exceed the positive range of int32, so the cast makes them negative: 0x80040600
// becomes -2147219968. CheckReturnCode relies on that sign to tell a refusal from the 0 of
// success.
constexpr std::int32_t kAccessDenied = static_cast<std::int32_t>(0x80040600);
constexpr std::int32_t kAlreadyExists = static_cast<std::int32_t>(0x80040601);
constexpr std::int32_t kNotExists = static_cast<std::int32_t>(0x80040602);
constexpr std::int32_t kNotOpen = static_cast<std::int32_t>(0x80040603);
constexpr std::int32_t kConnectionNotValid = static_cast<std::int32_t>(0x80040604);

// Mode bits, combined by OR. Without either of the first two, an open only reads. On an item the
// owner already has, 1 + 8 = 9 is refused as already existing, while 1 + 8 + 16 = 25 opens it.
constexpr std::int32_t kModifyFile = 1;
constexpr std::int32_t kModifyProperties = 2;
constexpr std::int32_t kMakeCopy = 4;
constexpr std::int32_t kCanCreate = 8;
constexpr std::int32_t kCanOpen = 16;

// Owner of the shared items that other owners see until they have their own. The SQL texts below
// spell the name out as a literal, so a change here has to be made there too.
constexpr char kSystem[] = "System";

// A refusal inside a procedure: the transaction is rolled back and the code returned.
struct Refused {
    // One of the negative codes above; 0 would look like success to the caller of WithReturn.
    std::int32_t code;
};

// Guards g_observer only while it is copied or replaced, not while the observer runs.
std::mutex g_observerLock;
ProcedureObserver g_observer;

// Reports a procedure's name before its transaction starts, so refused and failed calls are
// reported too.
void Observe(const char* procedure)
{
    // The call is made on a copy outside the lock, so an observer may itself call
    // SetProcedureObserver without a deadlock. A replaced observer can therefore still be running
    // for a moment.
    ProcedureObserver observer;
    {
        std::lock_guard lock(g_observerLock);
        observer = g_observer;
    }
    if (observer) observer(procedure);
}

// Runs a procedure with a return code.
template <class F>
std::int32_t WithReturn(Db::Connection& db, const char* name, F&& body,
                        Db::TransactionMode mode = Db::TransactionMode::Write)
{
    Observe(name);
    try {
        // Refused has to leave RunProcedure as an exception, since a normal return from the body
        // would count as success. Database errors are not caught here and reach
        // CVaultDatabase::Run.
        Db::RunProcedure(db, [&](Db::Connection& c) { body(c); }, mode);
        return 0;
    } catch (const Refused& r) {
        return r.code;
    }
}

// Runs a procedure without one: a refusal is raised.
template <class F>
auto WithoutReturn(Db::Connection& db, const char* name, F&& body,
                   Db::TransactionMode mode = Db::TransactionMode::Write)
{
    Observe(name);
    try {
        return Db::RunProcedure(db, [&](Db::Connection& c) { return body(c); }, mode);
    } catch (const Refused& r) {
        // Translated because Refused is local to this file; CVaultDatabase::Run catches
        // CVaultRefusal and raises its code.
        throw CVaultRefusal(r.code);
    }
}

// Turns a NULL column into an empty string, for places where the difference does not matter.
// CommitTexts must not use it, because there NULL means "unchanged".
std::string Text(const Db::Value& v) { return v.IsNull() ? std::string() : v.AsText(); }

// Draws the next number from the one counter shared by connections, items and file names.
// Increment and read are a single statement, so two callers cannot get the same number.
std::int32_t NextValue(Db::Connection& c)
{
    const Db::Recordset rs = c.Query("UPDATE MR_Sequence SET LastValue = LastValue + 1 WHERE ID = 1 RETURNING LastValue");
    if (rs.Empty()) throw Db::Error(Db::ErrorKind::Other, "the store's sequence row is missing from MR_Sequence");
    return rs[0][0].AsInt32();
}

// Builds a name that no other file of the item has: item 12 with the extension "txt" and the next
// number 20 gives "12_20.txt". An empty extension leaves out the dot as well.
std::string NewFileName(Db::Connection& c, std::int32_t itemId, const std::string& extension)
{
    std::string name = std::to_string(itemId) + "_" + std::to_string(NextValue(c));
    if (!extension.empty()) name += "." + extension;
    return name;
}

// The owner of an open connection; refused when it is not open.
std::string OpenConnectionOwner(Db::Connection& c, std::int32_t connection)
{
    // Procedures that take a connection call this before changing anything, so a closed or unknown
    // ID is refused with nothing done.
    const Db::Recordset rs =
        c.Query("SELECT OwnerName FROM MR_Connections WHERE ConnectionID = ? AND IsOpen = 1", {connection});
    if (rs.Empty()) throw Refused{kConnectionNotValid};
    return rs[0][0].AsText();
}

// The items a connection sees, as item records, narrowed by `where` (on MR_Items i) with
// its parameters.
std::vector<ItemRecordRow> VisibleItems(Db::Connection& c, std::int32_t connection, const std::string& owner,
                                        const std::string& where, std::vector<Db::Value> parameters)
{
    // The order follows the question marks in the text below: pending join, CreatedBy, owner,
    // owner of the hiding item, its CreatedBy. The parameters of `where` come last because its
    // text does.
    std::vector<Db::Value> all{connection, connection, owner, owner, connection};
    all.insert(all.end(), parameters.begin(), parameters.end());
    // An item of the owner hides the shared one with the same service, name, language and
    // extension, even while its deletion is pending; the shared one reappears once the deletion is
    // committed. Pending texts and the working file replace the stored ones for this connection
    // only. Status is 0 for a shared item, 2 for an owner's item over a committed shared one, and
    // 1 for an owner's item without one. `where` becomes part of the statement, so callers pass
    // fixed text and put values into `parameters`.
    const Db::Recordset rs = c.Query(
        "SELECT i.ItemID, i.LanguageID, i.OwnerName, i.ServiceName, i.IdentityName, "
        "COALESCE(p.DisplayName, i.DisplayName) AS DisplayName, i.Extension, "
        "COALESCE(p.Description, i.Description) AS Description, "
        "CASE WHEN p.ModifiesFile = 1 THEN p.WorkFileName ELSE i.FileName END AS FileName, "
        "CASE WHEN i.OwnerName = 'System' THEN 0 WHEN EXISTS (SELECT 1 FROM MR_Items s WHERE s.OwnerName = 'System' "
        "AND s.ServiceName = i.ServiceName AND s.IdentityName = i.IdentityName AND s.LanguageID = i.LanguageID "
        "AND s.Extension = i.Extension AND s.CreatedBy IS NULL) THEN 2 ELSE 1 END AS Status, "
        "i.LastModificationDate "
        "FROM MR_Items i LEFT JOIN MR_Pending p ON p.ItemID = i.ItemID AND p.ConnectionID = ? "
        "WHERE (p.Deleted IS NULL OR p.Deleted = 0) AND (i.CreatedBy IS NULL OR i.CreatedBy = ?) "
        "AND (i.OwnerName = ? OR (i.OwnerName = 'System' AND i.CreatedBy IS NULL AND NOT EXISTS (SELECT 1 FROM "
        "MR_Items o WHERE o.OwnerName = ? AND o.ServiceName = i.ServiceName AND o.IdentityName = i.IdentityName "
        "AND o.LanguageID = i.LanguageID AND o.Extension = i.Extension AND (o.CreatedBy IS NULL OR o.CreatedBy = ?)))) "
        "AND " + where + " ORDER BY i.ServiceName, i.IdentityName, i.LanguageID, i.Extension",
        all);
    std::vector<ItemRecordRow> rows;
    for (const Db::Row& r : rs) {
        ItemRecordRow row;
        row.itemId = r["ItemID"].AsInt32();
        row.languageId = r["LanguageID"].AsInt32();
        row.ownerName = Text(r["OwnerName"]);
        row.serviceName = Text(r["ServiceName"]);
        row.identityName = Text(r["IdentityName"]);
        row.displayName = Text(r["DisplayName"]);
        row.extension = Text(r["Extension"]);
        row.description = Text(r["Description"]);
        row.fileName = Text(r["FileName"]);
        row.status = r["Status"].AsInt32();
        row.lastModificationDate = r["LastModificationDate"].AsDouble();
        rows.push_back(std::move(row));
    }
    return rows;
}

// Reads one item as the connection sees it, with its own pending changes. Called after a change,
// it returns the new state, for instance the working file's name instead of the committed one.
ItemRecordRow VisibleItem(Db::Connection& c, std::int32_t connection, const std::string& owner, std::int32_t itemId)
{
    std::vector<ItemRecordRow> rows = VisibleItems(c, connection, owner, "i.ItemID = ?", {itemId});
    if (rows.empty()) throw Refused{kNotExists};
    return rows.front();
}

// An item as stored, without regard to who may see it.
struct StoredItem {
    std::int32_t itemId = 0;
    std::string owner;
    std::string fileName;
    std::string extension;
    // The connection that is making the item and has not committed it; empty once the item is
    // committed.
    std::optional<std::int32_t> createdBy;
};

// Looks an item up by its full key. It also finds items another connection is still making, so
// callers have to check createdBy before they show or change the result.
std::optional<StoredItem> FindItem(Db::Connection& c, const std::string& owner, const std::string& service,
                                   const std::string& name, std::int32_t language, const std::string& extension)
{
    const Db::Recordset rs = c.Query("SELECT ItemID, FileName, CreatedBy FROM MR_Items WHERE OwnerName = ? AND "
                                     "ServiceName = ? AND IdentityName = ? AND LanguageID = ? AND Extension = ?",
                                     {owner, service, name, language, extension});
    if (rs.Empty()) return std::nullopt;
    StoredItem item{rs[0][0].AsInt32(), owner, rs[0][1].AsText(), extension, std::nullopt};
    if (!rs[0][2].IsNull()) item.createdBy = rs[0][2].AsInt32();
    return item;
}

// The change waiting for an item. Lookups and updates go by ItemID alone, so an item may be
// pending for one connection at a time; OpenForChange and DeleteItemByName keep this by refusing a
// second one.
struct PendingChange {
    std::int32_t connection = 0;
    std::string workFileName;
    bool modifiesFile = false;
    bool deleted = false;
};

std::optional<PendingChange> FindPending(Db::Connection& c, std::int32_t itemId)
{
    const Db::Recordset rs =
        c.Query("SELECT ConnectionID, WorkFileName, ModifiesFile, Deleted FROM MR_Pending WHERE ItemID = ?", {itemId});
    if (rs.Empty()) return std::nullopt;
    return PendingChange{rs[0][0].AsInt32(), rs[0][1].AsText(), rs[0][2].AsInt32() != 0, rs[0][3].AsInt32() != 0};
}

// Opens an existing item of the connection's owner for a change; returns the old file to
// copy into a new working file (empty when there is nothing to copy).
std::string OpenForChange(Db::Connection& c, std::int32_t connection, const StoredItem& item, std::int32_t mode)
{
    // Example: item 12 has the file "12_13.txt". The first open for the file records a working
    // file such as "12_20.txt" and returns "12_13.txt" to copy from; a second open by the same
    // connection returns "12_20.txt" and makes no new file.
    const bool file = (mode & kModifyFile) != 0;
    const std::optional<PendingChange> pending = FindPending(c, item.itemId);
    if (pending && pending->connection != connection) throw Refused{kAccessDenied};
    if (pending && pending->deleted) throw Refused{kNotExists};
    if (pending) {
        // Opened for a change already by this connection: a working file only once.
        if (file && !pending->modifiesFile) {
            // An item this connection is still making has a file name nobody else sees, so that
            // file serves as the working file and there is nothing to copy.
            const bool created = item.createdBy == connection;
            const std::string work = created ? item.fileName : NewFileName(c, item.itemId, item.extension);
            c.Execute("UPDATE MR_Pending SET ModifiesFile = 1, WorkFileName = ? WHERE ItemID = ?", {work, item.itemId});
            return created ? std::string() : item.fileName;
        }
        if (mode & kModifyProperties) c.Execute("UPDATE MR_Pending SET ModifiesProperties = 1 WHERE ItemID = ?", {item.itemId});
        return pending->modifiesFile ? pending->workFileName : std::string();
    }
    // Without a file change the committed name is stored as the working name. Commit and rollback
    // treat equal names as "no separate working file".
    const std::string work = file ? NewFileName(c, item.itemId, item.extension) : item.fileName;
    c.Execute("INSERT INTO MR_Pending (ItemID, ConnectionID, WorkFileName, ModifiesFile, ModifiesProperties, Deleted) "
              "VALUES (?, ?, ?, ?, ?, 0)",
              {item.itemId, connection, work, file ? 1 : 0, (mode & kModifyProperties) ? 1 : 0});
    return file ? item.fileName : std::string();
}

// Makes a new item of the owner, pending for the connection; the display name and
// description come from `from` (a shared item being copied) or are the name and "".
std::int32_t CreateItem(Db::Connection& c, std::int32_t connection, const std::string& owner,
                        const std::string& service, const std::string& name, std::int32_t language,
                        const std::string& extension, std::int32_t mode, const std::optional<StoredItem>& from)
{
    // The item ID and the file name take two numbers in turn: with the counter at 40, the item is
    // 41 and its file "41_42.txt".
    const std::int32_t itemId = NextValue(c);
    const std::string fileName = NewFileName(c, itemId, extension);
    std::string displayName = name, description;
    if (from) {
        const Db::Recordset rs =
            c.Query("SELECT DisplayName, Description FROM MR_Items WHERE ItemID = ?", {from->itemId});
        if (!rs.Empty()) {
            displayName = rs[0][0].AsText();
            description = rs[0][1].AsText();
        }
    }
    // CreatedBy keeps the row hidden from other connections until CommitTexts clears it.
    c.Execute("INSERT INTO MR_Items (ItemID, OwnerName, ServiceName, IdentityName, LanguageID, Extension, DisplayName, "
              "Description, FileName, LastModificationDate, CreatedBy) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
              {itemId, owner, service, name, language, extension, displayName, description, fileName,
               Platform::CurrentLocalDate(), connection});
    // The working file is the item's own file, so a commit has no name to switch and a rollback
    // deletes just this one file.
    c.Execute("INSERT INTO MR_Pending (ItemID, ConnectionID, WorkFileName, ModifiesFile, ModifiesProperties, Deleted) "
              "VALUES (?, ?, ?, ?, ?, 0)",
              {itemId, connection, fileName, (mode & kModifyFile) ? 1 : 0, (mode & kModifyProperties) ? 1 : 0});
    return itemId;
}

// Ends a connection's pending changes without them; the files to delete.
std::vector<std::string> DiscardPending(Db::Connection& c, std::int32_t connection)
{
    // The names are only collected here. The caller deletes the files after the transaction, so a
    // failed transaction leaves them in place.
    std::vector<std::string> files;
    const Db::Recordset rs = c.Query(
        "SELECT p.ItemID, p.WorkFileName, p.ModifiesFile, i.FileName, i.CreatedBy FROM MR_Pending p "
        "INNER JOIN MR_Items i ON i.ItemID = p.ItemID WHERE p.ConnectionID = ?",
        {connection});
    for (const Db::Row& r : rs) {
        // CreatedBy is NULL for a committed item, which therefore stays in MR_Items; only its
        // pending row goes.
        const bool created = !r[4].IsNull() && r[4].AsInt32() == connection;
        if (created) {
            files.push_back(r[3].AsText());
            // An uncommitted new item has nothing to go back to, so its row is removed together
            // with its file.
            c.Execute("DELETE FROM MR_Items WHERE ItemID = ?", {r[0].AsInt32()});
        } else if (r[2].AsInt32() != 0 && r[1].AsText() != r[3].AsText()) {
            // Only a separate working file may go. Where both names are equal, this is the
            // committed file, which the item still needs.
            files.push_back(r[1].AsText());
        }
    }
    c.Execute("DELETE FROM MR_Pending WHERE ConnectionID = ?", {connection});
    return files;
}

// Removes the items the connection deletes; their files (committed and working).
std::vector<std::string> CommitDeletions(Db::Connection& c, std::int32_t connection)
{
    // Covers items marked by DeleteItemByName. If item 12 was opened for its file before it was
    // deleted, both "12_13.txt" and the working "12_20.txt" are returned; otherwise just the
    // first, so no name appears twice.
    std::vector<std::string> files;
    const Db::Recordset rs = c.Query(
        "SELECT p.ItemID, p.WorkFileName, p.ModifiesFile, i.FileName FROM MR_Pending p INNER JOIN MR_Items i ON "
        "i.ItemID = p.ItemID WHERE p.ConnectionID = ? AND p.Deleted = 1",
        {connection});
    for (const Db::Row& r : rs) {
        files.push_back(r[3].AsText());
        if (r[2].AsInt32() != 0 && r[1].AsText() != r[3].AsText()) files.push_back(r[1].AsText());
        c.Execute("DELETE FROM MR_Pending WHERE ItemID = ?", {r[0].AsInt32()});
        c.Execute("DELETE FROM MR_Items WHERE ItemID = ?", {r[0].AsInt32()});
    }
    return files;
}

// Applies the texts of the connection's pending changes and makes its new items visible.
void CommitTexts(Db::Connection& c, std::int32_t connection)
{
    // Taken once, so all items of one commit carry the same date.
    const double now = Platform::CurrentLocalDate();
    const Db::Recordset rs = c.Query(
        "SELECT ItemID, DisplayName, Description FROM MR_Pending WHERE ConnectionID = ? AND Deleted = 0", {connection});
    for (const Db::Row& r : rs) {
        const std::int32_t item = r[0].AsInt32();
        // NULL means the text was not set and the stored one stays. An empty text is a value and
        // does overwrite.
        if (!r[1].IsNull()) c.Execute("UPDATE MR_Items SET DisplayName = ? WHERE ItemID = ?", {r[1].AsText(), item});
        if (!r[2].IsNull()) c.Execute("UPDATE MR_Items SET Description = ? WHERE ItemID = ?", {r[2].AsText(), item});
        // Clearing CreatedBy is what publishes a new item; for an item committed before, it
        // changes nothing. The date moves for each item still pending, even if no text was set.
        c.Execute("UPDATE MR_Items SET CreatedBy = NULL, LastModificationDate = ? WHERE ItemID = ?", {now, item});
    }
    // After CommitAndReconnect the pending rows live on. Without this, the next commit would apply
    // the same texts again.
    c.Execute("UPDATE MR_Pending SET DisplayName = NULL, Description = NULL WHERE ConnectionID = ?", {connection});
}

// Keeps a text in the pending row: this connection sees it at once, others after the commit. The
// item must have been opened for a change by this connection and not be marked deleted. `column`
// goes into the statement as it is, so callers pass fixed column names.
void SetText(Db::Connection& c, std::int32_t connection, std::int32_t itemId, const char* column,
             const std::string& text)
{
    OpenConnectionOwner(c, connection);
    const std::optional<PendingChange> pending = FindPending(c, itemId);
    if (!pending || pending->connection != connection || pending->deleted) throw Refused{kNotOpen};
    c.Execute(std::string("UPDATE MR_Pending SET ") + column + " = ? WHERE ItemID = ?", {text, itemId});
}

// Reads a process's start time from the proc file system, in clock ticks since boot. Returns -1
// when the process does not exist or its line cannot be used.
std::int64_t ProcessStartTime(std::int32_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(in, line)) return -1;
    // The command name may hold spaces and parentheses: fields count from the last ')'.
    const std::size_t close = line.rfind(')');
    if (close == std::string::npos) return -1;
    // Skips the parenthesis and the space after it, so reading starts at field 3, the state. In
    // "812 (a b) S 1 ..." the first field read is "S".
    std::istringstream fields(line.substr(close + 2));
    std::string field;
    for (int i = 3; i <= 22 && fields >> field; ++i) {
        if (i == 22) return std::stoll(field);
    }
    return -1;
}

} // namespace

// Replaces the observer for the whole process; an empty one turns reporting off.
void SetProcedureObserver(ProcedureObserver observer)
{
    std::lock_guard lock(g_observerLock);
    g_observer = std::move(observer);
}

ProcessIdentity ProcessIdentity::Current()
{
    // Zero-filled, with the last byte withheld from the call, so the name is terminated even when
    // it is cut off.
    char host[256] = {};
    ::gethostname(host, sizeof host - 1);
    const auto pid = static_cast<std::int32_t>(::getpid());
    return {host, pid, ProcessStartTime(pid)};
}

// Compares the start time as well as the ID, because the system reuses process IDs. Valid only for
// processes of this host, and an unreadable process counts as ended.
bool ProcessIdentity::IsRunning(std::int32_t processId, std::int64_t startTime)
{
    const std::int64_t start = ProcessStartTime(processId);
    return start >= 0 && start == startTime;
}

// Tells whether the whole name fits the pattern. '%' stands for any run of characters, including
// none; everything else, '_' too, must match exactly and in the same case. An empty pattern fits
// only an empty name.
bool MatchesItemPattern(std::string_view name, std::string_view pattern)
{
    // Greedy matching with one back-track point per '%'.
    std::size_t n = 0, p = 0, star = std::string_view::npos, mark = 0;
    while (n < name.size()) {
        // Tested before the literal comparison, so that a '%' in the pattern stays a wildcard even
        // where the name has a '%' too.
        if (p < pattern.size() && pattern[p] == '%') {
            // Remembers the place and lets '%' match nothing at first.
            star = p++;
            mark = n;
        } else if (p < pattern.size() && pattern[p] == name[n]) {
            ++p;
            ++n;
        } else if (star != std::string_view::npos) {
            // Lets the last '%' take one character more and tries again. For "abcb" and "%b", the
            // 'b' at index 1 matches first, but the name goes on, so '%' grows until the final 'b'
            // matches. Earlier '%' never need another try.
            p = star + 1;
            n = ++mark;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '%') ++p;
    // The name is used up; anything left in the pattern has no counterpart, as with "a" against
    // "ab".
    return p == pattern.size();
}

// Closes connections whose process ended without closing them and drops their pending changes,
// which would otherwise keep the items locked against other connections.
void CVaultProcedures::ClearConnections()
{
    const ProcessIdentity me = ProcessIdentity::Current();
    WithoutReturn(db_, "MR_ClearConnections", [&](Db::Connection& c) {
        // Limited to this host, since IsRunning can only judge local processes.
        const Db::Recordset rs =
            c.Query("SELECT ConnectionID, ProcessID, ProcessStart FROM MR_Connections WHERE IsOpen = 1 AND Host = ?",
                    {me.host});
        for (const Db::Row& r : rs) {
            if (ProcessIdentity::IsRunning(r[1].AsInt32(), r[2].AsInt64())) continue;
            const std::int32_t connection = r[0].AsInt32();
            DiscardPending(c, connection);
            c.Execute("UPDATE MR_Connections SET IsOpen = 0 WHERE ConnectionID = ?", {connection});
        }
    });
}

// Registers an open connection and returns its ID. Host, process ID and start time are stored so
// that ClearConnections can later tell whether its process still runs. An empty owner becomes
// "System".
std::int32_t CVaultProcedures::OpenConnection2(const std::string& owner)
{
    const ProcessIdentity me = ProcessIdentity::Current();
    return WithoutReturn(db_, "MR_OpenConnection2", [&](Db::Connection& c) {
        const std::int32_t id = NextValue(c);
        c.Execute("INSERT INTO MR_Connections (ConnectionID, OwnerName, Host, ProcessID, ProcessStart, IsOpen) "
                  "VALUES (?, ?, ?, ?, ?, 1)",
                  {id, owner.empty() ? std::string(kSystem) : owner, me.host, me.processId, me.startTime});
        return id;
    });
}

// Returns the owner's own setting, or that of "System" when the owner has no row, or 0 when
// neither has one. A stored 0 counts as a setting and does not fall back.
std::int32_t CVaultProcedures::GetDefaultLanguage(const std::string& owner)
{
    return WithoutReturn(db_, "MR_GetDefaultLanguage", [&](Db::Connection& c) {
        const Db::Recordset rs = c.Query(
            "SELECT DefaultLanguage FROM MR_Owners WHERE OwnerName = ? UNION ALL "
            "SELECT DefaultLanguage FROM MR_Owners WHERE OwnerName = 'System' AND NOT EXISTS "
            "(SELECT 1 FROM MR_Owners WHERE OwnerName = ?)",
            {owner, owner});
        return rs.Empty() ? 0 : rs[0][0].AsInt32();
    }, Db::TransactionMode::Read);
}

// Inserts or replaces the row in one statement, so it makes no difference whether the owner had
// one.
void CVaultProcedures::SetDefaultLanguage(const std::string& owner, std::int32_t language)
{
    WithoutReturn(db_, "MR_SetDefaultLanguage", [&](Db::Connection& c) {
        c.Execute("INSERT INTO MR_Owners (OwnerName, DefaultLanguage) VALUES (?, ?) ON CONFLICT (OwnerName) DO UPDATE "
                  "SET DefaultLanguage = excluded.DefaultLanguage",
                  {owner, language});
    });
}

// Keeps one row per service and language; a second call for the same pair replaces both texts,
// also with empty ones.
void CVaultProcedures::SetServiceProperties(const std::string& service, std::int32_t language,
                                            const std::string& displayName, const std::string& description)
{
    WithoutReturn(db_, "MR_SetServiceProperties", [&](Db::Connection& c) {
        c.Execute("INSERT INTO MR_Services (ServiceName, LanguageID, DisplayName, Description) VALUES (?, ?, ?, ?) "
                  "ON CONFLICT (ServiceName, LanguageID) DO UPDATE SET DisplayName = excluded.DisplayName, "
                  "Description = excluded.Description",
                  {service, language, displayName, description});
    });
}

// Lists the owners with at least one committed item of the service. Items still being made do not
// count, so an owner can first appear after a commit.
std::int32_t CVaultProcedures::GetUsers(const std::string& service, std::vector<std::string>* owners)
{
    owners->clear();
    return WithReturn(db_, "MR_GetUsers", [&](Db::Connection& c) {
        owners->clear();
        for (const Db::Row& r : c.Query("SELECT DISTINCT OwnerName FROM MR_Items WHERE ServiceName = ? AND CreatedBy "
                                        "IS NULL ORDER BY OwnerName",
                                        {service}))
            owners->push_back(r[0].AsText());
    });
}

// Returns one row per service and language, sorted so that the languages of a service stand
// together. NULL texts come back empty.
std::vector<ServiceRow> CVaultProcedures::GetServices()
{
    return WithoutReturn(db_, "MR_GetServices", [&](Db::Connection& c) {
        std::vector<ServiceRow> rows;
        for (const Db::Row& r : c.Query("SELECT ServiceName, LanguageID, DisplayName, Description FROM MR_Services "
                                        "ORDER BY ServiceName, LanguageID"))
            rows.push_back({r[0].AsText(), r[1].AsInt32(), Text(r[2]), Text(r[3])});
        return rows;
    });
}

void CVaultProcedures::DeleteUser(const std::string& owner)
{
    WithoutReturn(db_, "MR_DeleteUser", [&](Db::Connection& c) {
        // Pending rows are found through MR_Items, so they have to go before the items do.
        c.Execute("DELETE FROM MR_Pending WHERE ItemID IN (SELECT ItemID FROM MR_Items WHERE OwnerName = ?)", {owner});
        c.Execute("DELETE FROM MR_Items WHERE OwnerName = ?", {owner});
        // The row of "System" stays because GetDefaultLanguage falls back to it for owners without
        // one.
        if (owner != kSystem) c.Execute("DELETE FROM MR_Owners WHERE OwnerName = ?", {owner});
    });
}

// Finds or makes one item by its key and returns it as a single row. When a file has to be copied
// before writing, oldOwnerName and oldFileName name its source; otherwise they stay unset. The
// owner's own item comes before the shared one.
std::int32_t CVaultProcedures::OpenItem(std::int32_t mode, std::int32_t connection, const std::string& service,
                                        const std::string& name, std::int32_t language, const std::string& extension,
                                        std::vector<ItemRecordRow>* rows)
{
    rows->clear();
    return WithReturn(db_, "MR_OpenItem", [&](Db::Connection& c) {
        // Cleared again inside, so that a repeated run of the body starts with an empty list.
        rows->clear();
        const std::string owner = OpenConnectionOwner(c, connection);
        std::optional<StoredItem> own = FindItem(c, owner, service, name, language, extension);
        if (own && own->createdBy && *own->createdBy != connection) {
            // Another connection is making it: not there yet for anyone else.
            if (mode & (kModifyFile | kModifyProperties)) throw Refused{kAccessDenied};
            // A reader goes on as if the item did not exist and may still get the shared one.
            own.reset();
        }
        // For a connection of "System" the first lookup has already covered the shared items.
        const std::optional<StoredItem> shared =
            owner == kSystem ? std::nullopt : FindItem(c, kSystem, service, name, language, extension);
        const bool sharedVisible = shared && !shared->createdBy;
        ItemRecordRow row;
        // Plain reading: nothing is made and no pending row is written, so it also works while
        // another connection has the item open for a change.
        if ((mode & (kModifyFile | kModifyProperties)) == 0) {
            std::int32_t id = 0;
            if (own) {
                const std::optional<PendingChange> pending = FindPending(c, own->itemId);
                // Only this connection's own deletion hides the item; one pending elsewhere takes
                // effect when it is committed. The shared item is not offered instead, which
                // agrees with VisibleItems.
                if (pending && pending->connection == connection && pending->deleted) throw Refused{kNotExists};
                id = own->itemId;
            } else if (sharedVisible) {
                id = shared->itemId;
            } else {
                throw Refused{kNotExists};
            }
            rows->push_back(VisibleItem(c, connection, owner, id));
            return;
        }
        if (own) {
            // The caller asked for a new item only, so an existing one is a refusal and not
            // something to open.
            if ((mode & kCanCreate) && !(mode & kCanOpen)) throw Refused{kAlreadyExists};
            const std::string old = OpenForChange(c, connection, *own, mode);
            row = VisibleItem(c, connection, owner, own->itemId);
            if (!old.empty()) {
                row.oldOwnerName = owner;
                row.oldFileName = old;
            }
        } else if (sharedVisible && (mode & kMakeCopy)) {
            // The shared item itself is not changed: the owner gets a new item with its texts, and
            // its file is named as the source of the copy.
            const std::int32_t id = CreateItem(c, connection, owner, service, name, language, extension, mode, shared);
            row = VisibleItem(c, connection, owner, id);
            row.oldOwnerName = kSystem;
            row.oldFileName = shared->fileName;
        } else if (mode & kCanCreate) {
            // Reached also when a shared item exists but no copy was asked for; the new item then
            // hides it and starts with its name as display name and an empty description.
            const std::int32_t id = CreateItem(c, connection, owner, service, name, language, extension, mode, {});
            row = VisibleItem(c, connection, owner, id);
        } else {
            // A visible shared item exists but may not be changed from here, which is a different
            // answer from there being none.
            throw Refused{sharedVisible ? kAccessDenied : kNotExists};
        }
        rows->push_back(std::move(row));
    });
}

// Lists the visible items of a service whose names fit the pattern, in the order of VisibleItems.
// A negative language means all languages. `owner` may be empty or the connection's own; another
// one is refused.
std::int32_t CVaultProcedures::Enumerate2(std::int32_t connection, const std::string& owner, const std::string& service,
                                          const std::string& pattern, std::int32_t language,
                                          std::vector<ItemRecordRow>* rows)
{
    rows->clear();
    return WithReturn(db_, "MR_Enumerate2", [&](Db::Connection& c) {
        rows->clear();
        const std::string connectionOwner = OpenConnectionOwner(c, connection);
        if (!owner.empty() && owner != connectionOwner) throw Refused{kAccessDenied};
        std::vector<ItemRecordRow> all =
            language < 0 ? VisibleItems(c, connection, connectionOwner, "i.ServiceName = ?", {service})
                         : VisibleItems(c, connection, connectionOwner, "i.ServiceName = ? AND i.LanguageID = ?",
                                        {service, language});
        // The pattern is matched here and not in SQL, so MatchesItemPattern alone decides what '%'
        // and letter case mean.
        for (ItemRecordRow& row : all)
            if (MatchesItemPattern(row.identityName, pattern)) rows->push_back(std::move(row));
    }, Db::TransactionMode::Read);
}

// Marks the matching items as deleted, whatever their extension and, for a negative language, in
// all languages. Rows and files stay until a commit, so a rollback brings the items back.
std::int32_t CVaultProcedures::DeleteItemByName(std::int32_t connection, const std::string& service,
                                                const std::string& name, std::int32_t language)
{
    return WithReturn(db_, "MR_DeleteItemByName", [&](Db::Connection& c) {
        const std::string owner = OpenConnectionOwner(c, connection);
        std::vector<ItemRecordRow> visible =
            language < 0 ? VisibleItems(c, connection, owner, "i.ServiceName = ? AND i.IdentityName = ?", {service, name})
                         : VisibleItems(c, connection, owner,
                                        "i.ServiceName = ? AND i.IdentityName = ? AND i.LanguageID = ?",
                                        {service, name, language});
        bool any = false;
        for (const ItemRecordRow& item : visible) {
            // A shared item cannot be deleted by another owner. One such match refuses the whole
            // call: if the name is the owner's in one language and shared in another, a negative
            // language deletes neither.
            if (item.ownerName != owner) throw Refused{kAccessDenied};
            const std::optional<PendingChange> pending = FindPending(c, item.itemId);
            if (pending && pending->connection != connection) throw Refused{kAccessDenied};
            // An item already open for a change keeps its row, so the commit still knows the
            // working file and can return it for deletion.
            if (pending)
                c.Execute("UPDATE MR_Pending SET Deleted = 1 WHERE ItemID = ?", {item.itemId});
            else
                c.Execute("INSERT INTO MR_Pending (ItemID, ConnectionID, WorkFileName, ModifiesFile, ModifiesProperties, "
                          "Deleted) SELECT ItemID, ?, FileName, 0, 0, 1 FROM MR_Items WHERE ItemID = ?",
                          {connection, item.itemId});
            any = true;
        }
        // Items this connection has already marked are no longer visible, so deleting them a
        // second time ends here as well.
        if (!any) throw Refused{kNotExists};
    });
}

// Opens an item known by its ID for changes to file and texts. For a shared item, the owner gets a
// copy, so the returned row carries a new item ID that the caller must use from then on.
std::int32_t CVaultProcedures::ReopenForWriting(std::int32_t connection, std::int32_t itemId,
                                                std::vector<ItemRecordRow>* rows)
{
    rows->clear();
    return WithReturn(db_, "MR_ReopenForWriting", [&](Db::Connection& c) {
        rows->clear();
        const std::string owner = OpenConnectionOwner(c, connection);
        // Refuses items that are hidden or deleted for this connection. It also ensures that the
        // lookups by key below find a row, which is why their results are used without a check.
        const ItemRecordRow item = VisibleItem(c, connection, owner, itemId);
        const std::int32_t mode = kModifyFile | kModifyProperties | kCanOpen;
        ItemRecordRow row;
        if (item.ownerName == owner) {
            const std::optional<StoredItem> own =
                FindItem(c, owner, item.serviceName, item.identityName, item.languageId, item.extension);
            const std::string old = OpenForChange(c, connection, *own, mode);
            row = VisibleItem(c, connection, owner, itemId);
            // The caller copies in any case: a working file made before is copied onto itself.
            row.oldOwnerName = owner;
            row.oldFileName = old.empty() ? row.fileName : old;
        } else {
            const std::optional<StoredItem> shared =
                FindItem(c, kSystem, item.serviceName, item.identityName, item.languageId, item.extension);
            const std::int32_t id = CreateItem(c, connection, owner, item.serviceName, item.identityName,
                                               item.languageId, item.extension, mode, shared);
            row = VisibleItem(c, connection, owner, id);
            row.oldOwnerName = kSystem;
            row.oldFileName = shared->fileName;
        }
        rows->push_back(std::move(row));
    });
}

void CVaultProcedures::SetDisplayName(std::int32_t connection, std::int32_t itemId, const std::string& text)
{
    WithoutReturn(db_, "MR_SetDisplayName", [&](Db::Connection& c) { SetText(c, connection, itemId, "DisplayName", text); });
}

void CVaultProcedures::SetDescription(std::int32_t connection, std::int32_t itemId, const std::string& text)
{
    WithoutReturn(db_, "MR_SetDescription", [&](Db::Connection& c) { SetText(c, connection, itemId, "Description", text); });
}

// Commits the pending deletions alone and returns their files. The connection stays open and its
// other changes remain pending.
std::vector<std::string> CVaultProcedures::DeleteFilesBeforeCommit(std::int32_t connection)
{
    return WithoutReturn(db_, "MR_DeleteFilesBeforeCommit", [&](Db::Connection& c) {
        OpenConnectionOwner(c, connection);
        return CommitDeletions(c, connection);
    });
}

// Publishes texts and new items but keeps the connection open and its items pending, so work can
// go on. The rows pair each committed file with its separate working file; MR_Items keeps the
// committed name.
std::vector<CopyRow> CVaultProcedures::CommitAndReconnect(std::int32_t connection)
{
    return WithoutReturn(db_, "MR_CommitAndReconnect", [&](Db::Connection& c) {
        const std::string owner = OpenConnectionOwner(c, connection);
        // The file names returned here are dropped. A caller that needs them calls
        // DeleteFilesBeforeCommit first, after which nothing is left to delete at this point.
        CommitDeletions(c, connection);
        std::vector<CopyRow> rows;
        const Db::Recordset rs = c.Query(
            "SELECT p.WorkFileName, i.FileName FROM MR_Pending p INNER JOIN MR_Items i ON i.ItemID = p.ItemID "
            "WHERE p.ConnectionID = ? AND p.ModifiesFile = 1 AND p.WorkFileName <> i.FileName",
            {connection});
        for (const Db::Row& r : rs) rows.push_back({owner, r[1].AsText(), owner, r[0].AsText()});
        CommitTexts(c, connection);
        return rows;
    });
}

// Applies everything and closes the connection. The returned files, of deleted items and of
// replaced versions, are no longer referred to and are for the caller to delete.
std::vector<std::string> CVaultProcedures::Commit2(std::int32_t connection)
{
    return WithoutReturn(db_, "MR_Commit2", [&](Db::Connection& c) {
        OpenConnectionOwner(c, connection);
        std::vector<std::string> files = CommitDeletions(c, connection);
        // Has to run while the pending rows still exist, since they hold the texts and tell which
        // items to publish.
        CommitTexts(c, connection);
        const Db::Recordset rs = c.Query(
            "SELECT p.ItemID, p.WorkFileName, i.FileName FROM MR_Pending p INNER JOIN MR_Items i ON i.ItemID = p.ItemID "
            "WHERE p.ConnectionID = ? AND p.ModifiesFile = 1 AND p.WorkFileName <> i.FileName",
            {connection});
        for (const Db::Row& r : rs) {
            // The working file becomes the item's file and the old one is handed back: with
            // "12_13.txt" committed and "12_20.txt" as working file, the item now names
            // "12_20.txt" and "12_13.txt" is returned. No file is copied.
            files.push_back(r[2].AsText());
            c.Execute("UPDATE MR_Items SET FileName = ? WHERE ItemID = ?", {r[1].AsText(), r[0].AsInt32()});
        }
        c.Execute("DELETE FROM MR_Pending WHERE ConnectionID = ?", {connection});
        c.Execute("UPDATE MR_Connections SET IsOpen = 0 WHERE ConnectionID = ?", {connection});
        return files;
    });
}

// Drops the pending changes and returns the files made for them. A nonzero `reconnect` keeps the
// connection open under the same ID; otherwise later calls with it are refused.
std::vector<std::string> CVaultProcedures::Rollback(std::int32_t connection, std::int32_t reconnect)
{
    return WithoutReturn(db_, "MR_Rollback", [&](Db::Connection& c) {
        OpenConnectionOwner(c, connection);
        std::vector<std::string> files = DiscardPending(c, connection);
        c.Execute("UPDATE MR_Connections SET IsOpen = ? WHERE ConnectionID = ?", {reconnect ? 1 : 0, connection});
        return files;
    });
}

} // namespace KELvo::PromptVault
