// Objects whose events call script functions: connected by a named item and by WScript,
// called from the source's own thread after the run, an event without a handler and one the
// source interface does not describe, disconnecting one object only, and an object that does
// not describe its class; objects a package creates by ProgID and class id.
#include "Components/ServiceBlocks/ScriptHost/ScriptLibrary.h"

#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/ConnectionPoint.h"
#include "Platform/Com/ErrorInfo.h"
#include "Platform/Com/Expando.h"
#include "Platform/Com/Object.h"
#include "Platform/Com/TypeInfo.h"
#include "Platform/Com/tests/TestGreeter.h"
#include "Platform/Registry/Key.h"
#include "Platform/Script/tests/ScriptTestSite.h"
#include "Testing/TempStateRoot.h"

#include <gtest/gtest.h>

#include <thread>

namespace KELvo::ScriptHost {
namespace {

using namespace Platform;

// CRinger opens its connection point under this IID, and GetClassInfo gives the same IID to the
// source interface; the two must agree for a host that reads the description to find the
// connection point.
constexpr GUID kEventsIid = MakeGuid("{3E0A6C15-2B7D-4C41-9F8E-6A5B4C3D2E10}");
constexpr GUID kOtherIid = MakeGuid("{3E0A6C15-2B7D-4C41-9F8E-6A5B4C3D2E11}");
constexpr GUID kClassId = MakeGuid("{3E0A6C15-2B7D-4C41-9F8E-6A5B4C3D2E12}");

// An event source describing its class: a default interface, and the default source
// interface with the events Rang (1) and Hung (2).
class CRinger final : public ComObject<CRinger, IDispatch, IProvideClassInfo, ConnectionPointContainerImpl> {
public:
    // AddConnectionPoint gives a reference, kept here as a plain pointer that Fire and Connected
    // use; it is set before anything can call them.
    CRinger() { events_ = &AddConnectionPoint(kEventsIid); }

    // Scripts hold it as an object with no members of its own.
    HRESULT GetTypeInfoCount(UINT* count) override
    {
        *count = 0;
        return S_OK;
    }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo** info) override
    {
        *info = nullptr;
        return E_NOTIMPL;
    }
    // No name resolves, so a script can hold a ringer but not call it; what reaches the script
    // from it comes through the connection point alone.
    HRESULT GetIDsOfNames(REFIID, const char16_t* const*, UINT, LCID, DISPID*) override { return DISP_E_UNKNOWNNAME; }
    HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, Variant*, EXCEPINFO*, UINT*) override
    {
        return DISP_E_MEMBERNOTFOUND;
    }

    // Both interfaces of the class carry the default flag, and only _RingerEvents also carries the
    // source flag. A reader that looked at the default flag alone would stop at IRinger, which is
    // listed first.
    HRESULT GetClassInfo(ITypeInfo** ppTI) override
    {
        ComPtr<ITypeInfo> events, other;
        MakeTypeInfo(TKIND_DISPATCH, kEventsIid, u"_RingerEvents", 0, {}, {{1, u"Rang"}, {2, u"Hung"}}, {}, events.Put());
        MakeTypeInfo(TKIND_DISPATCH, kOtherIid, u"IRinger", 0, {}, {{1, u"Ring"}}, {}, other.Put());
        return MakeTypeInfo(TKIND_COCLASS, kClassId, u"Ringer", 0, {}, {},
                            {{other, IMPLTYPEFLAG_FDEFAULT}, {events, IMPLTYPEFLAG_FDEFAULT | IMPLTYPEFLAG_FSOURCE}}, ppTI);
    }

    // Raises the event with one argument on the caller's thread and hands back the result, by
    // which the tests tell a handled event (S_OK) from one nobody handles.
    HRESULT Fire(DISPID id, std::int32_t n) const
    {
        Variant args[] = {Variant(n)};
        return events_->FireDispatch(id, args, 1);
    }
    bool Connected() const { return events_->HasSinks(); }

private:
    ConnectionPoint* events_ = nullptr;
};

// A library holding one VBScript text, with the bag "Out" for its results. The text is loaded
// before the items are added because loading resets the library; nothing runs until Execute, so a
// test can still add its own items.
struct Hosted {
    CScriptLibrary library;
    ComPtr<IDispatchEx> out = MakeExpando();

