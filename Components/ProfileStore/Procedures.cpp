/*
 * Runs the catalogue procedures as prepared SQL on one connection. Writing a property first tries
 * to update its row and creates only what the update did not find; erasing works from the value
 * rows outward to properties, folders and the group; listings are sorted here rather than by the
 * database. No transaction is opened in this code, so a caller that needs the statements of a
 * procedure to take effect together has to hold one around the call.
 */
#include "Components/ProfileStore/Procedures.h"

#include "Components/ProfileStore/ValueCodec.h"
#include "Platform/Com/Bstr.h"

#include <algorithm>

namespace KELvo::ProfileStore {

using Platform::Db::Recordset;
using Platform::Db::Value;

namespace {

Value Text(std::u16string_view s) { return Value(Platform::Utf16ToUtf8(s)); }
// Key columns hold folded names, so each name compared with one has to pass through here; with
// Text a look-up would miss a row whose name was given in another case.
Value Key(std::u16string_view s) { return Text(FoldName(s)); }

// The value rows of the properties a WHERE clause over ProfileStore_Properties selects.
constexpr char kFolderSelection[] = "GroupKey = ? AND FolderKey = ?";

} // namespace

// Parameters bind by position, so the order of the question marks fixes the order of the values in
// the methods below: updateProperty_ takes type and count before the three keys, insertProperty_
// takes the id first. ON CONFLICT DO NOTHING lets a group or folder be inserted without a look-up,
// and an existing row keeps its spelling.
CProcedures::CProcedures(Platform::Db::Connection& db)
    : insertGroup_(db.Prepare("INSERT INTO ProfileStore_Groups (GroupKey, Name) VALUES (?, ?) ON CONFLICT DO NOTHING")),
      insertFolder_(db.Prepare(
          "INSERT INTO ProfileStore_Folders (GroupKey, FolderKey, Name) VALUES (?, ?, ?) ON CONFLICT DO NOTHING")),
      findProperty_(db.Prepare(
          "SELECT PropID, Type, ValueCount FROM ProfileStore_Properties WHERE GroupKey = ? AND FolderKey = ? AND PropKey = ?")),
      insertProperty_(db.Prepare("INSERT INTO ProfileStore_Properties (PropID, GroupKey, FolderKey, PropKey, Name, Type, "
                                 "ValueCount) VALUES (?, ?, ?, ?, ?, ?, ?) ON CONFLICT DO NOTHING")),
      // Finds the property and takes its row in one statement.
      updateProperty_(db.Prepare("UPDATE ProfileStore_Properties SET Type = ?, ValueCount = ? WHERE GroupKey = ? AND "
                                 "FolderKey = ? AND PropKey = ? RETURNING PropID")),
      // Drawn and read in one statement: one round trip to a server.
      bumpSequence_(
          db.Prepare("UPDATE ProfileStore_Sequence SET LastValue = LastValue + 1 WHERE ID = 1 RETURNING LastValue")),
      deletePropertyLongs_(db.Prepare("DELETE FROM ProfileStore_LongProperties WHERE PropID = ?")),
      deletePropertyStrings_(db.Prepare("DELETE FROM ProfileStore_StringProperties WHERE PropID = ?")),
      // A server runs both deletes as one statement: they need nothing from each other.
      deletePropertyValues_(db.GetBackend() == Platform::Db::Backend::Postgresql
                                ? std::optional<Platform::Db::Command>(db.Prepare(
                                      "WITH l AS (DELETE FROM ProfileStore_LongProperties WHERE PropID = ?) "
                                      "DELETE FROM ProfileStore_StringProperties WHERE PropID = ?"))
                                : std::nullopt),
      deleteProperty_(db.Prepare("DELETE FROM ProfileStore_Properties WHERE PropID = ?")),
      deleteFolderLongs_(db.Prepare(std::string("DELETE FROM ProfileStore_LongProperties WHERE PropID IN (SELECT PropID "
                                                "FROM ProfileStore_Properties WHERE ") + kFolderSelection + ")")),
      deleteFolderStrings_(db.Prepare(std::string("DELETE FROM ProfileStore_StringProperties WHERE PropID IN (SELECT "
                                                  "PropID FROM ProfileStore_Properties WHERE ") + kFolderSelection + ")")),
      deleteFolderProperties_(db.Prepare(std::string("DELETE FROM ProfileStore_Properties WHERE ") + kFolderSelection)),
      deleteFolder_(db.Prepare(std::string("DELETE FROM ProfileStore_Folders WHERE ") + kFolderSelection)),
      deleteGroupLongs_(db.Prepare("DELETE FROM ProfileStore_LongProperties WHERE PropID IN (SELECT PropID FROM "
                                   "ProfileStore_Properties WHERE GroupKey = ?)")),
      deleteGroupStrings_(db.Prepare("DELETE FROM ProfileStore_StringProperties WHERE PropID IN (SELECT PropID FROM "
                                     "ProfileStore_Properties WHERE GroupKey = ?)")),
      deleteGroupProperties_(db.Prepare("DELETE FROM ProfileStore_Properties WHERE GroupKey = ?")),
      deleteGroupFolders_(db.Prepare("DELETE FROM ProfileStore_Folders WHERE GroupKey = ?")),
      deleteGroup_(db.Prepare("DELETE FROM ProfileStore_Groups WHERE GroupKey = ?")),
      listGroups_(db.Prepare("SELECT Name FROM ProfileStore_Groups")),
      findGroup_(db.Prepare("SELECT Name FROM ProfileStore_Groups WHERE GroupKey = ?")),
      listFolders_(db.Prepare("SELECT Name FROM ProfileStore_Folders WHERE GroupKey = ?")),
      listProperties_(db.Prepare("SELECT Name FROM ProfileStore_Properties WHERE GroupKey = ? AND FolderKey = ?"))
{
}

// The sequence is a single row that has to exist, as the result is read without a check for
// emptiness. With LastValue at 41 the call stores and returns 42. The update holds the row until
// the caller's transaction ends, so transactions that create properties take turns here.
std::int32_t CProcedures::NextPropId()
{
    return bumpSequence_.Query()[0][0].AsInt32();
}

// For an existing property with id 7 the update returns 7 and the first pass ends there. For a new
// one it returns nothing, an id such as 42 is drawn and the insert reports one row. If another
// writer was faster, the insert reports none, 42 stays unused and the second pass picks up the
// other writer's id.
std::int32_t CProcedures::OpenPropertyForWrite(std::u16string_view group, std::u16string_view folder,
                                               std::u16string_view name, char16_t type, std::int32_t count,
                                               std::int32_t* propId, bool* oldValuesLeft)
{
    // Cleared first, so that the answer is false for a property created here, which has no old
    // values.
    if (oldValuesLeft)
        *oldValuesLeft = false;
    const Value groupKey = Key(group), folderKey = Key(folder), propKey = Key(name);
    const Value typeText = Text(std::u16string_view(&type, 1));
    // Statements whose answer is not needed are queued: on a server they go with the
    // transaction's next round trip. An existing property has its group and folder, made
    // with it. The look-up is the update of its row, always made, even to the type and
    // count it has: the update holds the row until the transaction ends, so two writers of
    // one property take turns, and the second one's delete, a statement after the update,
    // sees and removes the first one's value.
    // A writer in another transaction may create the same property between the look-up and
    // the insert; the insert then does nothing and the second look-up finds its row.
    for (int attempt = 0; attempt < 2; ++attempt) {
        const Recordset found = updateProperty_.Query({typeText, count, groupKey, folderKey, propKey});
        if (!found.Empty()) {
            const std::int32_t id = found[0][0].AsInt32();
            if (oldValuesLeft) {
                *oldValuesLeft = true;
            } else if (deletePropertyValues_) {
                // The combined statement has one parameter in each of its two deletes, so the id
                // is bound twice.
                deletePropertyValues_->Queue({id, id});
            } else {
                deletePropertyLongs_.Queue({id});
                deletePropertyStrings_.Queue({id});
            }
            *propId = id;
            return 0;
        }
        // Queued ahead of the property's insert, so its group and folder exist by the time it
        // runs. A second pass need not repeat them, being in the same transaction.
        if (attempt == 0) {
            insertGroup_.Queue({groupKey, Text(group)});
            insertFolder_.Queue({groupKey, folderKey, Text(folder)});
        }
        const std::int32_t id = NextPropId();
        // Executed at once rather than queued, because the row count decides: 1 means this call
        // made the property, 0 that its row was already there.
        if (insertProperty_.Execute({id, groupKey, folderKey, propKey, Text(name), typeText, count}) == 1) {
            *propId = id;
            return 0;
        }
    }
    throw Platform::Db::Error(Platform::Db::ErrorKind::Busy, "the property was created and removed meanwhile");
}

std::int32_t CProcedures::OpenPropertyForRead(std::u16string_view group, std::u16string_view folder,
                                              std::u16string_view name, PropertyEntry* entry, std::int32_t /*update*/)
{
    *entry = PropertyEntry{};
    // The entry was reset above, so a missing property leaves id, type and count at 0 instead of
    // values from an earlier call.
    const Recordset found = findProperty_.Query({Key(group), Key(folder), Key(name)});
    if (found.Empty())
        return 0;
    entry->propId = found[0][0].AsInt32();
    const std::u16string type = Platform::Utf8ToUtf16(found[0][1].AsText());
    // The type is the first character of the stored text; an empty text gives 0, since front()
    // needs at least one character.
    entry->type = type.empty() ? char16_t(0) : type.front();
    entry->count = found[0][2].AsInt32();
    return 0;
}

void CProcedures::EraseProperty(std::u16string_view group, std::u16string_view folder, std::u16string_view name)
{
    const Recordset found = findProperty_.Query({Key(group), Key(folder), Key(name)});
    if (found.Empty())
        return;
    const Value id = found[0][0];
    // The id was read beforehand and ties the value rows to the property, so they are removed by
    // it before the property's own row goes.
    deletePropertyLongs_.Execute({id});
    deletePropertyStrings_.Execute({id});
    deleteProperty_.Execute({id});
}

void CProcedures::EraseFolder(std::u16string_view group, std::u16string_view folder)
{
    const std::vector<Value> selection{Key(group), Key(folder)};
    // The order matters: both value deletes find their ids through ProfileStore_Properties. With
    // the property rows gone first they would match nothing and leave the values behind.
    deleteFolderLongs_.Execute(selection);
    deleteFolderStrings_.Execute(selection);
    deleteFolderProperties_.Execute(selection);
    deleteFolder_.Execute(selection);
}

void CProcedures::EraseGroup(std::u16string_view group)
{
    const std::vector<Value> selection{Key(group)};
    // Same order as for a folder, and for the same reason. An unknown group matches no rows, which
    // is not an error.
    deleteGroupLongs_.Execute(selection);
    deleteGroupStrings_.Execute(selection);
    deleteGroupProperties_.Execute(selection);
    deleteGroupFolders_.Execute(selection);
    deleteGroup_.Execute(selection);
}

// Expects the name in the first column of each row. Pairs compare by folded name first and by
// stored spelling only between equal keys, so "alpha" comes before "Zeta", which a comparison of
// the spellings alone would turn round.
std::vector<std::u16string> CProcedures::Names(const Recordset& rows)
{
    std::vector<std::pair<std::u16string, std::u16string>> keyed;
    keyed.reserve(rows.Size());
    for (const auto& row : rows) {
        std::u16string name = Platform::Utf8ToUtf16(row[0].AsText());
        // FoldName still sees the whole name: std::move only casts, and the string is moved from
        // later, inside emplace_back.
        keyed.emplace_back(FoldName(name), std::move(name));
    }
    std::sort(keyed.begin(), keyed.end());
    std::vector<std::u16string> names;
    names.reserve(keyed.size());
    for (auto& [key, name] : keyed)
        names.push_back(std::move(name));
    return names;
}

std::vector<std::u16string> CProcedures::GetGroups() { return Names(listGroups_.Query()); }

std::vector<std::u16string> CProcedures::GetUserGroups(std::u16string_view account)
{
    // The account is matched against the group key itself, so the list is empty unless a group
    // bears the account's name.
    return Names(findGroup_.Query({Key(account)}));
}

std::vector<std::u16string> CProcedures::GetFolders(std::u16string_view group)
{
    return Names(listFolders_.Query({Key(group)}));
}

std::vector<std::u16string> CProcedures::GetProperties(std::u16string_view group, std::u16string_view folder)
{
    // An empty folder name selects the properties of the folder so named, not those of the whole
    // group.
    return Names(listProperties_.Query({Key(group), Key(folder)}));
}

} // namespace KELvo::ProfileStore
