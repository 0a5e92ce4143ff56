// The module's class objects and working objects as the manager makes them: made only as
// part of an outer object, never reloaded, the engine and the router run in process on the
// fake telephony context.
#include "Components/ServiceBlocks/Greeter/GreeterBlocks.h"

#include "Components/Common/StateArchive/RoutingRules.h"
#include "Components/Common/StateArchive/StateValues.h"
#include "Testing/BlockHarness.h"
#include "Testing/FakeLocator/FakeLocator.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace KELvo::Greeter {
namespace {

using Testing::BlockHarness;
using Testing::CFakeCall;
using Testing::Session;
namespace Tel = Platform::Telephony;
using Platform::Bstr;
using Platform::HRESULT;
using Platform::Variant;

constexpr HRESULT kSyntax = static_cast<HRESULT>(0x800401E4u);

// A Data text of one state as the editor writes it.
std::u16string OneState(const std::u16string& url)
{
    // The writes follow the order in which Scenario::Read takes them, and a field added or moved
    // on one side alone would shift everything after it. Read back, this is first state 5, one
    // state numbered 5, and transitions {5}.
    CTextArchive a;
    a.WriteString(u"Scenario");
    a.WriteInt(5);
    a.WriteInt(1);
    a.WriteInt(1);
    a.WriteInt(5);
    a.WriteString(u"name");
    a.WriteString(u"");
    a.WriteString(url);
    a.WriteInt(0); // no inputs
    a.WriteInt(1);
    a.WriteInt(5); // branch 0 leads back
    return a.Text();
}

class GreeterBlocksTest : public Testing::CallControlTest {};

// A null outer object means direct creation, which must fail for every class in the module's map.
TEST_F(GreeterBlocksTest, EveryClassIsMadeOnlyAsPartOfAnOuterObject)
{
    for (const Platform::ObjectMapEntry& entry : ServiceBlocks::BlockModule().Objects()) {
        SCOPED_TRACE(Platform::Utf16ToUtf8(entry.info->progId));
        // Starts as a non-null pointer so that the check below proves the failing call cleared it.
        void* made = reinterpret_cast<void*>(1);
        EXPECT_EQ(entry.create(nullptr, Platform::IID_IUnknown, &made), Platform::E_FAIL);
        EXPECT_EQ(made, nullptr);
    }
}

// The holder is the outer object: the class object is created inside it, and its interfaces are
// then reached through the holder. A failed ASSERT leaves only this function, so the calling test
// still goes on to its next class.
template <class B>
void ClassObjectContract()
{
    auto holder = Testing::CHolder::Make();
    ASSERT_EQ(holder->Attach([](Platform::IUnknown* outer, void** pv) {
        return ServiceBlocks::BlockCreator<B>(outer, Platform::IID_IUnknown, pv);
    }),
              Platform::S_OK);
    ComPtr<Platform::IClassFactory> factory;
    ASSERT_EQ(holder->QueryInterface(Platform::IID_IClassFactory, factory.PutVoid()), Platform::S_OK);
    void* made = reinterpret_cast<void*>(1);
    EXPECT_EQ(factory->CreateInstance(nullptr, IServiceBlock::iid, &made), Platform::E_FAIL);
    EXPECT_EQ(made, nullptr);
    EXPECT_EQ(factory->LockServer(1), Platform::E_NOTIMPL);

    ComPtr<IActiveObject> active;
    ASSERT_EQ(holder->QueryInterface(IActiveObject::iid, active.PutVoid()), Platform::S_OK);
    EXPECT_EQ(active->Reload(nullptr), Platform::E_FAIL);
    EXPECT_EQ(active->BeforeReload(nullptr), Platform::E_FAIL);
    EXPECT_EQ(active->Ping(), Platform::S_OK);
    ComPtr<Platform::ISupportErrorInfo> errors;
    ASSERT_EQ(holder->QueryInterface(Platform::ISupportErrorInfo::iid, errors.PutVoid()), Platform::S_OK);
    EXPECT_EQ(errors->InterfaceSupportsErrorInfo(IActiveObject::iid), Platform::S_OK);
    // S_FALSE is a success code, so the exact value is compared; FAILED would not tell it from
    // S_OK.
    EXPECT_EQ(errors->InterfaceSupportsErrorInfo(IServiceBlock::iid), Platform::S_FALSE);
}

TEST_F(GreeterBlocksTest, ClassObjectsMakeWorkingObjectsOnlyAggregatedAndAreNeverReloaded)
{
    Testing::FakeLocator locator;
    ClassObjectContract<CAAEngineBlock>();
    ClassObjectContract<CAARouterBlock>();
}

// No case gets as far as running a block. With no states, Read resets the first state to kNoState
// although the text says 5, and the walk returns 0; an empty URL also gives 0, while one without
// the KELvo.ORB: prefix gives kSyntax.
TEST_F(GreeterBlocksTest, EngineEndsWithoutStatesBlocksOrConfiguredNames)
{
    BlockHarness<CAAEngineBlock> engine;
    ASSERT_EQ(engine.loaded, Platform::S_OK);
    EXPECT_EQ(engine.registerFlags, 1);
    struct Case {
        const char* what;
        std::u16string data;
        HRESULT result;
    } const cases[] = {
        {"no states", u"8|Scenario|5|1|0|", 0},
        {"nothing at all", u"", 0},
        {"an empty URL", OneState(u""), 0},
        {"a moniker of any class", OneState(u"new:{4F492052-2467-40E0-BCDD-5E4B517ED5C0}"), kSyntax},
        {"a file moniker", OneState(u"/tmp/anything"), kSyntax},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Session s(CFakeCall::Make(u"Line", Tel::CS_CONNECTED));
        s.Param(u"Data", Variant(Bstr(c.data)));
        EXPECT_EQ(s.Run(engine.Runner()), c.result);
    }
}

// The router's Execute returns the failure of ReadWideParam before it routes anything, and the
// engine must give the same code.
TEST_F(GreeterBlocksTest, DataThatIsNoStringEndsTheRunWithItsConversionError)
{
    // CAARouterBlock::LoadConfig creates a location manager through COM, so the fake locator is
    // declared before the router's harness.
    Testing::FakeLocator locator;
    BlockHarness<CAAEngineBlock> engine;
    BlockHarness<CAARouterBlock> router;
    ASSERT_EQ(router.loaded, Platform::S_OK);
    EXPECT_EQ(router.registerFlags, 1);
    for (IServiceBlock* block : {engine.Runner(), router.Runner()}) {
        Session s(CFakeCall::Make(u"Line", Tel::CS_CONNECTED));
        s.Param(u"Data", Variant::Null()); // a null is no text
        EXPECT_EQ(s.Run(block), Platform::DISP_E_TYPEMISMATCH);
    }
}

// Branch 0 means that no rule holds, so the two rules added here give 1 and 2. With the peer on
// INTERNAL2, rule 0 fails and rule 1 holds despite the different letter case, which gives 2.
TEST_F(GreeterBlocksTest, RouterGivesTheBranchOfTheFirstRuleThatHoldsForTheSessionCall)
{
    Testing::FakeLocator locator;
    BlockHarness<CAARouterBlock> router;
    ASSERT_EQ(router.loaded, Platform::S_OK);

    // Rule 0 asks for a line of another name, rule 1 for the peer's line.
    AA::CRouterData data;
    for (const char16_t* name : {u"External1", u"internal2"}) {
        AA::CRoutingRule rule;
        auto line = std::make_unique<AA::CAddressIDCondition>();
        line->Data().push_back(AA::CAddressID{name});
        rule.AddCondition(std::move(line));
        data.AddRule(rule);
    }
    CTextArchive archive;
    data.Serialize(archive);

    auto call = CFakeCall::Make(u"Session", Tel::CS_CONNECTED, 7);
    auto peer = CFakeCall::Make(u"INTERNAL2", Tel::CS_CONNECTED, 7);
    Session s(call);
    s.Param(u"Data", Variant(Bstr(archive.Text())));
    s.context->SetGroup({call, peer});
    EXPECT_EQ(s.Run(router.Runner()), 2);
    // Without its peer the call's facts are not gathered: no rule holds.
    s.context->SetGroup({call});
    // Session and Data are unchanged, so only the missing peer accounts for the fall from 2 to 0.
    EXPECT_EQ(s.Run(router.Runner()), 0);
}

// A branch belongs to its rule and not to the rule's place in the order: the moved rule is tried
// first and still gives 2.
TEST_F(GreeterBlocksTest, RouterFollowsTheEditorsRulesAndOrder)
{
    // The editor's router Data (its golden file); the configuration property is its one value.
    std::FILE* file = std::fopen(KELVO_ROUTER_GOLDEN, "rb");
    ASSERT_NE(file, nullptr);
    // The buffer caps the read at 256 bytes; a longer golden file would be cut short without an
    // error from fread.
    std::string text(256, '\0');
    text.resize(std::fread(text.data(), 1, text.size(), file));
    std::fclose(file);
    const Bstr outer = Bstr::FromUtf8(text);
    CTextArchive archive(outer.View());
    AA::SerializedVector<AA::CInput> values;
    // The file has two layers: a list of inputs, whose single value is the Data handed to the
    // router. The count is asserted before values[0] is used.
    values.Deserialize(archive);
    ASSERT_EQ(values.size(), 1u);

    Testing::FakeLocator locator;
    BlockHarness<CAARouterBlock> router;
    ASSERT_EQ(router.loaded, Platform::S_OK);
    auto call = CFakeCall::Make(u"Session", Tel::CS_CONNECTED, 7);
    auto peer = CFakeCall::Make(u"Internal2", Tel::CS_CONNECTED, 7);
    Session s(call);
    s.Param(u"Data", values[0].Value());
    s.context->SetGroup({call, peer});
    // Both rules hold; the second was moved before the first, so its transition is taken.
    EXPECT_EQ(s.Run(router.Runner()), 2);
}

// One bare context object serves as both service and session. Data is a proper string, so the
// failure does not come from its type, and no particular error code is required.
TEST_F(GreeterBlocksTest, RouterWithoutATelephonyContextFails)
{
    Testing::FakeLocator locator;
    BlockHarness<CAARouterBlock> router;
    auto bare = ServiceBlocks::CreateContextObject();
    auto params = ServiceBlocks::CreateContextObject();
    ServiceBlocks::PutByName(params.Get(), Bstr(u"Data"), Variant(Bstr(u"0|0|")));
    EXPECT_TRUE(Platform::FAILED(router.Runner()->Run(bare.Get(), bare.Get(), params.Get(), nullptr)));
}

} // namespace
} // namespace KELvo::Greeter
