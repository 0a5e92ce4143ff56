/*
 * Fetches the text of prompt definitions and the time they last changed. The URL downloader sorts
 * sources into mr: URLs, which are resolved through the prompt vault, and plain URLs; Get sends
 * both through one limited transfer, while GetModificationTime asks the vault, the file system or
 * the web server. Helpers report failures by throwing, so they have to run inside ComBoundary.
 * Stop and Reset share one flag with a running Get. The fake downloader touches no source at all.
 */
#include "Components/PromptComposer/Downloaders.h"

#include "Components/Common/Module/ComErrors.h"
#include "Components/PromptComposer/MrUrl.h"
#include "Components/PromptVault/PromptVault.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/DateTime.h"
#include "Platform/Http/Download.h"

#include <sys/stat.h>

namespace KELvo::PromptComposer {

using namespace Platform;

namespace {

// The user agent HEAD requests have always named.
constexpr char kAgent[] = "UrlDHttp";

// Converts whatever the variant holds to a string. A null source is thrown as E_POINTER, not
// returned, unlike the output pointers, which are checked before the boundary.
std::u16string SourceText(const Variant* source)
{
    if (!source) ThrowComError(E_POINTER);
    Variant text;
    if (HRESULT hr = ChangeType(text, *source, VT_BSTR); FAILED(hr)) ThrowComError(hr);
    return std::u16string(text.Str().View());
}

void Check(HRESULT hr)
{
    if (FAILED(hr)) ThrowComError(hr);
}

// The item an mr: URL names, opened read-only in the local prompt store.
ComPtr<IMRItem> OpenItem(const MrUrl& url)
{
    // Each call makes its own vault and connection; only the item is handed on.
    ComPtr<IPromptVault> vault;
    Check(CoCreateInstance(CLSID_PromptVault, nullptr, CLSCTX_ALL, IID_IPromptVault, vault.PutVoid()));
    ComPtr<IMRConnection> connection;
    Check(vault->Connect(Bstr(url.owner), connection.Put()));
    ComPtr<IMRItem> item;
    Check(connection->OpenItem(MROpenFlag_ReadOnly, Bstr(url.service), Bstr(url.item), url.language, Bstr(u""),
                               item.Put()));
    return item;
}

// A local path as a file: URL, every byte outside the unreserved set and "/" escaped, so a
// name with blanks or "#" stays one path.
std::string FileUrl(const std::string& path)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string url = "file://";
    for (const unsigned char c : path) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
            c == '_' || c == '~' || c == '/') {
            url += static_cast<char>(c);
        } else {
            url += '%';
            url += kHex[c >> 4];
            url += kHex[c & 15];
        }
    }
    return url;
}

// Seconds since 1970 in UTC as a DATE of the same wall time, not moved to local time.
DATE UtcDate(std::time_t moment)
{
    // A tm counts years from 1900 and months from 0, hence the two corrections. Moment 0 gives 1
    // January 1970, which is DATE 25569. A time that cannot be converted gives 0, the same value
    // as no time.
    std::tm t{};
    if (!gmtime_r(&moment, &t)) return 0;
    const auto date = DateFromCalendar({t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, 0});
    return date ? *date : 0;
}

} // namespace

// Settings are read once here, so a changed registry value takes effect with the next downloader
// created.
CURLDownloader::CURLDownloader() : settings_(ReadComposerSettings()) {}

HRESULT CURLDownloader::Get(const Variant* pvSource, Variant* pvData)
{
    if (!pvData) return E_POINTER;
    return ComBoundary([&] {
        const std::u16string source = SourceText(pvSource);
        std::string url;
        if (IsMrUrl(source)) {
            const ComPtr<IMRItem> item = OpenItem(ParseMrUrl(source));
            Bstr fileName;
            Check(item->get_FileName(&fileName));
            // The item's file is read through a file: URL, so it falls under the same size limit,
            // time-out and stop check as a web source.
            url = FileUrl(fileName.Utf8());
        } else {
            url = Utf16ToUtf8(source);
        }
        Http::TransferLimits limits;
        limits.protocols = "http,https,file";
        limits.timeoutMs = settings_.downloadTimeoutMs;
        limits.connectTimeoutMs = settings_.downloadTimeoutMs;
        limits.maxBytes = settings_.downloadSizeLimit;
        Http::TransferResult result;
        try {
            // The flag is looked at through this callback while the transfer runs. It stays set
            // until Reset, so a Get begun after Stop fails as well.
            result = Http::Transfer(url, Http::Method::Get, limits, [this] { return abort_.load(); });
        } catch (const ComError& e) {
            // A stopped downloader opens no stream, as it always reported.
            if (e.Error() == E_ABORT) throw ComError(E_FAIL, "Assertion failed - pStream");
            throw;
        }
        // Decoded once, whole: a character is never split between two reads.
        pvData->Clear();
        // The output is written only after the transfer succeeded; on failure it keeps what it
        // held.
        pvData->SetStr(Bstr::FromUtf8(result.body));
    });
}

