// The lists the locator hands out: collections and enumerators of users, terminals and
// lines behave alike, are fixed when made, and keep their records (and the list they
// share with clones and variant enumerators) alive for as long as any of them is held.
#include "Components/Locus/LocatorCollections.h"
#include "Components/Locus/LocatorRecords.h"

#include "Platform/Com/Dispatch.h"
#include "Platform/Com/Enum.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace KELvo;
using namespace KELvo::Locus;
using Platform::Bstr;
using Platform::ComPtr;
using Platform::E_INVALIDARG;
using Platform::E_POINTER;
using Platform::HRESULT;
using Platform::S_FALSE;
using Platform::S_OK;

namespace {

// Records of each kind, told apart by their dialable number.
ComPtr<ILmUserInfo> Record(ILmUserInfo*, const std::u16string& number)
{
    // The unnamed pointer parameter is never read. Its static type picks the overload, which lets
    // the typed fixture build a record of its own kind by passing a cast null pointer.
    LmUserFields f;
    f.info.strUserId = Bstr(u"id-" + number);
    f.info.strDialableAddress = Bstr(number);
    f.info.nTerminalType = LM_TERMINAL_STATIC;
    return MakeUser(std::move(f), {});
}
ComPtr<ILmTerminalInfo> Record(ILmTerminalInfo*, const std::u16string& number)
{
    LmTerminalFields f;
    f.info.strDialableNumber = Bstr(number);
    return MakeTerminal(std::move(f), {});
}
ComPtr<ILmLineInfo> Record(ILmLineInfo*, const std::u16string& number)
{
    LmLineFields f;
    f.info.Kind = LMLK_EXTERNAL_LINE;
    f.info.strDialableNumber = Bstr(number);
    return MakeLine(std::move(f));
}

// Users answer with a dialable address where terminals and lines have a dialable number. For an
// ILmUserInfo* this plain overload wins over the template below, because a non-template is
// preferred when both match exactly.
std::u16string NumberOf(ILmUserInfo* r)
{
    Bstr n;
    r->get_DialableAddress(&n);
    return std::u16string(n.View());
}
template <class Elem>
std::u16string NumberOf(Elem* r)
{
    // The text is copied into a string of its own before n goes out of scope, so the result does
    // not depend on the Bstr.
    Bstr n;
    r->get_DialableNumber(&n);
    return std::u16string(n.View());
}

// Runs the same tests for each record interface. LocatorFamily maps the record type to its
// collection and enumerator interfaces, so nothing in the fixture names a kind of record.
template <class Elem>
class LocatorLists : public testing::Test {
protected:
    using Collection = typename LocatorFamily<Elem>::Collection;
    using Enumerator = typename LocatorFamily<Elem>::Enumerator;

