/*
 * Turns the names and addresses a block is given into files or addresses the player can open.
 * PreparePlayList walks a single value or a list and sends each name through ResolveMediaAddress,
 * which picks a route by scheme: the prompt store, a store address, a local file, a download, or
 * the address unchanged. The store routes start from the session's MRContext, take its Connection
 * and open the item there. Inner helpers mostly throw ComError, while OpenPromptFileOnce and
 * ResolveMediaAddress turn it into an HRESULT with error information, which PreparePlayList throws
 * again. Downloads share one folder, and a process-wide lock covers writing and trimming it.
 */
#include "Components/ServiceBlocks/Tapi/PromptAccess.h"

#include "Components/Common/Module/RegistryHelpers.h"
#include "Platform/EventLog/EventLog.h"
#include "Platform/Com/SafeArray.h"
#include "Platform/Http/Download.h"

#include <algorithm>
#include <cwctype>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <system_error>
#include <vector>

namespace KELvo::CallControl {

namespace {

constexpr char kMrObjectAssertion[] = "Assertion failed - vMrObject.vt == VT_UNKNOWN || vMrObject.vt ==VT_DISPATCH";
constexpr char kMrConnectionAssertion[] =
    "Assertion failed - vMrConnection.vt == VT_UNKNOWN || vMrConnection.vt ==VT_DISPATCH";

// A value that must be an object: VT_DISPATCH or VT_UNKNOWN, else E_FAIL with the text.
Platform::IUnknown* ObjectIn(const Variant& value, const char* assertion)
{
    // Only the type is tested, so a variant of an object type that holds null gives null back;
    // both callers check for that themselves.
    if (value.Type() == Platform::VT_DISPATCH) return value.Dispatch();
    if (value.Type() == Platform::VT_UNKNOWN) return value.Unknown();
    ThrowComErrorDescription(Platform::E_FAIL, assertion);
}

// A failing fetch is thrown here, so callers only have to judge the value's type.
Variant Fetched(Platform::IDispatch* bag, const char16_t* name)
{
    Variant value;
    Check(FetchParam(bag, name, value));
    return value;
}

// The event carries two strings, the item first and the service second, and its message text
// depends on that order.
void ReportMissing(const std::string& source, const Bstr& item, const Bstr& service)
{
    // The text belongs to the source's own module; the entry is written whether that
    // module is installed here or not.
    Platform::EventLog::ReportEvent(source, Platform::EventLog::EventType::Error, 0, kPromptMissingEvent,
                                    std::vector<std::string>{item.Utf8(), service.Utf8()});
}

// Failures come back as an HRESULT and are not thrown. A store that reports success without
// handing over an item counts as E_POINTER. An empty eventSource means that nothing is written to
// the event log.
HRESULT OpenItemFile(IMRConnection* connection, const ServiceAndLanguage& where, const Bstr& item, Bstr& file,
                     std::int32_t flags, const std::string& eventSource)
{
    ComPtr<IMRItem> opened;
    HRESULT hr = connection->OpenItem(flags, where.service, item, where.language, Bstr(u"wav"), opened.Put());
    if (Platform::SUCCEEDED(hr)) hr = opened ? opened->get_FileName(&file) : Platform::E_POINTER;
    if (Platform::FAILED(hr) && !eventSource.empty()) {
        // The caller's error information is the store's; the report must not replace it.
        ComPtr<Platform::IErrorInfo> info;
        // GetErrorInfo takes the error object off the thread, so it has to be set again after the
        // report, or the caller would find none.
        Platform::GetErrorInfo(0, info.Put());
        ReportMissing(eventSource, item, where.service);
        Platform::SetErrorInfo(0, info.Get());
    }
    return hr;
}

// The download limits: settings under the suite's ServiceBlocks\Download key, with defaults.
struct DownloadSettings {
    // These values hold when the key or a setting is missing. The sizes are in bytes: 16u << 20 is
    // 16,777,216 (16 MiB) and 256u << 20 is 268,435,456 (256 MiB).
    std::uint32_t timeoutMs = 30000;
    std::uint32_t connectTimeoutMs = 10000;
    std::uint32_t maxBytes = 16u << 20;
    std::uint32_t cacheBytes = 256u << 20;
};

DownloadSettings ReadDownloadSettings()
{
    DownloadSettings settings;
    Platform::Registry::Key key;
    if (OpenSuiteKey("ServiceBlocks\\Download", Platform::Registry::KEY_QUERY_VALUE, key) != 0) return settings;
    std::uint32_t value = 0;
    // A stored 0 counts as not set and keeps the default, so 0 cannot be used to switch a limit
    // off. The same holds for the three settings below.
    if (key.QueryDword("Timeout", value) == 0 && value != 0) settings.timeoutMs = value;
    if (key.QueryDword("ConnectTimeout", value) == 0 && value != 0) settings.connectTimeoutMs = value;
    if (key.QueryDword("MaxBytes", value) == 0 && value != 0) settings.maxBytes = value;
    if (key.QueryDword("CacheBytes", value) == 0 && value != 0) settings.cacheBytes = value;
    return settings;
}

// One name per address, stable across runs: FNV-1a of the address, the extension of its
// path kept so the player knows the format.
std::string CacheName(const std::string& url)
{
    std::uint64_t hash = 14695981039346656037ull;
    for (unsigned char c : url) hash = (hash ^ c) * 1099511628211ull;
    // Sixteen hex digits and the terminator need 17 characters. The zero padding gives every hash
    // the same length.
    char name[32];
    std::snprintf(name, sizeof name, "%016llx", static_cast<unsigned long long>(hash));
    std::string extension;
    Platform::Http::UrlParts parts;
    if (Platform::Http::ParseUrl(url, &parts)) {
        const std::filesystem::path path(parts.path);
        extension = path.extension().string();
        // The extension comes from the address and becomes part of a file name, so only dots,
        // letters and digits pass, at most 8 characters with the dot. A path ending in /hello.mp3
        // keeps .mp3; one with no extension, or one refused here, gets .wav.
        const bool plain = extension.size() <= 8 && std::all_of(extension.begin(), extension.end(), [](char c) {
                               return c == '.' || std::isalnum(static_cast<unsigned char>(c));
                           });
        if (!plain) extension.clear();
    }
    return name + (extension.empty() ? std::string(".wav") : extension);
}

// Held while a download is written, renamed and trimmed. Two threads fetching the same address use
// the same .part name and would otherwise write into each other's file.
std::mutex g_cacheLock;

// Keeps the cache folder under its cap: the oldest files go first, the newest stays.
void TrimCache(const std::filesystem::path& folder, const std::filesystem::path& keep, std::uint64_t cap)
{
    struct Entry {
        std::filesystem::file_time_type time;
        std::uint64_t size;
        std::filesystem::path path;
    };
    std::vector<Entry> entries;
    std::uint64_t total = 0;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(folder, ec)) {
        if (!e.is_regular_file(ec)) continue;
        const std::uint64_t size = e.file_size(ec);
        entries.push_back({e.last_write_time(ec), size, e.path()});
        total += size;
    }
    // Oldest first by last write time. With a cap of 256 MiB and 300 MiB in the folder, removing
    // files of 30 and then 20 MiB leaves 250, and the loop stops there.
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.time < b.time; });
    for (const Entry& e : entries) {
        if (total <= cap) break;
        // The file just stored is about to be handed to the player, so it stays even when it alone
        // exceeds the cap; the folder can then remain over it.
        if (e.path == keep) continue;
        // The size is deducted only when the file is really gone. One that cannot be removed still
        // counts, and the next oldest is tried.
        if (std::filesystem::remove(e.path, ec)) total -= e.size;
    }
}

