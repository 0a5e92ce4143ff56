// EditList and ReadFromList on the run's parameters: one table of the commands on arrays,
// single values and empty lists, with their index rules and messages, and the reads.
#include "Components/ServiceBlocks/Users/ProfileBlocks.h"
#include "Platform/Com/SafeArray.h"
#include "Testing/BlockHarness.h"
#include "Testing/ErrorText.h"

namespace KELvo::Profile::Tests {
namespace {

using Testing::BlockHarness;

Variant Array(Platform::VARTYPE vt, std::vector<Variant> items)
{
    Platform::SafeArray array(vt, static_cast<Platform::ULONG>(items.size()));
    for (std::size_t i = 0; i < items.size(); ++i) EXPECT_EQ(array.Put({static_cast<Platform::LONG>(i)}, items[i]), Platform::S_OK);
    return Variant::FromArray(std::move(array));
}
Variant Numbers(std::vector<std::int32_t> n)
{
    std::vector<Variant> items(n.begin(), n.end());
    return Array(Platform::VT_I4, items);
}
Variant Texts(std::vector<const char16_t*> t)
{
    std::vector<Variant> items;
    for (const char16_t* s : t) items.emplace_back(Bstr(s));
    return Array(Platform::VT_BSTR, items);
}

// A list as text for comparison: "I4[1,2]", "BSTR[a]", "empty", or a single value.
std::string Show(const Variant& v)
{
    if (v.IsEmpty()) return "empty";
    auto text = [](const Variant& e) {
        Variant s;
        if (Platform::FAILED(Platform::ChangeType(s, e, Platform::VT_BSTR))) return std::string("?");
        return s.Str().Utf8();
    };
    if (!v.IsArray()) return "single " + text(v);
    const Platform::SafeArray* a = v.Array();
    std::string out = a->ElementType() == Platform::VT_I4 ? "I4[" : a->ElementType() == Platform::VT_BSTR ? "BSTR[" : "other[";
    for (std::size_t i = 0; i < a->Count(); ++i) out += (i ? "," : "") + text(a->Elements()[i]);
    Platform::LONG lower = -1;
    a->GetLBound(1, &lower);
    return out + "]" + (lower != 0 ? "@" + std::to_string(lower) : "");
}

class ListBlocksTest : public Testing::CallControlTest {
protected:
    Testing::Session s_;
};

TEST_F(ListBlocksTest, EditListCommandsOnArraysSingleValuesAndEmptyLists)
{
    struct Case {
        const char16_t* command;
        std::optional<std::int32_t> index;
        Variant value, newValue;
        HRESULT result; // a branch or a failure
        std::string after, message;
    };
    const Case cases[] = {
        {u"append", std::nullopt, Numbers({1, 2}), Variant(Bstr(u"3")), 0, "I4[1,2,3]", ""},
        {u"INSERT", 1, Texts({u"a", u"b", u"c"}), Variant(Bstr(u"x")), 0, "BSTR[a,x,b,c]", ""},
        {u"Insert", 3, Texts({u"a", u"b", u"c"}), Variant(Bstr(u"x")), 0, "BSTR[a,b,c,x]", ""},
        {u"insert", 4, Texts({u"a", u"b", u"c"}), Variant(Bstr(u"x")), Platform::E_FAIL, "BSTR[a,b,c]",
         "Assertion failed - index >= 0 && index <= ( upper + 1 )"},
        {u"insert", -1, Numbers({1}), Variant(std::int32_t{2}), Platform::E_FAIL, "I4[1]", "Assertion failed - index >= 0"},
        {u"DELETE", 0, Numbers({5, 6, 7}), Variant(), 0, "I4[6,7]", ""},
        {u"delete", 3, Numbers({5, 6, 7}), Variant(), Platform::E_FAIL, "I4[5,6,7]",
         "Assertion failed - index >= 0 && index <= upper"},
        {u"replace", 3, Numbers({5, 6, 7}), Variant(std::int32_t{1}), Platform::E_FAIL, "I4[5,6,7]",
         "Assertion failed - index >= 0 && index <= upper"},
        {u"replace", 1, Numbers({5, 6, 7}), Variant(Bstr(u"9")), 0, "I4[5,9,7]", ""},
        {u"append", std::nullopt, Numbers({1}), Variant(Bstr(u"x")), Platform::DISP_E_TYPEMISMATCH, "I4[1]", ""},
        // A single value counts as a one-element list.
        {u"delete", 0, Variant(std::int32_t{4}), Variant(), 0, "empty", ""},
        {u"delete", 1, Variant(std::int32_t{4}), Variant(), 1, "single 4", ""},
        {u"delete", 0, Variant(), Variant(), 1, "empty", ""},
        {u"insert", 1, Variant(std::int32_t{4}), Variant(Bstr(u"8")), 0, "I4[4,8]", ""},
        {u"insert", 0, Variant(std::int32_t{4}), Variant(std::int32_t{8}), Platform::E_FAIL, "single 4",
         "Assertion failed - ( vArr.vt == VT_EMPTY && index == 0 ) || index == 1"},
        {u"append", std::nullopt, Variant(Bstr(u"a")), Variant(Bstr(u"b")), 0, "BSTR[a,b]", ""},
        {u"replace", 0, Variant(std::int32_t{4}), Variant(Bstr(u"new")), 0, "single new", ""},
        {u"replace", 1, Variant(std::int32_t{4}), Variant(Bstr(u"new")), Platform::E_FAIL, "single 4",
         "Assertion failed - index == 0"},
        // An empty list takes the new element alone.
        {u"insert", 0, Variant(), Variant(std::int32_t{7}), 0, "I4[7]", ""},
        {u"append", std::nullopt, Variant(), Variant(Bstr(u"z")), 0, "BSTR[z]", ""},
        {u"append", std::nullopt, Variant(), Variant(), Platform::E_FAIL, "empty", "Assertion failed - vt != VT_EMPTY"},
        // A value of no list type becomes the empty list and takes nothing.
        {u"append", std::nullopt, Variant(2.5), Variant(std::int32_t{1}), 0, "empty", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Bstr(c.command).Utf8() + " " + Show(c.value) + " at " + (c.index ? std::to_string(*c.index) : "-"));
        BlockHarness<CEditList> edit{{{u"Command", Variant(Bstr(c.command))}}};
        ASSERT_EQ(edit.loaded, Platform::S_OK);
        s_.Param(u"Index", c.index ? Variant(*c.index) : Variant());
        s_.Param(u"Value", c.value);
        s_.Param(u"NewValue", c.newValue);
        const HRESULT result = s_.Run(edit.Runner());
        EXPECT_EQ(result, c.result);
        if (!c.message.empty()) EXPECT_EQ(Testing::ErrorDescription(), c.message);
        EXPECT_EQ(Show(s_.Get(u"Value")), c.after);
    }
}

TEST_F(ListBlocksTest, EditListRefusesAnUnknownCommandAtLoad)
{
    BlockHarness<CEditList> edit{{{u"Command", Variant(Bstr(u"SHUFFLE"))}}};
    EXPECT_EQ(edit.loaded, Platform::E_INVALIDARG);
    EXPECT_NE(Testing::ErrorDescription().find("SHUFFLE"), std::string::npos);
    BlockHarness<CEditList> missing;
    EXPECT_TRUE(Platform::FAILED(missing.loaded));
    BlockHarness<CEditList> fine{{{u"Command", Variant(Bstr(u"Delete"))}}};
    EXPECT_EQ(fine.registerFlags, 1);
}

TEST_F(ListBlocksTest, ReadFromListFindsElementsWithinTheBounds)
{
    Platform::SafeArray flags(Platform::VT_BOOL, 2);
    ASSERT_EQ(flags.Put({1}, Variant(true)), Platform::S_OK);
    Platform::SafeArray doubles(Platform::VT_R8, 1);
    struct Case {
        Variant value;
        std::optional<std::int32_t> index;
        HRESULT result;
        std::string returned; // "" when nothing is put
    };
    const Case cases[] = {
        {Variant(Bstr(u"only")), 0, 0, "single only"},
        {Variant(Bstr(u"only")), 1, 1, ""},
        {Variant(), 0, 1, ""},
        {Numbers({3, 4}), 1, 0, "single 4"},
        {Numbers({3, 4}), std::nullopt, 0, "single 3"},
        {Numbers({3, 4}), 2, 1, ""},
        {Numbers({3, 4}), -1, 1, ""},
        {Texts({u"a"}), 0, 0, "single a"},
        {Variant::FromArray(flags), 1, 0, "single -1"},
        {Variant::FromArray(doubles), 0, Platform::E_FAIL, ""},
    };
    BlockHarness<CReadFromList> read;
    for (const Case& c : cases) {
        SCOPED_TRACE(Show(c.value));
        s_.Param(u"ReturnValue", Variant());
        s_.Param(u"Index", c.index ? Variant(*c.index) : Variant());
        s_.Param(u"Value", c.value);
        EXPECT_EQ(s_.Run(read.Runner()), c.result);
        const Variant returned = s_.Get(u"ReturnValue");
        EXPECT_EQ(returned.IsEmpty() ? "" : Show(returned), c.returned);
        if (c.returned == "single -1") EXPECT_EQ(returned.Type(), Platform::VT_I2);
    }
    s_.Param(u"Value", Variant::FromArray(doubles));
    EXPECT_EQ(s_.Run(read.Runner()), Platform::E_FAIL);
    EXPECT_EQ(Testing::ErrorDescription(), "Assertion failed - !\"Type not supported\"");
    s_.Param(u"Index", Variant(Bstr(u"x")));
    EXPECT_EQ(s_.Run(read.Runner()), Platform::DISP_E_TYPEMISMATCH);
}

} // namespace
} // namespace KELvo::Profile::Tests
