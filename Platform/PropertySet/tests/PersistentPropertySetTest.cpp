// The object: its place in the class registry, its slot order, and what get, put, remove,
// has, count and names do with names and values.
#include "Platform/Com/Dispatch.h"
#include "Platform/Com/Enum.h"
#include "Platform/PropertySet/tests/PropertySetFixture.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace PropertySetTesting {
namespace {

using PropertySetObject = PropertySetFixture;

// The vtable slot a virtual member of IPersistentPropertySet sits in (the Itanium ABI gives a
// pointer to a virtual member as one plus its offset in the table).
template <class F>
std::ptrdiff_t SlotOf(F member)
{
    // A pointer to a member takes two words in this ABI: the function part, copied below, and an
    // adjustment of the object pointer.
    static_assert(sizeof(F) == 2 * sizeof(std::ptrdiff_t));
    std::ptrdiff_t raw = 0;
    std::memcpy(&raw, &member, sizeof raw);
    // With 8-byte pointers, a member at offset 56 has the raw value 57, and (57 - 1) / 8 gives
    // slot 7.
    return (raw - 1) / static_cast<std::ptrdiff_t>(sizeof(void*));
}

std::vector<std::string> Names(IPersistentPropertySet* set)
{
    ComPtr<IEnumVARIANT> names;
    EXPECT_EQ(set->Names(names.Put()), S_OK);
    std::vector<std::string> out;
    Variant item;
    // The test for null is needed because a failed EXPECT does not end the function. Asking for
    // one name at a time, the loop ends at the first result other than S_OK.
    while (names && names->Next(1, &item, nullptr) == S_OK) {
        EXPECT_EQ(item.Type(), VT_BSTR);
        out.push_back(item.Str().Utf8());
    }
    return out;
}

TEST_F(PropertySetObject, TheClassIsCreatedByItsIdentifierWhileRegistered)
{
    auto set = NewSet();
    ASSERT_TRUE(set);
    EXPECT_TRUE(set.As<IDispatch>());
    // A set holds a server lock on its module while it lives, so it is let go before the module is
    // unregistered.
    set = nullptr;
    ASSERT_EQ(UnregisterModule(KELVO_PROPERTY_SET_MODULE), S_OK);
    ComPtr<IPersistentPropertySet> gone;
    EXPECT_EQ(CoCreateInstance(PropertySet::CLSID_PersistentPropertySet, nullptr, CLSCTX_INPROC_SERVER,
                               IPersistentPropertySet::iid, gone.PutVoid()),
              REGDB_E_CLASSNOTREG);
}

TEST_F(PropertySetObject, MembersSitInTheirSlotsAfterIDispatch)
{
    // Invoke is the last member of IDispatch, so the interface's own members must begin one slot
    // after it.
    const std::ptrdiff_t first = SlotOf(&IDispatch::Invoke) + 1;
    const std::ptrdiff_t slots[] = {
        SlotOf(&IPersistentPropertySet::GetValue),  SlotOf(&IPersistentPropertySet::PutValue),
        SlotOf(&IPersistentPropertySet::Remove),    SlotOf(&IPersistentPropertySet::get_Root),
        SlotOf(&IPersistentPropertySet::Has),       SlotOf(&IPersistentPropertySet::get_Count),
        SlotOf(&IPersistentPropertySet::Names),     SlotOf(&IPersistentPropertySet::Reserved2),
        SlotOf(&IPersistentPropertySet::Reserved3), SlotOf(&IPersistentPropertySet::Load),
        SlotOf(&IPersistentPropertySet::Save),
    };
    // Callers compiled against the interface find members by slot, so a member moved or inserted
    // would make them call the wrong one. The number in the message counts from 1.
    for (std::size_t i = 0; i < std::size(slots); ++i) EXPECT_EQ(slots[i], first + std::ptrdiff_t(i)) << i + 1;

    auto set = NewSet();
    // The reserved members do nothing but fill their places, which keeps Load and Save in the
    // slots after them.
    EXPECT_EQ(set->Reserved2(), E_NOTIMPL);
    EXPECT_EQ(set->Reserved3(), E_NOTIMPL);
}

TEST_F(PropertySetObject, EachKeptTypeReadsBackAsPut)
{
    // Put by reference and read back as a plain VT_I4: the set keeps the number 7 and not the
    // pointer to this local.
    std::int32_t byRefStorage = 7;
    struct {
        const char* what;
        Variant put;
        Variant got;
    } cases[] = {
        {"string", Variant(u"text"), Variant(u"text")},
        {"null string", Variant(Bstr()), Variant(u"")},
        {"integer", Variant(std::int32_t(-5)), Variant(std::int32_t(-5))},
        {"boolean", Variant(true), Variant(true)},
        {"date", Variant::Date(45292.375), Variant::Date(45292.375)},
        {"double", Variant(0.1), Variant(0.1)},
        {"integer by reference", Variant::ByRef(VT_I4, &byRefStorage), Variant(std::int32_t(7))},
    };
    auto set = NewSet();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // All cases use one name, so each put after the first also shows that a value can be
        // replaced by one of another type.
        ASSERT_EQ(set->PutValue(Bstr(u"V"), c.put), S_OK);
        Variant got;
        ASSERT_EQ(set->GetValue(Bstr(u"V"), &got), S_OK);
        EXPECT_EQ(got, c.got);
        EXPECT_EQ(got.Type(), c.got.Type());
    }
}