// An http address fetched into the download cache under the temporary folder; the cache
// file's name is the result. Only http is followed, redirects included.
Bstr Download(const Bstr& address)
{
    // Each call transfers the address again; a file stored earlier under the same name is replaced
    // by the rename, not reused.
    const DownloadSettings settings = ReadDownloadSettings();
    Platform::Http::TransferLimits limits;
    limits.protocols = "http";
    limits.timeoutMs = settings.timeoutMs;
    limits.connectTimeoutMs = settings.connectTimeoutMs;
    limits.maxBytes = settings.maxBytes;
    const std::string url = address.Utf8();
    Platform::Http::TransferResult fetched;
    try {
        // The transfer runs before the cache lock is taken, so a slow server does not hold up
        // other downloads.
        fetched = Platform::Http::Transfer(url, Platform::Http::Method::Get, limits);
    } catch (const Platform::ComError& e) {
        ThrowComErrorDescription(e.Error(), e.Description());
    }
    const std::filesystem::path folder = std::filesystem::path(TemporaryFolder()) / "MediaCache";
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    const std::filesystem::path file = folder / CacheName(url);
    const std::filesystem::path partial = file.string() + ".part";
    std::lock_guard guard(g_cacheLock);
    {
        // The inner scope closes the stream before the rename, so the file is complete and no
        // longer open when it gets its final name.
        std::ofstream out(partial, std::ios::binary | std::ios::trunc);
        out.write(fetched.body.data(), static_cast<std::streamsize>(fetched.body.size()));
        // A failed open, write or flush all leave the stream in a failed state, so this one test
        // covers them, including a folder that could not be created above.
        if (!out.flush()) {
            std::filesystem::remove(partial, ec);
            ThrowComErrorDescription(Platform::E_FAIL, "The download of " + url + " could not be stored");
        }
    }
    // The final name appears only once the whole body is on disk, so a half-written file is never
    // found under it.
    std::filesystem::rename(partial, file, ec);
    if (ec) ThrowComErrorDescription(Platform::E_FAIL, "The download of " + url + " could not be stored");
    // Trimming follows the rename so that the new file is counted. The comparison with the kept
    // path works because both are built from the same folder.
    TrimCache(folder, file, settings.cacheBytes);
    return Bstr::FromUtf8(file.string());
}

