// Personal prompts through "MRHelper" over the channel, as a desktop signed on as alice
// moves them, against the prompt store on SQLite.
#include "Components/DeskGate/tests/GatewayFixture.h"
#include "Components/DeskGate/WrapperPromptVault.h"
#include "Testing/DeskGateClient.h"
#include "Testing/PromptVaultOnSqlite.h"

namespace KELvo::DeskGate::Tests {
namespace {

// The owner checks in the last test rest on this identity: "alice" in any case and the SID ending
// in 1104 are the caller, while a SID ending in 1105 is a stranger.
constexpr const char* kAlice = "user KELVO\\alice S-1-5-21-1-2-3-1104";

// The vault's methods take one argument, a zero-based array of exactly two strings in this order:
// owner at index 0, item at index 1.
Variant Pair(std::u16string_view owner, std::u16string_view item)
{
    SafeArray a(Platform::VT_BSTR, 2, 0);
    a.Put({0}, Variant(Bstr(owner)));
    a.Put({1}, Variant(Bstr(item)));
    return Variant::FromArray(std::move(a));
}

// Since 7 is odd, each run of 256 bytes holds every byte value once: 3, 10, 17 and so on, with the
// first zero at index 219. Code that stopped at a zero byte or converted the bytes as text would
// not give them back unchanged.
std::string Sound(std::size_t n)
{
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7 + 3) & 0xFF);
    return s;
}

class PromptWrapperTest : public GatewayFixture {
protected:
    void SetUp() override
    {
        GatewayFixture::SetUp();
        // Without this wrapper a fatal failure inside the helper would only leave the helper, and
        // SetUp would go on to start the gateway with no store registered.
        ASSERT_NO_FATAL_FAILURE(Testing::RegisterPromptVaultOnSqlite(KELVO_PROMPT_VAULT_MODULE, KELVO_FAKE_EVENT_REGISTRAR));
        control_ = CreateControl();
        ASSERT_EQ(control_->Start(), S_OK);
        desk_ = std::make_unique<Testing::DeskGateClient>(kDefaultTcpPort, kAlice);
        vault_ = desk_->Take(u"MRHelper");
        ASSERT_NE(vault_, 0u);
    }
    void TearDown() override
    {
        // The desktop disconnects before the gateway stops. GoogleTest runs TearDown even when
        // SetUp ended early, so control_ may still be null here.
        desk_.reset();
        if (control_) control_->Stop();
        control_ = nullptr;
        GatewayFixture::TearDown();
    }
    // A refused call is recorded as a failure but does not end the test, so callers that depend on
    // the object compare the returned id with 0.
    std::uint32_t Open(const char16_t* method, std::u16string_view item, std::u16string_view owner = u"alice")
    {
        auto a = desk_->Invoke(vault_, method, Pair(owner, item));
        EXPECT_EQ(a.hr, S_OK) << Bstr(method).Utf8();
        return Testing::DeskGateClient::ObjectId(a.value);
    }
    void WriteInChunks(std::uint32_t item, const std::string& bytes, std::vector<std::size_t> sizes)
    {
        std::size_t at = 0, turn = 0;
        while (at < bytes.size()) {
            // The sizes are used in turn and the last chunk is cut to what remains. With {7, 1,
            // 1000, 333} and 4099 bytes, three rounds write 4023, then come 7, 1 and a final 68.
            // The list must not be empty, and sizes that are all zero would never finish.
            const std::size_t n = std::min(sizes[turn++ % sizes.size()], bytes.size() - at);
            auto a = desk_->Invoke(item, u"Write", Variant(Bstr::FromBytes(bytes.substr(at, n))));
            ASSERT_EQ(a.hr, S_OK);
            ASSERT_EQ(a.value, Variant(static_cast<std::int32_t>(n)));
            at += n;
        }
    }
    // Reads until an empty string comes back, so chunk must be positive: 0 would end the loop at
    // once with nothing read. For 4099 bytes and chunk 13 that is 315 full reads, one of 4 bytes
    // and the empty one.
    std::string ReadAll(std::uint32_t item, std::int32_t chunk)
    {
        std::string all;
        for (;;) {
            auto a = desk_->Invoke(item, u"Read", Variant(chunk));
            EXPECT_EQ(a.hr, S_OK);
            // An answer that is not a string ends the loop here, before Str() is called on it.
            if (a.hr != S_OK || a.value.Type() != Platform::VT_BSTR) break;
            const std::string got = a.value.Str().Bytes();
            all += got;
            if (got.empty()) break;
        }
        return all;
    }
    // An item written through the store itself, in a language of its own.
    void StoreDirectly(std::u16string_view item, std::int32_t language, const std::string& bytes)
    {
        ComPtr<IPromptVault> vault;
        ASSERT_EQ(Platform::CoCreateInstance(CLSID_PromptVault, nullptr, kServerContext, Platform::IidOf<IPromptVault>(),
                                             vault.PutVoid()),
                  S_OK);
        ComPtr<IMRConnection> c;
        ASSERT_EQ(vault->Connect(Bstr(u"alice"), c.Put()), S_OK);
        ComPtr<IMRItem> it;
        ASSERT_EQ(c->OpenItem(27, Bstr(kUserPromptsService), Bstr(item), language, Bstr(u"wav"), it.Put()), S_OK);
        ComPtr<Platform::IStream> s;
        ASSERT_EQ(it->GetStream(0x1001, s.Put()), S_OK);
        Platform::ULONG written = 0;
        ASSERT_EQ(s->Write(bytes.data(), static_cast<Platform::ULONG>(bytes.size()), &written), S_OK);
        // The stream and the item are let go first, so this function holds neither when the
        // connection commits.
        s = nullptr;
        it = nullptr;
        ASSERT_EQ(c->Commit(Platform::VARIANT_FALSE), S_OK);
    }

