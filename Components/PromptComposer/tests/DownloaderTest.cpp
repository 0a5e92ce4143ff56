// The downloaders: mr: URLs split and read from the prompt store on SQLite, files, a web
// server on loopback (times from Last-Modified, the URL's own port, the size limit, whole
// UTF-8 decoding), Stop and Reset, and the fake downloader.
#include "Components/PromptComposer/Downloaders.h"
#include "Components/PromptComposer/MrUrl.h"
#include "Components/PromptComposer/tests/ComposerFixture.h"
#include "Platform/Base/StateRoot.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/DateTime.h"
#include "Testing/FakeEventRegistrar.h"
#include "Testing/HttpServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>

namespace KELvo::PromptComposer::Tests {
namespace {

// Each test makes its own downloader, so a Stop in one test can't reach another. The helpers fold
// a call's result into one value that a table row or a single EXPECT can compare.
class DownloaderTest : public ComposerTest {
protected:
    ComPtr<IDownloader> MakeUrlDownloader()
    {
        // A function that returns a value can't use ASSERT_EQ, so a failed creation is only
        // recorded here and the caller goes on with whatever d holds.
        ComPtr<IDownloader> d;
        EXPECT_EQ(CURLDownloader::CreateInstance(nullptr, IID_IDownloader, d.PutVoid()), S_OK);
        // Success and failure share one string: data as it came, or the HRESULT in hex, a blank
        // and the description. The description is read right after the call and on the same
        // thread, which matters where a test runs Get on a worker.
        return d;
    }
    // Get's data, or the HRESULT and the description.
    static std::string Get(IDownloader* d, const std::string& source)
    {
        Variant in = Variant::FromUtf8(source), out;
        const HRESULT hr = d->Get(&in, &out);
        if (hr != S_OK) return Hex(hr) + " " + Testing::ErrorDescription();
        return out.Type() == VT_BSTR ? out.Str().Utf8() : "(not a string)";
    }
    // Gives -1 when no date came back. A caller that has to tell why passes hr; without it a
    // failure shows only as that -1. Success with anything but a VT_DATE fails the test here.
    static DATE Time(IDownloader* d, const std::string& source, HRESULT* hr = nullptr)
    {
        Variant in = Variant::FromUtf8(source), out;
        const HRESULT result = d->GetModificationTime(&in, &out);
        if (hr) *hr = result;
        EXPECT_TRUE(result != S_OK || out.Type() == VT_DATE);
        return out.Type() == VT_DATE ? out.Dt() : -1;
    }
};

TEST(MrUrlTest, TheUrlSplitsIntoOwnerServiceItemAndLanguage)
{
    // With no user part the owner is System; otherwise it runs to the last @, so a@b@host gives
    // a@b. The last slash of the path parts item from service, which may hold slashes itself:
    // Mail/Inbox/msg is item msg of service Mail/Inbox. The language is -1 with nothing after the
    // #, 0 when the text there starts with no digit (en), and otherwise its leading digits:
    // 12ab?q=#7/x gives 12, and the later # and slash change nothing.
    struct Case {
        const char16_t* url;
        const char16_t* owner;
        const char16_t* service;
        const char16_t* item;
        std::int32_t language;
    } cases[] = {
        {u"mr://host/Greetings/welcome#1033", u"System", u"Greetings", u"welcome", 1033},
        {u"mr://j@host/Mail/Inbox/msg", u"j", u"Mail/Inbox", u"msg", -1},
        {u"mr://a@b@host/S/i#", u"a@b", u"S", u"i", -1},
        {u"mr://host/S/i#en", u"System", u"S", u"i", 0},
        {u"mr://host/S/i#12ab?q=#7/x", u"System", u"S", u"i", 12},
    };
    for (const Case& c : cases) {
        const MrUrl url = ParseMrUrl(c.url);
        EXPECT_EQ(url.owner, c.owner) << Utf16ToUtf8(c.url);
        EXPECT_EQ(url.service, c.service) << Utf16ToUtf8(c.url);
        EXPECT_EQ(url.item, c.item) << Utf16ToUtf8(c.url);
        EXPECT_EQ(url.language, c.language) << Utf16ToUtf8(c.url);
    }
    EXPECT_TRUE(IsMrUrl(u"MR://host/S/i"));
    EXPECT_FALSE(IsMrUrl(u"file:///mr"));
}

TEST_F(DownloaderTest, MrUrlsReadItemsOfTheOwnerFromThePromptStore)
{
    namespace Reg = Platform::Registry;
    ASSERT_TRUE(Testing::UseEventRegistrar(KELVO_FAKE_EVENT_REGISTRAR));
    ASSERT_EQ(RegisterModule(KELVO_PROMPT_VAULT_MODULE), S_OK) << Testing::ErrorDescription();
    {
        Reg::Key key;
        // The store's settings have to be in the registry before the vault object is created
        // below. Both paths lie in the state directory, so the test works on a store of its own.
        ASSERT_EQ(Reg::Key::Root(Reg::RootKey::LocalMachine).Create(SuiteKeyPath("PromptVault"), key), 0);
        ASSERT_EQ(key.SetString("ConnectString", "sqlite:" + (Platform::StateDir() / "vault.db").string()), 0);
        ASSERT_EQ(key.SetString("Path", (Platform::StateDir() / "KelvoPromptVault").string()), 0);
    }
    ComPtr<IPromptVault> vault;
    ASSERT_EQ(CoCreateInstance(CLSID_PromptVault, nullptr, CLSCTX_ALL, IID_IPromptVault, vault.PutVoid()), S_OK);
    ASSERT_EQ(vault->put_DefaultLanguage(Bstr(u"j"), 1049), S_OK) << Testing::ErrorDescription();
    // Keyed by content, so a row's expected data also finds the expected time. Seeded contents
    // must therefore differ from each other.
    std::map<std::string, DATE> times;
    // Stores one item: open it, write the content straight into the file it names, then commit. A
    // failed ASSERT in here leaves only the lambda, not the test.
    const auto seed = [&](const char16_t* owner, const char16_t* service, const char16_t* name, std::int32_t language,
                          const std::string& content) {
        ComPtr<IMRConnection> c;
        ASSERT_EQ(vault->Connect(Bstr(owner), c.Put()), S_OK) << Testing::ErrorDescription();
        ComPtr<IMRItem> item;
        ASSERT_EQ(c->OpenItem(25, Bstr(service), Bstr(name), language, Bstr(u""), item.Put()), S_OK)
            << Testing::ErrorDescription();
        Bstr file;
        ASSERT_EQ(item->get_FileName(&file), S_OK);
        WriteFile(file.Utf8(), content);
        ASSERT_EQ(c->Commit(VARIANT_FALSE), S_OK) << Testing::ErrorDescription();
        // Read after Commit, so that it is the time of the stored item that the downloader is
        // compared with.
        DATE date = 0;
        ASSERT_EQ(item->get_LastModificationDate(&date), S_OK);
        times[content] = date;
    };
    seed(u"System", u"Greetings", u"welcome", 1033, "system welcome");
    seed(u"j", u"Mail/Inbox", u"msg", 1049, "j msg");
    seed(u"System", u"Greetings", u"neutral", 0, "neutral");

    const ComPtr<IDownloader> d = MakeUrlDownloader();
    // The two upper-case spellings fail on the prefix check itself, which shows they were still
    // taken for mr: URLs. A query after the language is ignored. The language text en counts as 0
    // and so finds the item seeded with 0. The last two rows lack first the service, then the item
    // name, and each fails on its own assertion.
    struct Case {
        const char* url;
        std::string data; // or the failure
    } cases[] = {
        {"mr://host/Greetings/welcome#1033", "system welcome"},
        {"mR://host/Greetings/welcome#1033?x=1", "0x80004005 Assertion failed - 0 == ::wcsncmp(bstrURL, L\"mr://\", 5)"},
        {"MR://host/Greetings/welcome#1033", "0x80004005 Assertion failed - 0 == ::wcsncmp(bstrURL, L\"mr://\", 5)"},
        {"mr://host/Greetings/welcome#1033?x=1", "system welcome"},
        {"mr://j@host/Mail/Inbox/msg", "j msg"},
        {"mr://host/Greetings/neutral#en", "neutral"},
        {"mr://host", "0x80004005 Assertion failed - iServiceBegin != wstring::npos"},
        {"mr://host/welcome", "0x80004005 Assertion failed - iNameBegin != wstring::npos"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Get(d.Get(), c.url), c.data) << c.url;
        HRESULT hr = S_OK;
        const DATE time = Time(d.Get(), c.url, &hr);
        // Data that is no seeded content is the text of a failure, and then the time has to fail
        // as well.
        if (times.contains(c.data)) {
            EXPECT_EQ(hr, S_OK) << c.url;
            // A DATE counts days, so 2.0 / 86400 allows two seconds either way.
            EXPECT_NEAR(time, times[c.data], 2.0 / 86400) << c.url; // the item's time, to the second
        } else {
            EXPECT_EQ(hr, E_FAIL) << c.url;
        }
    }
    // Another owner's item is not found under the shared owner.
    EXPECT_NE(Get(d.Get(), "mr://host/Mail/Inbox/msg#1049").substr(0, 4), "j ms");
}

TEST_F(DownloaderTest, FilesAndAWebServerOnItsOwnPortGiveTheirTextAndTimes)
{
    // Two-byte characters across every read boundary come back whole.
    std::string text = "<prompt id=\"u\" locale=\"1049\">";
    // The opening tag is 29 bytes long, so these characters start at odd offsets, and a read that
    // ends at an even offset among them cuts one in half.
    for (int i = 0; i < 300; ++i) text += "\xD1\x8F"; // я
    text += "</prompt>";
    const fs::path site = folder_.Path() / "site";
    fs::create_directories(site);
    WriteFile(site / "u.xml", text);
    // 2021-03-04 05:06:07 UTC.
    const auto moment = std::chrono::sys_days(std::chrono::year(2021) / 3 / 4) + std::chrono::hours(5) +
                        std::chrono::minutes(6) + std::chrono::seconds(7);
    fs::last_write_time(site / "u.xml", fs::file_time_type::clock::from_sys(moment));
    const std::time_t unixTime = std::chrono::system_clock::to_time_t(moment);

    Testing::HttpServer server(site);
    const ComPtr<IDownloader> d = MakeUrlDownloader();
    const std::string fileUrl = "file://" + (site / "u.xml").string();
    EXPECT_EQ(Get(d.Get(), fileUrl), text);
    EXPECT_EQ(Get(d.Get(), server.Url("u.xml")), text);
    // The same instant is expected in two forms: converted to local time for the file, and as the
    // UTC calendar fields 05:06:07 for the server. Away from UTC the two DATEs differ.
    EXPECT_EQ(Time(d.Get(), fileUrl), LocalDateFromUnixTime(unixTime)) << "a file's time in local time";
    // The server's time as it stands, asked on the server's own port (not 80).
    EXPECT_EQ(Time(d.Get(), server.Url("u.xml")), *DateFromCalendar({2021, 3, 4, 5, 6, 7, 0}));

    HRESULT hr = S_OK;
    Time(d.Get(), "file://" + (site / "absent.xml").string(), &hr);
    EXPECT_EQ(hr, E_FAIL);
    EXPECT_EQ(Testing::ErrorDescription(),
              "Assertion failed - (fh = CreateFile (W2T (wcBuf), GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, "
              "FILE_ATTRIBUTE_NORMAL, NULL)) != INVALID_HANDLE_VALUE");
    // A failure would start with 0x, so two characters are enough to tell it from the definition.
    EXPECT_NE(Get(d.Get(), server.Url("absent.xml")).substr(0, 2), "<p") << "a missing page is no definition";
    // Ten characters are 0x and the eight digits of the HRESULT, here E_ACCESSDENIED; the
    // description is left out of the comparison.
    EXPECT_EQ(Get(d.Get(), "ftp://127.0.0.1/u.xml").substr(0, 10), "0x80070005") << "only http, https and file";
}

TEST_F(DownloaderTest, ADefinitionLargerThanTheLimitIsRefused)
{
    // The limit is inclusive: 100 bytes pass and 101 are refused, from the server and from a file
    // alike. 0x800700DF is the HRESULT form of ERROR_FILE_TOO_LARGE.
    SetSuiteDword("DownloadSizeLimit", 100);
    const fs::path site = folder_.Path() / "site";
    fs::create_directories(site);
    WriteFile(site / "small.xml", std::string(100, 'x'));
    WriteFile(site / "large.xml", std::string(101, 'x'));
    Testing::HttpServer server(site);
    const ComPtr<IDownloader> d = MakeUrlDownloader();
    EXPECT_EQ(Get(d.Get(), server.Url("small.xml")), std::string(100, 'x'));
    EXPECT_EQ(Get(d.Get(), server.Url("large.xml")).substr(0, 10), "0x800700DF");
    EXPECT_EQ(Get(d.Get(), "file://" + (site / "large.xml").string()).substr(0, 10), "0x800700DF");
}

TEST_F(DownloaderTest, StopEndsATransferThatWaitsOnASilentPeerAndResetAllowsThemAgain)
{
    // A peer that takes the connection and never answers.
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    // The port is still 0, so the system picks a free one, and getsockname below reads it back for
    // the URL.
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &length), 0);
    const std::string silent = "http://127.0.0.1:" + std::to_string(ntohs(a.sin_port)) + "/never.xml";