// The number at the front of the text, as the C library reads one: blanks and a sign first,
// then the digits up to the first other character; 0 when there are none.
std::int32_t LeadingNumber(std::u16string_view text)
{
    std::size_t at = 0;
    while (at < text.size() && (text[at] == u' ' || (text[at] >= u'\t' && text[at] <= u'\r'))) ++at;
    bool negative = false;
    // At most one sign is taken: "-12" gives -12, " 1033x" gives 1033, and "-+5" gives 0 because
    // the second sign ends the number.
    if (at < text.size() && (text[at] == u'-' || text[at] == u'+')) negative = text[at++] == u'-';
    std::int64_t value = 0;
    for (; at < text.size() && text[at] >= u'0' && text[at] <= u'9'; ++at) {
        value = value * 10 + (text[at] - u'0');
        // Holding the value at 2^31 keeps the 64-bit sum from overflowing however many digits
        // follow, and still leaves room for -2147483648.
        if (value > 0x80000000ll) value = 0x80000000ll;
    }
    return static_cast<std::int32_t>(negative ? -value : value);
}

bool SameLetters(std::u16string_view a, std::u16string_view b)
{
    // Equal length is required first, so "https" does not match "http".
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::towlower(a[i]) != std::towlower(b[i])) return false;
    return true;
}

// "file:" with its scheme and the slashes after it taken off, within the first 20
// characters (file:///C:/Prompts/x.wav gives C:/Prompts/x.wav).
std::u16string FileName(std::u16string_view address)
{
    const std::size_t limit = std::min<std::size_t>(address.size(), 20);
    std::size_t at = 0;
    const std::size_t colon = address.substr(0, limit).find(u':');
    if (colon != std::u16string_view::npos && colon + 1 < limit) at = colon + 1;
    while (at < limit && address[at] == u'/') ++at;
    return std::u16string(address.substr(at));
}

Bstr RepositoryItem(Platform::IDispatch* session, const Bstr& address, std::int32_t flags)
{
    ComPtr<Platform::IDispatch> mr = GetMRContext(session);
    ComPtr<IMRConnection> connection = GetMRConnection(mr.Get());
    std::u16string_view url = address.View();
    if (url.substr(0, 5) != u"mr://")
        ThrowComErrorDescription(Platform::E_FAIL, "Assertion failed - 0 == ::wcsncmp(bstrURL, L\"mr://\", 5)");
    std::u16string_view rest = url.substr(5);
    // The query goes first, so that a slash or # inside it cannot be mistaken for a separator.
    // Without a question mark the whole text is kept.
    rest = rest.substr(0, rest.find(u'?'));
    const std::size_t serviceBegin = rest.find(u'/');
    if (serviceBegin == std::u16string_view::npos)
        ThrowComErrorDescription(Platform::E_FAIL, "Assertion failed - iServiceBegin != wstring::npos");
    const std::u16string_view path = rest.substr(serviceBegin + 1);
    // The last slash splits service from item, so a service name may contain slashes but an item
    // name may not.
    const std::size_t nameBegin = path.rfind(u'/');
    if (nameBegin == std::u16string_view::npos)
        ThrowComErrorDescription(Platform::E_FAIL, "Assertion failed - iNameBegin != wstring::npos");
    ServiceAndLanguage where;
    where.service = Bstr(path.substr(0, nameBegin));
    std::u16string_view name = path.substr(nameBegin + 1);
    where.language = -1;
    // The last # starts the language. With none, or with nothing after it, the language stays -1.
    const std::size_t hash = name.rfind(u'#');
    if (hash != std::u16string_view::npos) {
        const std::u16string_view digits = name.substr(hash + 1);
        name = name.substr(0, hash);
        where.language = digits.empty() ? -1 : LeadingNumber(digits);
    }
    Bstr file;
    // The empty event source keeps this route out of the event log; the failure is thrown and
    // becomes the result of ResolveMediaAddress.
    Check(OpenItemFile(connection.Get(), where, Bstr(name), file, flags, {}));
    return file;
}

} // namespace