TEST_F(PropertySetObject, OtherTypesAndUnwritableStringsAreRefusedAndLeaveTheValue)
{
    // These numbers would fit a kept type without loss, 3 in 32 bits and 1.5 in a double. Their
    // refusal shows that a put does not convert.
    Variant i2;
    i2.SetI2(3);
    Variant i8;
    i8.SetI8(3);
    Variant r4;
    r4.SetR4(1.5f);
    auto set = NewSet();
    // The string with the NUL is built with its length of 3, because a plain literal would be cut
    // at the NUL and pass as "a".
    struct {
        const char* what;
        Variant value;
        HRESULT hr;
    } cases[] = {
        {"empty", Variant(), DISP_E_TYPEMISMATCH},
        {"null", Variant::Null(), DISP_E_TYPEMISMATCH},
        {"16-bit integer", i2, DISP_E_TYPEMISMATCH},
        {"64-bit integer", i8, DISP_E_TYPEMISMATCH},
        {"single", r4, DISP_E_TYPEMISMATCH},
        {"error", Variant::Error(E_FAIL), DISP_E_TYPEMISMATCH},
        {"object", Variant(static_cast<IUnknown*>(set.Get())), DISP_E_TYPEMISMATCH},
        // Characters no XML text can carry: saved, they would never load again.
        {"control character", Variant(u"a\u0001b"), E_INVALIDARG},
        {"NUL", Variant(Bstr(std::u16string(u"a\0b", 3))), E_INVALIDARG},
        {"unpaired surrogate", Variant(Bstr(std::u16string(1, char16_t(0xD800)))), E_INVALIDARG},
        {"U+FFFF", Variant(u"\uFFFF"), E_INVALIDARG},
    };
    ASSERT_EQ(set->PutValue(Bstr(u"Kept"), Variant(u"before")), S_OK);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each value is tried on a name that exists and on one that does not. The text saved at
        // the end shows that the first kept "before" and the second was never added.
        EXPECT_EQ(set->PutValue(Bstr(u"Kept"), c.value), c.hr);
        EXPECT_NE(ErrorDescription(), "(none)");
        EXPECT_EQ(set->PutValue(Bstr(u"New"), c.value), c.hr);
    }
    EXPECT_EQ(SavedText(set.Get()), R"(<xml><DomFactory><Kept _s="before"/></DomFactory></xml>)");
}