    ComPtr<IDeskGateControl> control_;
    std::unique_ptr<Testing::DeskGateClient> desk_;
    // An id that has meaning only on desk_'s connection; 0 means nothing was taken.
    std::uint32_t vault_ = 0;
};

TEST_F(PromptWrapperTest, APromptWrittenInChunksIsCommittedOnReleaseAndReadsBackByteForByte)
{
    const std::string sound = Sound(4099);
    const std::uint32_t writing = Open(u"OpenForWriting", u"greeting");
    ASSERT_NE(writing, 0u);
    ASSERT_NO_FATAL_FAILURE(WriteInChunks(writing, sound, {7, 1, 1000, 333}));
    // An empty write succeeds with a count of 0 and must add nothing, which the comparison with
    // sound below confirms.
    EXPECT_EQ(desk_->Invoke(writing, u"Write", Variant(Bstr::FromBytes(""))).value, Variant(0));
    // The store's connection has not committed yet: reading fails to find the item.
    EXPECT_TRUE(Platform::FAILED(desk_->Invoke(vault_, u"OpenForReading", Pair(u"alice", u"greeting")).hr));
    ASSERT_EQ(desk_->Release(writing), S_OK);

    // The sizes cover single bytes, a last chunk that is short (4 of 13), one read that fits
    // exactly and one that asks for more than there is.
    for (std::int32_t chunk : {1, 13, 4099, 10000}) {
        SCOPED_TRACE(chunk);
        const std::uint32_t reading = Open(u"OpenForReading", u"greeting");
        // A read of zero bytes must not move the position, or ReadAll would miss the start.
        EXPECT_EQ(desk_->Invoke(reading, u"Read", Variant(0)).value, Variant(Bstr::FromBytes("")));
        EXPECT_EQ(ReadAll(reading, chunk), sound);
        // Past the end: an empty byte string, still a success.
        auto past = desk_->Invoke(reading, u"Read", Variant(5));
        EXPECT_EQ(past.hr, S_OK);
        EXPECT_EQ(past.value, Variant(Bstr::FromBytes("")));
        desk_->Release(reading);
    }
}

