// The snapshot collections' items and their enumerator: 0-based Item bounds, Next over the
// end, the fetched-pointer rule, a failed element query, Skip, Reset and Clone.
#include "Components/Acd/QueueEngine/CollectionEnum.h"
#include "Platform/Com/Dispatch.h"

#include <gtest/gtest.h>

namespace {

using namespace KELvo::Acd;
using Platform::ComPtr;
using Platform::HRESULT;
using Platform::ULONG;
using Platform::Variant;

// Every automation member answers E_NOTIMPL. The tests only query this object for its interfaces
// and compare its identity; nothing here invokes it, so a real dispatch table would add nothing.
class CElement final : public Platform::ComObject<CElement, Platform::IDispatch> {
public:
    HRESULT GetTypeInfoCount(Platform::UINT*) override { return Platform::E_NOTIMPL; }
    HRESULT GetTypeInfo(Platform::UINT, Platform::LCID, Platform::ITypeInfo**) override { return Platform::E_NOTIMPL; }
    HRESULT GetIDsOfNames(Platform::REFIID, const char16_t* const*, Platform::UINT, Platform::LCID,
                          Platform::DISPID*) override
    {
        return Platform::E_NOTIMPL;
    }
    HRESULT Invoke(Platform::DISPID, Platform::REFIID, Platform::LCID, Platform::WORD, Platform::DISPPARAMS*,
                   Variant*, Platform::EXCEPINFO*, Platform::UINT*) override
    {
        return Platform::E_NOTIMPL;
    }
};

// An element that is no automation object.
struct IPlain : Platform::IUnknown {
    static constexpr Platform::GUID iid = Platform::MakeGuid("{3D7A0F61-2B44-4E8C-A1D2-5F9E8B7C6A01}");
};
// IPlain is the one interface listed here, so a query for IDispatch finds none. The last
// enumerator test relies on this for its E_NOINTERFACE.
class CPlain final : public Platform::ComObject<CPlain, IPlain> {};

// Each test gets a fresh fixture whose snapshot holds two elements. The elements array keeps its
// own references beside the snapshot's, so a test can compare what comes out with what went in.
class CollectionEnumTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (auto& e : elements) {
            e = CElement::Make();
            // Append order is index order: elements[0] becomes item 0 and elements[1] item 1,
            // which the index checks below depend on.
            snapshot.Append(static_cast<Platform::IDispatch*>(e.Get()));
        }
    }
    // Takes the route a script host takes: NewEnum hands out a bare IUnknown, and the caller
    // queries it for IEnumVARIANT. The checks are EXPECT because the fatal ASSERT macros cannot be
    // used in a function that returns a value.
    ComPtr<Platform::IEnumVARIANT> Enum(const CObjectSnapshot& of)
    {
        ComPtr<Platform::IUnknown> unknown;
        EXPECT_EQ(of.NewEnum(unknown.Put()), Platform::S_OK);
        ComPtr<Platform::IEnumVARIANT> e;
        EXPECT_EQ(unknown->QueryInterface(Platform::IID_IEnumVARIANT, e.PutVoid()), Platform::S_OK);
        return e;
    }
    // COM guarantees that asking one object for IUnknown gives the same pointer each time, so two
    // interface pointers belong to one object exactly when these results are equal. The reference
    // taken here is released on return: the result is good for comparing while the caller still
    // holds the object, not for calling through.
    static Platform::IUnknown* Identity(Platform::IUnknown* p)
    {
        ComPtr<Platform::IUnknown> id;
        p->QueryInterface(Platform::IID_IUnknown, id.PutVoid());
        return id.Get();
    }

    ComPtr<CElement> elements[2];
    CObjectSnapshot snapshot;
};