    // A list of the records "1".."count".
    static LocatorList<Elem> Records(int count)
    {
        LocatorList<Elem> list;
        // Numbering starts at 1 while positions start at 0, so the record at index 2 carries the
        // number "3".
        for (int i = 1; i <= count; ++i)
            list.push_back(Record(static_cast<Elem*>(nullptr), Platform::Utf8ToUtf16(std::to_string(i))));
        return list;
    }
    static ComPtr<Collection> MakeCollection(int count)
    {
        ComPtr<Collection> c;
        // EXPECT is used because the fatal ASSERT macros only work in functions returning void.
        // After a failure the helper still returns, and the caller gets whatever c holds.
        EXPECT_EQ(MakeLocatorCollection<Elem>(Records(count), c.Put()), S_OK);
        return c;
    }
    // Goes through the builder, where MakeCollection calls the free function, so the fixture
    // exercises both ways of making a list.
    static ComPtr<Enumerator> MakeEnumerator(int count)
    {
        LocatorListBuilder<Elem> builder;
        // The announced size is larger than what the tests add (at most 5 records), yet the
        // enumerator must still end after the last record added.
        builder.Expect(16);
        for (const auto& r : Records(count))
            builder.Add(r.Get());
        // If the null were kept, an enumerator of 5 would have a sixth element, and the walk below
        // would not get S_FALSE with nothing written when it asks for one more after "5".
        builder.Add(nullptr); // skipped
        ComPtr<Enumerator> e;
        EXPECT_EQ(builder.MakeEnumerator(e.Put()), S_OK);
        return e;
    }
    // Next(celt) on e: its result, and the numbers of what it wrote.
    template <class E>
    static std::pair<HRESULT, std::vector<std::u16string>> Next(E* e, std::uint32_t celt)
    {
        // One slot more than asked for, all null. It makes out[fetched] readable even when all
        // celt elements arrive, and gives Next(0) a non-null array.
        std::vector<Elem*> out(celt + 1, nullptr);
        // Starts at a count that no call here can produce, so a result of 0 has to have been
        // written by Next.
        std::uint32_t fetched = 99;
        HRESULT hr = e->Next(celt, out.data(), &fetched);
        std::vector<std::u16string> numbers;
        for (std::uint32_t i = 0; i < fetched; ++i) {
            numbers.push_back(NumberOf(out[i]));
            // Next passes a reference to the caller with each element. It is given back once the
            // number has been read, otherwise the record would outlive the test.
            out[i]->Release();
        }
        // Checks that nothing was written after the last element reported: with celt 5 and 3
        // fetched, out[3] must still be null.
        EXPECT_EQ(out[fetched], nullptr);
        return {hr, numbers};
    }
};

using Families = testing::Types<ILmUserInfo, ILmTerminalInfo, ILmLineInfo>;
TYPED_TEST_SUITE(LocatorLists, Families);

TYPED_TEST(LocatorLists, ItemsByZeroBasedPosition)
{
    struct Case {
        int count;
        std::int32_t index;
        HRESULT hr;
        std::u16string number;
    };
    // For 3 items the valid indexes are 0 to 2, so 3 is the first one past the end. An empty
    // collection refuses 0 as well. An empty number stands for no item returned.
    const Case cases[] = {
        {3, 0, S_OK, u"1"}, {3, 2, S_OK, u"3"},           {3, 3, E_INVALIDARG, u""},
        {3, -1, E_INVALIDARG, u""}, {0, 0, E_INVALIDARG, u""}, {0, -1, E_INVALIDARG, u""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.count << " items, index " << c.index);
        auto collection = this->MakeCollection(c.count);
        // Set to -1 so that a count of 0 for the empty collection must come from the call.
        std::int32_t count = -1;
        ASSERT_EQ(collection->get_Count(&count), S_OK);
        EXPECT_EQ(count, c.count);
        ComPtr<TypeParam> item;
        EXPECT_EQ(collection->get_Item(c.index, item.Put()), c.hr);
        // The item is looked at after refused calls too: it must have stayed null, which compares
        // as the empty string.
        EXPECT_EQ(item ? NumberOf(item.Get()) : u"", c.number);
    }
}

TYPED_TEST(LocatorLists, NullOutPointers)
{
    auto collection = this->MakeCollection(2);
    auto enumerator = this->MakeEnumerator(2);
    TypeParam* one = nullptr;
    EXPECT_EQ(collection->get_Count(nullptr), E_POINTER);
    EXPECT_EQ(collection->get_Item(0, nullptr), E_POINTER);
    EXPECT_EQ(collection->get__NewEnum(nullptr), E_POINTER);
    EXPECT_EQ(enumerator->Clone(nullptr), E_POINTER);
    // Three separate refusals: no array at all, then no place for the count with celt 2, then the
    // same with celt 0. Leaving out the count is accepted for exactly one element.
    EXPECT_EQ(enumerator->Next(1, nullptr, nullptr), E_POINTER);
    EXPECT_EQ(enumerator->Next(2, &one, nullptr), E_POINTER);
    EXPECT_EQ(enumerator->Next(0, &one, nullptr), E_POINTER);
    // The failed calls did not move it: one element without a count is allowed.
    ASSERT_EQ(enumerator->Next(1, &one, nullptr), S_OK);
    EXPECT_EQ(NumberOf(one), u"1");
    // A raw pointer received from Next owns a reference, so it is released by hand.
    one->Release();
    // The empty list is acceptable in itself, which leaves the null out pointer as the only ground
    // for the error.
    EXPECT_EQ(MakeLocatorCollection<TypeParam>({}, nullptr), E_POINTER);
    EXPECT_EQ(MakeLocatorEnumerator<TypeParam>({}, nullptr), E_POINTER);
}

// Next, Skip and Reset as a sequence of steps on one enumerator of the records 1..5.
TYPED_TEST(LocatorLists, EnumeratorWalksItsList)
{
    enum Op { NextOp, SkipOp, ResetOp };
    struct Step {
        Op op;
        std::uint32_t celt;
        HRESULT hr;
        std::vector<std::u16string> written;
    };
    // The rows depend on their order, as each starts where the previous one stopped. After two
    // elements, asking for 5 yields "3" to "5" and S_FALSE. Skip(4) from the start leaves "5"
    // next. Skip(9) runs past the end, reports S_FALSE and stays there, so the following Next
    // writes nothing until a Reset. For Skip and Reset the written column is not compared.
    const Step steps[] = {
        {NextOp, 2, S_OK, {u"1", u"2"}},
        {SkipOp, 0, S_OK, {}},
        {NextOp, 5, S_FALSE, {u"3", u"4", u"5"}},
        {NextOp, 1, S_FALSE, {}},
        {ResetOp, 0, S_OK, {}},
        {SkipOp, 4, S_OK, {}},
        {NextOp, 1, S_OK, {u"5"}},
        {ResetOp, 0, S_OK, {}},
        {SkipOp, 9, S_FALSE, {}},
        {NextOp, 3, S_FALSE, {}},
        {ResetOp, 0, S_OK, {}},
        {NextOp, 0, S_OK, {}},
        {NextOp, 1, S_OK, {u"1"}},
    };
    auto enumerator = this->MakeEnumerator(5);
    for (std::size_t i = 0; i < std::size(steps); ++i) {
        SCOPED_TRACE(i);
        const Step& s = steps[i];
        if (s.op == NextOp) {
            // The explicit this-> is required: the fixture is a dependent base class, so its
            // members are not found by plain name.
            auto [hr, written] = this->Next(enumerator.Get(), s.celt);
            EXPECT_EQ(hr, s.hr);
            EXPECT_EQ(written, s.written);
        } else {
            EXPECT_EQ(s.op == SkipOp ? enumerator->Skip(s.celt) : enumerator->Reset(), s.hr);
        }
    }
}

TYPED_TEST(LocatorLists, CloneContinuesIndependentlyAndOutlivesItsSource)
{
    auto source = this->MakeEnumerator(4);
    // Two single steps put the source at "3" before it is cloned, so the clone has a position
    // other than the start to take over.
    this->Next(source.Get(), 1);
    this->Next(source.Get(), 1);
    ComPtr<typename TestFixture::Enumerator> clone;
    ASSERT_EQ(source->Clone(clone.Put()), S_OK);
    // Moves the source on after cloning. The clone must still begin at "3", which shows that the
    // position is not shared.
    EXPECT_EQ(this->Next(source.Get(), 1).second, std::vector<std::u16string>{u"3"});
    // Drops the test's only reference to the source, so from here the clone alone has to keep the
    // list alive.
    source = nullptr;

    EXPECT_EQ(this->Next(clone.Get(), 5).second, (std::vector<std::u16string>{u"3", u"4"}));
    // A clone of a clone shares the same list.
    ASSERT_EQ(clone->Reset(), S_OK);
    ComPtr<typename TestFixture::Enumerator> second;
    ASSERT_EQ(clone->Clone(second.Put()), S_OK);
    clone = nullptr;
    EXPECT_EQ(this->Next(second.Get(), 2).second, (std::vector<std::u16string>{u"1", u"2"}));
}

TYPED_TEST(LocatorLists, NewEnumGivesDispatchVariantsAndOutlivesTheCollection)
{
    auto collection = this->MakeCollection(3);
    ComPtr<Platform::IUnknown> unknown;
    ASSERT_EQ(collection->get__NewEnum(unknown.Put()), S_OK);
    ComPtr<Platform::IEnumVARIANT> variants;
    ASSERT_EQ(unknown.As(&variants), S_OK);
    // Released before anything is read, so the enumerator must hold the records without help from
    // the collection.
    collection = nullptr;

    Platform::Variant out[3];
    std::uint32_t fetched = 0;
    ASSERT_EQ(variants->Next(2, out, &fetched), S_OK);
    ASSERT_EQ(fetched, 2u);
    ComPtr<Platform::IEnumVARIANT> clone;
    // Cloned after two of the three elements, so the copy has only "3" left. Asking it for 3
    // therefore fetches one, lands in out[2] and returns S_FALSE.
    ASSERT_EQ(variants->Clone(clone.Put()), S_OK);
    variants = nullptr;
    ASSERT_EQ(clone->Next(3, out + 2, &fetched), S_FALSE);
    ASSERT_EQ(fetched, 1u);

    std::vector<std::u16string> numbers;
    for (const Platform::Variant& v : out) {
        ASSERT_EQ(v.Type(), Platform::VT_DISPATCH);
        ComPtr<TypeParam> record;
        // The variant carries only a dispatch pointer. Querying it for the record's own interface
        // proves that the element is the record itself and lets its number be read.
        ASSERT_EQ(v.Dispatch()->QueryInterface(TypeParam::iid, record.PutVoid()), S_OK);
        numbers.push_back(NumberOf(record.Get()));
    }
    EXPECT_EQ(numbers, (std::vector<std::u16string>{u"1", u"2", u"3"}));
}

TYPED_TEST(LocatorLists, InterfacesAndErrorInfo)
{
    auto collection = this->MakeCollection(1);
    for (const Platform::IID& iid : {TestFixture::Collection::iid, Platform::IID_IDispatch, Platform::IID_IUnknown,
                                     Platform::ISupportErrorInfo::iid}) {
        ComPtr<Platform::IUnknown> answered;
        EXPECT_EQ(collection->QueryInterface(iid, answered.PutVoid()), S_OK);
    }
    ComPtr<Platform::ISupportErrorInfo> support;
    ASSERT_EQ(collection->QueryInterface(Platform::ISupportErrorInfo::iid, support.PutVoid()), S_OK);
    // Rich error information is claimed for the collection's own interface only; asking about
    // IDispatch gives S_FALSE, although the object does implement it.
    EXPECT_EQ(support->InterfaceSupportsErrorInfo(TestFixture::Collection::iid), S_OK);
    EXPECT_EQ(support->InterfaceSupportsErrorInfo(Platform::IID_IDispatch), S_FALSE);

    auto enumerator = this->MakeEnumerator(1);
    ComPtr<Platform::IUnknown> answered;
    EXPECT_EQ(enumerator->QueryInterface(TestFixture::Enumerator::iid, answered.PutVoid()), S_OK);
    // Unlike the collection, the typed enumerator is not scriptable and offers no error
    // information, so both queries are refused.
    EXPECT_EQ(enumerator->QueryInterface(Platform::IID_IDispatch, answered.PutVoid()), Platform::E_NOINTERFACE);
    EXPECT_EQ(enumerator->QueryInterface(Platform::ISupportErrorInfo::iid, answered.PutVoid()),
              Platform::E_NOINTERFACE);
}

// Scripting clients reach a list and its records by name and by the well-known members.
TEST(LocatorListsScripting, CountItemAndNewEnumThroughIDispatch)
{
    LocatorListBuilder<ILmLineInfo> builder;
    for (const char16_t* number : {u"10", u"20"}) {
        LmLineFields f;
        f.info.Kind = LMLK_IVR_LINE;
        f.info.strDialableNumber = Bstr(number);
        // The ComPtr returned by MakeLine dies at the end of this statement, so the builder has to
        // take a reference of its own.
        builder.Add(MakeLine(std::move(f)).Get());
    }
    ComPtr<ILmLines> lines;
    ASSERT_EQ(builder.MakeCollection(lines.Put()), S_OK);
    ComPtr<Platform::IDispatch> script;
    ASSERT_EQ(lines->QueryInterface(Platform::IID_IDispatch, script.PutVoid()), S_OK);

    Platform::Variant count;
    // Automation names are matched without regard to case, so the lower-case spelling must find
    // the property.
    ASSERT_EQ(Platform::DispatchCall(script.Get(), u"count", Platform::DISPATCH_PROPERTYGET, nullptr, 0, &count), S_OK);
    EXPECT_EQ(count.Type(), Platform::VT_I4);
    const Platform::Variant second(std::int32_t(1));
    Platform::Variant item;
    // Dispatch id 0 is Automation's default member, the one a script reaches by writing lines(1).
    // Index 1 counts from zero and therefore gives the second record, "20".
    ASSERT_EQ(Platform::DispatchCall(script.Get(), 0, Platform::DISPATCH_PROPERTYGET, &second, 1, &item), S_OK);
    ASSERT_EQ(item.Type(), Platform::VT_DISPATCH);
    Platform::Variant number;
    ASSERT_EQ(Platform::DispatchCall(item.Dispatch(), u"DialableNumber", Platform::DISPATCH_PROPERTYGET, nullptr, 0,
                                     &number),
              S_OK);
    EXPECT_EQ(number.Str(), Bstr(u"20"));
    Platform::Variant enumerator;
    // Dispatch id -4 is the standard one for the enumerator, which a script's For Each loop asks
    // for.
    ASSERT_EQ(Platform::DispatchCall(script.Get(), -4, Platform::DISPATCH_PROPERTYGET, nullptr, 0, &enumerator), S_OK);
    ComPtr<Platform::IEnumVARIANT> variants;
    ASSERT_NE(enumerator.Unknown(), nullptr);
    EXPECT_EQ(enumerator.Unknown()->QueryInterface(Platform::IID_IEnumVARIANT, variants.PutVoid()), S_OK);
}

// A record the index has since let go of stays in a list made before, with its last values.
TEST(LocatorListsSnapshot, RemovedRecordsStayReadable)
{
    LocatorListBuilder<ILmUserInfo> builder;
    {
        LmUserFields f;
        f.info.strUserId = Bstr(u"S-gone");
        f.info.strDisplayName = Bstr(u"Gone User");
        f.info.nTerminalType = LM_TERMINAL_STATIC;
        // held is confined to this block so that its reference ends there, leaving the builder's
        // as the one that keeps the record.
        ComPtr<CLmUser> held = MakeUser(std::move(f), {});
        builder.Add(held.Get());
    } // the only other reference is dropped, as the index drops an erased record
    ComPtr<ILmUsers> users;
    ASSERT_EQ(builder.MakeCollection(users.Put()), S_OK);
    ComPtr<ILmUserInfo> user;
    ASSERT_EQ(users->get_Item(0, user.Put()), S_OK);
    Bstr name;
    EXPECT_EQ(user->get_DisplayName(&name), S_OK);
    EXPECT_EQ(name, Bstr(u"Gone User"));
}

} // namespace
