/*
 * Tests of a map that keeps named items sorted and lets unnamed ones sit between them, and of the
 * typed items it stores. The map tests fill it through SetItem and InsertItem and read it back by
 * name, by index and as a whole list, so that both the values and the order are checked. The item
 * tests set one value after another on a single item and read it with the matching getter, with
 * getters of other types and through variants. Failures show either as a thrown ComError or
 * through ErrorOf, which gets the expected code and whose result is compared with the message.
 */
#include "Components/Common/PropertyMap/PropertyMap.h"
#include "Components/Common/tests/ErrorOf.h"
#include "Platform/Com/ErrorInfo.h"
#include "Platform/Com/Variant.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace KELvo;
using Platform::ComError;
using Platform::Variant;

using PropertyMapTests::ErrorOf;

namespace {

// The item returned has a value and no name: SetItem supplies the name, and InsertItem leaves it
// unnamed.
CPropertyMapItem IntItem(std::int32_t v)
{
    CPropertyMapItem item;
    item.SetInt(v);
    return item;
}

// Walks the map by index, so the result shows the stored order. An unnamed item gives an empty
// string, which is what u"" stands for in the expected lists.
std::vector<std::u16string> Names(CPropertyMap& map)
{
    std::vector<std::u16string> names;
    for (std::size_t i = 0; i < map.GetCount(); ++i)
        names.emplace_back(map.GetItemName(static_cast<std::ptrdiff_t>(i)).View());
    return names;
}

} // namespace

TEST(PropertyMap, NamedItemsStaySortedAroundUnnamedOnes)
{
    CPropertyMapPtr map(new CPropertyMap);
    map->SetItem(u"b", IntItem(2));
    map->InsertItem(-1, IntItem(100)); // unnamed, after b
    map->SetItem(u"a", IntItem(1));
    // c goes directly behind b and pushes the unnamed item back: a, b, c, unnamed.
    map->SetItem(u"c", IntItem(3));
    // A longer name sorts after its own prefix, so bb lands at index 2, between b and c.
    map->SetItem(u"bb", IntItem(4));
    // Lookups step over the unnamed item; a name that sorts after b lands before it.
    EXPECT_EQ(Names(*map), (std::vector<std::u16string>{u"a", u"b", u"bb", u"c", u""}));
    for (auto [name, value] : {std::pair{u"a", 1}, {u"b", 2}, {u"c", 3}})
        EXPECT_EQ(map->GetItem(name).GetScalar(), value);
    // FindItem answers a missing name with null, where GetItem throws. The empty name finds
    // nothing either, although the map holds an unnamed item.
    EXPECT_EQ(map->FindItem(u"d"), nullptr);
    EXPECT_EQ(map->FindItem(u""), nullptr);

    // Setting an existing name replaces the value in place.
    map->SetItem(u"b", IntItem(20));
    // The count stays at five because no second b is added, and the unnamed item keeps its value
    // at index 4.
    EXPECT_EQ(map->GetCount(), 5u);
    EXPECT_EQ(map->GetAt(1).GetScalar(), 20);
    EXPECT_EQ(map->GetAt(4).GetScalar(), 100);

    // An unnamed item placed between named ones keeps its place among them.
    CPropertyMapPtr other(new CPropertyMap);
    other->SetItem(u"a", IntItem(1));
    other->SetItem(u"c", IntItem(3));
    // This gives a, unnamed, c. The name b could go on either side of the unnamed item; the
    // expected list has it directly behind a.
    other->InsertItem(1, IntItem(100));
    other->SetItem(u"b", IntItem(2));
    other->SetItem(u"d", IntItem(4));
    EXPECT_EQ(Names(*other), (std::vector<std::u16string>{u"a", u"b", u"", u"c", u"d"}));
    // The search has to get past an item without a name in the middle of the array to reach c.
    EXPECT_EQ(other->GetItem(u"c").GetScalar(), 3);
}

