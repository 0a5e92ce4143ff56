// The service locator: one shared instance while any client holds it, its table of service
// contexts (lookup, creation, removal, batches), the enumerator over a snapshot of it, and
// the collection object, which cannot read the table without a lock the locator never gives.
// The Loom context objects are stood in for by expando property bags.
#include "Components/Orb/ServiceLocator.h"

#include "Components/Orb/ServiceContexts.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/Expando.h"
#include "Testing/Wait.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace KELvo::Orb::Tests {
namespace {

using Platform::Variant;

// The Loom context object's class object: property bags, with a creation that fails when
// asked to.
class CFakeContextFactory final : public Platform::ComObject<CFakeContextFactory, Platform::IClassFactory> {
public:
    static constexpr bool aggregatable = false;

    // Clears the output before any check, so both failure paths leave null. A refused aggregation
    // returns before the counter moves; a creation that fails on request is counted.
    HRESULT CreateInstance(Platform::IUnknown* outer, Platform::REFIID riid, void** ppv) override
    {
        *ppv = nullptr;
        if (outer) return Platform::CLASS_E_NOAGGREGATION;
        // The count is raised first, so failAt 1 means the very first creation. As the count is
        // then at least 1, a failAt of 0 matches nothing.
        if (++made == failAt) return kCreateFailure;
        return Platform::MakeExpando()->QueryInterface(riid, ppv);
    }
    HRESULT LockServer(int) override { return Platform::S_OK; }

    // The tests compare against this exact code to see that the locator hands on the factory's own
    // failure instead of replacing it.
    static constexpr HRESULT kCreateFailure = Platform::E_ACCESSDENIED;
    // Atomic because the two-thread test may bring creations in from either thread. failAt is a
    // plain int, as the tests set it before they call the locator.
    std::atomic<int> made{0};
    int failAt = 0; // the creation (1, 2, ...) that fails; 0 for none
};

// The "info:" prefix keeps an error object with an empty description apart from no error object at
// all, which reads as "none".
std::string ErrorText()
{
    ComPtr<Platform::IErrorInfo> info;
    Platform::GetErrorInfo(0, info.Put());
    Bstr text;
    if (info) info->GetDescription(&text);
    return info ? "info:" + text.Utf8() : "none";
}

// Registers the fake factory under the Loom context object's class ID, so contexts the locator
// creates come from it and can be counted or made to fail. The factory is new for each test, so
// counts start at 0.
class ServiceLocatorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        contexts_ = CFakeContextFactory::Make();
        auto* factory = static_cast<Platform::IClassFactory*>(contexts_.Get());
        ASSERT_EQ(Platform::CoRegisterClassObject(CLSID_ContextObject, factory, Platform::CLSCTX_INPROC_SERVER,
                                                  Platform::REGCLS_MULTIPLEUSE, &cookie_),
                  Platform::S_OK);
    }
    // Revoked while contexts_ still holds the factory, and before the next test registers its own
    // under the same class ID.
    void TearDown() override { Platform::CoRevokeClassObject(cookie_); }

    // Stands for one more client asking for the locator; the caller's reference is what keeps the
    // shared instance alive. It uses EXPECT_EQ because the ASSERT macros return without a value
    // and cannot be used in a function that returns one.
    static ComPtr<IServiceLocator> NewClient()
    {
        ComPtr<IServiceLocator> locator;
        EXPECT_EQ(CreateServiceLocator(nullptr, IID_IServiceLocator, locator.PutVoid()), Platform::S_OK);
        return locator;
    }
    // Makes one Next call and returns the names it handed out, with its result in hr. Slots past
    // the fetched count must still be null, so a short batch of 2 out of 3 also checks the third
    // slot.
    static std::vector<std::string> Names(IEnumServiceCtx* e, std::uint32_t count, HRESULT* hr)
    {
        std::vector<IServiceCtx*> out(count, nullptr);
        // Starts at a count that no test asks for, so a call that leaves it unset shows up.
        std::uint32_t fetched = 99;
        *hr = e->Next(count, out.data(), &fetched);
        std::vector<std::string> names;
        for (std::uint32_t i = 0; i < count; ++i) {
            if (i >= fetched) {
                EXPECT_EQ(out[i], nullptr) << "element " << i;
                continue;
            }
            // Attach takes over the reference that Next gave out, so it is released at the end of
            // this pass without an extra count.
            ComPtr<IServiceCtx> ctx = ComPtr<IServiceCtx>::Attach(out[i]);
            Bstr name;
            EXPECT_EQ(ctx->get_Name(&name), Platform::S_OK);
            names.push_back(name.Utf8());
        }
        return names;
    }

    ComPtr<CFakeContextFactory> contexts_;
    Platform::DWORD cookie_ = 0;
};

