// The block skeleton as FlowBlocks builds it: the keys every class registers, creation with
// and without an outer object, the active object's fixed answers, Load's failures with the
// manager's texts, and a pooled working object serving a later session.
#include "Components/ServiceBlocks/FlowBlocks/tests/FlowScenario.h"

#include "Components/Orb/WorkingObjectPool.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/ErrorInfo.h"
#include "Platform/Com/Object.h"
#include "Platform/Registry/Key.h"

#include <cctype>

namespace KELvo::ServiceBlocks::Tests {
namespace {

namespace Reg = Platform::Registry;
using Platform::IUnknown;

// A value under HKEY_CLASSES_ROOT; class ids in it in upper case, as GuidToString writes them.
std::string Value(const std::string& path, const std::string& name = "")
{
    Reg::Key key;
    // Stays in place when the key does not open, so a failed comparison shows that the key was
    // absent.
    std::string text = "(missing)";
    if (Reg::Key::Root(Reg::RootKey::ClassesRoot).Open(path, key, Reg::KEY_READ) == 0) key.QueryString(name, text);
    // Only text that begins with a brace is changed, so descriptions and ProgIDs keep their case
    // and are compared exactly.
    if (text.starts_with("{"))
        for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

bool KeyExists(const std::string& path)
{
    Reg::Key key;
    // Opening the key is the whole test, so a key without any values counts as present. Markers
    // such as Programmable need this, as Value could not tell them apart reliably.
    return Reg::Key::Root(Reg::RootKey::ClassesRoot).Open(path, key, Reg::KEY_READ) == 0;
}

// An outer object for aggregation: it answers only IUnknown.
class COuter final : public Platform::ComObject<COuter, Platform::IUnknown> {};

// The two lists divide the classes by the rules tested below: blocks carry the categories and are
// made only inside an outer object, while auxiliaries carry Programmable and refuse an outer
// object. A new class is checked only once it is in one of them.
const Platform::CoClassInfo* const kBlocks[] = {&ClassInfo_Algorithm, &ClassInfo_Wait, &ClassInfo_Switch,
                                                &ClassInfo_Count, &ClassInfo_TryCatch};
const Platform::CoClassInfo* const kAuxiliaries[] = {
    &ClassInfo_AlgorithmState, &ClassInfo_AlgorithmTransition, &ClassInfo_AlgorithmExit, &ClassInfo_ValueIn,
    &ClassInfo_LocalIn, &ClassInfo_LocalOut, &ClassInfo_SessionIn, &ClassInfo_SessionOut};

TEST_F(FlowTest, EveryClassIsRegisteredWithItsProgIdsThreadingCategoriesAndProgrammableKey)
{
    // Each block must be registered under all three categories, and each auxiliary under none.
    const std::string categories[] = {"{EE3623B1-02CE-11D3-9602-00000101371B}", "{EE3623B2-02CE-11D3-9602-00000101371B}",
                                      "{EE3623B4-02CE-11D3-9602-00000101371B}"};
    auto check = [&](const Platform::CoClassInfo* info, bool block) {
        const std::string clsid = Platform::GuidToString(info->clsid);
        const std::string progId = Bstr(info->progId).Utf8(), vi = Bstr(info->viProgId).Utf8();
        const std::string name = Bstr(info->description).Utf8();
        SCOPED_TRACE(progId);
        // The versioned ProgID is the independent one plus ".1", and CurVer must lead back to it.
        EXPECT_EQ(vi + ".1", progId);
        EXPECT_EQ(Value(progId), name);
        EXPECT_EQ(Value(progId + "\\CLSID"), clsid);
        EXPECT_EQ(Value(vi), name);
        EXPECT_EQ(Value(vi + "\\CurVer"), progId);
        const std::string key = "CLSID\\" + clsid;
        EXPECT_EQ(Value(key), name);
        EXPECT_EQ(Value(key + "\\ProgID"), progId);
        EXPECT_EQ(Value(key + "\\VersionIndependentProgID"), vi);
        // The server's path depends on where the module was built, so only the module's name is
        // looked for.
        EXPECT_NE(Value(key + "\\InprocServer32").find("FlowBlocks"), std::string::npos);
        EXPECT_EQ(Value(key + "\\InprocServer32", "ThreadingModel"), "Free");
        EXPECT_EQ(KeyExists(key + "\\Programmable"), !block);
        for (const std::string& category : categories)
            EXPECT_EQ(KeyExists(key + "\\Implemented Categories\\" + category), block) << category;
    };
    for (const auto* info : kBlocks) check(info, true);
    for (const auto* info : kAuxiliaries) check(info, false);
    // The checks above take both ids and names from the class info and would follow a change made
    // there. This one spells out an id and its name, so changing either fails the test. Registry
    // lookups ignore case, so the lower-case letters do no harm.
    EXPECT_EQ(Value("CLSID\\{FDE5EDED-B470-4bff-80F6-A296F875878A}"), "Algorithm Service Block");
}

TEST_F(FlowTest, BlocksAreMadeOnlyAggregatedAndAuxiliaryObjectsNeverAggregated)
{
    for (const auto* info : kBlocks) {
        ComPtr<IActiveObject> object;
        EXPECT_EQ(Platform::CoCreateInstance(info->clsid, nullptr, Platform::CLSCTX_INPROC_SERVER, IActiveObject::iid,
                                             object.PutVoid()),
                  Platform::E_FAIL)
            << Bstr(info->progId).Utf8();
    }
    auto outer = COuter::Make();
    for (const auto* info : kAuxiliaries) {
        ComPtr<IUnknown> object;
        // COM lets an aggregated object be asked only for IUnknown at creation, so asking for it
        // here makes the refusal one of aggregation and not of the interface.
        EXPECT_EQ(Platform::CoCreateInstance(info->clsid, outer.Get(), Platform::CLSCTX_INPROC_SERVER,
                                             Platform::IID_IUnknown, object.PutVoid()),
                  Platform::CLASS_E_NOAGGREGATION)
            << Bstr(info->progId).Utf8();
    }
    // A block's own class factory makes working objects only for an outer object.
    ComPtr<IUnknown> inner;
    // inner is the block's own IUnknown, not the outer object's. The later queries must go through
    // it, because the outer object answers only IUnknown.
    ASSERT_EQ(Platform::CoCreateInstance(CLSID_Wait, outer.Get(), Platform::CLSCTX_INPROC_SERVER, Platform::IID_IUnknown,
                                         inner.PutVoid()),
              Platform::S_OK);
    ComPtr<Platform::IClassFactory> factory;
    ASSERT_EQ(inner->QueryInterface(Platform::IID_IClassFactory, factory.PutVoid()), Platform::S_OK);
    // Starts as a non-null pointer so that the check for null below proves that a failed
    // CreateInstance clears its output.
    void* made = &made;
    EXPECT_EQ(factory->CreateInstance(nullptr, IServiceBlock::iid, &made), Platform::E_FAIL);
    EXPECT_EQ(made, nullptr);
    EXPECT_EQ(factory->LockServer(1), Platform::E_NOTIMPL);
    ComPtr<IActiveObject> active;
    ASSERT_EQ(inner->QueryInterface(IActiveObject::iid, active.PutVoid()), Platform::S_OK);
    EXPECT_EQ(active->BeforeReload(nullptr), Platform::E_FAIL);
    EXPECT_EQ(active->Reload(nullptr), Platform::E_FAIL);
    // Ping and Unload succeed although this block was never loaded.
    EXPECT_EQ(active->Ping(), Platform::S_OK);
    EXPECT_EQ(active->Unload(), Platform::S_OK);
    ComPtr<Platform::ISupportErrorInfo> support;
    ASSERT_EQ(inner->QueryInterface(Platform::ISupportErrorInfo::iid, support.PutVoid()), Platform::S_OK);
    EXPECT_EQ(support->InterfaceSupportsErrorInfo(IActiveObject::iid), Platform::S_OK);
    // S_FALSE is a success code too, so the answers are compared exactly; a test with FAILED would
    // not tell yes from no.
    EXPECT_EQ(support->InterfaceSupportsErrorInfo(IServiceBlock::iid), Platform::S_FALSE);
}

TEST_F(FlowTest, LoadFailsWithTheManagersErrorForAMissingOrMistypedPropertyAndTheBlocksAssertions)
{
    ConfigObject missing = S().Object(u"Missing", u"KELvo.ServiceBlock.Wait.1");
    ConfigObject mistyped = S().Object(u"Mistyped", u"KELvo.ServiceBlock.Wait.1");
    // The property is there, but "soon" cannot be read as a number, which must give a different
    // error from Missing, where Timeout is not written.
    S().Set(mistyped, u"Timeout", Variant(u"soon"));
    ConfigObject unnamed = S().Object(u"Unnamed", u"KELvo.ServiceBlock.Count.1");
    // An empty name is a valid string, so reading the property succeeds and the block's own
    // assertion has to refuse it.
    S().Set(unnamed, u"VariableName", Variant(u""));
    ConfigObject noTry = S().Object(u"NoTry", u"KELvo.ServiceBlock.TryCatch.1");
    // Try is left out and Catch holds text instead of an object. The expected error is "not
    // found", so the missing Try is what gets reported.
    S().Set(noTry, u"Catch", Variant(u""));
    S().Commit();
    struct Case {
        const char16_t* path;
        std::string errorStart;
    };
    const Case cases[] = {
        {u"Missing", "ORB can't load object due to some of its property is not found"},
        {u"Mistyped", "ORB can't load object due to some of its property type is incorrect"},
        {u"Unnamed", "Assertion failed - m_bstrName.Length() > 0"},
        {u"NoTry", "ORB can't load object due to some of its property is not found"},
    };
    for (const Case& c : cases) {
        std::string error;
        EXPECT_TRUE(Platform::FAILED(S().TryLoad(c.path, &error))) << Bstr(c.path).Utf8();
        // Only the start is compared, since the message may go on with details. substr stops at
        // the end of a shorter text, so an empty error fails the comparison instead of throwing.
        EXPECT_EQ(error.substr(0, c.errorStart.size()), c.errorStart) << Bstr(c.path).Utf8() << ": " << error;
    }
}

TEST_F(FlowTest, APooledWorkingObjectServesALaterSessionAndKeepsItsBlockWhileHandedOut)
{
    ConfigObject wait = S().Object(u"Wait", u"KELvo.ServiceBlock.Wait.1");
    // With a time of 0 the run at the end returns at once, without anyone having to fire the
    // event.
    S().Set(wait, u"Timeout", Variant(std::int32_t{0}));
    S().Commit();
    auto pool = S().Load(u"Wait");
    // COM promises a stable pointer only for IUnknown, so two interface pointers are compared
    // through it. The reference is released on return: the result is good for comparing, not for
    // calling.
    auto identity = [](IServiceBlock* block) {
        ComPtr<IUnknown> id;
        block->QueryInterface(Platform::IID_IUnknown, id.PutVoid());
        return static_cast<void*>(id.Get());
    };
    ComPtr<IServiceBlock> first;
    ASSERT_EQ(pool->Get2(IServiceBlock::iid, first.PutVoid()), Platform::S_OK);
    const void* firstIdentity = identity(first.Get());
    // Must come before the second Get2: while the first object is still handed out, the pool
    // cannot give it out again.
    first = nullptr; // back to the pool
    ComPtr<IServiceBlock> second;
    ASSERT_EQ(pool->Get2(IServiceBlock::iid, second.PutVoid()), Platform::S_OK);
    // The same identity shows that the object was reused and not made anew.
    EXPECT_EQ(identity(second.Get()), firstIdentity);

    // The manager lets go of every block; the object handed out still runs on its block.
    pool = nullptr;
    // With the pool released and the manager shut down, the object in second has to keep its block
    // alive by itself.
    S().Manager().Shutdown();
    auto bags = Testing::ServiceBlockScenario::NewBag();
    // One bag serves as service, session and parameters, as this run needs nothing from them; 0
    // shows that the block's loaded Timeout can still be used.
    EXPECT_EQ(second->Run(bags.Get(), bags.Get(), bags.Get(), Testing::ServiceBlockScenario::NewEvent().Get()), 0);
}

} // namespace
} // namespace KELvo::ServiceBlocks::Tests