TEST(PropertyMap, LookupsAgreeWithAnOrderedSet)
{
    // Many names in a scrambled order, with unnamed items in between: every name is found,
    // and the named ones come out in order.
    CPropertyMapPtr map(new CPropertyMap);
    std::vector<std::u16string> names;
    for (int i = 0; i < 200; ++i) {
        // 73 and 200 share no factor, so k takes each value from 0 to 199 once: i = 0, 1, 2, 3
        // gives 0, 73, 146, 19. The names are distinct and arrive unsorted.
        const int k = (i * 73) % 200;
        std::u16string name = u"n";
        for (char c : std::to_string(k))
            name.push_back(static_cast<char16_t>(c));
        names.push_back(name);
        map->SetItem(name, IntItem(k));
        // Puts 29 unnamed items (i = 0, 7, up to 196) into the middle of what is stored so far,
        // where a search by halving would look first.
        if (i % 7 == 0)
            map->InsertItem(static_cast<std::ptrdiff_t>(map->GetCount() / 2), IntItem(-1));
    }
    for (const auto& name : names)
        ASSERT_NE(map->FindItem(name), nullptr) << Platform::Utf16ToUtf8(name);
    // Starts empty, so the first name passes. The strict comparison also rules out duplicates, and
    // it goes by characters and not by number: n10 comes before n2.
    std::u16string previous;
    for (const auto& name : Names(*map)) {
        if (name.empty())
            continue;
        EXPECT_LT(previous, name);
        previous = name;
    }
}

TEST(PropertyMap, IndexErrorsAndRemoval)
{
    CPropertyMapPtr map(new CPropertyMap);
    map->SetItem(u"x", IntItem(1));
    map->SetItem(u"y", IntItem(2));
    // The map now holds unnamed, x, y at 0 to 2, which makes 3 the first index past the end.
    map->InsertItem(0, IntItem(0));
    EXPECT_EQ(ErrorOf([&] { map->GetAt(3); }, Platform::DISP_E_BADINDEX), "Invalid item index");
    // Reading at -1 is an error, although InsertItem takes -1 as a position.
    EXPECT_EQ(ErrorOf([&] { map->GetAt(-1); }, Platform::DISP_E_BADINDEX), "Invalid item index");
    EXPECT_EQ(ErrorOf([&] { map->GetItemName(3); }, Platform::DISP_E_BADINDEX), "Invalid item index");
    EXPECT_EQ(ErrorOf([&] { map->RemoveAt(3); }, Platform::DISP_E_BADINDEX), "Invalid item index");
    EXPECT_TRUE(map->GetItemName(0).IsNull());

    map->RemoveItem(u"x");
    // Removing a name that is not there raises no error and changes nothing; the list below lacks
    // only x.
    map->RemoveItem(u"absent");
    EXPECT_EQ(Names(*map), (std::vector<std::u16string>{u"", u"y"}));
    map->RemoveAt(0);
    EXPECT_EQ(Names(*map), (std::vector<std::u16string>{u"y"}));
    map->Clear();
    EXPECT_EQ(map->GetCount(), 0u);
}

TEST(PropertyMap, GetItemOfMissingName)
{
    CPropertyMapPtr map(new CPropertyMap);
    EXPECT_EQ(ErrorOf([&] { map->GetItem(u"x"); }, Platform::E_INVALIDARG), "Item not found: x");
    // SetItem refuses an empty name. Unnamed items come in through InsertItem instead.
    EXPECT_THROW(map->SetItem(u"", IntItem(1)), ComError);
}

TEST(PropertyMap, SetItemFromAnItemOfTheSameMap)
{
    // The source item lives in the array that grows; its value must survive the move.
    CPropertyMapPtr map(new CPropertyMap);
    CPropertyMapItem text;
    text.SetString(TVMF_VT_STRING, u"a fairly long text that does not fit inline");
    map->SetItem(u"m", text);
    // The letters run from A (65) to h (104), so the names are distinct, and kZ is made at i = 25.
    // Each of them sorts before m, so the source item moves one place in every round.
    for (int i = 0; i < 40; ++i) {
        std::u16string name = u"k" + std::u16string(1, static_cast<char16_t>(u'A' + i));
        map->SetItem(name, map->GetItem(u"m"));
    }
    EXPECT_EQ(map->GetItem(u"kZ").GetText(), u"a fairly long text that does not fit inline");
}

