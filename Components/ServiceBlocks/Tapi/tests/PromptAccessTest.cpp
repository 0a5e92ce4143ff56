// Media addresses and prompt lists against a prompt store on SQLite: each scheme resolved
// (repository items, files, downloads from a web server on loopback, speech and other
// addresses as written, plain names in the session's service), the session's service and
// language, the report of a prompt that is missing, and "FileName" turned into a play list.
#include "Components/Common/Module/RegistryHelpers.h"
#include "Components/ServiceBlocks/Tapi/PromptAccess.h"
#include "Components/ServiceBlocks/Tapi/tests/PromptStore.h"
#include "Platform/EventLog/EventLog.h"
#include "Platform/Http/Download.h"
#include "Testing/HttpServer.h"
#include "Testing/TempDirectory.h"

#include <sstream>

namespace KELvo::CallControl::Tests {
namespace {

namespace Log = Platform::EventLog;

const std::filesystem::path kData = KELVO_CALL_CONTROL_DATA;

std::string Contents(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class MediaAddressTest : public PromptStoreTest {
protected:
    void SetUp() override
    {
        PromptStoreTest::SetUp();
        Log::AddSink(events_);
    }
    void TearDown() override
    {
        Log::RemoveSink(events_);
        Platform::Registry::Key::Root(Platform::Registry::RootKey::LocalMachine)
            .DeleteTree(SuiteKeyPath("ServiceBlocks\\Download"));
        PromptStoreTest::TearDown();
    }
    // The address resolved: the result, or the failure with its description after "|".
    std::u16string Resolve(std::u16string_view address, std::int32_t flags = kPromptOpenFlags)
    {
        Bstr out;
        const HRESULT hr = ResolveMediaAddress(s_.params.Get(), s_.session.Get(), Bstr(address), out, flags);
        if (Platform::SUCCEEDED(hr)) return std::u16string(out.View());
        char code[16];
        std::snprintf(code, sizeof code, "%08X", static_cast<unsigned>(hr));
        return Platform::Utf8ToUtf16(std::string(code) + "|" + Testing::ErrorDescription());
    }
    std::vector<std::string> PromptEvents() const
    {
        std::vector<std::string> out;
        for (const auto& e : events_->Entries()) {
            if (e.source != kPromptEventSource) continue;
            char id[16];
            std::snprintf(id, sizeof id, "%08X", static_cast<unsigned>(e.id));
            std::string line = id;
            for (const std::string& insert : e.inserts) line += " " + insert;
            out.push_back(line);
        }
        return out;
    }
    std::shared_ptr<Log::MemorySink> events_ = std::make_shared<Log::MemorySink>();
};

TEST_F(MediaAddressTest, EachSchemeResolvesAsItsRule)
{
    const std::u16string prefix = u"80004005|Assertion failed - 0 == ::wcsncmp(bstrURL, L\"mr://\", 5)";
    struct Case {
        std::u16string address, expected;
    };
    const Case cases[] = {
        {u"mr://server1/Greetings/Welcome#1049", File(u"Greetings\\Welcome#1049")},
        {u"mr://server1/Greetings/Welcome", File(u"Greetings\\Welcome#1033")}, // any suitable language
        {u"mr://user@server1/Greetings/Goodbye?ignored/part#7", File(u"Greetings\\Goodbye#1033")},
        {u"mr://server1/Menus/Sales/Intro", File(u"Menus/Sales\\Intro#1033")}, // a service with a slash
        {u"mr://srv/Intro", u"80004005|Assertion failed - iNameBegin != wstring::npos"},
        {u"mr://srv", u"80004005|Assertion failed - iServiceBegin != wstring::npos"},
        {u"MR://server1/Greetings/Welcome", prefix}, // the scheme test ignores case, the prefix not
        {u"file:///C:/Prompts/x.wav", u"C:/Prompts/x.wav"},
        {u"FILE:/var/prompts/x.wav", u"var/prompts/x.wav"},
        {u"tts://Anna/Hello there", u"tts://Anna/Hello there"},
        {u"https://example.invalid/x.wav", u"https://example.invalid/x.wav"},
        {u"httpx://example.invalid/x.wav", u"httpx://example.invalid/x.wav"}, // no prefix match
        {u"Welcome", File(u"Greetings\\Welcome#1033")},                        // the session's service
    };
    for (const Case& c : cases) EXPECT_EQ(Resolve(c.address), c.expected) << Platform::Utf16ToUtf8(c.address);
    EXPECT_TRUE(PromptEvents().empty());
}

TEST_F(MediaAddressTest, ADriveLetterIsAPlainNameAndAMissingOneIsReported)
{
    Bstr out;
    EXPECT_TRUE(Platform::FAILED(
        ResolveMediaAddress(s_.params.Get(), s_.session.Get(), Bstr(u"c:\\Prompts\\x.wav"), out, 96)));
    EXPECT_EQ(PromptEvents(), std::vector<std::string>{"C00404FF c:\\Prompts\\x.wav Greetings"});
}

TEST_F(MediaAddressTest, SchemesNeedTwoLettersAtLeast)
{
    EXPECT_EQ(MediaScheme(u"c:x"), u"");
    EXPECT_EQ(MediaScheme(u"mr://a/b/c"), u"mr");
    EXPECT_EQ(MediaScheme(u"x-y.z+1:rest"), u"x-y.z+1");
    EXPECT_EQ(MediaScheme(u"1abc:rest"), u"");
    EXPECT_EQ(MediaScheme(u"Welcome"), u"");
    EXPECT_EQ(MediaScheme(u"a-scheme-far-too-long:x"), u""); // beyond the parser's 19 characters
}

TEST_F(MediaAddressTest, WebAddressesAreDownloadedOverHttpOnlyWithinTheLimits)
{
    Testing::TempDirectory site("kelvo-site");
    std::ofstream(site.Path() / "hello.wav", std::ios::binary) << "RIFF-hello";
    std::ofstream(site.Path() / "big.wav", std::ios::binary) << std::string(4096, 'x');
    Testing::HttpServer server(site.Path(), kData / "redirect-server.py");

    const std::u16string fetched = Resolve(Platform::Utf8ToUtf16(server.Url("hello.wav")));
    EXPECT_EQ(Contents(Platform::Utf16ToUtf8(fetched)), "RIFF-hello");
    const std::string upper = "HTTP" + server.Url("hello.wav").substr(4);
    EXPECT_EQ(Contents(Platform::Utf16ToUtf8(Resolve(Platform::Utf8ToUtf16(upper)))), "RIFF-hello");
    // A redirect leaves http only for http.
    EXPECT_EQ(Contents(Platform::Utf16ToUtf8(
                  Resolve(Platform::Utf8ToUtf16(server.Url("redirect?" + server.Url("hello.wav")))))),
              "RIFF-hello");
    EXPECT_EQ(Resolve(Platform::Utf8ToUtf16(server.Url("redirect?file:///etc/hostname"))).substr(0, 9),
              u"80070005|");
    EXPECT_EQ(Resolve(Platform::Utf8ToUtf16(server.Url("missing.wav"))).substr(0, 9), u"80070002|");

    namespace Reg = Platform::Registry;
    Reg::Key key;
    ASSERT_EQ(Reg::Key::Root(Reg::RootKey::LocalMachine).Create(SuiteKeyPath("ServiceBlocks\\Download"), key), 0);
    ASSERT_EQ(key.SetDword("MaxBytes", 1000), 0);
    EXPECT_EQ(Resolve(Platform::Utf8ToUtf16(server.Url("big.wav"))).substr(0, 9), u"800700DF|");
    EXPECT_EQ(Contents(Platform::Utf16ToUtf8(Resolve(Platform::Utf8ToUtf16(server.Url("hello.wav"))))), "RIFF-hello");
}

TEST_F(MediaAddressTest, TheCacheStaysUnderItsCap)
{
    Testing::TempDirectory site("kelvo-site");
    for (const char* name : {"a.wav", "b.wav", "c.wav"})
        std::ofstream(site.Path() / name, std::ios::binary) << std::string(600, name[0]);
    Testing::HttpServer server(site.Path());
    namespace Reg = Platform::Registry;
    Reg::Key key;
    ASSERT_EQ(Reg::Key::Root(Reg::RootKey::LocalMachine).Create(SuiteKeyPath("ServiceBlocks\\Download"), key), 0);
    ASSERT_EQ(key.SetDword("CacheBytes", 1000), 0);
    std::vector<std::string> files;
    for (const char* name : {"a.wav", "b.wav", "c.wav"})
        files.push_back(Platform::Utf16ToUtf8(Resolve(Platform::Utf8ToUtf16(server.Url(name)))));
    EXPECT_EQ(Contents(files[2]), std::string(600, 'c')); // the newest is always kept
    std::uint64_t total = 0;
    for (const auto& e : std::filesystem::directory_iterator(std::filesystem::path(files[2]).parent_path()))
        total += e.file_size();
    EXPECT_LE(total, 1000u);
}

TEST_F(MediaAddressTest, TheServiceOfTheParametersWinsOverTheSessions)
{
    Bstr file;
    s_.Param(u"ServiceName", Variant(Bstr(u"Other")));
    EXPECT_EQ(OpenPromptFileOnce(s_.params.Get(), s_.session.Get(), Bstr(u"Welcome"), file, 96, {}), Platform::S_OK);
    EXPECT_EQ(std::u16string(file.View()), File(u"Other\\Welcome#1033"));
    s_.Param(u"ServiceName", Variant());
    s_.Param(u"LanguageID", Variant(std::int32_t{1049}));
    EXPECT_EQ(OpenPromptFileOnce(s_.params.Get(), s_.session.Get(), Bstr(u"Welcome"), file, 96, {}), Platform::S_OK);
    EXPECT_EQ(std::u16string(file.View()), File(u"Greetings\\Welcome#1049"));

    // Without an event source a missing item is not reported; with one, once.
    EXPECT_TRUE(Platform::FAILED(OpenPromptFileOnce(s_.params.Get(), s_.session.Get(), Bstr(u"Nope"), file, 96, {})));
    EXPECT_TRUE(PromptEvents().empty());
    CPromptSource source(s_.params.Get(), s_.session.Get(), kPromptEventSource);
    EXPECT_TRUE(Platform::FAILED(source.Open(Bstr(u"Nope"), file)));
    EXPECT_EQ(PromptEvents(), std::vector<std::string>{"C00404FF Nope Greetings"});
}

TEST_F(MediaAddressTest, ASessionWhoseStoreIsNoObjectFails)
{
    PutByName(s_.session.Get(), Bstr(u"MRContext"), Variant(Bstr(u"not a bag")));
    Bstr file;
    EXPECT_EQ(OpenPromptFileOnce(s_.params.Get(), s_.session.Get(), Bstr(u"Welcome"), file, 96, kPromptEventSource),
              Platform::E_FAIL);
    EXPECT_EQ(Testing::ErrorDescription(),
              "Assertion failed - vMrObject.vt == VT_UNKNOWN || vMrObject.vt ==VT_DISPATCH");
    try {
        CPromptSource source(s_.params.Get(), s_.session.Get());
        ADD_FAILURE() << "a store that is a string was taken";
    } catch (const Platform::ComError& e) {
        EXPECT_EQ(e.Error(), Platform::E_FAIL);
    }
    PutByName(mr_.Get(), Bstr(u"Connection"), Variant(std::int32_t{5}));
    PutByName(s_.session.Get(), Bstr(u"MRContext"), Variant(static_cast<Platform::IDispatch*>(mr_.Get())));
    EXPECT_EQ(Resolve(u"mr://s/Greetings/Welcome"),
              u"80004005|Assertion failed - vMrConnection.vt == VT_UNKNOWN || vMrConnection.vt ==VT_DISPATCH");
}

TEST_F(MediaAddressTest, APlayListKeepsItsNamesInOrderWithoutTheEmptyOnes)
{
    auto list = [](std::vector<Variant> items) {
        Platform::SafeArray array(Platform::VT_VARIANT, static_cast<Platform::ULONG>(items.size()));
        for (std::size_t i = 0; i < items.size(); ++i) array.Put({static_cast<Platform::LONG>(i)}, items[i]);
        return Variant::FromArray(std::move(array));
    };
    auto names = [](const Variant& v) {
        std::vector<std::u16string> out;
        for (const Variant& e : v.Array()->Elements()) out.emplace_back(e.Str().View());
        return out;
    };
    Variant files = list({Variant(Bstr(u"Welcome")), Variant(Bstr(u"")), Variant(Bstr(u"tts://Anna/Hi"))});
    ASSERT_TRUE(PreparePlayList(files, 96, true, s_.params.Get(), s_.session.Get()));
    EXPECT_EQ(files.Type(), Platform::VT_ARRAY | Platform::VT_BSTR);
    EXPECT_EQ(names(files), (std::vector<std::u16string>{File(u"Greetings\\Welcome#1033"), u"tts://Anna/Hi", u""}));

    files = list({Variant(), Variant(static_cast<Platform::IDispatch*>(nullptr)), Variant(Bstr(u"Welcome"))});
    ASSERT_TRUE(PreparePlayList(files, 96, false, s_.params.Get(), s_.session.Get()));
    EXPECT_EQ(names(files), (std::vector<std::u16string>{u"Welcome", u"", u""})); // not resolved

    Platform::SafeArray strings(Platform::VT_BSTR, 1);
    strings.Put({0}, Variant(Bstr(u"Welcome")));
    files = Variant::FromArray(std::move(strings));
    ASSERT_TRUE(PreparePlayList(files, 96, true, s_.params.Get(), s_.session.Get()));
    EXPECT_EQ(names(files), std::vector<std::u16string>{u"Welcome"}); // an array of strings as given

    files = Variant(Bstr(u""));
    EXPECT_FALSE(PreparePlayList(files, 96, true, s_.params.Get(), s_.session.Get()));
    files = Variant();
    EXPECT_FALSE(PreparePlayList(files, 96, true, s_.params.Get(), s_.session.Get()));
    files = Variant(Bstr(u"Nope"));
    EXPECT_THROW(PreparePlayList(files, 96, true, s_.params.Get(), s_.session.Get()), Platform::ComError);
}

} // namespace
} // namespace KELvo::CallControl::Tests