TEST_F(PropertySetObject, NamesMustBeXmlNamesAndCompareExactly)
{
    auto set = NewSet();
    ASSERT_EQ(set->PutValue(Bstr(u"Name"), Variant(std::int32_t(1))), S_OK);
    // In turn: nothing at all, a digit first, a dash first, a space, a colon, a markup character,
    // and the multiplication sign, which lies in a gap between the letter ranges.
    const char16_t* badNames[] = {u"", u"1st", u"-a", u"a b", u"a:b", u"a<b", u"\u00D7"};
    for (const char16_t* name : badNames) {
        SCOPED_TRACE(Bstr(name).Utf8());
        Variant v;
        // Starts as true, so the check below proves that a refused call still sets the result to
        // false.
        VARIANT_BOOL has = VARIANT_TRUE;
        EXPECT_EQ(set->PutValue(Bstr(name), Variant(std::int32_t(1))), E_INVALIDARG);
        EXPECT_EQ(ErrorDescription(), "A property name must be an XML name without a colon");
        EXPECT_EQ(set->GetValue(Bstr(name), &v), E_INVALIDARG);
        EXPECT_EQ(set->Has(Bstr(name), &has), E_INVALIDARG);
        EXPECT_EQ(has, VARIANT_FALSE);
        EXPECT_EQ(set->Remove(Bstr(name)), E_INVALIDARG);
    }
    EXPECT_EQ(set->PutValue(Bstr(), Variant(std::int32_t(1))), E_INVALIDARG) << "a null name";
    // Names a parser takes: letters of other scripts, digits, dots and dashes after the first.
    for (const char16_t* name : {u"_x", u"\u0418\u043C\u044F", u"a.b-c1", u"\U00010400x"})
        EXPECT_EQ(set->PutValue(Bstr(name), Variant(std::int32_t(2))), S_OK) << Bstr(name).Utf8();

    // Case matters: "name" is another name, and absent.
    Variant v = Variant(u"stale");
    // Both results start with the wrong answer, so the checks hold only if the calls write them.
    // An absent name is no error: the value comes back empty with S_OK.
    VARIANT_BOOL has = VARIANT_TRUE;
    EXPECT_EQ(set->GetValue(Bstr(u"name"), &v), S_OK);
    EXPECT_TRUE(v.IsEmpty());
    EXPECT_EQ(set->Has(Bstr(u"name"), &has), S_OK);
    EXPECT_EQ(has, VARIANT_FALSE);
    EXPECT_EQ(set->Has(Bstr(u"Name"), &has), S_OK);
    EXPECT_EQ(has, VARIANT_TRUE);
}

TEST_F(PropertySetObject, ValuesKeepTheOrderOfTheirFirstPut)
{
    auto set = NewSet();
    for (const char16_t* name : {u"A", u"B", u"C"}) ASSERT_EQ(set->PutValue(Bstr(name), Variant(name)), S_OK);
    ASSERT_EQ(set->PutValue(Bstr(u"A"), Variant(std::int32_t(1))), S_OK) << "a put again keeps its place";
    // Made while the order is A, B, C, and read only after the changes below.
    ComPtr<IEnumVARIANT> before;
    ASSERT_EQ(set->Names(before.Put()), S_OK);
    ASSERT_EQ(set->Remove(Bstr(u"B")), S_OK);
    // Removing a name that is not there succeeds and changes nothing.
    ASSERT_EQ(set->Remove(Bstr(u"Absent")), S_OK);
    ASSERT_EQ(set->PutValue(Bstr(u"B"), Variant(true)), S_OK) << "a put after a remove goes last";

    // Removing B leaves A, C, and putting it again appends it.
    EXPECT_EQ(Names(set.Get()), (std::vector<std::string>{"A", "C", "B"}));
    std::int32_t count = 0;
    EXPECT_EQ(set->get_Count(&count), S_OK);
    EXPECT_EQ(count, 3);
    EXPECT_EQ(SavedText(set.Get()), R"(<xml><DomFactory><A _i="1"/><C _s="C"/><B _b="1"/></DomFactory></xml>)");

    // An enumerator shows the names as they were when it was made.
    Variant items[4];
    ULONG fetched = 0;
    // Four names are asked for and three exist, hence S_FALSE with fetched at 3.
    EXPECT_EQ(before->Next(4, items, &fetched), S_FALSE);
    ASSERT_EQ(fetched, 3u);
    // Index 1 tells the two orders apart: it is B in the old one and C in the present one.
    EXPECT_EQ(items[1], Variant(u"B"));
}

// One set shared by threads that put, read and save at once loses no put and keeps each
// thread's names in the order it put them.
TEST_F(PropertySetObject, ThreadsShareOneSet)
{
    auto set = NewSet();
    constexpr int kThreads = 4, kPuts = 100;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // t is captured by value because the loop goes on changing it while the thread runs. The
        // rest may be captured by reference, since the threads are joined before it goes out of
        // scope.
        threads.emplace_back([&, t] {
            for (int i = 0; i < kPuts; ++i) {
                Bstr name = Bstr::FromUtf8("T" + std::to_string(t) + "_" + std::to_string(i));
                EXPECT_EQ(set->PutValue(name, Variant(std::int32_t(i))), S_OK);
                Bstr text;
                // Saving after every put makes reads of the whole set run against the puts of the
                // other threads.
                EXPECT_EQ(set->Save(&text), S_OK);
            }
        });
    }
    for (auto& thread : threads) thread.join();
    std::vector<int> next(kThreads, 0);
    for (const std::string& name : Names(set.Get())) {
        // Takes a single digit, so kThreads must not exceed 10.
        int t = name[1] - '0';
        // next[t] is the number expected from thread t. After T2_0 it is 1, so T2_1 must be the
        // next name that starts with T2, whatever other threads' names lie between.
        EXPECT_EQ(name, "T" + std::to_string(t) + "_" + std::to_string(next[t]++));
    }
    // A put lost at the end of a thread's run leaves no gap in the numbers, so the totals are
    // compared too.
    EXPECT_EQ(next, std::vector<int>(kThreads, kPuts));
}