TEST_F(ServiceLocatorTest, ClientsShareOneLocatorUntilTheLastLetsGoAndThenStartAfresh)
{
    ComPtr<IServiceLocator> holder = NewClient();
    ComPtr<IServiceLocator> first = NewClient(), second = NewClient();
    EXPECT_TRUE(Platform::IsSameObject(first.Get(), second.Get()));
    EXPECT_TRUE(Platform::IsSameObject(holder.Get(), first.Get()));

    ComPtr<IDispatchEx> made, found;
    ASSERT_EQ(first->FindServiceCtx(Bstr(u"A"), Platform::VARIANT_TRUE, made.Put()), Platform::S_OK);
    ASSERT_EQ(second->FindServiceCtx(Bstr(u"A"), Platform::VARIANT_FALSE, found.Put()), Platform::S_OK);
    EXPECT_TRUE(Platform::IsSameObject(made.Get(), found.Get()));

    // All three references must go before the next client arrives, since one left over would keep
    // the old instance and its table. made and found still hold the bag, which shows that holding
    // a context does not keep the locator alive.
    holder = nullptr;
    first = nullptr;
    second = nullptr;
    ComPtr<IServiceLocator> later = NewClient();
    // A stale error is planted first. The lookup must remove it, so a client that sees
    // E_INVALIDARG does not read an unrelated description with it.
    Platform::SetErrorInfo(0, Platform::MakeErrorInfo(Bstr(u"stale")).Get());
    EXPECT_EQ(later->FindServiceCtx(Bstr(u"A"), Platform::VARIANT_FALSE, found.Put()), Platform::E_INVALIDARG);
    EXPECT_EQ(found, nullptr);
    EXPECT_EQ(ErrorText(), "none");
    // The bag the first clients filled lives on with whoever holds it.
    EXPECT_EQ(contexts_->made.load(), 1);
}

// After a request for an interface the locator lacks, creation must still work. Asking for another
// interface it does have, IAccessLock, while a client holds it must lead to the same object.
TEST_F(ServiceLocatorTest, TheClassObjectRefusesAggregationAndForgetsAnInstanceItCouldNotHandOut)
{
    ComPtr<Platform::IUnknown> outer = Platform::MakeExpando();
    // A non-null start value, so the null check after the refusal proves that the output was
    // cleared.
    void* made = reinterpret_cast<void*>(1);
    EXPECT_EQ(CreateServiceLocator(outer.Get(), Platform::IID_IUnknown, &made), Platform::CLASS_E_NOAGGREGATION);
    EXPECT_EQ(made, nullptr);
    EXPECT_EQ(CreateServiceLocator(nullptr, IID_IServiceCtx, &made), Platform::E_NOINTERFACE);
    EXPECT_EQ(made, nullptr);
    EXPECT_EQ(CreateServiceLocator(nullptr, IID_IServiceLocator, nullptr), Platform::E_POINTER);
    ComPtr<IServiceLocator> locator = NewClient();
    ComPtr<IAccessLock> lock;
    EXPECT_EQ(CreateServiceLocator(nullptr, IID_IAccessLock, lock.PutVoid()), Platform::S_OK);
    EXPECT_TRUE(Platform::IsSameObject(locator.Get(), lock.Get()));
}

