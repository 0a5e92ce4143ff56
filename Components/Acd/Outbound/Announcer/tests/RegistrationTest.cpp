// The built module's registration: the class's keys written and removed, and the object
// made by its ProgID answering its interfaces.
#include "Components/Orb/Orb.h"
#include "Components/Acd/QueueEngine/QueueEngine.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/ErrorInfo.h"
#include "Platform/Registry/Key.h"

#include <gtest/gtest.h>

namespace {

namespace Reg = Platform::Registry;

// Registers the built module, checks the registry keys of its class, makes the object through its
// ProgID and removes the registration again. The steps depend on each other: the ProgID lookup and
// the creation work from the keys written at the start, and the final checks need the same keys
// gone. In between, the object is asked for its interfaces and taken through its life cycle calls.
constexpr char kClsid[] = "{3151274C-0615-4820-BB7B-9793BD22A500}";

std::string Text(const Reg::Key& key, const char* value = "")
{
    // The result of the query is dropped, so it is the caller's comparison with the expected text
    // that has to catch a missing value.
    std::string text;
    key.QueryString(value, text);
    return text;
}

TEST(AnnouncerRegistrationTest, TheClassIsRegisteredByItsProgIdAndRemovedAgain)
{
    ASSERT_EQ(Platform::RegisterModule(KELVO_ANNOUNCER_MODULE), Platform::S_OK);
    Reg::Key key, sub;
    ASSERT_EQ(Reg::Key::Root(Reg::RootKey::ClassesRoot).Open(std::string("CLSID\\") + kClsid, key, Reg::KEY_READ), 0);
    EXPECT_EQ(Text(key), "Outbound IVR Active Object");
    // The class key stays open in `key` as the parent of the next lookups, while `sub` is reused
    // for each child.
    ASSERT_EQ(key.Open("ProgID", sub, Reg::KEY_READ), 0);
    EXPECT_EQ(Text(sub), "KELvo.Announcer.AO.1");
    ASSERT_EQ(key.Open("VersionIndependentProgID", sub, Reg::KEY_READ), 0);
    EXPECT_EQ(Text(sub), "KELvo.Announcer.AO");
    ASSERT_EQ(key.Open("InprocServer32", sub, Reg::KEY_READ), 0);
    EXPECT_EQ(Text(sub), KELVO_ANNOUNCER_MODULE);
    EXPECT_EQ(Text(sub, "ThreadingModel"), "Free");
    ASSERT_EQ(Reg::Key::Root(Reg::RootKey::ClassesRoot).Open("KELvo.Announcer.AO\\CurVer", sub, Reg::KEY_READ), 0);
    EXPECT_EQ(Text(sub), "KELvo.Announcer.AO.1");

    Platform::CLSID clsid{};
    ASSERT_EQ(Platform::CLSIDFromProgID(u"KELvo.Announcer.AO.1", &clsid), Platform::S_OK);
    EXPECT_EQ(clsid, Platform::MakeGuid(kClsid));
    Platform::ComPtr<KELvo::IActiveObject> object;
    ASSERT_EQ(Platform::CoCreateInstance(clsid, nullptr, Platform::CLSCTX_ALL, KELvo::IActiveObject::iid,
                                         object.PutVoid()),
              Platform::S_OK);
    Platform::ComPtr<KELvo::IWorkingObjectPool> pool;
    ASSERT_EQ(object->QueryInterface(KELvo::IWorkingObjectPool::iid, pool.PutVoid()), Platform::S_OK);
    Platform::ComPtr<Platform::IUnknown> self;
    ASSERT_EQ(pool->Get(self.Put()), Platform::S_OK);
    // Interface pointers to one COM object may differ in value, so identity is compared with
    // IsSameObject and not with ==.
    EXPECT_TRUE(Platform::IsSameObject(self.Get(), object.Get()));
    Platform::ComPtr<KELvo::Acd::IACDAgentSessionConnectionNotification> sink;
    EXPECT_EQ(pool->Get2(KELvo::Acd::IACDAgentSessionConnectionNotification::iid, sink.PutVoid()), Platform::S_OK);
    Platform::ComPtr<Platform::ISupportErrorInfo> errors;
    ASSERT_EQ(object->QueryInterface(Platform::ISupportErrorInfo::iid, errors.PutVoid()), Platform::S_OK);
    EXPECT_EQ(errors->InterfaceSupportsErrorInfo(KELvo::IActiveObject::iid), Platform::S_OK);
    EXPECT_EQ(errors->InterfaceSupportsErrorInfo(Platform::IID_IDispatch), Platform::S_OK);
    // S_FALSE is the answer for an interface without error info; it is a success code, so the
    // exact value has to be compared.
    EXPECT_EQ(errors->InterfaceSupportsErrorInfo(KELvo::IWorkingObjectPool::iid), Platform::S_FALSE);
    // A braced list is evaluated from left to right, so Unload comes last, and all four calls have
    // been made before the first result is checked.
    for (auto hr : {object->BeforeReload(nullptr), object->Reload(nullptr), object->Ping(), object->Unload()})
        EXPECT_EQ(hr, Platform::S_OK);
    // Every reference taken above is released before the module is unregistered, so the test holds
    // no object of a class whose keys are being removed.
    sink.Reset();
    self.Reset();
    pool.Reset();
    errors.Reset();
    object.Reset();

    ASSERT_EQ(Platform::UnregisterModule(KELVO_ANNOUNCER_MODULE), Platform::S_OK);
    // Registry calls return zero on success, so a non-zero result here means that the key can no
    // longer be opened.
    EXPECT_NE(Reg::Key::Root(Reg::RootKey::ClassesRoot).Open(std::string("CLSID\\") + kClsid, key, Reg::KEY_READ), 0);
    EXPECT_NE(Reg::Key::Root(Reg::RootKey::ClassesRoot).Open("KELvo.Announcer.AO", key, Reg::KEY_READ), 0);
}

} // namespace
