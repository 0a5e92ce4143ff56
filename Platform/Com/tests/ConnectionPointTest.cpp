// Advising, firing and unadvising event sinks.
#include "Platform/Com/tests/TestGreeter.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using namespace Platform;
using namespace ComTest;

// A sink of the greeter's events that records them; it can unadvise itself from
// inside an event, which only works when the source holds no lock while firing.
class CSink final : public ComObject<CSink, DispatchImpl<_DGreeterEvents>, Via<IDispatch, DispatchImpl<_DGreeterEvents>>> {
public:
    HRESULT Greeted(const Bstr& text, std::int32_t count) override
    {
        // One entry per event, text and count joined, so Greet(1) with the neutral tone is kept as
        // "Hello, world./1".
        heard.push_back(text.Utf8() + "/" + std::to_string(count));
        if (point && unadviseInEvent) {
            // Unadvise needs point, so it is cleared only afterwards. Clearing it keeps a later
            // event from unadvising twice and ends the cycle in which the connection holds the
            // sink and the sink holds the connection point.
            point->Unadvise(cookie);
            point = nullptr;
        }
        return S_OK;
    }
    std::vector<std::string> heard;
    ComPtr<IConnectionPoint> point;
    DWORD cookie = 0;
    bool unadviseInEvent = false;
};

ComPtr<IConnectionPoint> EventsOf(IUnknown* source)
{
    ComPtr<IConnectionPointContainer> cpc;
    // EXPECT is used because the ASSERT macros return without a value, which a function returning
    // a ComPtr does not allow.
    EXPECT_EQ(source->QueryInterface(IID_IConnectionPointContainer, cpc.PutVoid()), S_OK);
    ComPtr<IConnectionPoint> cp;
    EXPECT_EQ(cpc->FindConnectionPoint(DIID__DGreeterEvents, cp.Put()), S_OK);
    return cp;
}

TEST(ConnectionPoint, AdviseFireUnadvise)
{
    ComPtr<CGreeter> g = CGreeter::Make();
    ComPtr<IConnectionPoint> cp = EventsOf(g.As<IGreeter>().Get());
    ASSERT_TRUE(cp);
    IID iid;
    EXPECT_EQ(cp->GetConnectionInterface(&iid), S_OK);
    EXPECT_EQ(iid, DIID__DGreeterEvents);

    ComPtr<CSink> a = CSink::Make(), b = CSink::Make();
    DWORD ca = 0, cb = 0;
    ASSERT_EQ(cp->Advise(a.As<IDispatch>().Get(), &ca), S_OK);
    ASSERT_EQ(cp->Advise(b.As<IDispatch>().Get(), &cb), S_OK);
    EXPECT_NE(ca, cb);

    ComPtr<IEnumConnections> en;
    ASSERT_EQ(cp->EnumConnections(en.Put()), S_OK);
    CONNECTDATA items[3];
    ULONG fetched = 0;
    // Three are asked for and two are connected, so Next gives S_FALSE with fetched at 2. Each
    // pUnk handed out carries a reference that the caller has to release.
    EXPECT_EQ(en->Next(3, items, &fetched), S_FALSE);
    ASSERT_EQ(fetched, 2u);
    EXPECT_EQ(items[0].dwCookie, ca);
    for (ULONG i = 0; i < fetched; ++i)
        items[i].pUnk->Release();

    Bstr text;
    ASSERT_EQ(g->Greet(1, ToneNeutral, &text), S_OK);
    EXPECT_EQ(a->heard, std::vector<std::string>{"Hello, world./1"});
    EXPECT_EQ(b->heard, std::vector<std::string>{"Hello, world./1"});

    EXPECT_EQ(cp->Unadvise(ca), S_OK);
    EXPECT_EQ(cp->Unadvise(ca), CONNECT_E_NOCONNECTION); // stale
    EXPECT_EQ(cp->Unadvise(12345), CONNECT_E_NOCONNECTION); // never issued
    ASSERT_EQ(g->Greet(2, ToneNeutral, &text), S_OK);
    // The first sink was disconnected after the first Greet and stays at one entry. The second has
    // two entries, not three: Greet(2) fires one event, not one per greeting.
    EXPECT_EQ(a->heard.size(), 1u);
    EXPECT_EQ(b->heard.size(), 2u);

    // A new connection never gets an old cookie back.
    DWORD again = 0;
    ASSERT_EQ(cp->Advise(a.As<IDispatch>().Get(), &again), S_OK);
    EXPECT_NE(again, ca);
}