    const ComPtr<IDownloader> d = MakeUrlDownloader();
    // The lambda holds d and silent by reference. Both are declared before the future, whose
    // destructor waits for the thread, so they outlive the transfer even if an assertion returns
    // early.
    auto transfer = std::async(std::launch::async, [&] { return Get(d.Get(), silent); });
    pollfd pending{listener, POLLIN, 0};
    // The listener turns readable once a connection is queued, with no accept needed. Waiting for
    // that makes sure Stop meets a transfer already under way.
    ASSERT_EQ(::poll(&pending, 1, static_cast<int>(Testing::kPatience.count())), 1) << "the transfer connects";
    ASSERT_EQ(d->Stop(), S_OK);
    ASSERT_EQ(transfer.wait_for(Testing::kPatience), std::future_status::ready);
    EXPECT_EQ(transfer.get(), "0x80004005 Assertion failed - pStream");
    ::close(listener);

    const std::string file = Definition("f.xml", "<prompt/>");
    // The stop lasts beyond the transfer it ended: even a local file that needs no waiting fails
    // in the same way.
    EXPECT_EQ(Get(d.Get(), file), "0x80004005 Assertion failed - pStream") << "stopped until Reset";
    HRESULT hr = E_FAIL;
    Time(d.Get(), file, &hr);
    EXPECT_EQ(hr, S_OK) << "times are still read";
    ASSERT_EQ(d->Reset(), S_OK);
    EXPECT_EQ(Get(d.Get(), file), "<prompt/>");
}

TEST_F(DownloaderTest, TheFakeDownloaderGivesTheSourceAndAlwaysANewerTime)
{
    ComPtr<IDownloader> d;
    ASSERT_EQ(CFakeDownloader::CreateInstance(nullptr, IID_IDownloader, d.PutVoid()), S_OK);
    // An integer as source shows that the value comes back unchanged and need not be a string.
    Variant source(std::int32_t{5}), data;
    ASSERT_EQ(d->Get(&source, &data), S_OK);
    EXPECT_EQ(data, source);
    const DATE first = Time(d.Get(), "x");
    const DATE second = Time(d.Get(), "x");
    // Above 0 also rules out the -1 that Time gives for a failure. The next check accepts equal
    // times, so two calls in a row only must not go backwards.
    EXPECT_GT(first, 0);
    EXPECT_GE(second, first);
    EXPECT_EQ(d->Stop(), S_OK);
    EXPECT_EQ(d->Reset(), S_OK);
}

} // namespace
} // namespace KELvo::PromptComposer::Tests