// A node is reached from the root by name, made when missing, and keeps values of its own
// beside the set's; the text shows it as an element of value elements.
TEST_F(PropertySetObject, NodesAreMadeWhenMissingAndHoldValuesOfTheirOwn)
{
    auto set = NewSet();
    ASSERT_EQ(set->PutValue(Bstr(u"Top"), Variant(std::int32_t(1))), S_OK);
    ComPtr<PropertySet::IPropertySetNode> root, teh, again, inner;
    ASSERT_EQ(set->get_Root(root.Put()), S_OK);
    ASSERT_EQ(root->Child(Bstr(u"TEH"), teh.Put()), S_OK);
    // Child has made TEH, but a node without values is not written.
    EXPECT_EQ(SavedText(set.Get()), "<xml><DomFactory><Top _i=\"1\"/></DomFactory></xml>");
    Variant value;
    // A missing value in a node reads as in the set itself: S_OK and an empty result.
    EXPECT_EQ(teh->GetValue(Bstr(u"DigitsBuffer"), &value), S_OK);
    EXPECT_TRUE(value.IsEmpty());
    ASSERT_EQ(teh->PutValue(Bstr(u"DigitsBuffer"), Variant(u"12#")), S_OK);
    // A second object for the same name reaches the same node, so it sees what was put through the
    // first.
    ASSERT_EQ(root->Child(Bstr(u"TEH"), again.Put()), S_OK);
    EXPECT_EQ(again->GetValue(Bstr(u"DigitsBuffer"), &value), S_OK);
    EXPECT_EQ(value, Variant(u"12#"));
    ASSERT_EQ(again->Child(Bstr(u"Inner"), inner.Put()), S_OK);
    ASSERT_EQ(inner->PutValue(Bstr(u"On"), Variant(true)), S_OK);
    // The root stands for the set itself, so a value put through the set is read through it.
    EXPECT_EQ(root->GetValue(Bstr(u"Top"), &value), S_OK);
    EXPECT_EQ(value, Variant(std::int32_t(1)));
    const std::string text = SavedText(set.Get());
    EXPECT_EQ(text, "<xml><DomFactory><Top _i=\"1\"/><TEH><DigitsBuffer _s=\"12#\"/><Inner><On _b=\"1\"/></Inner>"
                    "</TEH></DomFactory></xml>");

    // The text loads back into the same nodes.
    auto other = NewSet();
    ASSERT_EQ(other->Load(Bstr::FromUtf8(text)), S_OK);
    ComPtr<PropertySet::IPropertySetNode> otherRoot, otherTeh;
    ASSERT_EQ(other->get_Root(otherRoot.Put()), S_OK);
    ASSERT_EQ(otherRoot->Child(Bstr(u"TEH"), otherTeh.Put()), S_OK);
    EXPECT_EQ(otherTeh->GetValue(Bstr(u"DigitsBuffer"), &value), S_OK);
    EXPECT_EQ(value, Variant(u"12#"));
    // Saving the loaded set must give the very same text, which covers the order and the nested
    // node as well.
    EXPECT_EQ(SavedText(other.Get()), text);

    // A node is no value and a value no node; the set is left as it was.
    EXPECT_EQ(root->GetValue(Bstr(u"TEH"), &value), DISP_E_TYPEMISMATCH);
    ComPtr<PropertySet::IPropertySetNode> notANode;
    EXPECT_EQ(root->Child(Bstr(u"Top"), notANode.Put()), DISP_E_TYPEMISMATCH);
    EXPECT_FALSE(notANode);
    EXPECT_EQ(root->Child(Bstr(u"a:b"), notANode.Put()), E_INVALIDARG);
    // None of the refused calls may have made or changed anything, the one with the bad name
    // included.
    EXPECT_EQ(SavedText(set.Get()), text);
    EXPECT_EQ(set->get_Root(nullptr), E_POINTER);
    EXPECT_EQ(teh->Child(Bstr(u"X"), nullptr), E_POINTER);
}

