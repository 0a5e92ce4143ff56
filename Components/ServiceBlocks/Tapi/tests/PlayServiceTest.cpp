// PlayService on the fake telephony context over a prompt store on SQLite: the service's
// files round and round in the chosen order until the stop, the position kept in the
// service context for the next run, and the runs that fail or play nothing.
#include "Components/ServiceBlocks/Tapi/PlayService.h"
#include "Components/ServiceBlocks/Tapi/tests/PromptStore.h"

#include "Components/PromptVault/VaultManager.h"
#include "Platform/Com/ClassFactory.h"

#include <optional>

namespace KELvo::CallControl::Tests {
namespace {

using Testing::BlockHarness;

class PlayServiceTest : public PromptStoreTest {
protected:
    void SetUp() override
    {
        PromptStoreTest::SetUp();
        // The display names order the items otherwise than their names do.
        for (const auto& [item, display] : {std::pair{u"b", u"1"}, {u"a", u"3"}, {u"c", u"2"}}) {
            ComPtr<IMRConnection> seeding;
            ASSERT_EQ(vault_->Connect(Bstr(u"System"), seeding.Put()), Platform::S_OK) << Testing::ErrorDescription();
            ComPtr<IMRItem> opened;
            ASSERT_EQ(seeding->OpenItem(25, Bstr(u"Hold"), Bstr(item), kEnglish, Bstr(u"wav"), opened.Put()), Platform::S_OK)
                << Testing::ErrorDescription();
            ASSERT_EQ(opened->put_DisplayName(Bstr(display)), Platform::S_OK) << Testing::ErrorDescription();
            Bstr file;
            ASSERT_EQ(opened->get_FileName(&file), Platform::S_OK);
            std::ofstream(file.Utf8(), std::ios::binary) << "RIFF";
            ASSERT_EQ(seeding->Commit(Platform::VARIANT_FALSE), Platform::S_OK) << Testing::ErrorDescription();
            names_[std::u16string(file.View())] = item;
        }
        Platform::DWORD cookie = 0;
        ASSERT_EQ(Platform::CoRegisterClassObject(
                      CLSID_PromptVault,
                      Platform::MakeClassFactory(Platform::CreatorOf<PromptVault::CPromptVault>, Platform::FactoryKind::Normal).Get(),
                      Platform::CLSCTX_INPROC_SERVER, Platform::REGCLS_MULTIPLEUSE, &cookie),
                  Platform::S_OK);
        cookie_ = cookie;
        block_.emplace();
        s_.Param(u"ServiceName", Variant(Bstr(u"Hold")));
    }
    void TearDown() override
    {
        block_.reset();
        if (cookie_) Platform::CoRevokeClassObject(cookie_);
        PromptStoreTest::TearDown();
    }
    // A run over the test's service context that stops once the fake has played `plays`
    // files through since the case began; the play numbered `failing` fails instead.
    HRESULT Run(std::size_t plays, std::size_t failing = 0)
    {
        s_.context->OnPlayedThrough([this, plays, failing](std::size_t n) {
            if (n == failing) return Platform::E_FAIL;
            if (n == plays) s_.stop->Fire();
            return Platform::S_OK;
        });
        const HRESULT hr = block_->Runner()->Run(service_.Get(), s_.session.Get(), s_.params.Get(), s_.stop.Get());
        s_.stop = CreateEventObject();
        return hr;
    }
    // The item names of the files played, from the first play on.
    std::u16string Played(std::size_t from = 0)
    {
        std::u16string out;
        for (std::size_t i = from; i < s_.context->PlayCount(); ++i) {
            const Variant v = s_.context->PlayedFiles(i);
            out += v.Type() == Platform::VT_BSTR ? names_[std::u16string(v.Str().View())] : u"?";
        }
        return out;
    }
    Variant Position() { return GetByName(service_.Get(), Bstr(u"StartPlayFrom")); }

