/*
 * Answers an item's getters from the snapshot in state_ and sends text changes through the item's
 * connection to the database before the snapshot follows. Work that needs the connection takes it
 * from Attached() or tests connection_ itself, and Delete ends that link by clearing connection_.
 * lock_ guards both members and is held for short copies: it is released before a call into the
 * connection, the manager or the file system, so methods copy what they need first. Durations are
 * worked out from the wave file's chunks at each request.
 */
#include "Components/PromptVault/VaultItem.h"

#include "Platform/Com/Stream.h"
#include "Platform/Media/RiffReader.h"

#include <cmath>
#include <limits>
#include <system_error>

namespace KELvo::PromptVault {

using Platform::ComBoundary;
namespace Media = Platform::Media;

namespace {

bool Exists(const std::filesystem::path& path)
{
    // The link itself is looked at, so a dangling link counts as present. The error code keeps a
    // failed lookup from throwing, which matters because DoesFileExist calls this outside a
    // ComBoundary.
    std::error_code ec;
    return std::filesystem::exists(std::filesystem::symlink_status(path, ec));
}

std::uint32_t Le32(const std::uint8_t* p)
{
    // Lowest byte first: 44 AC 00 00 gives 0xAC44 = 44100. Each byte is widened before the shift,
    // since a promoted int could not hold a high byte shifted by 24.
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

} // namespace

std::int32_t ReadWaveDuration(const std::filesystem::path& path)
{
    Media::RiffReader riff;
    if (riff.Open(path) != Media::RiffError::None) return -1;
    Media::RiffChunk wave, fmt, data;
    if (riff.Descend(wave, nullptr, Media::FourCC("RIFF"), Media::FourCC("WAVE")) != Media::RiffError::None) return -1;
    if (riff.Descend(fmt, &wave, Media::FourCC("fmt ")) != Media::RiffError::None) return -1;
    // Format tag, channels, samples per second, average bytes per second, block alignment;
    // a shorter chunk is read as far as it goes.
    std::uint8_t format[14] = {};
    // A short "fmt " chunk leaves the rest of the array zero, so one that ends before offset 8
    // yields a byte rate of 0 and is refused below.
    std::size_t got = 0;
    if (riff.Read(fmt, format, sizeof format, &got) == Media::RiffError::ReadFailed) return -1;
    riff.Ascend(fmt);
    if (riff.Descend(data, &wave, Media::FourCC("data")) != Media::RiffError::None) return -1;
    const std::uint32_t bytesPerSecond = Le32(format + 8);
    if (bytesPerSecond == 0) return -1;
    // Multiplied in 64 bits: a 32-bit product would wrap from 4,294,968 bytes of data on.
    const std::uint64_t scaled = static_cast<std::uint64_t>(data.size) * 1000u;
    // Half the divisor is added so that the division rounds: 100000 bytes at 176400 bytes per
    // second are 566.89 ms, and (100000000 + 88200) / 176400 gives 567 where plain division gives
    // 566.
    const std::uint64_t duration = (scaled + bytesPerSecond / 2) / bytesPerSecond;
    // The limit is 2147483647 ms, a little under 25 days.
    if (duration > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) return -1;
    return static_cast<std::int32_t>(duration);
}

CMRItem::CMRItem(ComPtr<CMRConnection> connection, ItemState state)
    : connection_(std::move(connection)), state_(std::move(state))
{
}

std::filesystem::path CMRItem::FilePath()
{
    std::lock_guard lock(lock_);
    return state_.filePath;
}

// Returns a counted reference, so the connection outlives the caller's work even if another thread
// runs Delete meanwhile. It takes lock_, a plain mutex, so callers must not hold that lock yet.
ComPtr<CMRConnection> CMRItem::Attached()
{
    std::lock_guard lock(lock_);
    if (!connection_) ThrowComError(static_cast<HRESULT>(MR_E_NOT_EXISTS));
    return connection_;
}

HRESULT CMRItem::GetText(Bstr ItemState::*field, Bstr* out)
{
    if (!out) return Platform::E_POINTER;
    return ComBoundary([&] {
        // Called for its exception alone: a detached item ends here, before the field is read.
        Attached();
        std::lock_guard lock(lock_);
        *out = state_.*field;
    });
}

HRESULT CMRItem::get_FileName(Bstr* fileName)
{
    // A null pointer answers E_INVALIDARG here, as in get_LastModificationDate and get_Duration,
    // while the other getters answer E_POINTER.
    if (!fileName) return Platform::E_INVALIDARG;
    return ComBoundary([&] {
        Attached();
        std::lock_guard lock(lock_);
        *fileName = Bstr(Platform::Utf8ToUtf16(state_.filePath.string()));
    });
}

HRESULT CMRItem::get_ServiceName(Bstr* serviceName) { return GetText(&ItemState::service, serviceName); }
HRESULT CMRItem::get_Name(Bstr* name) { return GetText(&ItemState::name, name); }
HRESULT CMRItem::get_DisplayName(Bstr* displayName) { return GetText(&ItemState::displayName, displayName); }
HRESULT CMRItem::get_Description(Bstr* description) { return GetText(&ItemState::description, description); }
HRESULT CMRItem::get_Extension(Bstr* extension) { return GetText(&ItemState::extension, extension); }

HRESULT CMRItem::get_LanguageId(std::int32_t* languageId)
{
    if (!languageId) return Platform::E_POINTER;
    return ComBoundary([&] {
        Attached();
        std::lock_guard lock(lock_);
        *languageId = state_.languageId;
    });
}

HRESULT CMRItem::PutText(bool displayName, const Bstr& text)
{
    return ComBoundary([&] {
        ComPtr<CMRConnection> connection = Attached();
        if (!connection->IsValidConnection()) ThrowAssertionFailed(Platform::E_FAIL, "IsValid()");
        std::int32_t itemId;
        {
            // The id is read at the time of the call because ReOpen can move the item to another
            // row.
            std::lock_guard lock(lock_);
            itemId = state_.itemId;
        }
        // The database comes first: if it throws, the snapshot keeps the old text and still agrees
        // with the row.
        connection->Manager()->GetDatabaseConnection()->Run([&](CVaultProcedures& p) {
            if (displayName)
                p.SetDisplayName(connection->Number(), itemId, text.Utf8());
            else
                p.SetDescription(connection->Number(), itemId, text.Utf8());
        });
        std::lock_guard lock(lock_);
        (displayName ? state_.displayName : state_.description) = text;
    });
}

HRESULT CMRItem::put_DisplayName(const Bstr& displayName) { return PutText(true, displayName); }
HRESULT CMRItem::put_Description(const Bstr& description) { return PutText(false, description); }

HRESULT CMRItem::get_Status(MRItemStatus* status)
{
    // Attached() is not asked here, so the status can still be read after Delete; the modification
    // date and get_Data behave the same way.
    if (!status) return Platform::E_POINTER;
    std::lock_guard lock(lock_);
    *status = static_cast<MRItemStatus>(state_.status);
    return Platform::S_OK;
}

HRESULT CMRItem::get_LastModificationDate(Platform::DATE* date)
{
    if (!date) return Platform::E_INVALIDARG;
    std::lock_guard lock(lock_);
    *date = state_.lastModificationDate;
    return Platform::S_OK;
}

HRESULT CMRItem::put_LastModificationDate(Platform::DATE date)
{
    std::lock_guard lock(lock_);
    // Changes the snapshot alone; nothing is written to the database.
    state_.lastModificationDate = date;
    return Platform::S_OK;
}

HRESULT CMRItem::get_Data(MRItemInfo* info)
{
    if (!info) return Platform::E_POINTER;
    // One lock spans all the fields, so a concurrent PutText or ReOpen cannot mix old and new
    // values in the result.
    std::lock_guard lock(lock_);
    info->strFileName = Bstr(Platform::Utf8ToUtf16(state_.filePath.string()));
    info->strServiceName = state_.service;
    info->strName = state_.name;
    info->lLanguageId = state_.languageId;
    info->strDisplayName = state_.displayName;
    info->strDescription = state_.description;
    info->strExtension = state_.extension;
    info->Status = static_cast<MRItemStatus>(state_.status);
    return Platform::S_OK;
}

HRESULT CMRItem::ReOpen(std::int32_t flags)
{
    return ComBoundary([&] {
        {
            std::lock_guard lock(lock_);
            // Either of the two low bits asks for the reopening. Flags 0 or 4 do nothing (4 & 3 is
            // 0), and neither does a call on an item whose openFlags already has one of the bits.
            if ((flags & 3) == 0 || (state_.openFlags & 3) != 0) return;
        }
        ComPtr<CMRConnection> connection = Attached();
        if (!connection->IsValidConnection()) ThrowAssertionFailed(Platform::E_FAIL, "IsValid()");
        CPromptVault* manager = connection->Manager();
        // The manager's lock is taken before the item's; keep that order, since the reverse
        // elsewhere could deadlock.
        std::lock_guard managerLock(manager->Lock());
        std::int32_t itemId;
        {
            std::lock_guard lock(lock_);
            itemId = state_.itemId;
        }
        std::vector<ItemRecordRow> rows;
        CheckReturnCode(manager->GetDatabaseConnection()->Run(
            [&](CVaultProcedures& p) { return p.ReopenForWriting(connection->Number(), itemId, &rows); }));
        // No row means success with the item unchanged.
        if (rows.empty()) return;
        const ItemRecordRow& row = rows.front();
        // Both paths are composed before state_ is touched, so a name that ComposeFilePath refuses
        // leaves the snapshot as it was.
        const std::filesystem::path path =
            manager->ComposeFilePath(Platform::Utf8ToUtf16(row.ownerName), Platform::Utf8ToUtf16(row.fileName));
        const std::filesystem::path old =
            manager->ComposeFilePath(Platform::Utf8ToUtf16(row.oldOwnerName), Platform::Utf8ToUtf16(row.oldFileName));
        {
            std::lock_guard lock(lock_);
            state_.itemId = row.itemId;
            state_.filePath = path;
            state_.status = row.status;
            state_.openFlags = flags;
        }
        std::error_code ec;
        // An unchanged path is skipped because copy_file reports an error when source and target
        // are the same file.
        if (old != path && !std::filesystem::copy_file(old, path, std::filesystem::copy_options::overwrite_existing, ec))
            ThrowComErrorDescription(
                static_cast<HRESULT>(MR_E_UNABLE_TO_COPY_FILE),
                std::string_view("Assertion failed - CopyFile(OLE2T(init.old_file_name), OLE2T(init.file_name), FALSE)"));
    });
}

HRESULT CMRItem::Delete()
{
    return ComBoundary([&] {
        ComPtr<CMRConnection> connection;
        {
            std::lock_guard lock(lock_);
            // Copied directly and not through Attached(), so a second Delete answers E_FAIL
            // instead of MR_E_NOT_EXISTS.
            connection = connection_;
        }
        if (!connection || !connection->IsValidConnection()) ThrowComError(Platform::E_FAIL);
        Bstr service, name;
        std::int32_t language;
        {
            std::lock_guard lock(lock_);
            service = state_.service;
            name = state_.name;
            language = state_.languageId;
        }
        connection->DeleteItemRows(service, name, language);
        std::lock_guard lock(lock_);
        // Reached after the rows are deleted; a failure above leaves the item attached. The local
        // reference is destroyed after the lock guard, so if it is the last one, the connection's
        // rollback runs without lock_ held.
        connection_ = nullptr;
    });
}

HRESULT CMRItem::GetStream(std::int32_t flags, Platform::IStream** stream)
{
    if (!stream) return Platform::E_POINTER;
    // Works on a detached item too, since the path stays in the snapshot.
    return Platform::CreateStreamOnFile(FilePath(), static_cast<Platform::DWORD>(flags), stream);
}

HRESULT CMRItem::DoesFileExist(Platform::VARIANT_BOOL* exists)
{
    if (!exists) return Platform::E_POINTER;
    *exists = Exists(FilePath()) ? Platform::VARIANT_TRUE : Platform::VARIANT_FALSE;
    return Platform::S_OK;
}

HRESULT CMRItem::get_Duration(std::int32_t* milliseconds)
{
    if (!milliseconds) return Platform::E_INVALIDARG;
    return ComBoundary([&] {
        Attached();
        const std::filesystem::path path = FilePath();
        // A missing file gives the same code as a detached item; a file that exists but has no
        // usable duration gives E_FAIL.
        if (!Exists(path)) ThrowComError(static_cast<HRESULT>(MR_E_NOT_EXISTS));
        const std::int32_t duration = ReadWaveDuration(path);
        if (duration < 0) ThrowComError(Platform::E_FAIL);
        *milliseconds = duration;
    });
}

HRESULT CMRItem::InterfaceSupportsErrorInfo(Platform::REFIID riid)
{
    return riid == IID_IMRItem || riid == Platform::IID_IDispatch ? Platform::S_OK : Platform::S_FALSE;
}

} // namespace KELvo::PromptVault