    explicit Hosted(const std::u16string& vbscript)
    {
        library.LoadText(vbscript, Bstr(u"VBScript"));
        library.AddNamedItem(Bstr(u"Out"), ComPtr<IUnknown>(out.Get()), false, false, false);
        library.SetWScriptEnabled(true);
    }
    // A member the script never wrote reads as Empty and converts to "", so only a value that
    // cannot become a string gives "(?)".
    std::string Result(const char16_t* name = u"r")
    {
        Variant s;
        if (FAILED(ChangeType(s, Script::Member(out.Get(), name), VT_BSTR))) return "(?)";
        return s.Str().Utf8();
    }
};

ComPtr<IUnknown> Unknown(const ComPtr<CRinger>& ringer)
{
    // CRinger has IUnknown as a base through more than one interface, so the conversion must go by
    // one of them, here IDispatch.
    return ComPtr<IUnknown>(static_cast<IDispatch*>(ringer.Get()));
}

TEST(EventConnectionTest, EventsOfANamedItemCallItsPrefixedFunctionsFromTheSourcesThread)
{
    const ComPtr<CRinger> ringer = CRinger::Make();
    Hosted h(u"Out.r = \"\"\nSub obj_Rang(n)\n Out.r = Out.r & \"rang\" & n & \" \"\nEnd Sub");
    // The fourth argument asks for the item's events. The handler's name is the item's name, an
    // underscore and the event's name: event 1 is Rang, so it calls obj_Rang.
    h.library.AddNamedItem(Bstr(u"obj"), Unknown(ringer), false, true, false);
    EXPECT_FALSE(ringer->Connected()); // connected when the run starts
    h.library.Execute();
    ASSERT_TRUE(ringer->Connected());
    EXPECT_EQ(ringer->Fire(1, 5), S_OK);
    // Execute has returned by now, so this shows that the connection outlives the run and that a
    // call from a thread that never ran the script still arrives. The join comes before Result so
    // that "rang6 " is written when it is read.
    std::thread source([&] { EXPECT_EQ(ringer->Fire(1, 6), S_OK); });
    source.join();
    EXPECT_EQ(h.Result(), "rang5 rang6 ");
    EXPECT_EQ(ringer->Fire(2, 7), DISP_E_MEMBERNOTFOUND); // no obj_Hung
    EXPECT_EQ(ringer->Fire(3, 8), DISP_E_MEMBERNOTFOUND); // no such event
    // Reset drops the connection although the test still holds the ringer.
    h.library.Reset();
    EXPECT_FALSE(ringer->Connected());
}

TEST(EventConnectionTest, WScriptConnectsAndDisconnectsOnlyTheObjectNamed)
{
    const ComPtr<CRinger> first = CRinger::Make(), second = CRinger::Make();
    // Here the script gives the whole prefix, underscore included: "a_" and Rang make a_Rang. Both
    // objects are connected and then First is let go, all within the run.
    Hosted h(u"Out.r = \"\"\nSub a_Rang(n) : Out.r = Out.r & \"a\" & n : End Sub\nSub b_Rang(n) : Out.r = Out.r & \"b\" & n : End Sub\n"
             u"WScript.ConnectObject First, \"a_\"\nWScript.ConnectObject Second, \"b_\"\nWScript.DisconnectObject First");
    // Both items are added without asking for events, so a connection found after the run can only
    // come from ConnectObject.
    h.library.AddNamedItem(Bstr(u"First"), Unknown(first), false, false, false);
    h.library.AddNamedItem(Bstr(u"Second"), Unknown(second), false, false, false);
    h.library.Execute();
    EXPECT_FALSE(first->Connected());
    ASSERT_TRUE(second->Connected());
    EXPECT_EQ(second->Fire(1, 2), S_OK);
    // Out.r starts empty and b_Rang appends "b" and 2; an "a" in it would mean that the first
    // object's handler had run.
    EXPECT_EQ(h.Result(), "b2");
}

TEST(EventConnectionTest, AClassDescribedByItsInterfaceDefinitionReachesTheScriptDuringTheRun)
{
    auto greeter = ComTest::CGreeter::Make();
    // Greet raises Greeted while the script is still inside the assignment to x, so the handler
    // runs in the middle of the run; the result holds the text, a slash and the count 2.
    Hosted h(u"Sub g_Greeted(text, count)\n Out.r = text & \"/\" & count\nEnd Sub\ng.Name = \"Ann\"\nx = g.Greet(2, 0)");
    h.library.AddNamedItem(Bstr(u"g"), ComPtr<IUnknown>(static_cast<ComTest::ICounter*>(greeter.Get())), false, true, false);
    h.library.Execute();
    EXPECT_EQ(h.Result(), "Hello, Ann.Hello, Ann./2");
}