// Runs one list of steps against a single locator, so the result of a step depends on those before
// it. Names compare exactly, case included, and a name that is removed and created again gets a
// new context.
TEST_F(ServiceLocatorTest, TheTableKeepsOneContextPerExactNameUntilItIsRemoved)
{
    enum Op { Find, Create, Remove };
    struct Step {
        Op op;
        const char16_t* name;
        HRESULT expected;
        // Null here means that no context is expected: the step is a removal or a lookup that must
        // fail.
        const char* context; // Find/Create: the context is the one labelled so before, or a new one
    };
    // The label ties steps together: q1 must come back for Queue until its removal, and the last
    // step must yield a different object, q2. Removing a name that is absent gives S_FALSE, not an
    // error.
    const Step steps[] = {
        {Find, u"Queue", Platform::E_INVALIDARG, nullptr},
        {Create, u"Queue", Platform::S_OK, "q1"},
        {Find, u"Queue", Platform::S_OK, "q1"},
        {Create, u"Queue", Platform::S_OK, "q1"},
        {Find, u"queue", Platform::E_INVALIDARG, nullptr},
        {Create, u"queue", Platform::S_OK, "lower"},
        {Create, u"", Platform::S_OK, "empty"},
        {Find, nullptr, Platform::S_OK, "empty"}, // a null name is the empty name
        {Remove, u"missing", Platform::S_FALSE, nullptr},
        {Remove, u"Queue", Platform::S_OK, nullptr},
        {Remove, u"Queue", Platform::S_FALSE, nullptr},
        {Find, u"Queue", Platform::E_INVALIDARG, nullptr},
        {Find, u"queue", Platform::S_OK, "lower"},
        {Create, u"Queue", Platform::S_OK, "q2"},
    };
    ComPtr<IServiceLocator> locator = NewClient();
    // Holding a reference to every context seen keeps the removed q1 alive, so q2 cannot reuse its
    // address and pass for the same object.
    std::map<std::string, ComPtr<IDispatchEx>> seen;
    for (const Step& s : steps) {
        SCOPED_TRACE(testing::Message() << s.op << " '" << Bstr(s.name).Utf8() << "'");
        ComPtr<IDispatchEx> context;
        if (s.op == Remove) {
            EXPECT_EQ(locator->RemoveServiceCtx(Bstr(s.name)), s.expected);
            continue;
        }
        const VARIANT_BOOL create = s.op == Create ? Platform::VARIANT_TRUE : Platform::VARIANT_FALSE;
        EXPECT_EQ(locator->FindServiceCtx(Bstr(s.name), create, context.Put()), s.expected);
        if (!s.context) {
            EXPECT_EQ(context, nullptr);
            continue;
        }
        ASSERT_TRUE(context);
        // emplace keeps the entry already stored under a label and reports added as false. A new
        // label must therefore bring an object unlike all the others, and a known label the one
        // stored before.
        auto [at, added] = seen.emplace(s.context, context);
        if (added) {
            for (const auto& [label, other] : seen)
                if (label != s.context) EXPECT_FALSE(Platform::IsSameObject(other.Get(), context.Get())) << label;
        } else {
            EXPECT_TRUE(Platform::IsSameObject(at->second.Get(), context.Get()));
        }
    }
    // One creation each for q1, lower, empty and q2; the repeated Create of Queue found the
    // existing context.
    EXPECT_EQ(contexts_->made.load(), 4);
}

TEST_F(ServiceLocatorTest, AContextThatCannotBeMadeFailsWithItsOwnErrorAndLeavesTheTableAlone)
{
    // Fails the first creation only. The retry at the end is the second, so it succeeds with the
    // setting unchanged.
    contexts_->failAt = 1;
    ComPtr<IServiceLocator> locator = NewClient();
    ComPtr<IDispatchEx> context;
    EXPECT_EQ(locator->FindServiceCtx(Bstr(u"A"), Platform::VARIANT_TRUE, context.Put()),
              CFakeContextFactory::kCreateFailure);
    EXPECT_EQ(context, nullptr);
    EXPECT_NE(ErrorText(), "none");
    EXPECT_NE(ErrorText(), "info:");
    // S_FALSE shows that the failed creation left no entry behind under the name.
    EXPECT_EQ(locator->RemoveServiceCtx(Bstr(u"A")), Platform::S_FALSE);
    EXPECT_EQ(locator->FindServiceCtx(Bstr(u"A"), Platform::VARIANT_TRUE, context.Put()), Platform::S_OK);
}

