// The store's nine catalogue procedures, written in C++ over Platform/Db: open a property
// for writing or reading, erase a property, a folder or a group, and list groups, folders
// and properties. Each method is the procedure's body and runs in whatever transaction the
// caller has open on the connection; the statements are prepared once, when the object is
// made (one object per pooled session).
//
// Names arrive as the module binds them (NameParameter of ValueCodec.h) and compare without
// regard to case: the procedures fold them (FoldName) into the key columns, and a stored
// name keeps the spelling of its first writer. Listings come in the order of the folded
// names, the same on both backends. Failures are Platform::Db::Error.
#pragma once
#include "Platform/Db/Db.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace KELvo::ProfileStore {

// What ProfileStore_OpenPropertyForRead returns; count 0 for a property without a value.
struct PropertyEntry {
    std::int32_t propId = 0;
    char16_t type = 0;
    std::int32_t count = 0;
};

class CProcedures {
public:
    explicit CProcedures(Platform::Db::Connection& db);

    // ProfileStore_OpenPropertyForWrite: finds or creates the property (and its group and
    // folder), sets its type and count, removes its value rows and returns its PropID. The
    // return status (0) is the result; the PropID goes to *propId. The look-up, made by
    // updating an existing property's row, comes first: its group and folder exist already. The changes to an existing
    // property (its row always updated, which keeps other writers of it waiting) are
    // queued (Platform::Db::Command::Queue): on a server they go with the transaction's
    // next round trip, which reports their failure. Given oldValuesLeft, the procedure may
    // leave an existing property's value rows in place and says so there (true): the caller
    // must then remove them in the transaction before it writes new ones, so that a server
    // can run the removal and the first insert as one statement.
    std::int32_t OpenPropertyForWrite(std::u16string_view group, std::u16string_view folder, std::u16string_view name,
                                      char16_t type, std::int32_t count, std::int32_t* propId,
                                      bool* oldValuesLeft = nullptr);
    // ProfileStore_OpenPropertyForRead: status 0 with the property's PropID, type and count,
    // or count 0 when there is no such property. The update flag carries no meaning.
    std::int32_t OpenPropertyForRead(std::u16string_view group, std::u16string_view folder, std::u16string_view name,
                                     PropertyEntry* entry, std::int32_t update);

    void EraseProperty(std::u16string_view group, std::u16string_view folder, std::u16string_view name);
    // The folder with every property and value row in it (the empty name is a folder too).
    void EraseFolder(std::u16string_view group, std::u16string_view folder);
    // The group with its folders, properties and value rows.
    void EraseGroup(std::u16string_view group);

    std::vector<std::u16string> GetGroups();
    // The groups open to an account that is not an administrator: the one named by its
    // identity, when it exists.
    std::vector<std::u16string> GetUserGroups(std::u16string_view account);
    std::vector<std::u16string> GetFolders(std::u16string_view group);
    std::vector<std::u16string> GetProperties(std::u16string_view group, std::u16string_view folder);

private:
    std::int32_t NextPropId();
    static std::vector<std::u16string> Names(const Platform::Db::Recordset& rows);

    Platform::Db::Command insertGroup_;
    Platform::Db::Command insertFolder_;
    Platform::Db::Command findProperty_;
    Platform::Db::Command insertProperty_;
    Platform::Db::Command updateProperty_;
    Platform::Db::Command bumpSequence_;
    Platform::Db::Command deletePropertyLongs_;
    Platform::Db::Command deletePropertyStrings_;
    std::optional<Platform::Db::Command> deletePropertyValues_; // PostgreSQL: both of the above
    Platform::Db::Command deleteProperty_;
    Platform::Db::Command deleteFolderLongs_;
    Platform::Db::Command deleteFolderStrings_;
    Platform::Db::Command deleteFolderProperties_;
    Platform::Db::Command deleteFolder_;
    Platform::Db::Command deleteGroupLongs_;
    Platform::Db::Command deleteGroupStrings_;
    Platform::Db::Command deleteGroupProperties_;
    Platform::Db::Command deleteGroupFolders_;
    Platform::Db::Command deleteGroup_;
    Platform::Db::Command listGroups_;
    Platform::Db::Command findGroup_;
    Platform::Db::Command listFolders_;
    Platform::Db::Command listProperties_;
};

} // namespace KELvo::ProfileStore
