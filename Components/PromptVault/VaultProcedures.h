// The store's MR_ procedures, written once in C++ over Platform/Db. Each method is one
// procedure and runs in a transaction of its own (Platform::Db::RunProcedure); a refusal
// rolls the transaction back. Procedures with a return code give it as their result (0,
// or one of the MR_E_ codes); those without one raise CVaultRefusal. Database failures
// are Platform::Db::Error.
//
// What the database decides (README.md says it for administrators):
// - Items of "System" are the shared prompts (status System); an item of another owner is
//   Overriden when "System" has one of the same service, name, language and extension, else
//   User. A connection sees its owner's items and the shared ones its owner has not
//   overridden.
// - Opening for a change (flags 1 or 2) gives the item one pending change, held by that
//   connection until it commits or rolls back; another connection asking to change it, or
//   to delete it, meanwhile is refused with MR_E_ACCESS_DENIED. Flag 1 gives a working file
//   of a new name (the committed file as the old file to copy from); flag 2 alone keeps the
//   committed file. Flag 16 opens an existing item, flag 8 creates a missing one (without 16,
//   an existing one is MR_E_ALREADY_EXISTS); with neither, an existing one is opened. Flag 4
//   makes an owner's own copy of a shared item (its file as the old file); without it a
//   shared item cannot be changed through another owner's connection (MR_E_ACCESS_DENIED).
// - File names are "<item>_<serial>.<extension>" in the owner's folder, chosen here.
// - Commit switches changed items to their working files and lists the replaced files;
//   rollback lists the working files. With reconnection the committed names stay and the
//   working files are listed to be copied over them.
#pragma once
#include "Platform/Db/Db.h"

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace KELvo::PromptVault {

// A refusal of a procedure without a return code: the MR_E_ code.
class CVaultRefusal : public std::runtime_error {
public:
    explicit CVaultRefusal(std::int32_t code) : std::runtime_error("refused"), code_(code) {}
    std::int32_t Code() const { return code_; }

private:
    std::int32_t code_;
};

// An item row as the procedures deliver it.
struct ItemRecordRow {
    std::int32_t itemId = 0;
    std::int32_t languageId = 0;
    std::string ownerName;
    std::string serviceName;
    std::string identityName;
    std::string displayName;
    std::string extension;
    std::string description;
    std::string fileName;
    std::int32_t status = 0;
    double lastModificationDate = 0;
    std::string oldOwnerName; // empty when there is no previous file
    std::string oldFileName;
};

struct ServiceRow {
    std::string serviceName;
    std::int32_t languageId = 0;
    std::string displayName;
    std::string description;
};

// A target file (owner, file) to be filled from a source file (old owner, old file).
struct CopyRow {
    std::string ownerName;
    std::string fileName;
    std::string oldOwnerName;
    std::string oldFileName;
};

// The process that owns a connection: the host, the process id and the process's start
// time, so a later process with the same id is not taken for it.
struct ProcessIdentity {
    std::string host;
    std::int32_t processId = 0;
    std::int64_t startTime = 0;
    static ProcessIdentity Current();
    // Whether a process of this host with that id and start time is running.
    static bool IsRunning(std::int32_t processId, std::int64_t startTime);
};

// Told the name of every procedure as it starts (tests count them). Process-wide.
using ProcedureObserver = std::function<void(const char* procedure)>;
void SetProcedureObserver(ProcedureObserver observer);

class CVaultProcedures {
public:
    explicit CVaultProcedures(Platform::Db::Connection& db) : db_(db) {}

    void ClearConnections();
    std::int32_t OpenConnection2(const std::string& owner);
    std::int32_t GetDefaultLanguage(const std::string& owner);
    void SetDefaultLanguage(const std::string& owner, std::int32_t language);
    void SetServiceProperties(const std::string& service, std::int32_t language, const std::string& displayName,
                              const std::string& description);
    std::int32_t GetUsers(const std::string& service, std::vector<std::string>* owners);
    std::vector<ServiceRow> GetServices();
    void DeleteUser(const std::string& owner);
    std::int32_t OpenItem(std::int32_t mode, std::int32_t connection, const std::string& service,
                          const std::string& name, std::int32_t language, const std::string& extension,
                          std::vector<ItemRecordRow>* rows);
    std::int32_t Enumerate2(std::int32_t connection, const std::string& owner, const std::string& service,
                            const std::string& pattern, std::int32_t language, std::vector<ItemRecordRow>* rows);
    std::int32_t DeleteItemByName(std::int32_t connection, const std::string& service, const std::string& name,
                                  std::int32_t language);
    std::int32_t ReopenForWriting(std::int32_t connection, std::int32_t itemId, std::vector<ItemRecordRow>* rows);
    void SetDisplayName(std::int32_t connection, std::int32_t itemId, const std::string& text);
    void SetDescription(std::int32_t connection, std::int32_t itemId, const std::string& text);
    std::vector<std::string> DeleteFilesBeforeCommit(std::int32_t connection);
    std::vector<CopyRow> CommitAndReconnect(std::int32_t connection);
    std::vector<std::string> Commit2(std::int32_t connection);
    std::vector<std::string> Rollback(std::int32_t connection, std::int32_t reconnect);

private:
    Platform::Db::Connection& db_;
};

// The pattern of MR_Enumerate2: "%" matches any text, every other character itself.
bool MatchesItemPattern(std::string_view name, std::string_view pattern);

} // namespace KELvo::PromptVault