    Platform::DWORD cookie_ = 0;
    std::map<std::u16string, std::u16string> names_;
    ComPtr<IDispatchEx> service_ = CreateContextObject();
    // Made once the prompt store's class is there: Load creates the store object.
    std::optional<BlockHarness<CPlayService>> block_;
};

struct OrderCase {
    const char* name;
    std::int32_t sortBy;
    const char16_t* played;
    friend void PrintTo(const OrderCase& c, std::ostream* os) { *os << c.name; }
};

class PlayServiceOrderTest : public PlayServiceTest, public testing::WithParamInterface<OrderCase> {};

TEST_P(PlayServiceOrderTest, TheFilesGoRoundInTheChosenOrderUntilTheStop)
{
    s_.Param(u"SortBy", Variant(GetParam().sortBy));
    ASSERT_EQ(block_->loaded, Platform::S_OK);
    EXPECT_EQ(block_->registerFlags, -1) << "Load reported register flags of its own";
    ASSERT_EQ(Run(5), 0);
    EXPECT_EQ(Played(), GetParam().played);
    // The same order in another run, from the position the first one reached.
    s_.Param(u"StartPlayFrom", Variant(std::int32_t{0}));
    ASSERT_EQ(Run(8), 0);
    EXPECT_EQ(Played(5), std::u16string(GetParam().played).substr(0, 3));
}

INSTANTIATE_TEST_SUITE_P(SortBy, PlayServiceOrderTest,
                         testing::Values(OrderCase{"ByName", 1, u"abcab"}, OrderCase{"ByDisplayName", 0, u"bcabc"},
                                         OrderCase{"Shuffled", 2, u"bacba"}, OrderCase{"AnyOtherByName", 7, u"abcab"}),
                         [](const testing::TestParamInfo<OrderCase>& info) { return info.param.name; });

struct StartCase {
    const char* name;
    Variant inParams, inService;
    const char16_t* played;
    friend void PrintTo(const StartCase& c, std::ostream* os) { *os << c.name; }
};

class PlayServiceStartTest : public PlayServiceTest, public testing::WithParamInterface<StartCase> {};

TEST_P(PlayServiceStartTest, TheRunStartsWhereItsParametersOrTheServiceContextSay)
{
    s_.Param(u"SortBy", Variant(std::int32_t{1}));
    if (!GetParam().inParams.IsEmpty()) s_.Param(u"StartPlayFrom", GetParam().inParams);
    if (!GetParam().inService.IsEmpty()) PutByName(service_.Get(), Bstr(u"StartPlayFrom"), GetParam().inService);
    ASSERT_EQ(Run(2), 0);
    EXPECT_EQ(Played(), GetParam().played);
}

INSTANTIATE_TEST_SUITE_P(
    StartPlayFrom, PlayServiceStartTest,
    testing::Values(StartCase{"Third", Variant(std::int32_t{2}), Variant(), u"ca"},
                    StartCase{"PastTheEnd", Variant(std::int32_t{7}), Variant(), u"ab"},
                    StartCase{"AsText", Variant(Bstr(u"1")), Variant(), u"bc"},
                    StartCase{"NotANumber", Variant(Bstr(u"later")), Variant(), u"ab"},
                    StartCase{"FromTheService", Variant(), Variant(std::int32_t{1}), u"bc"},
                    StartCase{"ParamsOverTheService", Variant(std::int32_t{2}), Variant(std::int32_t{1}), u"ca"}),
    [](const testing::TestParamInfo<StartCase>& info) { return info.param.name; });

TEST_F(PlayServiceTest, TheNextRunGoesOnAfterTheFileTheLastOneStarted)
{
    s_.Param(u"SortBy", Variant(std::int32_t{1}));
    ASSERT_EQ(Run(2), 0);
    EXPECT_EQ(Position().I4(), 2);
    // The second run plays two files more (the plays are counted from the first run on).
    ASSERT_EQ(Run(4), 0);
    EXPECT_EQ(Played(), u"abca");
    EXPECT_EQ(Position().I4(), 1);
}

TEST_F(PlayServiceTest, AStopFiredBeforeTheRunPlaysNothingAndKeepsThePosition)
{
    PutByName(service_.Get(), Bstr(u"StartPlayFrom"), Variant(std::int32_t{2}));
    s_.stop->Fire();
    EXPECT_EQ(block_->Runner()->Run(service_.Get(), s_.session.Get(), s_.params.Get(), s_.stop.Get()), 0);
    EXPECT_EQ(s_.context->PlayCount(), 0u);
    EXPECT_EQ(Position().I4(), 2);
}

TEST_F(PlayServiceTest, AFileThatCannotBePlayedEndsTheRunWithThePositionKept)
{
    s_.Param(u"SortBy", Variant(std::int32_t{1}));
    EXPECT_EQ(Run(9, 2), 0);
    EXPECT_EQ(Played(), u"ab");
    EXPECT_EQ(Position().I4(), 2);
}

TEST_F(PlayServiceTest, AServiceWithoutItemsOrANegativeStartFailsWithABadIndex)
{
    s_.Param(u"ServiceName", Variant(Bstr(u"Nothing")));
    EXPECT_EQ(Run(1), Platform::DISP_E_BADINDEX);
    s_.Param(u"ServiceName", Variant(Bstr(u"Hold")));
    s_.Param(u"StartPlayFrom", Variant(std::int32_t{-1}));
    EXPECT_EQ(Run(1), Platform::DISP_E_BADINDEX);
    EXPECT_EQ(s_.context->PlayCount(), 0u);
}

TEST_F(PlayServiceTest, WithoutThePromptStoreClassLoadFails)
{
    Platform::CoRevokeClassObject(std::exchange(cookie_, 0));
    BlockHarness<CPlayService> orphan;
    EXPECT_TRUE(Platform::FAILED(orphan.loaded));
}

} // namespace
} // namespace KELvo::CallControl::Tests
