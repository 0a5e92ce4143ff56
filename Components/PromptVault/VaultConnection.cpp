/*
 * Carries one client's session with the store: Open gets a connection number from the database,
 * and the calls that follow pass it on until Commit or Rollback settles the changes. An item is a
 * database row plus a file on disk, so the database procedures return file names and the code here
 * copies or removes those files to match. Opening an item, enumerating, committing and rolling
 * back take the manager's lock. Errors travel inside as ComError and become an HRESULT at
 * ComBoundary. Items made here hold a reference to their connection.
 */
#include "Components/PromptVault/VaultConnection.h"

#include "Components/PromptVault/VaultCollections.h"
#include "Components/PromptVault/VaultItem.h"

#include <filesystem>
#include <system_error>

namespace KELvo::PromptVault {

using Platform::ComBoundary;
using Platform::Utf16ToUtf8;
using Platform::Utf8ToUtf16;

namespace {

// These three are single bits of the open flags and can be combined. With 33, modify and check
// together, only the modify branch of OpenItemAt runs.
constexpr std::int32_t kModifyFile = 1;
constexpr std::int32_t kCheckExists = 32;
constexpr std::int32_t kOpenAnySuitable = 64;
// The languages a refused open with OpenAnySuitable tries after the default, in order.
constexpr std::int32_t kFallbackLanguages[] = {0, 1033, 1049, 1042};

// Does not follow links, so a link counts as present even when its target is gone. An error reads
// as absent and nothing is thrown.
bool Exists(const std::filesystem::path& path)
{
    std::error_code ec;
    return std::filesystem::exists(std::filesystem::symlink_status(path, ec));
}

} // namespace

// Makes the object first and then asks the database for its number; a failure there leaves as an
// exception, and the caller gets no connection.
ComPtr<CMRConnection> CMRConnection::Open(CPromptVault* manager, std::shared_ptr<CVaultDatabase> db, std::u16string owner)
{
    ComPtr<CMRConnection> connection = Make(manager, std::move(owner));
    const std::string name = Utf16ToUtf8(connection->owner_);
    connection->number_ = db->Run([&](CVaultProcedures& p) { return p.OpenConnection2(name); });
    // Marked valid only after the number has arrived, because the rollback in the destructor needs
    // that number.
    connection->valid_ = true;
    std::int32_t language = 0;
    // Failing to find a default language does not stop the open; the field then keeps its initial
    // value.
    if (Platform::SUCCEEDED(manager->get_DefaultLanguage(Bstr(connection->owner_), &language)))
        connection->defaultLanguage_ = language;
    return connection;
}

CMRConnection::CMRConnection(CPromptVault* manager, std::u16string owner)
    : managerRef_(static_cast<IPromptVault*>(manager)), manager_(manager), owner_(std::move(owner))
{
}

CMRConnection::~CMRConnection()
{
    // Released without Commit: its changes go, with their working files.
    try {
        // Nothing may escape from here, since an exception leaving a destructor ends the process.
        if (IsValidConnection()) DeleteOwnerFiles(RunRollback(false));
    } catch (...) {
    }
}

void CMRConnection::DeleteOwnerFiles(const std::vector<std::string>& files)
{
    for (const std::string& file : files) {
        try {
            std::error_code ec;
            // A connection without an owner works in the folder of the system owner. Errors of the
            // removal itself go to ec, so a file that is already gone does no harm.
            std::filesystem::remove(manager_->ComposeFilePath(owner_.empty() ? kSystemOwner : owner_, Utf8ToUtf16(file)), ec);
        } catch (const Platform::ComError&) {
            // One file that cannot be named or removed does not stop the others.
        }
    }
}

// Undoes the changes in the database and returns the names of the files to remove. The callers
// delete them after this method has let go of the manager's lock.
std::vector<std::string> CMRConnection::RunRollback(bool reconnect)
{
    std::lock_guard lock(manager_->Lock());
    std::vector<std::string> files =
        manager_->GetDatabaseConnection()->Run([&](CVaultProcedures& p) { return p.Rollback(number_, reconnect ? 1 : 0); });
    // Reached only when the database call succeeded. If it throws, the connection stays valid and
    // the destructor tries the rollback again.
    valid_ = false;
    return files;
}

HRESULT CMRConnection::Commit(Platform::VARIANT_BOOL reconnect)
{
    return ComBoundary([&] {
        // Committing an invalid connection succeeds and does nothing, unless the caller wants to
        // go on using it, which is an error.
        if (!IsValidConnection()) {
            if (reconnect) ThrowComError(Platform::E_FAIL);
            return;
        }
        std::lock_guard lock(manager_->Lock());
        const std::u16string owner = owner_.empty() ? std::u16string(kSystemOwner) : owner_;
        std::shared_ptr<CVaultDatabase> db = manager_->GetDatabaseConnection();
        if (reconnect) {
            // Runs before the commit, whose result is the list of copies to make. number_ stays
            // the same throughout and serves the connection afterwards.
            DeleteOwnerFiles(db->Run([&](CVaultProcedures& p) { return p.DeleteFilesBeforeCommit(number_); }));
            for (const CopyRow& row : db->Run([&](CVaultProcedures& p) { return p.CommitAndReconnect(number_); })) {
                try {
                    std::error_code ec;
                    // Source and target each come with their own owner, so a file can pass from
                    // one owner's folder to another's. The database has already committed by now,
                    // so a row whose path is refused is skipped and the others are still copied.
                    std::filesystem::copy_file(
                        manager_->ComposeFilePath(Utf8ToUtf16(row.oldOwnerName), Utf8ToUtf16(row.oldFileName)),
                        manager_->ComposeFilePath(Utf8ToUtf16(row.ownerName), Utf8ToUtf16(row.fileName)),
                        std::filesystem::copy_options::overwrite_existing, ec);
                } catch (const Platform::ComError&) {
                }
            }
        } else {
            DeleteOwnerFiles(db->Run([&](CVaultProcedures& p) { return p.Commit2(number_); }));
        }
    });
}

// Stricter than Commit: an invalid connection is an error with or without reconnect. Files are
// deleted only after the database has rolled back.
HRESULT CMRConnection::Rollback(Platform::VARIANT_BOOL reconnect)
{
    return ComBoundary([&] {
        if (!IsValidConnection()) ThrowComError(Platform::E_FAIL);
        DeleteOwnerFiles(RunRollback(reconnect != 0));
    });
}

HRESULT CMRConnection::get_DefaultLanguage(std::int32_t* language)
{
    if (!language) return Platform::E_POINTER;
    *language = defaultLanguage_.load();
    return Platform::S_OK;
}

// Applies to this connection alone, for later opens that name no language; the manager's own
// default does not change. The value is not checked.
HRESULT CMRConnection::put_DefaultLanguage(std::int32_t language)
{
    defaultLanguage_ = language;
    return Platform::S_OK;
}

ComPtr<IMRItem> CMRConnection::MakeItem(const ItemRecordRow& row, std::int32_t flags)
{
    ItemState state;
    state.itemId = row.itemId;
    state.languageId = row.languageId;
    state.status = row.status;
    state.owner = Bstr(Utf8ToUtf16(row.ownerName));
    state.service = Bstr(Utf8ToUtf16(row.serviceName));
    state.name = Bstr(Utf8ToUtf16(row.identityName));
    state.displayName = Bstr(Utf8ToUtf16(row.displayName));
    state.extension = Bstr(Utf8ToUtf16(row.extension));
    state.description = Bstr(Utf8ToUtf16(row.description));
    // Built from the owner in the row, not the owner of the connection, as the two can differ.
    state.filePath = manager_->ComposeFilePath(state.owner.View(), Utf8ToUtf16(row.fileName));
    state.openFlags = flags;
    state.lastModificationDate = row.lastModificationDate;
    // The item keeps the connection alive, so the rollback in the destructor cannot happen while a
    // client still holds an item.
    return ComPtr<IMRItem>(CMRItem::Make(ComPtr<CMRConnection>(this), std::move(state)).Get());
}

// Opens one row and gets its file ready. The caller must hold the manager's lock and have cleared
// *item, which is set only on success.
void CMRConnection::OpenItemAt(std::int32_t flags, const Bstr& service, const Bstr& name, std::int32_t language,
                               const std::string& extension, IMRItem** item)
{
    std::vector<ItemRecordRow> rows;
    const std::int32_t code = manager_->GetDatabaseConnection()->Run([&](CVaultProcedures& p) {
        return p.OpenItem(flags, number_, service.Utf8(), name.Utf8(), language, extension, &rows);
    });
    if (code < 0) {
        if (!(flags & kOpenAnySuitable)) CheckReturnCode(code);
        // Taking the flag out keeps the nested calls to one level: 65 becomes 1, and a refusal
        // there throws instead of starting another search.
        const std::int32_t others = flags & ~kOpenAnySuitable;
        std::vector<std::int32_t> languages{defaultLanguage_.load()};
        languages.insert(languages.end(), std::begin(kFallbackLanguages), std::end(kFallbackLanguages));
        // With a default of 1049 the order is 1049, 0, 1033, 1049, 1042. The first success wins. A
        // failed copy or a missing file also throws in the nested call, so it too moves the search
        // on to the next language.
        for (std::int32_t l : languages) {
            try {
                OpenItemAt(others, service, name, l, extension, item);
                return;
            } catch (const Platform::ComError&) {
            }
        }
        // The last resort takes the first row listed under this name, with -1 in place of a
        // particular language. Such items are made with flags 0, and the file steps further down
        // are not run for them.
        std::vector<ComPtr<IMRItem>> any;
        try {
            any = EnumerateItemRecords(service, name, -1);
        } catch (const Platform::ComError&) {
        }
        if (!any.empty()) {
            *item = any.front().Detach();
            return;
        }
        // No row came with the refusal.
        ThrowComError(Platform::E_FAIL);
    }
    // A code that is not negative still counts as failure when no row came with it.
    if (rows.empty()) ThrowComError(Platform::E_FAIL);
    const ItemRecordRow& row = rows.front();
    ComPtr<IMRItem> made = MakeItem(row, flags);
    // The cast holds because MakeItem always creates a CMRItem.
    const std::filesystem::path filePath = static_cast<CMRItem*>(made.Get())->FilePath();
    if (flags & kModifyFile) {
        // When the row names an earlier file, its content is copied to the new path, so that
        // changes start from it while the earlier file stays as it is.
        if (!row.oldOwnerName.empty() && !row.oldFileName.empty()) {
            const std::filesystem::path old =
                manager_->ComposeFilePath(Utf8ToUtf16(row.oldOwnerName), Utf8ToUtf16(row.oldFileName));
            // An earlier file that is missing is passed over without error. Equal paths are
            // skipped because copying a file onto itself fails.
            if (Exists(old) && old != filePath) {
                std::error_code ec;
                if (!std::filesystem::copy_file(old, filePath, std::filesystem::copy_options::overwrite_existing, ec))
                    ThrowComErrorDescription(static_cast<HRESULT>(MR_E_UNABLE_TO_COPY_FILE),
                                             std::string_view("Assertion failed - CopyFile (OLE2T(init.old_file_name), "
                                                              "OLE2T(init.file_name), FALSE)"));
            }
        }
    } else if ((flags & kCheckExists) && !Exists(filePath)) {
        // Not applied when modifying, where an item without an earlier file may have no file yet.
        ThrowComErrorDescription(static_cast<HRESULT>(MR_E_FILE_NOT_EXISTS),
                                 std::string_view("Assertion failed - CheckFileExists(init.file_name)"));
    }
    *item = made.Detach();
}

HRESULT CMRConnection::OpenItem(std::int32_t flags, const Bstr& service, const Bstr& name, std::int32_t locale,
                                const Bstr& extension, IMRItem** item)
{
    if (!item) return Platform::E_POINTER;
    *item = nullptr;
    return ComBoundary([&] {
        if (!IsValidConnection()) ThrowComError(Platform::E_FAIL);
        std::lock_guard lock(manager_->Lock());
        // Only a null extension becomes wav. In the check that follows, the set of forbidden
        // characters is given its length of 3, since the null character in it would otherwise end
        // the set after the two slashes.
        const std::u16string ext = extension.IsNull() ? std::u16string(u"wav") : std::u16string(extension.View());
        // The extension becomes part of a file name.
        if (ext.find_first_of(std::u16string_view(u"/\\\0", 3)) != std::u16string::npos || ext == u"." || ext == u"..")
            ThrowComError(Platform::E_INVALIDARG);
        // A negative locale selects the connection's default language, while 0 is passed on as a
        // language of its own.
        OpenItemAt(flags, service, name, locale >= 0 ? locale : defaultLanguage_.load(), Utf16ToUtf8(ext), item);
    });
}

// Changes rows only and removes no file.
void CMRConnection::DeleteItemRows(const Bstr& service, const Bstr& name, std::int32_t language)
{
    CheckReturnCode(manager_->GetDatabaseConnection()->Run(
        [&](CVaultProcedures& p) { return p.DeleteItemByName(number_, service.Utf8(), name.Utf8(), language); }));
}

HRESULT CMRConnection::DeleteItem(const Bstr& service, const Bstr& name, std::int32_t locale,
                                  Platform::VARIANT_BOOL allLocales)
{
    return ComBoundary([&] {
        if (!IsValidConnection()) ThrowComError(Platform::E_FAIL);
        // allLocales overrides locale by sending -1. No default language is filled in here, unlike
        // in OpenItem, so a negative locale goes to the database as it is.
        DeleteItemRows(service, name, allLocales ? -1 : locale);
    });
}

// Shared by both listing calls and by the last resort of OpenItemAt. It takes no lock itself, so
// the caller must hold the manager's lock, and it reports failure by throwing.
std::vector<ComPtr<IMRItem>> CMRConnection::EnumerateItemRecords(const Bstr& service, const Bstr& pattern,
                                                                 std::int32_t language)
{
    if (!IsValidConnection()) ThrowComError(Platform::E_FAIL);
    // An empty pattern turns into the SQL wildcard that matches any name; other text is passed on
    // as written.
    const std::string like = pattern.View().empty() ? std::string("%") : pattern.Utf8();
    std::vector<ItemRecordRow> rows;
    CheckReturnCode(manager_->GetDatabaseConnection()->Run([&](CVaultProcedures& p) {
        return p.Enumerate2(number_, Utf16ToUtf8(owner_), service.Utf8(), like, language, &rows);
    }));
    std::vector<ComPtr<IMRItem>> items;
    // Files are neither checked nor copied for a listing, so an item can appear here although its
    // file is missing.
    for (const ItemRecordRow& row : rows) items.push_back(MakeItem(row, 0));
    return items;
}

HRESULT CMRConnection::EnumerateItems(const Bstr& service, const Bstr& item, std::int32_t language, IEnumMRItem** items)
{
    if (!items) return Platform::E_POINTER;
    *items = nullptr;
    // Declared outside the boundary so that it survives a failure. The caller then gets an empty
    // enumerator together with the error code, and has to release it all the same.
    std::vector<ComPtr<IMRItem>> list;
    const HRESULT hr = ComBoundary([&] {
        std::lock_guard lock(manager_->Lock());
        list = EnumerateItemRecords(service, item, language);
    });
    *items = CEnumMRItem::Make(std::make_shared<const std::vector<ComPtr<IMRItem>>>(std::move(list)), 0).Detach();
    return hr;
}

HRESULT CMRConnection::get_Items(const Bstr& service, const Bstr& item, std::int32_t language, IMRItems** items)
{
    if (!items) return Platform::E_POINTER;
    *items = nullptr;
    // As in EnumerateItems, a failure yields an empty list along with the error code.
    std::vector<ComPtr<IMRItem>> list;
    const HRESULT hr = ComBoundary([&] {
        std::lock_guard lock(manager_->Lock());
        list = EnumerateItemRecords(service, item, language);
    });
    *items = CMRItems::Make(std::move(list)).Detach();
    return hr;
}

// Gives the owner as it was passed to Open; the system owner's name is not filled in for an empty
// one.
HRESULT CMRConnection::get_Owner(Bstr* owner)
{
    if (!owner) return Platform::E_INVALIDARG;
    *owner = Bstr(owner_);
    return Platform::S_OK;
}

HRESULT CMRConnection::get_IsValid(Platform::VARIANT_BOOL* valid)
{
    if (!valid) return Platform::E_INVALIDARG;
    *valid = IsValidConnection() ? Platform::VARIANT_TRUE : Platform::VARIANT_FALSE;
    return Platform::S_OK;
}

HRESULT CMRConnection::InterfaceSupportsErrorInfo(Platform::REFIID riid)
{
    return riid == IID_IMRConnection || riid == Platform::IID_IDispatch ? Platform::S_OK : Platform::S_FALSE;
}

} // namespace KELvo::PromptVault