TEST_F(PromptWrapperTest, AnItemRefusesTheOtherDirectionAndStaysUsable)
{
    StoreDirectly(u"beep", 0, "abcdef");
    const std::uint32_t reading = Open(u"OpenForReading", u"beep");
    EXPECT_TRUE(Platform::FAILED(desk_->Invoke(reading, u"Write", Variant(Bstr::FromBytes("xy"))).hr));
    // A negative count has the right type but a bad value, while the text "3" is not converted to
    // a number and fails differently. Method names are matched by exact case, so "read" is
    // unknown.
    EXPECT_EQ(desk_->Invoke(reading, u"Read", Variant(-1)).hr, Platform::E_INVALIDARG);
    EXPECT_EQ(desk_->Invoke(reading, u"Read", Variant(u"3")).hr, Platform::E_FAIL);
    EXPECT_EQ(desk_->Invoke(reading, u"read", Variant(3)).hr, Platform::E_NOTIMPL);
    // None of the refused calls moved the position: the reads give "abcd", "ef" and then the empty
    // string.
    EXPECT_EQ(ReadAll(reading, 4), "abcdef");

    const std::uint32_t writing = Open(u"OpenForWriting", u"beep2");
    EXPECT_TRUE(Platform::FAILED(desk_->Invoke(writing, u"Read", Variant(3)).hr));
    EXPECT_EQ(desk_->Invoke(writing, u"Write", Variant(3)).hr, Platform::E_FAIL);
    EXPECT_EQ(desk_->Invoke(writing, u"Write", Variant(Bstr::FromBytes("xyz"))).value, Variant(3));
}

TEST_F(PromptWrapperTest, AnItemOnlyInAnotherLanguageOpensAndDeleteRemovesEveryLanguage)
{
    StoreDirectly(u"hello", 1049, "privet");
    // The argument carries no language, so the item has to be found by owner and name alone.
    const std::uint32_t reading = Open(u"OpenForReading", u"hello");
    ASSERT_NE(reading, 0u);
    EXPECT_EQ(ReadAll(reading, 100), "privet");
    desk_->Release(reading);
    // The name now exists in two languages. If Delete removed just one, the last OpenForReading
    // would still find the other.
    StoreDirectly(u"hello", 0, "hello");
    auto deleted = desk_->Invoke(vault_, u"Delete", Pair(u"alice", u"hello"));
    EXPECT_EQ(deleted.hr, S_OK);
    EXPECT_EQ(deleted.value.Type(), Platform::VT_EMPTY);
    EXPECT_TRUE(Platform::FAILED(desk_->Invoke(vault_, u"OpenForReading", Pair(u"alice", u"hello")).hr));
}

TEST_F(PromptWrapperTest, WrongArraysAndOtherOwnersOpenNothing)
{
    auto arrayOf = [](std::vector<std::u16string> texts) {
        SafeArray a(Platform::VT_BSTR, static_cast<Platform::ULONG>(texts.size()), 0);
        for (std::size_t i = 0; i < texts.size(); ++i) a.Put({static_cast<Platform::LONG>(i)}, Variant(Bstr(texts[i])));
        return Variant::FromArray(std::move(a));
    };
    // Arguments of the wrong shape give E_FAIL; a proper pair with a foreign owner gives
    // E_ACCESSDENIED. An empty owner is refused too, not taken to mean the caller.
    struct Case {
        const char* what;
        Variant in;
        HRESULT hr;
    } cases[] = {
        {"one element", arrayOf({u"alice"}), Platform::E_FAIL},
        {"three elements", arrayOf({u"alice", u"x", u"y"}), Platform::E_FAIL},
        {"a scalar", Variant(u"alice"), Platform::E_FAIL},
        {"another owner", Pair(u"bob", u"x"), Platform::E_ACCESSDENIED},
        {"another domain's user", Pair(u"OTHER\\alice", u"x"), Platform::E_ACCESSDENIED},
        {"another SID", Pair(u"S-1-5-21-1-2-3-1105", u"x"), Platform::E_ACCESSDENIED},
        {"no owner", Pair(u"", u"x"), Platform::E_ACCESSDENIED},
    };
    // Each method must give the same answer for a case. The item "x" is never stored, so
    // OpenForReading must refuse the owner rather than report a missing item.
    for (const char16_t* method : {u"OpenForWriting", u"OpenForReading", u"Delete"})
        for (auto& c : cases) {
            SCOPED_TRACE(std::string(c.what) + " " + Bstr(method).Utf8());
            EXPECT_EQ(desk_->Invoke(vault_, method, c.in).hr, c.hr);
        }
    // The caller's own SID and name in any case are the caller.
    EXPECT_NE(Open(u"OpenForWriting", u"mine", u"S-1-5-21-1-2-3-1104"), 0u);
    // This second open of "mine" succeeds although the object from the first has not been
    // released.
    EXPECT_NE(Open(u"OpenForWriting", u"mine", u"ALICE"), 0u);
}

} // namespace
} // namespace KELvo::DeskGate::Tests
