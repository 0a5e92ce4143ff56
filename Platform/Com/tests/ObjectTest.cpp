#include "Platform/Com/Object.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Platform;

namespace {

struct IFoo : IUnknown {
    static constexpr GUID iid = MakeGuid("{5C0B7A51-8F0D-4E0B-9E27-3A1F6D2C9B01}");
    virtual int Foo() = 0;
};
struct IBar : IUnknown {
    static constexpr GUID iid = MakeGuid("{5C0B7A51-8F0D-4E0B-9E27-3A1F6D2C9B02}");
    virtual int Bar() = 0;
};
struct IBarEx : IBar {
    static constexpr GUID iid = MakeGuid("{5C0B7A51-8F0D-4E0B-9E27-3A1F6D2C9B03}");
    virtual int BarEx() = 0;
};
struct IOuter : IUnknown {
    static constexpr GUID iid = MakeGuid("{5C0B7A51-8F0D-4E0B-9E27-3A1F6D2C9B04}");
};

std::vector<std::string> g_destroyed;

class CInner : public ComObject<CInner, IFoo, IBarEx, Via<IBar, IBarEx>> {
public:
    ~CInner() override { g_destroyed.push_back("inner"); }
    int Foo() override { return 1; }
    int Bar() override { return 2; }
    int BarEx() override { return 3; }
};

class CNoAggregation : public ComObject<CNoAggregation, IFoo> {
public:
    static constexpr bool aggregatable = false;
    int Foo() override { return 4; }
};

// An outer object that exposes the inner's IFoo as its own.
class COuter : public ComObject<COuter, IOuter> {
public:
    COuter()
    {
        HRESULT hr = CInner::CreateInstance(ControllingUnknown(), IID_IUnknown, inner_.PutVoid());
        if (FAILED(hr)) throw ComError(hr);
    }
    ~COuter() override
    {
        inner_.Reset();
        g_destroyed.push_back("outer");
    }
    IUnknown* Inner() { return inner_.Get(); }

protected:
    HRESULT QueryMore(REFIID riid, void** ppv) override { return inner_->QueryInterface(riid, ppv); }

private:
    ComPtr<IUnknown> inner_; // the inner's non-delegating IUnknown
};

// An outer object that still uses its inner while it is being destroyed, as an object
// shutting down an aggregated helper does: every use counts on the dying outer.
class COuterUsingItsInnerToTheEnd : public ComObject<COuterUsingItsInnerToTheEnd, IOuter> {
public:
    COuterUsingItsInnerToTheEnd()
    {
        HRESULT hr = CInner::CreateInstance(ControllingUnknown(), IID_IUnknown, inner_.PutVoid());
        if (FAILED(hr)) throw ComError(hr);
    }
    ~COuterUsingItsInnerToTheEnd() override
    {
        ComPtr<IFoo> foo;
        if (SUCCEEDED(inner_->QueryInterface(IFoo::iid, foo.PutVoid()))) foo->Foo();
        foo = nullptr;
        inner_.Reset();
        g_destroyed.push_back("outer");
    }

private:
    ComPtr<IUnknown> inner_;
};

ULONG RefCount(IUnknown* p)
{
    p->AddRef();
    return p->Release();
}

} // namespace

TEST(ComObject, QueryInterfaceOverTheListWithOneIdentity)
{
    g_destroyed.clear();
    {
        ComPtr<CInner> obj = CInner::Make();
        ComPtr<IFoo> foo = obj.As<IFoo>();
        ComPtr<IBar> bar = obj.As<IBar>(); // through IBarEx
        ComPtr<IBarEx> barEx = obj.As<IBarEx>();
        ASSERT_TRUE(foo && bar && barEx);
        EXPECT_EQ(bar->Bar(), 2);
        EXPECT_EQ(barEx->BarEx(), 3);
        EXPECT_TRUE(IsSameObject(foo.Get(), bar.Get()));
        ComPtr<IUnknown> u1 = bar.As<IUnknown>(), u2 = foo.As<IUnknown>();
        EXPECT_EQ(u1.Get(), u2.Get());
        EXPECT_EQ(u1.Get(), static_cast<IUnknown*>(static_cast<IFoo*>(obj.Get())));

        void* p = reinterpret_cast<void*>(1);
        EXPECT_EQ(obj->QueryInterface(IOuter::iid, &p), E_NOINTERFACE);
        EXPECT_EQ(p, nullptr);
        EXPECT_EQ(obj->QueryInterface(IFoo::iid, nullptr), E_POINTER);
        EXPECT_EQ(RefCount(foo.Get()), 6u); // obj, foo, bar, barEx, u1, u2
    }
    EXPECT_EQ(g_destroyed, std::vector<std::string>{"inner"});
}

