// The handler's and the line configuration's classes as the module registers and serves
// them: their keys, ProgIDs and categories, and their class objects refusing an outer object.
#include "Components/Switchboard/CallEventHub/KELvoTAPIContext.h"
#include "Platform/Com/ClassFactory.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Registry/Key.h"
#include "Testing/FakeEventRegistrar.h"
#include "Testing/TempStateRoot.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

namespace {

using namespace KELvo;
namespace Reg = Platform::Registry;
using Platform::ComPtr;
using Platform::HRESULT;

std::string ClassesRootString(const std::string& path, const std::string& value = "")
{
    Reg::Key key;
    std::string text;
    if (Reg::Key::Root(Reg::RootKey::ClassesRoot).Open(path, key, Reg::KEY_READ) != Reg::ERROR_SUCCESS)
        return "<none>";
    if (key.QueryString(value, text) != Reg::ERROR_SUCCESS)
        return "<none>";
    return text;
}

// Opens the key for reading and never creates it, so asking doesn't disturb the absence checks
// made after unregistering. Any failure to open counts as absent.
bool ClassesRootKey(const std::string& path)
{
    Reg::Key key;
    return Reg::Key::Root(Reg::RootKey::ClassesRoot).Open(path, key, Reg::KEY_READ) == Reg::ERROR_SUCCESS;
}

class CallEventHubHandlerClassesTest : public Testing::TempStateRootTest {
protected:
    void SetUp() override
    {
        Testing::TempStateRootTest::SetUp();
#ifdef KELVO_RES_EVENT_REGISTRAR
        // Chosen before the test body registers the module. A fatal failure here makes GoogleTest
        // skip the body.
        ASSERT_TRUE(Testing::UseEventRegistrar(KELVO_RES_EVENT_REGISTRAR));
#endif
    }
};

TEST_F(CallEventHubHandlerClassesTest, TheHandlerAndTheLineAreRegisteredAndServedByTheModule)
{
    // Fatal on failure, because the lookups below read what this registration wrote.
    ASSERT_EQ(Platform::RegisterModule(KELVO_CALLEVENTHUB_MODULE), Platform::S_OK);
    const std::string handler = "CLSID\\{D697D9D2-90AF-4620-B41A-1AA16C7F5042}";
    const std::string line = "CLSID\\{47A6A006-F293-4515-B7A4-B3EB95276E0C}";
    const std::string activeObjects = "\\Implemented Categories\\{EE3623B1-02CE-11D3-9602-00000101371B}";
    const std::string contextProviders = "\\Implemented Categories\\{EE3623B5-02CE-11D3-9602-00000101371B}";
    const struct {
        std::string path, value, expected;
    } values[] = {
        {handler, "", "TAPI Event Handler"},
        {handler + "\\InprocServer32", "", KELVO_CALLEVENTHUB_MODULE},
        {handler + "\\InprocServer32", "ThreadingModel", "Free"},
        {handler + "\\ProgID", "", "KELvo.Switchboard.CallEventHub.2"},
        {handler + "\\VersionIndependentProgID", "", "KELvo.Switchboard.CallEventHub"},
        {"KELvo.Switchboard.CallEventHub.2", "", "TAPI Event Handler."},
        {"KELvo.Switchboard.CallEventHub\\CurVer", "", "KELvo.Switchboard.CallEventHub.2"},
        {"Component Categories\\{EE3623B5-02CE-11d3-9602-00000101371B}", "409", "KELvo TAPI Context Providers"},
        {line, "", "Store handled line parameters"},
        {line + "\\InprocServer32", "ThreadingModel", "Free"},
        {line + "\\ProgID", "", "KELvo.Switchboard.CallEventHub.Line.1"},
        {line + "\\VersionIndependentProgID", "", "KELvo.Switchboard.CallEventHub.Line"},
        {"KELvo.Switchboard.CallEventHub.Line\\CurVer", "", "KELvo.Switchboard.CallEventHub.Line.1"},
    };
    // These checks are not fatal, so one run lists every wrong row, each labelled with its path
    // and value name. The third row, for example, reads "ThreadingModel" under the handler's
    // InprocServer32 key and expects "Free".
    for (const auto& v : values)
        EXPECT_EQ(ClassesRootString(v.path, v.value), v.expected) << v.path << " " << v.value;
    EXPECT_TRUE(ClassesRootKey(handler + activeObjects));
    EXPECT_TRUE(ClassesRootKey(handler + contextProviders));
    EXPECT_TRUE(ClassesRootKey(line + activeObjects));
    // The two classes differ on purpose here: only the handler carries the context provider
    // category, and only the line has a Programmable key. The negative checks catch one class's
    // entries being written for the other.
    EXPECT_FALSE(ClassesRootKey(line + contextProviders));
    EXPECT_TRUE(ClassesRootKey(line + "\\Programmable"));
    EXPECT_FALSE(ClassesRootKey(handler + "\\Programmable"));
    const struct {
        const char16_t* progId;
        const Platform::CLSID* clsid;
    } progIds[] = {{u"KELvo.Switchboard.CallEventHub", &CLSID_CallEventHub},
                   {u"KELvo.Switchboard.CallEventHub.2", &CLSID_CallEventHub},
                   {u"KELvo.Switchboard.CallEventHub.Line", &CLSID_CallEventHubLine},
                   {u"KELvo.Switchboard.CallEventHub.Line.1", &CLSID_CallEventHubLine}};
    for (const auto& p : progIds) {
        // Fresh for each row: neighbouring rows expect the same class, so an identifier left from
        // the row before could hide a lookup that wrote nothing.
        Platform::CLSID clsid{};
        EXPECT_EQ(Platform::CLSIDFromProgID(p.progId, &clsid), Platform::S_OK);
        EXPECT_EQ(clsid, *p.clsid);
    }

    // The module's class objects make both classes and refuse an outer object. The module
    // stays loaded, as the object manager keeps it.
    void* library = dlopen(KELVO_CALLEVENTHUB_MODULE, RTLD_NOW);
    // A null handle must not reach dlsym: with glibc it means RTLD_DEFAULT, which searches the
    // whole process instead of this module.
    ASSERT_NE(library, nullptr);
    using GetClassObjectFn = HRESULT (*)(Platform::REFCLSID, Platform::REFIID, void**);
    auto getClassObject = reinterpret_cast<GetClassObjectFn>(dlsym(library, "DllGetClassObject"));
    ASSERT_NE(getClassObject, nullptr);
    for (const auto* clsid : {&CLSID_CallEventHub, &CLSID_CallEventHubLine}) {
        ComPtr<Platform::IClassFactory> factory;
        // Asks the module's own export, so this part doesn't depend on the registry entries
        // checked above.
        ASSERT_EQ(getClassObject(*clsid, Platform::IClassFactory::iid, factory.PutVoid()), Platform::S_OK);
        ComPtr<IActiveObject> object;
        EXPECT_EQ(factory->CreateInstance(nullptr, Platform::IidOf<IActiveObject>(), object.PutVoid()), Platform::S_OK);
        EXPECT_TRUE(object);
        // Any live object will do as the outer one. This is a borrowed pointer, kept valid by the
        // smart pointer until the pass ends.
        Platform::IUnknown* outer = object.Get();
        // Starts non-null and is never dereferenced. Had it started as null, a factory that left
        // the output untouched would pass the check below.
        void* aggregated = reinterpret_cast<void*>(1);
        // COM lets an aggregated creation ask only for IUnknown, so the refusal can't be put down
        // to the interface requested.
        EXPECT_EQ(factory->CreateInstance(outer, Platform::IID_IUnknown, &aggregated), Platform::CLASS_E_NOAGGREGATION);
        EXPECT_EQ(aggregated, nullptr);
    }

    // The loop's factories and objects have been released by now, though the library is still
    // loaded.
    ASSERT_EQ(Platform::UnregisterModule(KELVO_CALLEVENTHUB_MODULE), Platform::S_OK);
    EXPECT_FALSE(ClassesRootKey(handler));
    EXPECT_FALSE(ClassesRootKey(line));
    // One ProgID is sampled per class: the version-independent name for the handler, the versioned
    // one for the line.
    EXPECT_FALSE(ClassesRootKey("KELvo.Switchboard.CallEventHub"));
    EXPECT_FALSE(ClassesRootKey("KELvo.Switchboard.CallEventHub.Line.1"));
}

} // namespace