TEST_F(CollectionEnumTest, ItemCountsFromZero)
{
    EXPECT_EQ(snapshot.Count(), 2);
    // With two elements the valid indexes are 0 and 1. Index 2 is the first past the end, where a
    // 1-based collection would still answer, and -1 covers the signed side of the range check.
    const struct {
        Platform::LONG index;
        HRESULT result;
    } cases[] = {{0, Platform::S_OK}, {1, Platform::S_OK}, {2, Platform::E_INVALIDARG}, {-1, Platform::E_INVALIDARG}};
    for (const auto& c : cases) {
        ComPtr<Platform::IDispatch> item;
        EXPECT_EQ(snapshot.Item(c.index, Platform::IID_IDispatch, item.PutVoid()), c.result) << c.index;
        // On a refused index there is no item to compare, and c.index (2 or -1) would also read
        // outside the elements array.
        if (c.result == Platform::S_OK)
            EXPECT_EQ(Identity(item.Get()), Identity(static_cast<Platform::IDispatch*>(elements[c.index].Get())));
    }
    // Index 0 is valid, so E_POINTER can only come from the missing out pointer.
    EXPECT_EQ(snapshot.Item(0, Platform::IID_IDispatch, nullptr), Platform::E_POINTER);
    EXPECT_EQ(snapshot.NewEnum(nullptr), Platform::E_POINTER);
}

TEST_F(CollectionEnumTest, NextSkipResetAndClone)
{
    auto e = Enum(snapshot);
    Variant items[3];
    // Starts at a value no call here can produce, so the 2 checked below must have been written by
    // Next.
    ULONG fetched = 99;
    // Asking for more than one item without a fetched pointer is refused, since the caller could
    // not learn how many arrived. The refusal must not move the position either: the next call
    // still gets both elements from the start.
    EXPECT_EQ(e->Next(2, items, nullptr), Platform::E_POINTER);
    // Three asked for and two there: the call fills items[0] and items[1], reports 2 and returns
    // S_FALSE. The position is now at the end, so the single Next further down gets S_FALSE as
    // well.
    EXPECT_EQ(e->Next(3, items, &fetched), Platform::S_FALSE);
    EXPECT_EQ(fetched, 2u);
    EXPECT_EQ(items[0].Type(), Platform::VT_DISPATCH);
    EXPECT_EQ(Identity(items[1].Dispatch()), Identity(static_cast<Platform::IDispatch*>(elements[1].Get())));
    EXPECT_EQ(e->Next(1, items, nullptr), Platform::S_FALSE) << "one without a fetched pointer is allowed";

    EXPECT_EQ(e->Reset(), Platform::S_OK);
    // Moves the position to 1 before the clone is taken. A clone that began at the start would
    // give elements[0], and the check on second would fail.
    EXPECT_EQ(e->Next(1, items, nullptr), Platform::S_OK);
    ComPtr<Platform::IEnumVARIANT> clone;
    ASSERT_EQ(e->Clone(clone.Put()), Platform::S_OK);
    Variant second;
    EXPECT_EQ(clone->Next(1, &second, &fetched), Platform::S_OK);
    EXPECT_EQ(Identity(second.Dispatch()), Identity(static_cast<Platform::IDispatch*>(elements[1].Get())))
        << "the clone starts where the original stood";
    EXPECT_EQ(e->Clone(nullptr), Platform::E_POINTER);

    EXPECT_EQ(e->Reset(), Platform::S_OK);
    // From the start, Skip(1) leaves one element. Skip(2) then runs over the end and says so with
    // S_FALSE.
    EXPECT_EQ(e->Skip(1), Platform::S_OK);
    EXPECT_EQ(e->Skip(2), Platform::S_FALSE);
}

TEST_F(CollectionEnumTest, AnElementWithoutDispatchFailsTheCallAndClearsWhatItFilled)
{
    // The order matters: the good element comes first, so Next has already filled items[0] when it
    // meets the plain one. The other way round, the clearing of filled items would not be
    // exercised.
    CObjectSnapshot mixed;
    mixed.Append(static_cast<Platform::IDispatch*>(elements[0].Get()));
    auto plain = CPlain::Make();
    mixed.Append(plain.Get());
    auto e = Enum(mixed);
    Variant items[2];
    ULONG fetched = 99;
    EXPECT_EQ(e->Next(2, items, &fetched), Platform::E_NOINTERFACE);
    // The failure covers the whole call: the count is 0 and items[0] is empty again, although the
    // first element was fetched. A caller that sees the error has nothing to release.
    EXPECT_EQ(fetched, 0u);
    EXPECT_EQ(items[0].Type(), Platform::VT_EMPTY);

    // An enumerator made with a null argument can still be called; Reset and Next answer E_FAIL.
    auto without = CCollectionEnum::Make(nullptr);
    EXPECT_EQ(without->Reset(), Platform::E_FAIL);
    EXPECT_EQ(without->Next(1, items, &fetched), Platform::E_FAIL);
}