TEST(ComObject, CreationWithAnOuterObject)
{
    g_destroyed.clear();
    COuter* outerRaw = nullptr;
    {
        ComPtr<COuter> outer = COuter::Make();
        outerRaw = outer.Get();
        // The outer can only get the inner's IUnknown.
        void* p = nullptr;
        EXPECT_EQ(CInner::CreateInstance(outer.Get(), IFoo::iid, &p), CLASS_E_NOAGGREGATION);
        EXPECT_EQ(p, nullptr);
        EXPECT_EQ(CNoAggregation::CreateInstance(outer.Get(), IID_IUnknown, &p), CLASS_E_NOAGGREGATION);
        ASSERT_EQ(CNoAggregation::CreateInstance(nullptr, IFoo::iid, &p), S_OK);
        static_cast<IFoo*>(p)->Release();

        // The inner's non-delegating IUnknown answers IID_IUnknown with itself and
        // counts on its own.
        IUnknown* inner = outer->Inner();
        ComPtr<IUnknown> innerAgain;
        ASSERT_EQ(inner->QueryInterface(IID_IUnknown, innerAgain.PutVoid()), S_OK);
        EXPECT_EQ(innerAgain.Get(), inner);
        EXPECT_EQ(RefCount(inner), 2u);
        innerAgain = nullptr;

        // The inner's interfaces delegate to the outer: identity and counts are the outer's.
        const ULONG outerRefs = RefCount(outer.Get());
        ComPtr<IFoo> foo = outer.As<IFoo>();
        ASSERT_TRUE(foo);
        EXPECT_EQ(foo->Foo(), 1);
        EXPECT_EQ(RefCount(outer.Get()), outerRefs + 1);
        EXPECT_EQ(RefCount(inner), 1u);
        ComPtr<IUnknown> identity = foo.As<IUnknown>();
        EXPECT_EQ(identity.Get(), static_cast<IUnknown*>(outer.Get()));
        ComPtr<IOuter> back = foo.As<IOuter>(); // reached through the outer's QueryInterface
        EXPECT_TRUE(back);
        EXPECT_EQ(RefCount(outer.Get()), outerRefs + 3);
        EXPECT_TRUE(g_destroyed.empty());
    }
    // The outer went last and took the inner with it while it was being destroyed.
    EXPECT_EQ(g_destroyed, (std::vector<std::string>{"inner", "outer"}));
    (void)outerRaw;
}

TEST(ComObject, AnOuterUsingItsInnerWhileDestroyedIsDestroyedOnce)
{
    g_destroyed.clear();
    { ComPtr<COuterUsingItsInnerToTheEnd> outer = COuterUsingItsInnerToTheEnd::Make(); }
    EXPECT_EQ(g_destroyed, (std::vector<std::string>{"inner", "outer"}));
}

// A holder of an uncounted pointer, as a process-wide instance's factory keeps one, asks for a
// reference from the object's destructor, where the holder's lock would let it run: the dying
// object is never handed out, though a plain AddRef counts on it.
class CAskedForWhileDestroyed : public ComObject<CAskedForWhileDestroyed, IFoo> {
public:
    HRESULT Foo() override { return S_OK; }
    ~CAskedForWhileDestroyed() override { takenWhileDying = TryAddRef(); }
    static inline bool takenWhileDying = true;
};

TEST(ComObject, TryAddRefTakesALiveObjectAndNeverADyingOne)
{
    auto object = CAskedForWhileDestroyed::Make();
    ASSERT_TRUE(object->TryAddRef());
    EXPECT_EQ(object->Release(), 1u);
    CAskedForWhileDestroyed::takenWhileDying = true;
    object = nullptr;
    EXPECT_FALSE(CAskedForWhileDestroyed::takenWhileDying);
}