TEST(ConnectionPoint, SinkMayUnadviseFromInsideItsEvent)
{
    ComPtr<CGreeter> g = CGreeter::Make();
    ComPtr<IConnectionPoint> cp = EventsOf(g.As<IGreeter>().Get());
    ComPtr<CSink> s = CSink::Make();
    ASSERT_EQ(cp->Advise(s.As<IDispatch>().Get(), &s->cookie), S_OK);
    s->point = cp;
    s->unadviseInEvent = true;
    Bstr text;
    // The first event disconnects the sink, so the second Greet finds no listener and heard stays
    // at one entry.
    ASSERT_EQ(g->Greet(1, ToneWarm, &text), S_OK);
    ASSERT_EQ(g->Greet(1, ToneWarm, &text), S_OK);
    EXPECT_EQ(s->heard.size(), 1u);
}

TEST(ConnectionPoint, RefusesWrongSinksAndUnknownInterfaces)
{
    ComPtr<CGreeter> g = CGreeter::Make();
    ComPtr<IConnectionPoint> cp = EventsOf(g.As<IGreeter>().Get());
    ComPtr<CCounter> notASink = CCounter::Make();
    // Starts at a non-zero value so that the check below proves Advise clears the cookie when it
    // refuses a sink.
    DWORD cookie = 77;
    EXPECT_EQ(cp->Advise(notASink.As<ICounter>().Get(), &cookie), CONNECT_E_CANNOTCONNECT);
    EXPECT_EQ(cookie, 0u);

    ComPtr<IConnectionPointContainer> cpc = g.As<IConnectionPointContainer>();
    ComPtr<IConnectionPoint> none;
    EXPECT_EQ(cpc->FindConnectionPoint(IID_ICounter, none.Put()), CONNECT_E_NOCONNECTION);
    ComPtr<IEnumConnectionPoints> points;
    ASSERT_EQ(cpc->EnumConnectionPoints(points.Put()), S_OK);
    IConnectionPoint* p[2] = {};
    ULONG fetched = 0;
    EXPECT_EQ(points->Next(2, p, &fetched), S_FALSE);
    ASSERT_EQ(fetched, 1u);
    ComPtr<IConnectionPointContainer> back;
    EXPECT_EQ(p[0]->GetConnectionPointContainer(back.Put()), S_OK);
    // IsSameObject is needed because pointers to two interfaces of one object may differ in
    // address; COM decides identity by comparing IUnknown. The array holds raw pointers, so the
    // reference in its first slot is released by hand afterwards.
    EXPECT_TRUE(IsSameObject(back.Get(), g.As<IGreeter>().Get()));
    p[0]->Release();
}

TEST(ConnectionPoint, AGeneratedClassWithEventsDescribesItsDefaultAndSourceInterfaces)
{
    auto g = CGreeter::Make();
    ComPtr<IProvideClassInfo> provider;
    ASSERT_EQ(g->QueryInterface(IID_IProvideClassInfo, provider.PutVoid()), S_OK);
    ComPtr<ITypeInfo> cls;
    ASSERT_EQ(provider->GetClassInfo(cls.Put()), S_OK);
    TYPEATTR attr;
    ASSERT_EQ(cls->GetTypeAttr(&attr), S_OK);
    EXPECT_EQ(attr.typekind, TKIND_COCLASS);
    EXPECT_EQ(attr.guid, CLSID_Greeter);
    ASSERT_EQ(attr.cImplTypes, 2);
    INT flags = 0;
    ASSERT_EQ(cls->GetImplTypeFlags(0, &flags), S_OK);
    // Index 0 is the default interface that clients call; index 1 is the default source interface,
    // the one the class calls on its sinks.
    EXPECT_EQ(flags, IMPLTYPEFLAG_FDEFAULT);
    ASSERT_EQ(cls->GetImplTypeFlags(1, &flags), S_OK);
    EXPECT_EQ(flags, IMPLTYPEFLAG_FDEFAULT | IMPLTYPEFLAG_FSOURCE);
    HREFTYPE ref = 0;
    // Getting from the class to its event interface takes two steps: the index gives a reference
    // handle, and the handle gives the type info. After that attr is reused, so it no longer
    // describes the class.
    ASSERT_EQ(cls->GetRefTypeOfImplType(1, &ref), S_OK);
    ComPtr<ITypeInfo> events;
    ASSERT_EQ(cls->GetRefTypeInfo(ref, events.Put()), S_OK);
    ASSERT_EQ(events->GetTypeAttr(&attr), S_OK);
    EXPECT_EQ(attr.guid, DIID__DGreeterEvents);
    ASSERT_EQ(attr.cFuncs, 1);
    FUNCDESC desc;
    ASSERT_EQ(events->GetFuncDesc(0, &desc), S_OK);
    Bstr name;
    UINT count = 0;
    ASSERT_EQ(events->GetNames(desc.memid, &name, 1, &count), S_OK);
    EXPECT_EQ(desc.memid, 1);
    EXPECT_EQ(name.View(), u"Greeted");

    ComPtr<ITypeInfo> none;
    EXPECT_EQ(GetClassDescription(CLSID_Counter, none.Put()), TYPE_E_ELEMENTNOTFOUND); // a class without events
}

} // namespace