TEST(EventConnectionTest, AnObjectThatDoesNotDescribeItsClassCannotBeConnected)
{
    Hosted h(u"x = 1");
    // Adding the bag succeeds. Events are connected when the run starts, so the failure comes out
    // of Execute, before x = 1 matters.
    h.library.AddNamedItem(Bstr(u"bag"), ComPtr<IUnknown>(MakeExpando().Get()), false, true, false);
    try {
        h.library.Execute();
        // Reached only if Execute does not throw; the try block is used because the error code is
        // checked too.
        ADD_FAILURE() << "connected";
    } catch (const ComError& e) {
        EXPECT_EQ(e.Error(), E_NOINTERFACE);
    }
}

TEST(EventConnectionTest, APackagesObjectsAreMadeFromTheClassRegistryWithTheirEventsAndGlobalMembers)
{
    // Must come before the keys below, so that they are written to a temporary store.
    Testing::TempStateRoot root;
    Registry::Key progId;
    // A ProgID is resolved in two steps: its CLSID subkey gives the class id, and the class object
    // registered under that id makes the object. Element g takes both steps, h gives its class id
    // and skips the first.
    ASSERT_EQ(Registry::Key::Root(Registry::RootKey::ClassesRoot).Create("KELvo.Test.Greeter.1\\CLSID", progId), 0);
    ASSERT_EQ(progId.SetString("", "{6C1D5E2A-4A31-4B7E-9C55-0E7F1A2B3C20}"), 0);
    ComPtr<IClassFactory> factory = MakeClassFactory(CreatorOf<ComTest::CGreeter>, FactoryKind::Normal);
    DWORD cookie = 0;
    ASSERT_EQ(CoRegisterClassObject(ComTest::CLSID_Greeter, factory.Get(), CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie), S_OK);
    // Ends the registration on every way out of the test, an early return from an assertion
    // included; otherwise the factory would stay registered for the tests that follow in this
    // process.
    struct Revoke {
        DWORD cookie;
        ~Revoke() { CoRevokeClassObject(cookie); }
    } revoke{cookie};

    CScriptLibrary library;
    // Only g asks for events and global members. h has a handler of the right name all the same,
    // so that a connection made without being asked for would show in Out.h.
    library.LoadText(u"<job>\n<object id=\"g\" progid=\"KELvo.Test.Greeter.1\" events=\"true\" global=\"true\"/>\n"
                     u"<object id=\"h\" clsid=\"{6C1D5E2A-4A31-4B7E-9C55-0E7F1A2B3C20}\"/>\n"
                     u"<script language=\"VBScript\">\nSub g_Greeted(text, count)\n Out.r = text & \"/\" & count\nEnd Sub\n"
                     u"Sub h_Greeted(text, count)\n Out.h = \"connected\"\nEnd Sub\n"
                     u"g.Name = \"Ann\"\nOut.name = Name\nx = g.Greet(2, 0)\nh.Name = \"Bo\"\nOut.b = h.Greet(1, 0)\n</script></job>",
                     Bstr());
    ComPtr<IDispatchEx> out = MakeExpando();
    // Added after the load, which is early enough because the package's script first uses Out in
    // Execute.
    library.AddNamedItem(Bstr(u"Out"), ComPtr<IUnknown>(out.Get()), false, false, false);
    library.Execute();
    auto member = [&](const char16_t* name) {
        Variant s;
        return SUCCEEDED(ChangeType(s, Script::Member(out.Get(), name), VT_BSTR)) ? s.Str().Utf8() : std::string("(?)");
    };
    // The event's text holds the greeting twice, for the count of 2 passed to Greet; h below is
    // called with 1 and returns it once.
    EXPECT_EQ(member(u"r"), "Hello, Ann.Hello, Ann./2");
    EXPECT_EQ(member(u"name"), "Ann"); // g's members without its name
    EXPECT_EQ(member(u"b"), "Hello, Bo.");
    EXPECT_TRUE(Script::Member(out.Get(), u"h").IsEmpty()); // h's events are not connected

    try {
        // The ProgID is looked up while loading, so an unknown one fails LoadText itself and no
        // run is needed to see it.
        library.LoadText(u"<job><object id=\"x\" progid=\"KELvo.Test.Nothing.1\"/></job>", Bstr());
        ADD_FAILURE() << "loaded";
    } catch (const ComError& e) {
        EXPECT_EQ(e.Error(), CO_E_CLASSSTRING);
    }
}

} // namespace
} // namespace KELvo::ScriptHost