TEST(PropertyMapItem, TypesAndMismatches)
{
    CPropertyMapItem item;
    // The explicit length cuts the text after two characters, so c is not stored.
    item.SetString(TVMF_VT_FILE, u"abc", 2);
    EXPECT_EQ(item.Type(), TVMF_VT_FILE);
    EXPECT_EQ(item.GetText(), u"ab");
    EXPECT_EQ(item.GetStringLength(), 2u);
    EXPECT_EQ(item.GetBstr(), Platform::Bstr(u"ab"));
    EXPECT_EQ(ErrorOf([&] { item.GetBool(); }, Platform::E_FAIL), "CPropertyMapItem: type mismatch");
    EXPECT_EQ(ErrorOf([&] { item.GetNode(); }, Platform::E_FAIL), "CPropertyMapItem: type mismatch");
    EXPECT_EQ(ErrorOf([&] { item.GetFloat(); }, Platform::E_FAIL), "CPropertyMapItem: type mismatch");
    // The setters report misuse with the same error as the getters: SetScalar is given a text
    // type, SetNode a null pointer.
    EXPECT_EQ(ErrorOf([&] { item.SetScalar(TVMF_VT_STRING, 1); }, Platform::E_FAIL), "CPropertyMapItem: type mismatch");
    EXPECT_EQ(ErrorOf([&] { item.SetNode(nullptr); }, Platform::E_FAIL), "CPropertyMapItem: type mismatch");

    item.SetString(TVMF_VT_STRING, nullptr);
    EXPECT_EQ(item.GetText(), u"");
    item.SetBool(true);
    EXPECT_TRUE(item.GetBool());
    // A bool also reads as a scalar, with true as 1. The big integer set below does not: GetScalar
    // fails on it.
    EXPECT_EQ(item.GetScalar(), 1);
    EXPECT_EQ(ErrorOf([&] { item.GetText(); }, Platform::E_FAIL), "CPropertyMapItem: type mismatch");
    item.SetBigInt(-5);
    EXPECT_EQ(item.GetBigInt(), -5);
    EXPECT_EQ(ErrorOf([&] { item.GetScalar(); }, Platform::E_FAIL), "CPropertyMapItem: type mismatch");
    const std::uint8_t bytes[] = {1, 2, 3};
    item.SetData(TVMF_VT_BINARY, bytes, 3);
    EXPECT_EQ(item.GetData(), (std::vector<std::uint8_t>{1, 2, 3}));
    item.SetData(TVMF_VT_BINARY, nullptr, 0);
    EXPECT_TRUE(item.GetData().empty());

    // Clear must drop the name together with the value, so one is set first.
    item.SetName(u"name");
    item.Clear();
    EXPECT_EQ(item.Type(), TVMF_VT_EMPTY);
    EXPECT_FALSE(item.HasName());
}

TEST(PropertyMapItem, StringRefIsCopiedIntoTheMap)
{
    CPropertyMapPtr map(new CPropertyMap);
    {
        std::u16string text = u"borrowed text, longer than the inline buffer";
        CPropertyMapItem item;
        item.SetStringRef(TVMF_VT_STRING, text.data(), text.size());
        map->SetItem(u"s", item);
        // Filling in the same length overwrites the buffer in place, so a map still pointing at it
        // would return the # signs. After the block both the text and the item are gone.
        text.assign(text.size(), u'#');
    }
    EXPECT_EQ(map->GetItem(u"s").GetText(), u"borrowed text, longer than the inline buffer");
}

TEST(PropertyMapItem, NodesAreSharedByReference)
{
    CPropertyMapPtr inner(new CPropertyMap);
    inner->SetItem(u"v", IntItem(7));
    CPropertyMapItem node;
    node.SetNode(inner.Get());
    EXPECT_EQ(inner->RefCount(), 1); // SetNode takes no reference of its own
    // This item only borrows the pointer, and GetNode refuses it. On the copies stored in the
    // outer map below, GetNode succeeds.
    EXPECT_EQ(ErrorOf([&] { node.GetNode(); }, Platform::E_FAIL), "CPropertyMapItem: type mismatch");

    CPropertyMapPtr outer(new CPropertyMap);
    outer->SetItem(u"n1", node);
    outer->SetItem(u"n2", node);
    // One reference is held by the variable inner and one by each of the stored items n1 and n2.
    EXPECT_EQ(inner->RefCount(), 3);
    EXPECT_EQ(outer->GetItem(u"n1").GetNode(), inner.Get());
    // Both items lead to the same inner map, so w written through n2 is found through n1.
    outer->GetItem(u"n2").GetNode()->SetItem(u"w", IntItem(8));
    EXPECT_EQ(outer->GetItem(u"n1").GetNode()->GetItem(u"w").GetScalar(), 8);
    outer->RemoveItem(u"n1");
    EXPECT_EQ(inner->RefCount(), 2);
    // Drops the only pointer to the outer map. The map goes away with n2, which gives back the
    // last reference held by an item.
    outer = nullptr;
    EXPECT_EQ(inner->RefCount(), 1);
}

