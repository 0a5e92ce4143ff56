// References a stored graph cannot hold but a configuration may give (an object property
// read as empty): the graph objects and TryCatch load them, and a run fails with
// E_UNEXPECTED only when it reaches one; an empty item at the chosen position of a state's
// transitions ends the run with 0; an empty Catch or Finally is skipped. The objects are made
// in process and loaded from a reader of the test; the blocks they run come from the store.
#include "Components/ServiceBlocks/FlowBlocks/tests/FlowScenario.h"

#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/DispatchTable.h"
#include "Platform/Com/Enum.h"
#include "Platform/Com/Object.h"
#include "Testing/ErrorText.h"

#include <map>

namespace KELvo::ServiceBlocks::Tests {
namespace {

using Platform::IUnknown;
using Testing::TestBlockRunNames;
using Strings = std::vector<std::string>;
using Values = std::map<std::u16string, Variant>;

// Property name to value, handed back as given; a name it lacks is the manager's "not found".
class CMapReader final : public Platform::ComObject<CMapReader, Platform::DispatchImpl<IConfigObjectReader>> {
public:
    explicit CMapReader(Values values) : values_(std::move(values)) {}
    HRESULT get_ConfigObject(IConfigObject**) override { return Platform::E_NOTIMPL; }
    HRESULT GetPropertyValue(const Bstr& key, std::int32_t, std::int32_t, Variant* ret) override
    {
        auto found = values_.find(std::u16string(key.View()));
        if (found == values_.end()) return static_cast<HRESULT>(0x80040202);
        *ret = found->second;
        return Platform::S_OK;
    }

private:
    Values values_;
};

// A value list of the test: its items as given (an empty one included).
class CList final : public Platform::ComObject<CList, Platform::DispatchImpl<IValue>, Platform::DispatchImpl<IValueCollection>> {
public:
    explicit CList(std::vector<Variant> items) : items_(std::move(items)) {}
    HRESULT get_Value(Variant*) override { return Platform::E_NOTIMPL; }
    HRESULT GetInterface(const Platform::IID& riid, void** ppv) override { return QueryInterface(riid, ppv); }
    HRESULT get_Item(std::int32_t index, Variant* pVal) override
    {
        if (index < 0 || static_cast<std::size_t>(index) >= items_.size()) return Platform::E_INVALIDARG;
        *pVal = items_[static_cast<std::size_t>(index)];
        return Platform::S_OK;
    }
    HRESULT _NewEnum(IUnknown**) override { return Platform::E_NOTIMPL; }
    HRESULT get_Count(std::int32_t* pVal) override
    {
        *pVal = static_cast<std::int32_t>(items_.size());
        return Platform::S_OK;
    }
    HRESULT EnumerateValues(Platform::IEnumVARIANT** ppEnum) override
    {
        *ppEnum = Platform::MakeEnumVariant(items_).Detach();
        return Platform::S_OK;
    }

private:
    std::vector<Variant> items_;
};

class COuter final : public Platform::ComObject<COuter, IUnknown> {};

Variant Object(IUnknown* o) { return Variant(o); }
Variant List(std::vector<Variant> items)
{
    return Variant(static_cast<IUnknown*>(static_cast<Platform::DispatchImpl<IValue>*>(CList::Make(std::move(items)).Get())));
}

// An auxiliary object of the module, loaded from the values.
ComPtr<IUnknown> Auxiliary(const Platform::CLSID& clsid, Values values, HRESULT* loaded = nullptr)
{
    ComPtr<IActiveObject> object;
    EXPECT_EQ(Platform::CoCreateInstance(clsid, nullptr, Platform::CLSCTX_INPROC_SERVER, IActiveObject::iid,
                                         object.PutVoid()),
              Platform::S_OK);
    std::int32_t flags = 0;
    const HRESULT hr = object->Load(CMapReader::Make(std::move(values)).Get(), &flags);
    if (loaded) *loaded = hr;
    else EXPECT_EQ(hr, Platform::S_OK);
    return ComPtr<IUnknown>(object.Get());
}

class EmptyReferenceTest : public FlowTest {
protected:
    // A block of the module made as the manager makes it (aggregated), loaded, and one working
    // object of it, run with fresh bags.
    HRESULT RunBlock(const Platform::CLSID& clsid, Values values, HRESULT* loaded = nullptr)
    {
        auto outer = COuter::Make();
        ComPtr<IUnknown> inner;
        EXPECT_EQ(Platform::CoCreateInstance(clsid, outer.Get(), Platform::CLSCTX_INPROC_SERVER, Platform::IID_IUnknown,
                                             inner.PutVoid()),
                  Platform::S_OK);
        ComPtr<IActiveObject> active;
        inner->QueryInterface(IActiveObject::iid, active.PutVoid());
        std::int32_t flags = 0;
        const HRESULT load = active->Load(CMapReader::Make(std::move(values)).Get(), &flags);
        if (loaded) *loaded = load;
        if (Platform::FAILED(load)) return load;
        ComPtr<Platform::IClassFactory> factory;
        inner->QueryInterface(Platform::IID_IClassFactory, factory.PutVoid());
        ComPtr<IUnknown> working;
        EXPECT_EQ(factory->CreateInstance(outer.Get(), Platform::IID_IUnknown, working.PutVoid()), Platform::S_OK);
        ComPtr<IServiceBlock> block;
        working->QueryInterface(IServiceBlock::iid, block.PutVoid());
        auto bag = Testing::ServiceBlockScenario::NewBag();
        return block->Run(bag.Get(), bag.Get(), Testing::ServiceBlockScenario::NewBag().Get(),
                          Testing::ServiceBlockScenario::NewEvent().Get());
    }
    ComPtr<IWorkingObjectPool> Block(const std::u16string& name)
    {
        S().TestBlock(name);
        S().Commit();
        return S().Load(name);
    }
    ComPtr<IUnknown> State(IUnknown* block, Variant transitions, Variant inputs = List({}), Variant outputs = List({}))
    {
        return Auxiliary(CLSID_AlgorithmState, {{u"ServiceBlock", Object(block)},
                                                {u"Transitions", transitions},
                                                {u"Inputs", inputs},
                                                {u"Outputs", outputs}});
    }
    HRESULT RunGraph(Variant first)
    {
        ComPtr<IUnknown> meta = ComPtr<IUnknown>(static_cast<Platform::DispatchImpl<IValue>*>(CList::Make(std::vector<Variant>{}).Get()));
        return RunBlock(CLSID_Algorithm, {{u"FirstState", first}, {u"MetaInfo", Object(meta.Get())}});
    }
};

TEST_F(EmptyReferenceTest, EmptyReferencesLoadAndFailTheRunWhenTheWalkReachesThem)
{
    auto a = Block(u"A");
    auto empty = Variant();
    auto endOfA = Auxiliary(CLSID_AlgorithmTransition, {{u"NextState", empty}, {u"IsStoppable", Variant(false)}});
    struct Case {
        const char* name;
        Variant first;
        HRESULT expected;
        Strings ran;
    };
    const Case cases[] = {
        {"no first state", empty, Platform::E_UNEXPECTED, {}},
        {"state without block", Object(State(nullptr, List({})).Get()), Platform::E_UNEXPECTED, {}},
        {"state without inputs", Object(State(a.Get(), List({}), empty).Get()), Platform::E_UNEXPECTED, {}},
        {"state without outputs", Object(State(a.Get(), List({}), List({}), empty).Get()), Platform::E_UNEXPECTED, {"A"}},
        {"state without transitions", Object(State(a.Get(), empty).Get()), Platform::E_UNEXPECTED, {"A"}},
        {"transition to no state", Object(State(a.Get(), List({Object(endOfA.Get())})).Get()), Platform::E_UNEXPECTED,
         {"A"}},
        {"empty item chosen", Object(State(a.Get(), List({Variant()})).Get()), 0, {"A"}},
    };
    for (const Case& c : cases) {
        Testing::ClearTestBlockLog();
        EXPECT_EQ(RunGraph(c.first), c.expected) << c.name;
        EXPECT_EQ(TestBlockRunNames(), c.ran) << c.name;
    }
}

TEST_F(EmptyReferenceTest, TryCatchSkipsAnEmptyCatchOrFinallyAndRefusesAnEmptyTry)
{
    S().TestBlock(u"T", u"-2147467259");
    S().TestBlock(u"F");
    S().Commit();
    auto t = S().Load(u"T"), f = S().Load(u"F");
    EXPECT_EQ(RunBlock(CLSID_TryCatch, {{u"Try", Object(t.Get())}, {u"Catch", Variant()}, {u"Finally", Object(f.Get())}}),
              static_cast<HRESULT>(0x80004005));
    EXPECT_EQ(TestBlockRunNames(), (Strings{"T", "F"}));
    HRESULT loaded = Platform::S_OK;
    RunBlock(CLSID_TryCatch, {{u"Try", Variant()}, {u"Catch", Variant()}, {u"Finally", Variant()}}, &loaded);
    EXPECT_EQ(loaded, Platform::E_FAIL);
    EXPECT_EQ(Testing::ErrorDescription(), "Assertion failed - m_pTry");
}

} // namespace
} // namespace KELvo::ServiceBlocks::Tests
