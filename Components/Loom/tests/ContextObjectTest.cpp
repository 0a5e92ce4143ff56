// The context object as service blocks and scripts meet it: members made by naming them, the
// DISPID rules (letter case, deletion and revival, the reserved ids 0 and 1), the text form
// of the whole bag, enumeration order, the type description of the live members, and the
// cooperative access lock taken by two threads.
#include "Components/Loom/ContextObject.h"
#include "Platform/Com/ErrorInfo.h"
#include "Platform/Com/SafeArray.h"
#include "Platform/Com/TypeInfo.h"
#include "Testing/Wait.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace LoomTests {
namespace {

using namespace Platform;

// Each call makes a separate bag, so ids start again at 2 in every test. The check is an EXPECT
// because ASSERT macros return without a value and cannot be used in a function that has a result.
ComPtr<IDispatchEx> NewBag()
{
    ComPtr<IDispatchEx> bag;
    EXPECT_EQ(KELvo::Loom::CreateContextObject(nullptr, IID_IDispatchEx, bag.PutVoid()), S_OK);
    return bag;
}

// The fdexNameEnsure flag makes the lookup create a missing member, or revive a deleted one, where
// a lookup without it answers DISP_E_UNKNOWNNAME.
DISPID Ensure(IDispatchEx* bag, std::u16string_view name)
{
    DISPID id = DISPID_UNKNOWN;
    EXPECT_EQ(bag->GetDispID(Bstr(name), fdexNameEnsure, &id), S_OK);
    return id;
}

HRESULT Put(IDispatchEx* bag, DISPID id, const Variant& value)
{
    // DISPPARAMS wants a pointer to a non-const argument, so the caller's value is copied first.
    Variant arg = value;
    // A property put labels its new value with the special id DISPID_PROPERTYPUT, which is why one
    // argument and one named id are passed.
    DISPID named = DISPID_PROPERTYPUT;
    DISPPARAMS params{&arg, &named, 1, 1};
    return bag->InvokeEx(id, 0, DISPATCH_PROPERTYPUT, &params, nullptr, nullptr, nullptr);
}

// The flags can be widened by the caller; no arguments are sent, since a get with an argument is
// refused.
HRESULT Get(IDispatchEx* bag, DISPID id, Variant* out, WORD flags = DISPATCH_PROPERTYGET)
{
    DISPPARAMS none{};
    return bag->InvokeEx(id, 0, flags, &none, out, nullptr, nullptr);
}

// The text form read through DISPID 0; the HRESULT when it fails.
std::u16string Text(IDispatchEx* bag, HRESULT* hr = nullptr)
{
    Variant text;
    HRESULT r = Get(bag, DISPID_VALUE, &text);
    if (hr) *hr = r;
    return text.Type() == VT_BSTR ? std::u16string(text.Str().View()) : u"<none>";
}

std::vector<DISPID> Enumerate(IDispatchEx* bag)
{
    std::vector<DISPID> ids;
    DISPID id = DISPID_STARTENUM;
    // The same variable is the position to continue from and the place for the next id, so each
    // round resumes after the member just found.
    while (bag->GetNextDispID(fdexEnumAll, id, &id) == S_OK)
        ids.push_back(id);
    // The call that ends the enumeration must also set the id to 0, rather than leave the last
    // member's id behind.
    EXPECT_EQ(id, 0);
    return ids;
}

TEST(ContextObjectTest, NamesIgnoreLetterCaseAndKeepTheirFirstSpelling)
{
    auto bag = NewBag();
    // Ids 0 and 1 are reserved, so the first member of a new bag gets 2.
    EXPECT_EQ(Ensure(bag.Get(), u"Count"), 2);
    // No check expects -7, so a match below proves that the call wrote the id.
    DISPID id = -7;
    EXPECT_EQ(bag->GetDispID(Bstr(u"COUNT"), 0, &id), S_OK);
    EXPECT_EQ(id, 2);
    // The case flags change nothing.
    EXPECT_EQ(bag->GetDispID(Bstr(u"count"), fdexNameCaseSensitive, &id), S_OK);
    EXPECT_EQ(id, 2);
    // Ensuring a name in another letter case finds the existing slot. If it made a second one,
    // Other would get 4 below instead of 3.
    EXPECT_EQ(Ensure(bag.Get(), u"cOUNT"), 2);
    Bstr name;
    ASSERT_EQ(bag->GetMemberName(2, &name), S_OK);
    EXPECT_EQ(name.View(), u"Count");
    EXPECT_EQ(Ensure(bag.Get(), u"Other"), 3);
    // Without the ensure flag a missing name is not created, and the id is overwritten with
    // DISPID_UNKNOWN, so the 2 from the earlier lookup does not survive.
    EXPECT_EQ(bag->GetDispID(Bstr(u"Missing"), 0, &id), DISP_E_UNKNOWNNAME);
    EXPECT_EQ(id, DISPID_UNKNOWN);
}

TEST(ContextObjectTest, ADeletedMemberKeepsItsSlotAndIsRevivedEmptyWithItsOldDispId)
{
    auto bag = NewBag();
    // The members a, b and c take ids 2, 3 and 4; the test then deletes the middle one, by a name
    // in the other letter case.
    for (auto name : {u"a", u"b", u"c"})
        Ensure(bag.Get(), name);
    ASSERT_EQ(Put(bag.Get(), 2, Variant(std::int32_t(1))), S_OK);
    ASSERT_EQ(Put(bag.Get(), 3, Variant(u"gone")), S_OK);
    ASSERT_EQ(Put(bag.Get(), 4, Variant(std::int32_t(3))), S_OK);
    ASSERT_EQ(bag->DeleteMemberByName(Bstr(u"B"), 0), S_OK);

    DISPID id = -7;
    EXPECT_EQ(bag->GetDispID(Bstr(u"b"), 0, &id), DISP_E_UNKNOWNNAME);
    EXPECT_EQ(bag->DeleteMemberByName(Bstr(u"b"), 0), DISP_E_UNKNOWNNAME);
    // The two failures just before may have left error information on this thread. Clearing it
    // means that what GetErrorInfo finds below comes from DeleteMemberByDispID.
    SetErrorInfo(0, nullptr);
    EXPECT_EQ(bag->DeleteMemberByDispID(3), DISP_E_MEMBERNOTFOUND);
    ComPtr<IErrorInfo> error; // a failure says so in the thread's error information
    EXPECT_EQ(GetErrorInfo(0, error.Put()), S_OK);
    EXPECT_NE(error.Get(), nullptr);
    // The string starts out filled so that IsNull shows the failed call cleared it; properties
    // starts at 1 for the same reason.
    Bstr name(u"stale");
    EXPECT_EQ(bag->GetMemberName(3, &name), DISP_E_MEMBERNOTFOUND);
    EXPECT_TRUE(name.IsNull());
    DWORD properties = 1;
    EXPECT_EQ(bag->GetMemberProperties(3, grfdexPropAll, &properties), DISP_E_MEMBERNOTFOUND);
    EXPECT_EQ(properties, 0u);
    // Readable, writable, of any type, never callable: whatever the caller asks, no more.
    EXPECT_EQ(bag->GetMemberProperties(2, grfdexPropAll, &properties), S_OK);
    EXPECT_EQ(properties, 0x2AD5u);
    // The answer is cut down to the flags asked about: get and call are asked, and only get comes
    // back because a member cannot be called.
    EXPECT_EQ(bag->GetMemberProperties(2, fdexPropCanGet | fdexPropCanCall, &properties), S_OK);
    EXPECT_EQ(properties, fdexPropCanGet);
    EXPECT_EQ(Enumerate(bag.Get()), (std::vector<DISPID>{2, 4}));
    EXPECT_EQ(Text(bag.Get()), u"{a=1, c=3}");

    // Reviving by name gives back id 3 instead of a new id 5, so an id that a client kept from
    // before the deletion names the same member again.
    EXPECT_EQ(Ensure(bag.Get(), u"B"), 3);
    Variant value;
    ASSERT_EQ(Get(bag.Get(), 3, &value), S_OK);
    // The old value u"gone" must not come back with the slot.
    EXPECT_TRUE(value.IsEmpty());
    // Enumeration and text follow slot order, so the revived member returns to the middle and not
    // to the end.
    EXPECT_EQ(Enumerate(bag.Get()), (std::vector<DISPID>{2, 3, 4}));
    EXPECT_EQ(Text(bag.Get()), u"{a=1, b=empty, c=3}");
    EXPECT_EQ(bag->GetMemberName(3, &name), S_OK);
    // The slot also keeps its first spelling: it was revived as B but still reports b.
    EXPECT_EQ(name.View(), u"b");
}

TEST(ContextObjectTest, CallsOnIdsAndArgumentsTheRulesRefuse)
{
    auto bag = NewBag();
    Ensure(bag.Get(), u"a");
    // Member a has id 2 and the deleted one held id 3, so 4 in the table is the first id past the
    // last slot.
    Ensure(bag.Get(), u"gone");
    ASSERT_EQ(bag->DeleteMemberByDispID(3), S_OK);
    Variant one(std::int32_t(1)), two(std::int32_t(2));
    Variant args[2] = {one, two};
    const struct {
        const char* what;
        DISPID id;
        WORD flags;
        UINT argCount;
        HRESULT expected;
    } cases[] = {
        {"DISPID 1 is never handed out", 1, DISPATCH_PROPERTYGET, 0, DISP_E_MEMBERNOTFOUND},
        {"DISPID 0 with an argument", 0, DISPATCH_PROPERTYGET, 1, DISP_E_MEMBERNOTFOUND},
        {"past the last slot", 4, DISPATCH_PROPERTYGET, 0, DISP_E_MEMBERNOTFOUND},
        {"negative id", -5, DISPATCH_PROPERTYGET, 0, DISP_E_MEMBERNOTFOUND},
        {"deleted slot", 3, DISPATCH_PROPERTYGET, 0, DISP_E_MEMBERNOTFOUND},
        {"put without a value", 2, DISPATCH_PROPERTYPUT, 0, DISP_E_BADPARAMCOUNT},
        {"put with two values", 2, DISPATCH_PROPERTYPUT, 2, DISP_E_BADPARAMCOUNT},
        {"put by reference with two values", 2, DISPATCH_PROPERTYPUTREF, 2, DISP_E_BADPARAMCOUNT},
        {"get with an argument", 2, DISPATCH_PROPERTYGET, 1, DISP_E_BADPARAMCOUNT},
        {"method call on a member", 2, DISPATCH_METHOD, 0, DISP_E_MEMBERNOTFOUND},
        {"method that may also read reads", 2, DISPATCH_METHOD | DISPATCH_PROPERTYGET, 0, S_OK},
        {"put by reference", 2, DISPATCH_PROPERTYPUTREF, 1, S_OK},
    };
    // All rows share one bag. The last row is the one that stores a value, so the rows before it
    // see the member unchanged.
    for (const auto& c : cases) {
        // The count picks how many entries of args are sent. None of them is named, and the put by
        // reference with one value must succeed even so.
        DISPPARAMS params{args, nullptr, c.argCount, 0};
        Variant result;
        EXPECT_EQ(bag->InvokeEx(c.id, 0, c.flags, &params, &result, nullptr, nullptr), c.expected) << c.what;
    }
}

TEST(ContextObjectTest, PlainIDispatchCreatesByNameAndStoresByReferenceArgumentsByValue)
{
    auto bag = NewBag();
    const char16_t* two[] = {u"x", u"y"};
    DISPID ids[2] = {5, 5};
    // In IDispatch the names after the first stand for a method's parameters, which members of
    // this bag do not have. The whole request fails and both ids are overwritten.
    EXPECT_EQ(bag->GetIDsOfNames(GUID_NULL, two, 2, 0, ids), DISP_E_UNKNOWNNAME);
    EXPECT_EQ(ids[0], DISPID_UNKNOWN);
    EXPECT_EQ(ids[1], DISPID_UNKNOWN);
    // The refused request must not have created x as a side effect.
    EXPECT_EQ(Enumerate(bag.Get()), std::vector<DISPID>{});

    const char16_t* one[] = {u"Data"};
    ASSERT_EQ(bag->GetIDsOfNames(GUID_NULL, one, 1, 0, ids), S_OK);
    EXPECT_EQ(ids[0], 2);
    // The first parameter is reserved in IDispatch and must be GUID_NULL, so the same name that
    // just worked is refused with another id there.
    EXPECT_EQ(bag->GetIDsOfNames(IID_IDispatch, one, 1, 0, ids), DISP_E_UNKNOWNINTERFACE);

    // The argument points at storage, which holds 42 during the put and 7 afterwards. Reading 42
    // as a plain VT_I4 shows that the bag copied the value; a kept reference would give 7.
    std::int32_t storage = 42;
    Variant ref = Variant::ByRef(VT_I4, &storage);
    DISPID named = DISPID_PROPERTYPUT;
    DISPPARAMS params{&ref, &named, 1, 1};
    ASSERT_EQ(bag->Invoke(2, GUID_NULL, 0, DISPATCH_PROPERTYPUT, &params, nullptr, nullptr, nullptr), S_OK);
    storage = 7;
    Variant value;
    ASSERT_EQ(Get(bag.Get(), 2, &value), S_OK);
    ASSERT_EQ(value.Type(), VT_I4);
    EXPECT_EQ(value.I4(), 42);
}

TEST(ContextObjectTest, TextFormOfTheBag)
{
    ComPtr<IDispatchEx> object = NewBag(); // a member holding an object reads as obj
    // For each row the members are put in the order listed, then the deleted names are removed,
    // then the text is read. Deleting b and c after a=1 must give {a=1}, with no comma left
    // behind. A true value reads as -1, because that is the number VARIANT_TRUE holds.
    const struct {
        const char* what;
        std::vector<std::pair<std::u16string, Variant>> members;
        std::vector<std::u16string> deleted;
        std::u16string expected;
    } cases[] = {
        {"empty bag", {}, {}, u"{}"},
        {"every kind of value part",
         {{u"a", Variant(std::int32_t(5))}, {u"b", Variant(u"x")}, {u"c", Variant(object.Get())}, {u"d", Variant()}},
         {},
         u"{a=5, b='x', c=obj, d=empty}"},
        {"numbers and booleans as the conversion without flags gives them",
         {{u"r", Variant(2.5)}, {u"t", Variant(true)}, {u"s", Variant(u"")}},
         {},
         u"{r=2.5, t=-1, s=''}"},
        {"deleted last members leave no separator",
         {{u"a", Variant(std::int32_t(1))}, {u"b", Variant()}, {u"c", Variant()}},
         {u"b", u"c"}, u"{a=1}"},
        {"deleted first member", {{u"a", Variant()}, {u"b", Variant(std::int32_t(2))}}, {u"A"}, u"{b=2}"},
        {"every member deleted", {{u"a", Variant()}}, {u"a"}, u"{}"},
    };
    for (const auto& c : cases) {
        auto bag = NewBag();
        for (const auto& [name, value] : c.members)
            ASSERT_EQ(Put(bag.Get(), Ensure(bag.Get(), name), value), S_OK) << c.what;
        for (const auto& name : c.deleted)
            ASSERT_EQ(bag->DeleteMemberByName(Bstr(name), 0), S_OK) << c.what;
        // Starting from a failure code means that S_OK can only come from the read itself.
        HRESULT hr = E_FAIL;
        EXPECT_EQ(Text(bag.Get(), &hr), c.expected) << c.what;
        EXPECT_EQ(hr, S_OK) << c.what;
    }
}

TEST(ContextObjectTest, TextFormFailsWithTheConversionErrorForValuesWithoutText)
{
    const struct {
        const char* what;
        Variant value;
    } cases[] = {
        {"array", Variant::FromArray(SafeArray(VT_I4, 2))},
        {"null", Variant::Null()},
    };
    for (const auto& c : cases) {
        auto bag = NewBag();
        // A member that does convert comes first, so the test also shows that no partial text such
        // as {a=1 is returned when a later member fails.
        ASSERT_EQ(Put(bag.Get(), Ensure(bag.Get(), u"a"), Variant(std::int32_t(1))), S_OK);
        ASSERT_EQ(Put(bag.Get(), Ensure(bag.Get(), u"bad"), c.value), S_OK) << c.what;
        // The expected code is obtained by converting the same value directly, and the bag must
        // pass on exactly that code.
        Variant expected;
        const HRESULT conversion = ChangeType(expected, c.value, VT_BSTR);
        // If the direct conversion succeeded, there would be no error to compare with.
        ASSERT_TRUE(FAILED(conversion)) << c.what;
        HRESULT hr = S_OK;
        EXPECT_EQ(Text(bag.Get(), &hr), u"<none>") << c.what;
        EXPECT_EQ(hr, conversion) << c.what;
    }
}

TEST(ContextObjectTest, TypeDescriptionListsTheLiveMembersOnly)
{
    auto bag = NewBag();
    // First, Gone and Third take ids 2, 3 and 4, so deleting id 3 leaves a gap that the
    // description has to skip.
    for (auto name : {u"First", u"Gone", u"Third"})
        Ensure(bag.Get(), name);
    ASSERT_EQ(bag->DeleteMemberByDispID(3), S_OK);
    UINT count = 0;
    EXPECT_EQ(bag->GetTypeInfoCount(&count), S_OK);
    EXPECT_EQ(count, 1u);
    ComPtr<ITypeInfo> info;
    // There is one description, so index 0 is the only valid one. The locale does not matter here:
    // 0x409 and 0 are both accepted.
    EXPECT_EQ(bag->GetTypeInfo(1, 0, info.Put()), DISP_E_BADINDEX);
    ASSERT_EQ(bag->GetTypeInfo(0, 0x409, info.Put()), S_OK);
    TYPEATTR attr;
    ASSERT_EQ(info->GetTypeAttr(&attr), S_OK);
    EXPECT_EQ(attr.typekind, TKIND_DISPATCH);
    ASSERT_EQ(attr.cVars, 2);
    const struct {
        MEMBERID memid;
        std::u16string_view name;
    } expected[] = {{2, u"First"}, {4, u"Third"}};
    // The variable index runs without gaps while the member ids do not: index 0 is id 2 and index
    // 1 is id 4.
    for (UINT i = 0; i < 2; ++i) {
        VARDESC desc;
        ASSERT_EQ(info->GetVarDesc(i, &desc), S_OK);
        EXPECT_EQ(desc.memid, expected[i].memid);
        EXPECT_EQ(desc.varkind, VAR_DISPATCH);
        Bstr name;
        ASSERT_EQ(info->GetDocumentation(desc.memid, &name), S_OK);
        EXPECT_EQ(name.View(), expected[i].name);
    }
    // Built anew on every call: a later member is in the next description only.
    Ensure(bag.Get(), u"Fourth");
    ComPtr<ITypeInfo> later;
    ASSERT_EQ(bag->GetTypeInfo(0, 0, later.Put()), S_OK);
    ASSERT_EQ(later->GetTypeAttr(&attr), S_OK);
    EXPECT_EQ(attr.cVars, 3);
    // The earlier description is a snapshot: it still counts 2 after Fourth was added, while the
    // later one counts 3.
    ASSERT_EQ(info->GetTypeAttr(&attr), S_OK);
    EXPECT_EQ(attr.cVars, 2);
}

TEST(ContextObjectTest, AccessLockIsHeldByTwoThreadsOneAfterTheOther)
{
    auto bag = NewBag();
    ComPtr<KELvo::IAccessLock> access;
    ASSERT_EQ(bag->QueryInterface(KELvo::IID_IAccessLock, access.PutVoid()), S_OK);
    // Holding the lock means holding this token; there is no unlock call, and releasing the
    // reference frees the lock.
    ComPtr<IUnknown> first;
    ASSERT_EQ(access->GetLock(first.Put()), S_OK);

    std::mutex logMutex;
    std::vector<std::string> log;
    auto note = [&](std::string what) {
        std::lock_guard lock(logMutex);
        log.push_back(std::move(what));
    };
    Testing::Gate asked;
    std::thread second([&] {
        // The gate opens before the request, so it proves that the thread is running, not that it
        // is already waiting. The log order holds either way, because GetLock cannot return before
        // the first token is released.
        asked.Open();
        // This token goes away when the thread function ends, which is what frees the lock for the
        // last request in the test.
        ComPtr<IUnknown> token;
        EXPECT_EQ(access->GetLock(token.Put()), S_OK);
        note("second holds");
    });
    ASSERT_TRUE(asked.Wait());
    // The holder (and anyone else) still reads and writes members while another waits.
    DISPID id = Ensure(bag.Get(), u"Shared");
    EXPECT_EQ(Put(bag.Get(), id, Variant(std::int32_t(1))), S_OK);
    // Noted before the release: in the opposite order the second thread could write its line
    // first.
    note("first releases");
    first.Reset();
    // After the join nobody else writes to the log, so it can be read without the mutex.
    second.join();
    EXPECT_EQ(log, (std::vector<std::string>{"first releases", "second holds"}));

    // Released on another thread, the lock is free again.
    ComPtr<IUnknown> again;
    EXPECT_EQ(access->GetLock(again.Put()), S_OK);
}

TEST(ContextObjectTest, AggregationIsRefused)
{
    auto outer = NewBag();
    void* inner = nullptr;
    // COM lets an outer object ask only for IUnknown when it aggregates, so with that interface
    // requested the refusal can only be about aggregation.
    EXPECT_EQ(KELvo::Loom::CreateContextObject(outer.Get(), IID_IUnknown, &inner), CLASS_E_NOAGGREGATION);
    EXPECT_EQ(inner, nullptr);
}

} // namespace
} // namespace LoomTests