HRESULT CURLDownloader::GetModificationTime(const Variant* pvSource, Variant* pvTime)
{
    if (!pvTime) return E_POINTER;
    return ComBoundary([&] {
        const std::u16string source = SourceText(pvSource);
        pvTime->Clear();
        // The 0 is set before any lookup, so a later failure leaves a DATE of 0, not an old value.
        pvTime->SetDate(0);
        if (IsMrUrl(source)) {
            const ComPtr<IMRItem> item = OpenItem(ParseMrUrl(source));
            DATE date = 0;
            Check(item->get_LastModificationDate(&date));
            pvTime->SetDate(date);
            return;
        }
        const std::string url = Utf16ToUtf8(source);
        Http::UrlParts parts;
        if (!Http::ParseUrl(url, &parts)) throw ComError(E_FAIL, "The URL cannot be read: " + url);
        if (parts.scheme.starts_with("file")) {
            // Directories and other things that are not regular files fail just like a missing
            // file.
            struct stat st{};
            if (::stat(parts.path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
                throw ComError(E_FAIL,
                               "Assertion failed - (fh = CreateFile (W2T (wcBuf), GENERIC_READ, FILE_SHARE_READ, "
                                       "NULL, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL)) != INVALID_HANDLE_VALUE");
            pvTime->SetDate(LocalDateFromUnixTime(st.st_mtime));
            return;
        }
        // The server the URL names, on its own port: another port would read another
        // server's time, or none.
        Http::TransferLimits limits;
        limits.protocols = "http,https";
        limits.timeoutMs = settings_.downloadTimeoutMs;
        limits.connectTimeoutMs = settings_.downloadTimeoutMs;
        limits.maxBytes = settings_.downloadSizeLimit;
        limits.userAgent = kAgent;
        // An answer with an error status is still an answer: it counts by its Last-Modified, or
        // leaves 0.
        limits.acceptErrorStatus = true;
        Http::TransferResult result;
        try {
            result = Http::Transfer(url, Http::Method::Head, limits);
        } catch (const ComError& e) {
            throw ComError(E_FAIL,
                           "Assertion failed - HttpSendRequest (hRequest, NULL, 0, NULL, 0)\n" + std::string(e.what()));
        }
        // Without Last-Modified the time stays 0, so a stored time always counts as current.
        if (result.fileTime) pvTime->SetDate(UtcDate(*result.fileTime));
    });
}

HRESULT CURLDownloader::Stop()
{
    abort_ = true;
    return S_OK;
}

HRESULT CURLDownloader::Reset()
{
    abort_ = false;
    return S_OK;
}

HRESULT CURLDownloader::InterfaceSupportsErrorInfo(REFIID riid)
{
    return riid == IID_IDownloader ? S_OK : S_FALSE;
}

HRESULT CFakeDownloader::Get(const Variant* pvSource, Variant* pvData)
{
    if (!pvSource || !pvData) return E_POINTER;
    *pvData = *pvSource;
    return S_OK;
}

// The source is not looked at, so even a null one gets a time.
HRESULT CFakeDownloader::GetModificationTime(const Variant*, Variant* pvTime)
{
    if (!pvTime) return E_POINTER;
    pvTime->Clear();
    pvTime->SetDate(CurrentLocalDate());
    return S_OK;
}

HRESULT CFakeDownloader::InterfaceSupportsErrorInfo(REFIID riid)
{
    return riid == IID_IDownloader ? S_OK : S_FALSE;
}

} // namespace KELvo::PromptComposer