// A request as the collection sees it: answers IACDCustomerSession and IDispatch.
// Only its identity matters here, so every member is a stub.
class CSession final : public Platform::ComObject<CSession, Platform::DispatchImpl<IACDCustomerSession>,
                                                Platform::Via<Platform::IDispatch, Platform::DispatchImpl<IACDCustomerSession>>> {
    using Bstr = Platform::Bstr;
    using Variant = Platform::Variant;
    // Shared answer of the stubs below. If the collection began to call into its elements, the
    // call would fail with this code instead of passing unnoticed.
    static constexpr HRESULT kNo = Platform::E_NOTIMPL;

public:
    HRESULT get_StartTime(Platform::DATE*) override { return kNo; }
    HRESULT get_EndTime(Platform::DATE*) override { return kNo; }
    HRESULT get_SessionID(Bstr*) override { return kNo; }
    HRESULT get_Type(Bstr*) override { return kNo; }
    HRESULT get_Property(const Bstr&, Variant*) override { return kNo; }
    HRESULT put_Property(const Bstr&, const Variant*) override { return kNo; }
    HRESULT Close() override { return kNo; }
    HRESULT get_RunTimeStatistics(Variant*) override { return kNo; }
    HRESULT DoAction(const Bstr&, const Variant&, std::int32_t*) override { return kNo; }
    HRESULT get_State(std::int32_t*) override { return kNo; }
    HRESULT put_State(std::int32_t) override { return kNo; }
    HRESULT get_LastStateDate(Platform::DATE*) override { return kNo; }
    HRESULT get_LastStateDuration(std::int32_t*) override { return kNo; }
    HRESULT get_IsAvailableForDistribution(Platform::VARIANT_BOOL*) override { return kNo; }
    HRESULT SaveProperty(const Bstr&, const Variant&) override { return kNo; }
    HRESULT get_Address(Bstr*) override { return kNo; }
    HRESULT put_Address(const Bstr&) override { return kNo; }
    HRESULT get_IsRestorable(Platform::VARIANT_BOOL*) override { return kNo; }
    HRESULT put_IsRestorable(Platform::VARIANT_BOOL) override { return kNo; }
    HRESULT get_Statistics(IACDRuntimeStatistics**) override { return kNo; }
    HRESULT get_CustomerID(Bstr*) override { return kNo; }
    HRESULT put_CustomerID(const Bstr&) override { return kNo; }
    HRESULT get_Queue(IACDQueue**) override { return kNo; }
    HRESULT put_Queue(IACDQueue*) override { return kNo; }
    HRESULT get_Position(std::int32_t*) override { return kNo; }
    HRESULT get_Priority(double*) override { return kNo; }
    HRESULT get_RelativePriority(std::int32_t*) override { return kNo; }
    HRESULT put_RelativePriority(std::int32_t) override { return kNo; }
    HRESULT get_Unloaded(Platform::VARIANT_BOOL*) override { return kNo; }
    HRESULT get_Unloadable(Platform::VARIANT_BOOL*) override { return kNo; }
    HRESULT put_Unloadable(Platform::VARIANT_BOOL) override { return kNo; }
    HRESULT get_ActivationTime(IActivationTime**) override { return kNo; }
    HRESULT get_Parties(IACDAgentSessionCollection**) override { return kNo; }
    HRESULT ChangeState(std::int32_t, IACDAgentSession*) override { return kNo; }
    HRESULT get_Properties(IACDProperties**) override { return kNo; }
};