ComPtr<Platform::IDispatch> GetMRContext(Platform::IDispatch* session)
{
    const Variant value = Fetched(session, u"MRContext");
    Platform::IUnknown* object = ObjectIn(value, kMrObjectAssertion);
    ComPtr<Platform::IDispatch> bag;
    // A dispatch value is used as it is, and any other object is asked for IDispatch. A null
    // object of either type leaves the bag empty and ends in the error below.
    if (value.Type() == Platform::VT_DISPATCH) bag = ComPtr<Platform::IDispatch>(value.Dispatch());
    else if (object) Check(object->QueryInterface(Platform::IID_IDispatch, bag.PutVoid()));
    if (!bag) ThrowComErrorDescription(Platform::E_FAIL, kMrObjectAssertion);
    return bag;
}

ComPtr<IMRConnection> GetMRConnection(Platform::IDispatch* mrContext)
{
    const Variant value = Fetched(mrContext, u"Connection");
    Platform::IUnknown* object = ObjectIn(value, kMrConnectionAssertion);
    if (!object) ThrowComErrorDescription(Platform::E_FAIL, "Assertion failed - vMrConnection.punkVal");
    ComPtr<IMRConnection> connection;
    // The query gives the connection a reference of its own, so it outlives the fetched value.
    Check(object->QueryInterface(IID_IMRConnection, connection.PutVoid()));
    return connection;
}

// Each setting is decided on its own: the run's parameter wins when present, otherwise the
// context's value is used. A null params means the context supplies both, and a failing read of
// either throws.
ServiceAndLanguage GetServiceAndLanguage(Platform::IDispatch* params, Platform::IDispatch* mrContext)
{
    ServiceAndLanguage result;
    Variant value;
    if (params) Check(FetchParam(params, u"ServiceName", value));
    if (value.IsEmpty()) Check(ReadWideParam(mrContext, u"ServiceName", result.service));
    else result.service = TextOfValue(value);
    // Cleared so that the service name cannot be taken for the language if the next fetch leaves
    // the value untouched.
    value.Clear();
    if (params) Check(FetchParam(params, u"LanguageID", value));
    if (value.IsEmpty()) Check(ReadInt32Param(mrContext, u"LanguageID", result.language));
    else {
        Variant number;
        // The parameter may arrive as another type, such as the text "1033"; one that cannot
        // become a number throws.
        Check(Platform::ChangeType(number, value, Platform::VT_I4));
        result.language = number.I4();
    }
    return result;
}

// The connection and defaults are looked up once here, so repeated calls of Open go straight to
// the store. A missing context or connection throws from the constructor.
CPromptSource::CPromptSource(Platform::IDispatch* params, Platform::IDispatch* session, std::string eventSource)
    : eventSource_(std::move(eventSource))
{
    ComPtr<Platform::IDispatch> mr = GetMRContext(session);
    connection_ = GetMRConnection(mr.Get());
    defaults_ = GetServiceAndLanguage(params, mr.Get());
}

HRESULT CPromptSource::Open(const Bstr& item, Bstr& file, std::int32_t flags) const
{
    return OpenItemFile(connection_.Get(), defaults_, item, file, flags, eventSource_);
}

HRESULT OpenPromptFileOnce(Platform::IDispatch* params, Platform::IDispatch* session, const Bstr& item, Bstr& file,
                           std::int32_t flags, const std::string& eventSource)
{
    // Two kinds of failure meet here: those of the constructor are thrown and converted below,
    // without an event log entry, while those of Open are already an HRESULT with the store's own
    // error information.
    try {
        CPromptSource source(params, session, eventSource);
        return source.Open(item, file, flags);
    } catch (const ComError& e) {
        return SetErrorInfoFromComError(e);
    }
}