TEST(PropertyMapItem, ToVariant)
{
    CPropertyMapItem item;
    // The same variant is used throughout, so each conversion must also replace the type left by
    // the one before.
    Variant v;
    item.SetScalar(TVMF_VT_EMPTY, 0);
    item.ToVariant(v);
    EXPECT_EQ(v.Type(), Platform::VT_EMPTY);
    item.SetInt(-3);
    item.ToVariant(v);
    EXPECT_EQ(v, Variant(std::int32_t{-3}));
    item.SetBool(true);
    item.ToVariant(v);
    EXPECT_EQ(v.Type(), Platform::VT_BOOL);
    // VARIANT_TRUE is -1 while the item holds true as 1, so the scalar cannot simply be copied.
    EXPECT_EQ(v.Bool(), Platform::VARIANT_TRUE);
    // These four text types all become the same string variant; the item's own type is not carried
    // over.
    for (std::uint8_t type : {TVMF_VT_STRING, TVMF_VT_OBJECT, TVMF_VT_REF, TVMF_VT_FILE}) {
        item.SetString(type, u"t");
        item.ToVariant(v);
        EXPECT_EQ(v, Variant(Platform::Bstr(u"t")));
    }
    item.SetFloat(2.5);
    item.ToVariant(v);
    EXPECT_EQ(v, Variant(2.5));
    item.SetBigInt(123456789012345);
    item.ToVariant(v);
    EXPECT_EQ(v.Type(), Platform::VT_CY);
    EXPECT_EQ(v.Cy(), 123456789012345); // raw, not scaled

    CPropertyMapPtr map(new CPropertyMap);
    CPropertyMapItem node;
    node.SetNode(map.Get());
    // A time is text too, but it is not among the types that convert. Nodes and binary data fail
    // in the same way, even when the data is empty.
    item.SetString(TVMF_VT_TIME, u"12:00");
    for (CPropertyMapItem* unsupported : {&item, &node})
        EXPECT_THROW(unsupported->ToVariant(v), ComError);
    item.SetData(TVMF_VT_BINARY, nullptr, 0);
    EXPECT_THROW(item.ToVariant(v), ComError);
}

TEST(PropertyMapItem, FromVariant)
{
    CPropertyMapItem item;
    item.FromVariant(Variant::Null());
    EXPECT_EQ(item.Type(), TVMF_VT_EMPTY);
    Variant v;
    // Narrow integers widen to INT by their own sign: the unsigned byte 200 stays positive, and
    // the signed -2 below stays negative.
    v.SetUI1(200);
    item.FromVariant(v);
    EXPECT_EQ(item.Type(), TVMF_VT_INT);
    EXPECT_EQ(item.GetScalar(), 200);
    v.SetI2(-2);
    item.FromVariant(v);
    EXPECT_EQ(item.GetScalar(), -2);
    v.SetUI4(0x80000000u); // beyond a 32-bit signed integer
    EXPECT_THROW(item.FromVariant(v), ComError);
    item.FromVariant(Variant(std::int32_t{42}));
    EXPECT_EQ(item.GetScalar(), 42);
    // 0.5 and 0.25 are exact in binary, so the widened float can be compared with EXPECT_EQ.
    v.SetR4(0.5f);
    item.FromVariant(v);
    EXPECT_EQ(item.GetFloat(), 0.5);
    item.FromVariant(Variant(0.25));
    EXPECT_EQ(item.GetFloat(), 0.25);
    v.SetCy(-77);
    item.FromVariant(v);
    EXPECT_EQ(item.GetBigInt(), -77);
    item.FromVariant(Variant(false));
    EXPECT_EQ(item.Type(), TVMF_VT_BOOL);
    EXPECT_FALSE(item.GetBool());
    const Variant text(Platform::Bstr(u"hello"));
    item.FromVariant(text);
    EXPECT_EQ(item.Type(), TVMF_VT_STRING);
    EXPECT_EQ(item.GetText(), u"hello");
    // A 64-bit integer variant does not become a big integer as the currency value above does; it
    // arrives as decimal text.
    v.SetI8(1234567890123);
    item.FromVariant(v);
    EXPECT_EQ(item.Type(), TVMF_VT_STRING);
    EXPECT_EQ(item.GetText(), u"1234567890123");
}