// Checks what a caller of CreateServiceContexts finds after success and after a failure partway:
// the contexts obtained so far are kept and counted, the failing entry is null, and later entries
// are not written.
TEST_F(ServiceLocatorTest, ABatchStopsAtItsFirstFailureCountingTheContextsObtained)
{
    struct Case {
        std::vector<const char16_t*> names;
        int failAt; // the context creation that fails; 0 for none
        HRESULT expected;
        std::uint32_t fetched;
        std::string entries; // per entry: 'c' a context, '0' null, '-' untouched
    };
    // Failing the third creation of A to E gives two contexts, a null for C, and D and E
    // untouched: "cc0--". In the last case the second A comes from the table without a creation,
    // so the second creation is B's and the fetched count is still 2.
    const Case cases[] = {
        {{}, 0, Platform::S_OK, 0, ""},
        {{u"A", u"B", u"A"}, 0, Platform::S_OK, 3, "ccc"},
        {{u"A", u"B", u"C", u"D", u"E"}, 3, CFakeContextFactory::kCreateFailure, 2, "cc0--"},
        {{u"A", u"A", u"B"}, 2, CFakeContextFactory::kCreateFailure, 2, "cc0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.names.size() << " names, failing at " << c.failAt);
        // The factory outlives a case, so its count is set back here. The locator is released at
        // the end of each pass, which gives the next case an empty table although the names
        // repeat.
        contexts_->made = 0;
        contexts_->failAt = c.failAt;
        ComPtr<IServiceLocator> locator = NewClient();
        std::vector<Bstr> names(c.names.begin(), c.names.end());
        // This address is compared but not dereferenced. It differs from null, so the check can
        // tell an entry set to null from one left alone.
        auto* untouched = reinterpret_cast<IDispatchEx*>(&names); // any pointer the call must not write over
        std::vector<IDispatchEx*> entries(names.size(), untouched);
        std::uint32_t fetched = 99;
        EXPECT_EQ(locator->CreateServiceContexts(static_cast<std::uint32_t>(names.size()), names.data(), entries.data(),
                                             &fetched),
                  c.expected);
        EXPECT_EQ(fetched, c.fetched);
        std::string shape;
        for (IDispatchEx* e : entries) shape += e == untouched ? '-' : e ? 'c' : '0';
        EXPECT_EQ(shape, c.entries);
        // Holds for the A, B, A case alone: both entries for A must be the same context.
        if (c.names.size() == 3 && c.expected == Platform::S_OK) EXPECT_EQ(entries[0], entries[2]);
        // Entries filled before a failure belong to the caller too. Each carries its own
        // reference, so a context listed twice is released twice.
        for (IDispatchEx* e : entries)
            if (e && e != untouched) e->Release();
    }
}

// Shows that an enumerator keeps the table as it was when made. The service added afterwards does
// not appear, and the one removed afterwards still does.
TEST_F(ServiceLocatorTest, TheEnumeratorWalksASnapshotInNameOrder)
{
    ComPtr<IServiceLocator> locator = NewClient();
    ComPtr<IDispatchEx> context;
    // Created out of order on purpose. Names sort by character code, where capitals come before
    // small letters, so the walk gives B, a, b.
    for (const char16_t* name : {u"b", u"B", u"a"})
        ASSERT_EQ(locator->FindServiceCtx(Bstr(name), Platform::VARIANT_TRUE, context.Put()), Platform::S_OK);
    ComPtr<IEnumServiceCtx> e;
    // Must come before the next two calls, which change the table in ways the snapshot should not
    // show.
    ASSERT_EQ(locator->EnumerateServices(e.Put()), Platform::S_OK);
    ASSERT_EQ(locator->FindServiceCtx(Bstr(u"A"), Platform::VARIANT_TRUE, context.Put()), Platform::S_OK);
    ASSERT_EQ(locator->RemoveServiceCtx(Bstr(u"b")), Platform::S_OK);

    enum Op { Next, Skip, Reset };
    struct Step {
        Op op;
        std::uint32_t count;
        HRESULT expected;
        std::vector<std::string> names; // Next: what it handed out
    };
    // Asking for more than is left gives the rest with S_FALSE: after B, a request for 3 yields a
    // and b. Skip follows the same rule, so from the start a Skip of 2 succeeds, and a second one
    // fails with one name left. A Next of 0 succeeds and does not move, as the full batch after it
    // shows.
    const Step steps[] = {
        {Next, 1, Platform::S_OK, {"B"}},
        {Next, 3, Platform::S_FALSE, {"a", "b"}},
        {Next, 1, Platform::S_FALSE, {}},
        {Skip, 1, Platform::S_FALSE, {}},
        {Reset, 0, Platform::S_OK, {}},
        {Skip, 2, Platform::S_OK, {}},
        {Skip, 2, Platform::S_FALSE, {}},
        {Reset, 0, Platform::S_OK, {}},
        {Next, 0, Platform::S_OK, {}},
        {Next, 3, Platform::S_OK, {"B", "a", "b"}},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(testing::Message() << s.op << " " << s.count);
        // Starts as a result that no step expects, so a step that runs no call cannot pass.
        HRESULT hr = Platform::E_UNEXPECTED;
        if (s.op == Next) EXPECT_EQ(Names(e.Get(), s.count, &hr), s.names);
        if (s.op == Skip) hr = e->Skip(s.count);
        if (s.op == Reset) hr = e->Reset();
        EXPECT_EQ(hr, s.expected);
    }

    // A fetched count may be left out; a context comes with its service's bag.
    ASSERT_EQ(e->Reset(), Platform::S_OK);
    ComPtr<IServiceCtx> ctx;
    // The position was reset just above, so this is B, the first name in order. COM lets the
    // fetched count be null when a single element is asked for.
    ASSERT_EQ(e->Next(1, ctx.Put(), nullptr), Platform::S_OK);
    ComPtr<IDispatchEx> bag, expected;
    ASSERT_EQ(ctx->get_Context(bag.Put()), Platform::S_OK);
    ASSERT_EQ(locator->FindServiceCtx(Bstr(u"B"), Platform::VARIANT_FALSE, expected.Put()), Platform::S_OK);
    EXPECT_TRUE(Platform::IsSameObject(bag.Get(), expected.Get()));
}

// The original is one step in when it is cloned. The clone must go on from "two", and walking it
// to its end must not move the original.
TEST_F(ServiceLocatorTest, ACloneStartsWhereItsOriginalWasAndMovesOnItsOwn)
{
    ComPtr<IServiceLocator> locator = NewClient();
    ComPtr<IDispatchEx> context;
    for (const char16_t* name : {u"one", u"two"})
        ASSERT_EQ(locator->FindServiceCtx(Bstr(name), Platform::VARIANT_TRUE, context.Put()), Platform::S_OK);
    ComPtr<IEnumServiceCtx> original, clone;
    ASSERT_EQ(locator->EnumerateServices(original.Put()), Platform::S_OK);
    HRESULT hr;
    EXPECT_EQ(Names(original.Get(), 1, &hr), std::vector<std::string>{"one"});
    ASSERT_EQ(original->Clone(clone.Put()), Platform::S_OK);
    locator = nullptr; // the snapshot does not need the locator
    // Two are asked for and one is left, hence S_FALSE. The original, asked afterwards for just
    // one, still finds "two" and returns S_OK.
    EXPECT_EQ(Names(clone.Get(), 2, &hr), std::vector<std::string>{"two"});
    EXPECT_EQ(hr, Platform::S_FALSE);
    EXPECT_EQ(Names(original.Get(), 1, &hr), std::vector<std::string>{"two"});
    EXPECT_EQ(hr, Platform::S_OK);
}

// The lock interface and the collection can both be obtained; it is their use that fails. GetLock
// returns E_NOTIMPL, and so do the collection's count, item and enumerator calls.
TEST_F(ServiceLocatorTest, TheLocatorGivesNoLockSoItsCollectionCannotBeRead)
{
    ComPtr<IServiceLocator> locator = NewClient();
    ComPtr<IAccessLock> access;
    ASSERT_EQ(locator->QueryInterface(IID_IAccessLock, access.PutVoid()), Platform::S_OK);
    ComPtr<Platform::IUnknown> lock = Platform::MakeExpando();
    EXPECT_EQ(access->GetLock(lock.Put()), Platform::E_NOTIMPL);
    EXPECT_EQ(lock, nullptr);

    ComPtr<IServices> services;
    ASSERT_EQ(locator->get_Services(services.Put()), Platform::S_OK);
    std::int32_t count = -1;
    ComPtr<IServiceCtx> item;
    ComPtr<Platform::IUnknown> e;
    // The calls are wrapped as functions so that one loop can apply the same checks to all three;
    // they write into the variables declared above.
    const std::pair<const char*, std::function<HRESULT()>> calls[] = {
        {"Count", [&] { return services->get_Count(&count); }},
        {"Item", [&] { return services->get_Item(0, item.Put()); }},
        {"_NewEnum", [&] { return services->_NewEnum(e.Put()); }},
    };
    for (const auto& [name, call] : calls) {
        // Cleared before each call, so an error left by the previous one cannot satisfy the check
        // below.
        Platform::SetErrorInfo(0, nullptr);
        EXPECT_EQ(call(), Platform::E_NOTIMPL) << name;
        EXPECT_NE(ErrorText(), "none") << name;
    }
    EXPECT_EQ(item, nullptr);
    EXPECT_EQ(e, nullptr);
}

// Being reachable through QueryInterface is not enough for an interface to be vouched for: the
// locator has IAccessLock but answers S_FALSE for it.
TEST_F(ServiceLocatorTest, ErrorInformationIsVouchedForOnlyForEachObjectsOwnInterface)
{
    ComPtr<IServiceLocator> locator = NewClient();
    ComPtr<IDispatchEx> context;
    ASSERT_EQ(locator->FindServiceCtx(Bstr(u"A"), Platform::VARIANT_TRUE, context.Put()), Platform::S_OK);
    ComPtr<IServices> services;
    ASSERT_EQ(locator->get_Services(services.Put()), Platform::S_OK);
    ComPtr<IEnumServiceCtx> e;
    ASSERT_EQ(locator->EnumerateServices(e.Put()), Platform::S_OK);
    ComPtr<IServiceCtx> ctx;
    ASSERT_EQ(e->Next(1, ctx.Put(), nullptr), Platform::S_OK);

    struct Case {
        const char* object;
        // Borrowed from the pointers above, which stay in scope for the whole loop.
        Platform::IUnknown* unknown;
        Platform::IID iid;
        HRESULT expected;
    };
    // IDispatch is treated differently by object: the locator vouches for it as well as for its
    // own interface, while the context answers S_FALSE.
    const Case cases[] = {
        {"locator", locator.Get(), IID_IServiceLocator, Platform::S_OK},
        {"locator", locator.Get(), Platform::IID_IDispatch, Platform::S_OK},
        {"locator", locator.Get(), IID_IAccessLock, Platform::S_FALSE},
        {"context", ctx.Get(), IID_IServiceCtx, Platform::S_OK},
        {"context", ctx.Get(), Platform::IID_IDispatch, Platform::S_FALSE},
        {"collection", services.Get(), IID_IServices, Platform::S_OK},
        {"collection", services.Get(), IID_IServiceLocator, Platform::S_FALSE},
    };
    for (const Case& c : cases) {
        ComPtr<Platform::ISupportErrorInfo> support;
        ASSERT_EQ(c.unknown->QueryInterface(Platform::ISupportErrorInfo::iid, support.PutVoid()), Platform::S_OK);
        EXPECT_EQ(support->InterfaceSupportsErrorInfo(c.iid), c.expected) << c.object;
    }
}

// Calls FindServiceCtx by name through IDispatch, as a script would. Arguments are given in
// declaration order, name then create flag, and the context comes back as the call's result. The
// early-bound lookup must find the same object.
TEST_F(ServiceLocatorTest, LateBoundClientsFindTheSameContext)
{
    ComPtr<IServiceLocator> locator = NewClient();
    const Variant args[] = {Variant(u"Dial"), Variant(true)};
    Variant result;
    ASSERT_EQ(Platform::DispatchCall(locator.Get(), u"FindServiceCtx", Platform::DISPATCH_METHOD, args, 2, &result),
              Platform::S_OK);
    ASSERT_EQ(result.Type(), Platform::VT_DISPATCH);
    ComPtr<IDispatchEx> early;
    ASSERT_EQ(locator->FindServiceCtx(Bstr(u"Dial"), Platform::VARIANT_FALSE, early.Put()), Platform::S_OK);
    EXPECT_TRUE(Platform::IsSameObject(result.Dispatch(), early.Get()));
}

// Makes both calls compete to create one name. Lookup and creation have to act as one step, or
// both clients could miss the name and each make a context.
TEST_F(ServiceLocatorTest, TwoClientsAskingForTheSameNewServiceAtOnceGetOneContext)
{
    ComPtr<IServiceLocator> locator = NewClient();
    Testing::Gate go;
    // Each thread writes its own slot of got and hr, and the main thread reads them after both
    // joins, so they need no lock.
    ComPtr<IDispatchEx> got[2];
    HRESULT hr[2] = {Platform::E_UNEXPECTED, Platform::E_UNEXPECTED};
    std::vector<std::thread> clients;
    for (int i = 0; i < 2; ++i)
        clients.emplace_back([&, i] {
            go.Wait();
            hr[i] = locator->FindServiceCtx(Bstr(u"Shared"), Platform::VARIANT_TRUE, got[i].Put());
        });
    go.Open();
    for (auto& t : clients) t.join();
    EXPECT_EQ(hr[0], Platform::S_OK);
    EXPECT_EQ(hr[1], Platform::S_OK);
    EXPECT_TRUE(Platform::IsSameObject(got[0].Get(), got[1].Get()));
    // A count of 1 also rules out a second context that was made and then thrown away, which
    // comparing the two results would not reveal.
    EXPECT_EQ(contexts_->made.load(), 1);
}

} // namespace
} // namespace KELvo::Orb::Tests