Bstr TextOfValue(const Variant& value)
{
    Variant source = value;
    // Automation reads an object's default property as its text through IDispatch, so a plain
    // unknown is converted to that first.
    if (source.Type() == Platform::VT_UNKNOWN) {
        Variant dispatch;
        Check(Platform::ChangeType(dispatch, source, Platform::VT_DISPATCH));
        source = dispatch;
    }
    Variant text;
    Check(Platform::ChangeType(text, source, Platform::VT_BSTR));
    return text.Str();
}

std::u16string MediaScheme(std::u16string_view address)
{
    const std::size_t colon = address.find(u':');
    // A colon at 1 is a drive letter, as in C:\x.wav, so a scheme needs at least two characters
    // and at most 19. An empty result means that the text is not an address.
    if (colon == std::u16string_view::npos || colon < 2 || colon > 19) return {};
    auto alpha = [](char16_t c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); };
    if (!alpha(address[0])) return {};
    for (std::size_t i = 1; i < colon; ++i) {
        const char16_t c = address[i];
        if (!alpha(c) && !(c >= u'0' && c <= u'9') && c != u'+' && c != u'-' && c != u'.') return {};
    }
    return std::u16string(address.substr(0, colon));
}

HRESULT ResolveMediaAddress(Platform::IDispatch* params, Platform::IDispatch* session, const Bstr& address,
                            Bstr& result, std::int32_t flags)
{
    const std::u16string scheme = MediaScheme(address.View());
    // Text without a scheme, a drive path included, is looked up as an item name in the prompt
    // store.
    if (scheme.empty()) return OpenPromptFileOnce(params, session, address, result, flags, kPromptEventSource);
    try {
        // Schemes match in any letter case. One not listed here, such as https, leaves the address
        // unchanged for the player to open.
        if (SameLetters(scheme, u"mr")) result = RepositoryItem(session, address, flags);
        else if (SameLetters(scheme, u"file")) result = Bstr(FileName(address.View()));
        else if (SameLetters(scheme, u"http")) result = Download(address);
        else result = address;
        return Platform::S_OK;
    } catch (const ComError& e) {
        return SetErrorInfoFromComError(e);
    }
}

// False means there is nothing to play, and the caller ends its run with 0; failures are thrown.
// The input is replaced only after every name has been resolved, so a failure midway leaves it as
// it was.
bool PreparePlayList(Variant& files, std::int32_t flags, bool fromStore, Platform::IDispatch* params,
                     Platform::IDispatch* session)
{
    auto resolved = [&](const Bstr& name) {
        if (!fromStore) return name;
        Bstr out;
        Check(ResolveMediaAddress(params, session, name, out, flags));
        return out;
    };
    Variant list = files;
    if (list.Type() == (Platform::VT_BYREF | Platform::VT_VARIANT)) Check(files.Dereference(&list));
    if (!list.IsArray()) {
        if (list.IsEmpty()) return false;
        const Bstr name = TextOfValue(list);
        if (name.View().empty()) return false;
        files = Variant(resolved(name));
        return true;
    }
    const Platform::SafeArray* array = list.Array();
    // An array whose elements are not variants goes on as it came, without its names being
    // resolved.
    if (!array || array->ElementType() != Platform::VT_VARIANT) return true;
    // Sized for every element, though skipped ones take no slot. Of three entries with an empty
    // middle one, the names land at 0 and 1 and slot 2 stays unset.
    Platform::SafeArray names(Platform::VT_BSTR, static_cast<Platform::ULONG>(array->Count()));
    Platform::LONG next = 0;
    for (const Variant& element : array->Elements()) {
        Variant entry = element;
        // Read from the element and not from its copy, because the copy is what gets overwritten.
        if (entry.Type() & Platform::VT_BYREF) Check(element.Dereference(&entry));
        if (entry.IsEmpty()) continue;
        // A null object has no text to convert, so it is passed over like an empty entry instead
        // of failing the list.
        if ((entry.Type() == Platform::VT_UNKNOWN && !entry.Unknown()) ||
            (entry.Type() == Platform::VT_DISPATCH && !entry.Dispatch()))
            continue;
        const Bstr name = TextOfValue(entry);
        if (name.View().empty()) continue;
        Check(names.Put({next++}, Variant(resolved(name))));
    }
    // Reached even when every entry was skipped, so such a list still returns true, unlike a
    // single empty value.
    files = Variant::FromArray(std::move(names));
    return true;
}

std::int32_t ReadOpenFlags(Platform::IDispatch* params)
{
    // The default is set first and stands unless the parameter replaces it.
    std::int32_t flags = kPromptOpenFlags;
    ReadLongParam(params, u"MROpenFlags", flags);
    return flags;
}

} // namespace KELvo::CallControl