// Nodes written before are kept as they were read until their values are used; a node
// object follows its set through a load.
TEST_F(PropertySetObject, NodesReadFromOldTextsStayAsReadUntilUsed)
{
    // Written with line breaks and single quotes, which SaveText itself does not produce.
    const std::u16string old = u"<xml><DomFactory><TEH>\n  <DigitsBuffer _s='45'/>\n</TEH><Other><X _i=\"2\"/></Other>"
                               u"</DomFactory></xml>";
    auto set = NewSet();
    ASSERT_EQ(set->Load(Bstr(old)), S_OK);
    // Taken from the set and not from old, because the markup comes from the parser, which need
    // not repeat the quotes and white space of its input.
    const std::string asRead = SavedText(set.Get());
    ComPtr<PropertySet::IPropertySetNode> root, teh;
    ASSERT_EQ(set->get_Root(root.Put()), S_OK);
    ASSERT_EQ(root->Child(Bstr(u"TEH"), teh.Put()), S_OK);
    Variant value;
    EXPECT_EQ(teh->GetValue(Bstr(u"DigitsBuffer"), &value), S_OK);
    EXPECT_EQ(value, Variant(u"45"));
    // Reading a value must not change what is saved.
    EXPECT_EQ(SavedText(set.Get()), asRead);
    ASSERT_EQ(teh->PutValue(Bstr(u"DigitsBuffer"), Variant(u"456")), S_OK);
    // After the put TEH is written from its values, on one line and in double quotes, while Other,
    // which nobody has used, keeps its markup.
    EXPECT_EQ(SavedText(set.Get()), "<xml><DomFactory><TEH><DigitsBuffer _s=\"456\"/></TEH><Other><X _i=\"2\"/></Other>"
                                    "</DomFactory></xml>");
    ASSERT_EQ(set->Load(Bstr(u"<xml><DomFactory><TEH><DigitsBuffer _s=\"9\"/></TEH></DomFactory></xml>")), S_OK);
    // teh was obtained before this load and still gives the new 9, not the 456 put through it
    // earlier.
    EXPECT_EQ(teh->GetValue(Bstr(u"DigitsBuffer"), &value), S_OK);
    EXPECT_EQ(value, Variant(u"9"));
}

// Scripts reach the same members late-bound; the reserved slots are not among them.
TEST_F(PropertySetObject, ScriptsCallTheMembersByName)
{
    auto set = NewSet();
    ComPtr<IDispatch> disp = set.As<IDispatch>();
    ASSERT_TRUE(disp);
    // Serves two calls: with a count of 2 it passes name and value to PutValue, with a count of 1
    // just the name to GetValue.
    const Variant put[] = {Variant(u"Greeting"), Variant(u"hello")};
    ASSERT_EQ(DispatchCall(disp.Get(), u"PutValue", DISPATCH_METHOD, put, 2, nullptr), S_OK);
    Variant value, count, text;
    EXPECT_EQ(DispatchCall(disp.Get(), u"GetValue", DISPATCH_METHOD, put, 1, &value), S_OK);
    EXPECT_EQ(value, Variant(u"hello"));
    EXPECT_EQ(DispatchCall(disp.Get(), u"Count", DISPATCH_PROPERTYGET, nullptr, 0, &count), S_OK);
    EXPECT_EQ(count, Variant(std::int32_t(1)));
    // Late-bound, the text that Save hands out through its pointer arrives as the result of the
    // call.
    EXPECT_EQ(DispatchCall(disp.Get(), u"Save", DISPATCH_METHOD, nullptr, 0, &text), S_OK);
    EXPECT_EQ(text, Variant(u"<xml><DomFactory><Greeting _s=\"hello\"/></DomFactory></xml>"));
    // The call fails at the look-up of the name; had it reached the method, the result would be
    // E_NOTIMPL.
    EXPECT_EQ(DispatchCall(disp.Get(), u"Reserved2", DISPATCH_METHOD, nullptr, 0, nullptr), DISP_E_UNKNOWNNAME);
}

TEST_F(PropertySetObject, NullOutPointersAreRefused)
{
    auto set = NewSet();
    // The name A was never put, and an absent name alone would give S_OK, so the error comes from
    // the null pointer.
    EXPECT_EQ(set->GetValue(Bstr(u"A"), nullptr), E_POINTER);
    EXPECT_EQ(set->Has(Bstr(u"A"), nullptr), E_POINTER);
    EXPECT_EQ(set->get_Count(nullptr), E_POINTER);
    EXPECT_EQ(set->Names(nullptr), E_POINTER);
    EXPECT_EQ(set->Save(nullptr), E_POINTER);
}

} // namespace
} // namespace PropertySetTesting
