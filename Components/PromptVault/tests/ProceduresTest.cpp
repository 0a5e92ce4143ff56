// The MR_ procedures as the store relies on them, called directly on a database with the
// store's schema: one row per procedure and case, run in order over one database, each
// row's result written as text.
#include "Components/PromptVault/VaultManager.h"
#include "Components/PromptVault/tests/VaultFixture.h"

namespace KELvo::PromptVault::Tests {
namespace {

// Writes the code as eight upper-case hex digits: 0 becomes 00000000 and -2147219966 becomes
// 80040602. The cast keeps the bits, so negative codes print without a sign.
std::string Code(std::int32_t code)
{
    char text[16];
    std::snprintf(text, sizeof text, "%08X", static_cast<std::uint32_t>(code));
    return text;
}

class VaultProceduresTest : public VaultTest {};

TEST_P(VaultProceduresTest, EachProcedureKeepsItsContract)
{
    Platform::Db::Connection db(connectString_);
    InstallPromptVaultSchema(db);
    InstallPromptVaultSchema(db); // a second install changes nothing
    CVaultProcedures p(db);
    // Shared by the rows through reference captures: a, b and sys hold connection numbers, item
    // the ID of alice's One, committed and working its file names, rows the last result. They are
    // reassigned on the way: b gets a new connection after its rollback, and a becomes bob's later
    // on. Moving a row can therefore break those after it.
    std::int32_t a = 0, b = 0, sys = 0, item = 0;
    std::string committed, working;
    std::vector<ItemRecordRow> rows;
    // Item rows as "<owner> <name> <status> <display> old=<owner>/<file>" (the file names
    // are checked by the rows that need them).
    auto show = [&](std::int32_t code) {
        // The argument, often the procedure call itself, is evaluated first, so rows already holds
        // that call's result here. A refusal is expected as the bare code, so such a call must
        // also leave rows empty. An old file is written as self when it equals the new name, as
        // committed when it is One's committed file, else as other, since the real names are made
        // by the database.
        std::string out = Code(code);
        for (const ItemRecordRow& r : rows)
            out += " | " + r.ownerName + " " + r.identityName + " " + std::to_string(r.status) + " " + r.displayName +
                   (r.oldFileName.empty() ? "" : " old=" + r.oldOwnerName + "/" + (r.oldFileName == r.fileName ? "self" : r.oldFileName == committed ? "committed" : "other"));
        return out;
    };
    // Some procedures return their code, others throw CVaultRefusal; this brings the second kind
    // to the same text. No throw gives "none", so a call that should have been refused fails its
    // row, and other exceptions pass on to the loop below.
    auto refusal = [&](auto&& call) {
        try {
            call();
        } catch (const CVaultRefusal& r) {
            return Code(r.Code());
        }
        return std::string("none");
    };
    auto joined = [](const std::vector<std::string>& v) {
        std::string out;
        for (const std::string& s : v) out += (out.empty() ? "" : ",") + s;
        return out;
    };
    const ProcessIdentity me = ProcessIdentity::Current();
    struct Row {
        const char* procedure;
        const char* what;
        std::function<std::string()> run;
        std::string expected;
    };
    // One story, told from top to bottom. Flags add up: 25 is 1 + 8 + 16 and 5 is 1 + 4. The flag
    // 4 row keeps 41 characters, which ends the text at "old=Syst": enough to show that the source
    // is System's, without the file name.
    const std::vector<Row> table = {
        {"MR_OpenConnection2", "numbers from 0 up", [&] { a = p.OpenConnection2("alice"); b = p.OpenConnection2("alice");
                                                          return std::to_string(a >= 0 && b > a); }, "1"},
        {"MR_OpenConnection2", "no owner is System", [&] { sys = p.OpenConnection2("");
             return db.Query("SELECT OwnerName FROM MR_Connections WHERE ConnectionID = ?", {sys})[0][0].AsText(); }, "System"},
        {"MR_GetDefaultLanguage", "System's for an owner without one", [&] { return std::to_string(p.GetDefaultLanguage("alice")); }, "1033"},
        {"MR_SetDefaultLanguage", "the owner's own", [&] { p.SetDefaultLanguage("alice", 1049);
             return std::to_string(p.GetDefaultLanguage("alice")) + " " + std::to_string(p.GetDefaultLanguage("System")); }, "1049 1033"},
        {"MR_OpenItem", "flags 25 make a User item", [&] { const auto c = p.OpenItem(25, a, "Voice", "One", 1033, "wav", &rows);
             // Keeps the item's ID and file name for later rows. at(0) throws when no row came
             // back, which the loop reports as text.
             item = rows.at(0).itemId; committed = rows.at(0).fileName; return show(c); }, "00000000 | alice One 1 One"},
        {"MR_OpenItem", "the file name is the database's", [&] { return std::to_string(committed == std::to_string(item) + "_" +
             committed.substr(committed.find('_') + 1) && committed.ends_with(".wav")); }, "1"},
        {"MR_OpenItem", "an item being made is no one else's yet", [&] { return show(p.OpenItem(0, b, "Voice", "One", 1033, "wav", &rows)); }, "80040602"},
        {"MR_SetDisplayName", "through the connection changing it", [&] { p.SetDisplayName(a, item, "First"); return std::string("ok"); }, "ok"},
        {"MR_SetDisplayName", "through another", [&] { return refusal([&] { p.SetDisplayName(b, item, "x"); }); }, "80040603"},
        {"MR_SetDescription", "through another", [&] { return refusal([&] { p.SetDescription(b, item, "x"); }); }, "80040603"},
        {"MR_Commit2", "a new item leaves no file behind", [&] { return joined(p.Commit2(a)); }, ""},
        {"MR_Commit2", "the connection is over", [&] { return refusal([&] { p.Commit2(a); }); }, "80040604"},
        {"MR_OpenItem", "on a finished connection", [&] { return show(p.OpenItem(0, a, "Voice", "One", 1033, "wav", &rows)); }, "80040604"},
        {"MR_Enumerate2", "all of the service", [&] { return show(p.Enumerate2(b, "alice", "Voice", "%", -1, &rows)); }, "00000000 | alice One 1 First"},
        {"MR_Enumerate2", "a pattern", [&] { return show(p.Enumerate2(b, "alice", "Voice", "T%", -1, &rows)); }, "00000000"},
        {"MR_Enumerate2", "another owner's", [&] { return show(p.Enumerate2(b, "bob", "Voice", "%", -1, &rows)); }, "80040600"},
        {"MR_OpenItem", "flag 1: a working file, the committed one to copy", [&] {
             // alice's item is already committed, so changing it gets a new working file, and the
             // committed one is named as the source to copy from.
             const auto c = p.OpenItem(1, b, "Voice", "One", 1033, "wav", &rows); working = rows.at(0).fileName; return show(c); },
         "00000000 | alice One 1 First old=alice/committed"},
        {"MR_OpenItem", "another owner's item is not there for System", [&] { return show(p.OpenItem(2, sys, "Voice", "One", 1033, "wav", &rows)); }, "80040602"},
        {"MR_ReopenForWriting", "the working file onto itself", [&] { return show(p.ReopenForWriting(b, item, &rows)); },
         "00000000 | alice One 1 First old=alice/self"},
        {"MR_Rollback", "lists the working file; reconnected", [&] { return std::to_string(p.Rollback(b, 1) == std::vector<std::string>{working}) +
             " " + std::to_string(p.Rollback(b, 0).empty()); }, "1 1"},
        {"MR_Rollback", "without reconnecting the connection is over", [&] { return refusal([&] { p.Rollback(b, 0); }); }, "80040604"},
        {"MR_OpenItem", "a shared item without flag 4", [&] { b = p.OpenConnection2("alice");
             // Commit2 ends the connection, so System needs a new one. Flags 17 are 1 + 16:
             // without 4, alice may not change the shared item.
             p.OpenItem(25, sys, "Voice", "Shared", 1033, "wav", &rows); p.Commit2(sys); sys = p.OpenConnection2("System");
             return show(p.OpenItem(17, b, "Voice", "Shared", 1033, "wav", &rows)); }, "80040600"},
        {"MR_OpenItem", "flag 4 copies it", [&] { return show(p.OpenItem(5, b, "Voice", "Shared", 1033, "wav", &rows)).substr(0, 41); },
         "00000000 | alice Shared 2 Shared old=Syst"},
        {"MR_OpenItem", "flag 8 alone on an existing item", [&] { return show(p.OpenItem(9, b, "Voice", "One", 1033, "wav", &rows)); }, "80040601"},
        {"MR_CommitAndReconnect", "copies working files over committed ones", [&] {
             // The copy goes from working to committed. The list has one entry although b also
             // made its copy of Shared: a new item has no committed file to be overwritten.
             p.OpenItem(1, b, "Voice", "One", 1033, "wav", &rows); working = rows.at(0).fileName;
             const auto copies = p.CommitAndReconnect(b);
             return std::to_string(copies.size()) + " " + std::to_string(copies.at(0).fileName == committed && copies.at(0).oldFileName == working); }, "1 1"},
        {"MR_DeleteItemByName", "all languages", [&] { return Code(p.DeleteItemByName(b, "Voice", "One", -1)); }, "00000000"},
        {"MR_DeleteFilesBeforeCommit", "the deleted items' files", [&] { const auto f = p.DeleteFilesBeforeCommit(b);
             return std::to_string(f.size()) + " " + std::to_string(f.at(0) == committed && f.at(1) == working); }, "2 1"},
        {"MR_DeleteItemByName", "nothing left", [&] { return Code(p.DeleteItemByName(b, "Voice", "One", -1)); }, "80040602"},
        {"MR_DeleteItemByName", "a shared item", [&] { return Code(p.DeleteItemByName(a = p.OpenConnection2("bob"), "Voice", "Shared", 1033)); }, "80040600"},
        {"MR_GetUsers", "owners with committed items", [&] { std::vector<std::string> owners;
             // The code is from the first call, the owners from the second, after the commit of b.
             // alice is still listed because her copy of Shared remains. The list must be
             // replaced, not added to, or names would appear twice.
             const auto c = p.GetUsers("Voice", &owners); p.Commit2(b); p.GetUsers("Voice", &owners); return Code(c) + " " + joined(owners); },
         "00000000 System,alice"},
        {"MR_SetServiceProperties", "one row per language", [&] { p.SetServiceProperties("Voice", 1033, "Voice", "V");
             p.SetServiceProperties("Voice", 1033, "Voice mail", "VM"); p.SetServiceProperties("Voice", 1049, "Почта", "П");
             std::string out; for (const ServiceRow& s : p.GetServices()) out += s.serviceName + ":" + std::to_string(s.languageId) + ":" + s.displayName + ":" + s.description + " ";
             return out; }, "Voice:1033:Voice mail:VM Voice:1049:Почта:П "},
        {"MR_ClearConnections", "only the connections of processes that are gone", [&] {
             // The same host and process number with another start time means a process that is
             // gone and whose number is in use again, so 900001 is closed. 900002 is on another
             // host, where this process cannot judge, and stays open.
             db.Execute("INSERT INTO MR_Connections (ConnectionID, OwnerName, Host, ProcessID, ProcessStart, IsOpen) VALUES (900001, 'bob', ?, ?, ?, 1)",
                        {me.host, me.processId, me.startTime + 1});
             db.Execute("INSERT INTO MR_Connections (ConnectionID, OwnerName, Host, ProcessID, ProcessStart, IsOpen) VALUES (900002, 'bob', 'elsewhere', 1, 1, 1)");
             // Leaves an item being made on the dead connection; clearing has to take it away with
             // the connection.
             p.OpenItem(25, 900001, "Voice", "Orphan", 1033, "wav", &rows);
             p.ClearConnections();
             std::string out;
             // Sorted by number, a comes first: its process is this one and alive, so the expected
             // flags are 1, 0, 1. The 0 after the space counts the Orphan items left.
             for (const Db::Row& r : db.Query("SELECT ConnectionID, IsOpen FROM MR_Connections WHERE ConnectionID IN (?, 900001, 900002) ORDER BY ConnectionID", {a}))
                 out += std::to_string(r[1].AsInt32());
             return out + " " + std::to_string(db.Query("SELECT ItemID FROM MR_Items WHERE IdentityName = 'Orphan'").Size()); },
         "101 0"},
        {"MR_DeleteUser", "the owner's items and language", [&] { p.DeleteUser("alice");
             return std::to_string(db.Query("SELECT ItemID FROM MR_Items WHERE OwnerName = 'alice'").Size()) + " " +
                    std::to_string(p.GetDefaultLanguage("alice")); }, "0 1033"},
    };
    for (const Row& row : table) {
        SCOPED_TRACE(std::string(row.procedure) + ": " + row.what);
        std::string got;
        try {
            got = row.run();
        } catch (const std::exception& e) {
            // An exception fails its row and the table goes on. Since later rows build on earlier
            // ones, the first failure is the one to read.
            got = std::string("threw ") + e.what();
        }
        EXPECT_EQ(got, row.expected);
    }
}

KELVO_VAULT_ON_BOTH_BACKENDS(VaultProceduresTest);

} // namespace
} // namespace KELvo::PromptVault::Tests
