// The remote objects' call convention: property names behind "get_" and "put_", the
// argument array of an operation with its quoted checks, the two forms of an action call
// and the data of an action's result.
#include "Components/Acd/AgentDesk/RemoteCallConvention.h"
#include "Platform/Com/SafeArray.h"

#include <gtest/gtest.h>

#include <functional>

namespace KELvo::Acd::Desk::Tests {
namespace {

using namespace Platform;

// Packs the items into a one-dimensional array of variants, indexed from 0 in the order given; an
// empty list gives an array of no elements.
Variant Array(std::initializer_list<Variant> items)
{
    SafeArray a(VT_VARIANT, static_cast<ULONG>(items.size()));
    LONG i = 0;
    for (const Variant& v : items) a.Put({i++}, v);
    return Variant::FromArray(std::move(a));
}

// Turns a ComError thrown by f into its code and UTF-8 description, so that both can be compared
// in one EXPECT_EQ. No throw gives S_OK and an empty text; an exception of another type passes
// through and fails the test.
std::pair<HRESULT, std::string> Raised(const std::function<void()>& f)
{
    try {
        f();
    } catch (const ComError& e) {
        return {e.Error(), e.Description().Utf8()};
    }
    return {S_OK, ""};
}

TEST(RemoteCallConventionTest, NamesSayPropertyOrOperation)
{
    struct Row {
        const char16_t* method;
        RemoteCallName::Kind kind;
        const char16_t* name;
    };
    // A bare "get_" is still a property read, with an empty name. The prefix is matched by case,
    // so "Get_State" stays an operation and keeps its whole name.
    const Row rows[] = {{u"get_State", RemoteCallName::Get, u"State"},
                        {u"put_Address", RemoteCallName::Put, u"Address"},
                        {u"get_", RemoteCallName::Get, u""},
                        {u"SaveProperty", RemoteCallName::Operation, u"SaveProperty"},
                        {u"Get_State", RemoteCallName::Operation, u"Get_State"}};
    for (const Row& row : rows) {
        const RemoteCallName parsed = ParseRemoteCallName(row.method);
        EXPECT_EQ(parsed.kind, row.kind) << Utf16ToUtf8(row.method);
        EXPECT_EQ(parsed.name, std::u16string_view(row.name));
    }
}

TEST(RemoteCallConventionTest, OperationArgumentsComeAsAnArrayOfEnoughValues)
{
    // Three values are given and two asked for: the first two come back in order and the third is
    // left out.
    const auto args = OperationArguments(Array({Variant(Bstr(u"Name")), Variant(std::int32_t(5)), Variant(true)}), 2);
    ASSERT_EQ(args.size(), 2u);
    EXPECT_EQ(args[0].Str().Utf8(), "Name");
    EXPECT_EQ(args[1].I4(), 5);
    EXPECT_EQ(Raised([] { OperationArguments(Variant(Bstr(u"single")), 2); }),
              std::make_pair(E_INVALIDARG, std::string("Assertion failed - vtValueIn->vt ==(VT_ARRAY|VT_VARIANT)")));
    // This array passes the type check and fails on its length, one element where two are needed.
    // The number asked for is part of the message, hence ">=2".
    EXPECT_EQ(Raised([] { OperationArguments(Array({Variant(Bstr(u"one"))}), 2); }),
              std::make_pair(E_INVALIDARG, std::string("Assertion failed - vtValueIn->parray->rgsabound[0].cElements>=2")));
}

TEST(RemoteCallConventionTest, ActionsAreNamedByValueOrAfterTheirPrefix)
{
    std::u16string action;
    Variant value;
    // In the plain form the argument names the action, so the integer 42 becomes the text "42" and
    // no value is left over.
    ASSERT_TRUE(ParseActionCall(u"DoAction", Variant(std::int32_t(42)), action, value));
    EXPECT_EQ(action, u"42");
    EXPECT_TRUE(value.IsEmpty());
    // In the prefixed form the action comes from the method name and the argument is the value.
    // Both outputs still hold the previous call's results, so this also shows that they are
    // overwritten.
    ASSERT_TRUE(ParseActionCall(u"DoAction_Transfer", Variant(Bstr(u"101")), action, value));
    EXPECT_EQ(action, u"Transfer");
    EXPECT_EQ(value.Str().Utf8(), "101");
    EXPECT_FALSE(ParseActionCall(u"Close", Variant(), action, value));
    EXPECT_EQ(ActionResultEventName(u"Transfer"), u"ActionResult_Transfer");
    // The result's data is a pair: the action's value first, then the number as a VT_I4.
    const Variant data = ActionResultData(Variant(Bstr(u"done")), 7);
    ASSERT_EQ(data.Type(), VT_ARRAY | VT_VARIANT);
    ASSERT_EQ(data.Array()->Count(), 2u);
    EXPECT_EQ(data.Array()->Elements()[0].Str().Utf8(), "done");
    EXPECT_EQ(data.Array()->Elements()[1].Type(), VT_I4);
    EXPECT_EQ(data.Array()->Elements()[1].I4(), 7);
}

} // namespace
} // namespace KELvo::Acd::Desk::Tests