// The typed collection: Item through its own element interface, Count, _NewEnum, the error
// info rule and the same calls by name through its dispatch.
TEST(ACDCollectionTest, ItemCountEnumAndDispatchByName)
{
    auto collection = CACDCustomerSessionCollection::Make();
    // Despite its name, agents holds customer session stubs. It keeps them referenced so the raw
    // pointers compared below stay valid.
    std::vector<ComPtr<CSession>> agents{CSession::Make(), CSession::Make()};
    for (auto& a : agents)
        collection->Append(static_cast<IACDCustomerSession*>(a.Get()));
    IACDCustomerSessionCollection* itf = collection.Get();

    // Starts at -1, which no collection can report, so a get_Count that wrote nothing would be
    // noticed.
    std::int32_t count = -1;
    EXPECT_EQ(itf->get_Count(&count), Platform::S_OK);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(itf->get_Count(nullptr), Platform::E_POINTER);
    const struct {
        std::int32_t index;
        HRESULT expected;
    } items[] = {{0, Platform::S_OK}, {1, Platform::S_OK}, {2, Platform::E_INVALIDARG}, {-1, Platform::E_INVALIDARG}};
    for (const auto& c : items) {
        ComPtr<IACDCustomerSession> agent;
        EXPECT_EQ(itf->get_Item(c.index, agent.Put()), c.expected) << c.index;
        // Both sides are IACDCustomerSession pointers, so they are compared directly without the
        // identity query: get_Item must give back the very interface pointer that was appended.
        if (c.expected == Platform::S_OK)
            EXPECT_EQ(agent.Get(), static_cast<IACDCustomerSession*>(agents[static_cast<std::size_t>(c.index)].Get()));
    }
    EXPECT_EQ(itf->get_Item(0, nullptr), Platform::E_POINTER);

    ComPtr<Platform::IUnknown> unknown;
    ASSERT_EQ(itf->get__NewEnum(unknown.Put()), Platform::S_OK);
    ComPtr<Platform::IEnumVARIANT> e;
    ASSERT_EQ(unknown->QueryInterface(Platform::IID_IEnumVARIANT, e.PutVoid()), Platform::S_OK);
    Variant got[3];
    ULONG fetched = 0;
    EXPECT_EQ(e->Next(3, got, &fetched), Platform::S_FALSE);
    EXPECT_EQ(fetched, 2u);

    // Error info is announced for the collection's own interface alone; the sibling queue
    // collection's interface gets S_FALSE.
    EXPECT_EQ(collection->InterfaceSupportsErrorInfo(IACDCustomerSessionCollection::iid), Platform::S_OK);
    EXPECT_EQ(collection->InterfaceSupportsErrorInfo(IACDQueueCollection::iid), Platform::S_FALSE);

    ComPtr<Platform::IDispatch> dispatch;
    ASSERT_EQ(itf->QueryInterface(Platform::IID_IDispatch, dispatch.PutVoid()), Platform::S_OK);
    const char16_t* names[] = {u"Count"};
    Platform::DISPID id = 0;
    ASSERT_EQ(dispatch->GetIDsOfNames(Platform::GUID_NULL, names, 1, 0, &id), Platform::S_OK);
    Platform::DISPPARAMS none{};
    Variant result;
    // Count is reached by the identifier its name resolved to, with no arguments, as a late-bound
    // caller would do it. The value comes back as a VT_I4 variant holding 2.
    ASSERT_EQ(dispatch->Invoke(id, Platform::GUID_NULL, 0, Platform::DISPATCH_PROPERTYGET, &none, &result, nullptr, nullptr),
              Platform::S_OK);
    EXPECT_EQ(result.Type(), Platform::VT_I4);
    EXPECT_EQ(result.I4(), 2);
    Variant index(std::int32_t{1});
    // One positional argument and no named ones. The index 1 must lead to the second session.
    Platform::DISPPARAMS one{&index, nullptr, 1, 0};
    Variant item;
    // Identifier 0 is DISPID_VALUE, the default member, so this is what collection(1) does in a
    // script: it has to reach Item without naming it.
    ASSERT_EQ(dispatch->Invoke(0, Platform::GUID_NULL, 0, Platform::DISPATCH_PROPERTYGET, &one, &item, nullptr, nullptr),
              Platform::S_OK);
    ASSERT_EQ(item.Type(), Platform::VT_DISPATCH);
    // Item arrives as a plain IDispatch. Querying it back to the typed interface makes the pointer
    // comparable with the one appended.
    ComPtr<IACDCustomerSession> second;
    ASSERT_EQ(item.Dispatch()->QueryInterface(IACDCustomerSession::iid, second.PutVoid()), Platform::S_OK);
    EXPECT_EQ(second.Get(), static_cast<IACDCustomerSession*>(agents[1].Get()));
}

} // namespace
