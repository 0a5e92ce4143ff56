// Calls between forked processes: every kind of value the generator carries, callbacks
// through a passed sink, callers sharing a connection, the call time-out, the caller's
// token, a dead or refusing peer, and the release of references when a peer goes.
#include "Platform/Ipc/CallPool.h"
#include "Platform/Ipc/Client.h"
#include "Platform/Ipc/Connection.h"
#include "Platform/Ipc/RemoteObject.h"
#include "Platform/Ipc/Server.h"
#include "Platform/Ipc/tests/TestObjects.h"

#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/ConnectionPoint.h"
#include "Platform/Com/Enum.h"
#include "Platform/Com/SafeArray.h"
#include "Testing/ChildProcess.h"
#include "Testing/ScopedEnv.h"
#include "Testing/TempStateRoot.h"
#include "Testing/Wait.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <grp.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace Platform;
using namespace IpcTest;
using Testing::ChildProcess;

// Runs a probe server in a forked child and connects to it from the test. Single bytes on the
// child's channel keep the two in step: 'r' from the child says that it listens, 'g' opens its
// gate, and 'q' ends it.
class CrossProcessTest : public Testing::TempStateRootTest {
protected:
    // The process id keeps test programs running side by side apart. It must be taken in the
    // test's process: in a forked child getpid gives another number, so children receive the
    // finished name by value.
    std::string Name() const { return "probe-" + std::to_string(::getpid()); }

    // A child that serves Probe until the test sends 'q'; `before` runs in it first, with
    // the channel to the test and a gate that a 'g' from the test opens. Only the child's
    // main thread reads the channel, so no byte meant for it is taken by a call.
    std::unique_ptr<ChildProcess> StartServer(std::function<void(int channel, Testing::Gate& go)> before = {},
                                              std::string name = {})
    {
        if (name.empty())
            name = Name();
        auto child = std::make_unique<ChildProcess>([name, before](int channel) {
            // Declared before the server and therefore destroyed after it. A pause handler that
            // refers to the gate may still be running in a call while the server stops.
            Testing::Gate go;
            if (before)
                before(channel, go);
            DWORD cookie = 0;
            CoRegisterClassObject(CLSID_Probe, ProbeClassFactory().Get(), CLSCTX_LOCAL_SERVER,
                                  REGCLS_MULTIPLEUSE, &cookie);
            // The class is registered first, so a client that connects the moment the socket
            // listens already finds it.
            Ipc::Server server(name);
            Testing::ChildSend(channel, 'r');
            // Waits for as long as the test may need: the end of the test ends the channel.
            constexpr int kWhileTheTestRuns = 120000;
            // A 'g' opens the gate and the loop goes on. Any other result, such as 'q' or the end
            // of the wait, leaves it, and the server is stopped by its destructor on the way out.
            for (int c = Testing::ChildReceive(channel, kWhileTheTestRuns); c == 'g';
                 c = Testing::ChildReceive(channel, kWhileTheTestRuns))
                go.Open();
            return 0;
        });
        // Without this wait a test could try to connect before the socket exists.
        EXPECT_EQ(child->Receive(), 'r');
        return child;
    }

    // A failure is recorded here but does not end the test, and the pointer returned is then null.
    // Callers therefore assert it before using it.
    ComPtr<IProbe> Connect(std::string name = {})
    {
        ComPtr<IProbe> probe;
        EXPECT_EQ(Ipc::CreateRemoteInstance(name.empty() ? Name() : name, CLSID_Probe, IID_IProbe, probe.PutVoid()),
                  S_OK);
        return probe;
    }
};

// Builds a one-dimensional array with lower bound 0, so items[i] is stored at index i.
Variant Array(VARTYPE vt, std::vector<Variant> items)
{
    SafeArray a(vt, static_cast<ULONG>(items.size()));
    for (std::size_t i = 0; i < items.size(); ++i)
        EXPECT_EQ(a.Put({static_cast<LONG>(i)}, items[i]), S_OK);
    return Variant::FromArray(std::move(a));
}

// Runs a table of checks over one proxy and one server. The checks share the probe at the other
// end, so those that make it keep an object finish with Keep(nullptr) and leave nothing behind for
// the next one.
TEST_F(CrossProcessTest, EveryKindOfValueCrosses)
{
    auto server = StartServer();
    ComPtr<IProbe> probe = Connect();
    ASSERT_TRUE(probe);
    // A proxy, not the object: the object lives in the other process.
    EXPECT_EQ(LiveProbes(), 0);

    struct Case {
        const char* name;
        std::function<void(IProbe*)> check;
    };
    const Case cases[] = {
        {"integers of every width", [](IProbe* p) {
             // The values need their full width: 0x100000000 does not fit 32 bits, and 65535 and
             // 255 would turn into -1 if widened as signed values of 16 and 8 bits. The right
             // total is 4295033079.
             std::int64_t total = 0;
             EXPECT_EQ(p->Sum(-7, 0x100000000LL, 65535, 255, &total), S_OK);
             EXPECT_EQ(total, -7 + 0x100000000LL + 65535 + 255);
         }},
        {"strings: text, empty and null differ", [](IProbe* p) {
             for (const Bstr& text : {Bstr(u"Grüße, мир"), Bstr(u""), Bstr()}) {
                 // Filled beforehand, so a result that was never written, even an empty or null
                 // one, does not pass as the right answer.
                 Bstr same(u"left over");
                 std::int32_t length = 0;
                 EXPECT_EQ(p->Echo(text, &same, &length), S_OK);
                 EXPECT_EQ(same, text);
                 // The length tells null from empty: -1 for null, 0 for empty text.
                 EXPECT_EQ(length, text.IsNull() ? -1 : static_cast<std::int32_t>(text.Length()));
             }
         }},
        {"an [out] the caller does not want stays unwritten", [](IProbe* p) {
             std::int32_t length = 0;
             EXPECT_EQ(p->Echo(Bstr(u"abc"), nullptr, &length), S_OK);
             EXPECT_EQ(length, 3);
         }},
        {"[in, out] variant and integer", [](IProbe* p) {
             // Both arguments travel in each direction. The text "42" comes back as the number 42
             // in counter, and the 5 comes back in the variant.
             Variant v = Variant::FromUtf8("42");
             std::int32_t counter = 5;
             EXPECT_EQ(p->Swap(&v, &counter), S_OK);
             EXPECT_EQ(v, Variant(5));
             EXPECT_EQ(counter, 42);
         }},
        {"safe array of variants", [](IProbe* p) {
             // Mixes a number, text, null and a floating-point value, so each element has to carry
             // its own type as well as its value.
             Variant list = Array(VT_VARIANT, {Variant(1), Variant::FromUtf8("two"), Variant::Null(), Variant(3.5)});
             Variant reversed;
             EXPECT_EQ(p->Reverse(list, &reversed), S_OK);
             EXPECT_EQ(reversed, Array(VT_VARIANT, {Variant(3.5), Variant::Null(), Variant::FromUtf8("two"), Variant(1)}));
         }},
        {"two-dimensional array with bounds", [](IProbe* p) {
             // Each pair is a count and a lower bound: rows -1 to 0 and columns 5 to 7. The six
             // values run from -10 + 5 = -5 to 0 + 7 = 7, so a lost bound or a swapped dimension
             // shows. Reverse is expected to give this array back as it is.
             SafeArray a(VT_I4, {{2, -1}, {3, 5}});
             for (LONG i = -1; i <= 0; ++i)
                 for (LONG j = 5; j <= 7; ++j)
                     EXPECT_EQ(a.Put({i, j}, Variant(i * 10 + j)), S_OK);
             Variant v = Variant::FromArray(a), back;
             EXPECT_EQ(p->Reverse(v, &back), S_OK);
             EXPECT_EQ(back, v);
         }},
        {"records", [](IProbe* p) {
             ComPtr<IShaper> shaper;
             ASSERT_EQ(p->QueryInterface(IID_IShaper, shaper.PutVoid()), S_OK);
             // A factor of 2 turns count 3 into 6 and the weights 0.5 and -2 into 1 and -4. The
             // shade changes from light to dark, so an echoed input would not pass.
             Sample in{3, Bstr(u"w"), ShadeLight, {0.5, -2}}, out{};
             EXPECT_EQ(shaper->Scale(in, 2, &out), S_OK);
             EXPECT_EQ(out.count, 6);
             EXPECT_EQ(out.label, Bstr(u"w"));
             EXPECT_EQ(out.shade, ShadeDark);
             EXPECT_EQ(out.weights[0], 1.0);
             EXPECT_EQ(out.weights[1], -4.0);
         }},
        {"records on a dual interface: [local, ipc] crosses, [local] does not", [](IProbe* p) {
             Sample in{3, Bstr(u"w"), ShadeLight, {0.5, -2}}, out{};
             EXPECT_EQ(p->Doubled(&in, &out), S_OK);
             EXPECT_EQ(out.count, 6);
             EXPECT_EQ(out.label, Bstr(u"w"));
             EXPECT_EQ(out.shade, ShadeDark);
             EXPECT_EQ(out.weights[1], -4.0);
             // The call that does not cross must fail with E_NOTIMPL and leave the caller's record
             // as it was.
             Sample kept{};
             EXPECT_EQ(p->Kept2(&kept), E_NOTIMPL);
             EXPECT_EQ(kept.count, 0);
         }},
        {"interface out: a new object of the other process", [](IProbe* p) {
             ComPtr<IProbe> child;
             EXPECT_EQ(p->Child(Bstr(u"second"), child.Put()), S_OK);
             ASSERT_TRUE(child);
             Bstr name;
             EXPECT_EQ(child->get_Name(&name), S_OK);
             EXPECT_EQ(name, Bstr(u"second"));
         }},
        {"an object handed back arrives as itself", [](IProbe* p) {
             // The sink lives in this process. When the server hands it back, the caller must get
             // the sink itself and not a proxy that leads out and back again, which is what
             // IsSameObject compares.
             auto mine = CSink::Make();
             EXPECT_EQ(p->Keep(static_cast<ISink*>(mine.Get())), S_OK);
             ComPtr<IUnknown> back;
             EXPECT_EQ(p->Kept(back.Put()), S_OK);
             EXPECT_TRUE(IsSameObject(back.Get(), static_cast<ISink*>(mine.Get())));
             // Makes the server let go of the sink before the next check.
             EXPECT_EQ(p->Keep(nullptr), S_OK);
         }},
        {"a proxy sent back to its server is the server's own object", [](IProbe* p) {
             // Here the object lives in the server. Sent back there, it must be recognised as the
             // server's own, or Kept would return something with a different identity from child.
             ComPtr<IProbe> child;
             ASSERT_EQ(p->Child(Bstr(u"third"), child.Put()), S_OK);
             EXPECT_EQ(p->Keep(child.Get()), S_OK);
             ComPtr<IUnknown> back;
             EXPECT_EQ(p->Kept(back.Put()), S_OK);
             EXPECT_TRUE(IsSameObject(back.Get(), child.Get()));
             EXPECT_EQ(p->Keep(nullptr), S_OK);
         }},
        {"a failure carries its description", [](IProbe* p) {
             EXPECT_EQ(p->Fail(static_cast<std::int32_t>(0x80040A01), Bstr(u"refused, and why")),
                       KELVO_HR(0x80040A01));
             // The HRESULT alone does not hold the text. It has to be set again in this process,
             // where GetErrorInfo finds it.
             ComPtr<IErrorInfo> info;
             ASSERT_EQ(GetErrorInfo(0, info.Put()), S_OK);
             Bstr text;
             info->GetDescription(&text);
             EXPECT_EQ(text, Bstr(u"refused, and why"));
         }},
        {"late-bound calls cross as typed calls", [](IProbe* p) {
             ComPtr<IDispatch> d;
             // The answer may come from a proxy already made, since RemoteObject::Interface
             // accepts one whose marshaller has a dispatch table.
             ASSERT_EQ(p->QueryInterface(IID_IDispatch, d.PutVoid()), S_OK);
             Variant args[] = {Variant(std::int32_t{1}), Variant(std::int32_t{1}), Variant(std::int32_t{1}),
                               Variant(std::int32_t{2})}; // reversed: d, c, b, a
             // Each argument gets the type of its parameter: d is 8 bits wide, c 16 and b 64,
             // while a stays a 32-bit 2. The sum is 2 + 1 + 1 + 1 = 5, returned as a 64-bit
             // integer.
             args[0].SetUI1(1);
             args[1].SetUI2(1);
             args[2].SetI8(1);
             DISPPARAMS params{args, nullptr, 4, 0};
             Variant result;
             EXPECT_EQ(d->Invoke(1, GUID_NULL, 0, DISPATCH_METHOD, &params, &result, nullptr, nullptr), S_OK);
             EXPECT_EQ(result, Variant(std::int64_t{5}));
         }},
        {"the caller's token is the calling process's", [](IProbe* p) {
             // Neither starting value can be right, so an output left unwritten is noticed.
             std::int32_t pid = 0, uid = -1;
             EXPECT_EQ(p->Caller(&pid, &uid), S_OK);
             EXPECT_EQ(pid, ::getpid());
             EXPECT_EQ(uid, static_cast<std::int32_t>(::geteuid()));
         }},
        {"an object of the interface the caller names", [](IProbe* p) {
             ComPtr<ICatalog> catalog;
             ASSERT_EQ(p->QueryInterface(IID_ICatalog, catalog.PutVoid()), S_OK);
             ComPtr<IShaper> shaper;
             // The type of the returned pointer depends on the interface passed beside it, so the
             // proxy has to be chosen at run time from that argument.
             ASSERT_EQ(catalog->Find(IID_IShaper, shaper.PutVoid()), S_OK);
             Sample in{1, Bstr(u"x"), ShadeDark, {1, 1}}, out{};
             EXPECT_EQ(shaper->Scale(in, 3, &out), S_OK);
             EXPECT_EQ(out.count, 3);
             // The catalog, the shaper and the probe are one object in the server, so their
             // proxies must share one identity here too.
             EXPECT_TRUE(IsSameObject(shaper.Get(), p));
             // Starts as a non-null value to show that a failed Find sets the pointer to null.
             void* none = reinterpret_cast<void*>(1);
             EXPECT_EQ(catalog->Find(IID_ISink, &none), E_NOINTERFACE);
             EXPECT_EQ(none, nullptr);
         }},
        {"an array the callee fills comes back whole", [](IProbe* p) {
             ComPtr<ICatalog> catalog;
             ASSERT_EQ(p->QueryInterface(IID_ICatalog, catalog.PutVoid()), S_OK);
             // Room for four, of which the callee is asked to fill three. The last element must
             // come back as 0.
             std::vector<Shade> shades(4, static_cast<Shade>(0));
             EXPECT_EQ(catalog->Shades(4, 3, shades.data()), S_OK);
             EXPECT_EQ(shades, (std::vector<Shade>{ShadeLight, ShadeDark, ShadeLight, static_cast<Shade>(0)}));
             // Only four elements stand behind the pointer, so the count has to be refused before
             // anything is read from or written to the array.
             EXPECT_EQ(catalog->Shades(Ipc::kMaxArrayElements + 1, 1, shades.data()), E_INVALIDARG)
                 << "more than a call may ask for";
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.check(probe.Get());
    }
    // The exit code 0 shows that the child left its loop and stopped its server in the ordinary
    // way after all these calls.
    server->Send('q');
    EXPECT_EQ(server->Join(), 0);
}

// An enumerator of either kind as the test walks it: each item named as text, so one table
// of steps serves all four.
struct Walk {
    // Replaces the vector with the names of the items fetched and returns the enumerator's own
    // result, so S_FALSE with a few items stays visible to the test.
    std::function<HRESULT(ULONG, std::vector<std::string>*)> next;
    std::function<HRESULT(ULONG)> skip;
    std::function<HRESULT()> reset;
    // Writes to its argument only when the enumerator could be cloned.
    std::function<HRESULT(Walk*)> clone;
};

// The lambdas hold the enumerator by ComPtr, so a Walk keeps it alive by itself. A clone is
// wrapped by the same template with the same naming function and can be walked like its source.
template <class IEnum, class Item>
Walk WalkOf(ComPtr<IEnum> items, std::function<std::string(Item&)> name)
{
    Walk walk;
    walk.next = [items, name](ULONG n, std::vector<std::string>* got) {
        std::vector<Item> out(n);
        ULONG fetched = 0;
        const HRESULT hr = items->Next(n, out.data(), &fetched);
        got->clear();
        // The naming function is called once for each fetched item. For raw interface pointers it
        // also takes over the reference that came with the item, so skipping an item here would
        // leak it.
        for (ULONG i = 0; i < fetched; ++i) got->push_back(name(out[i]));
        return hr;
    };
    walk.skip = [items](ULONG n) { return items->Skip(n); };
    walk.reset = [items] { return items->Reset(); };
    walk.clone = [items, name](Walk* clone) {
        ComPtr<IEnum> made;
        const HRESULT hr = items->Clone(made.Put());
        if (SUCCEEDED(hr)) *clone = WalkOf<IEnum, Item>(made, name);
        return hr;
    };
    return walk;
}

// Leaves the caller's reference alone and gives "?" for a null object or one that has no name to
// tell, so a bad item shows up as a difference in the list.
std::string NameOf(IUnknown* object)
{
    ComPtr<IProbe> probe;
    Bstr name;
    if (!object || FAILED(object->QueryInterface(IID_IProbe, probe.PutVoid())) || FAILED(probe->get_Name(&name)))
        return "?";
    return name.Utf8();
}

// Walks four kinds of enumerator that live in the server through the same steps, then checks a
// sequence too long for one call and the rule for a missing count.
TEST_F(CrossProcessTest, EnumeratorsCrossWithTheirItems)
{
    auto server = StartServer();
    ComPtr<IProbe> probe = Connect();
    ASSERT_TRUE(probe);
    ComPtr<ICatalog> catalog;
    ASSERT_EQ(probe->QueryInterface(IID_ICatalog, catalog.PutVoid()), S_OK);
    ComPtr<IUnknown> events;
    ASSERT_EQ(catalog->Events(events.Put()), S_OK);
    ComPtr<IConnectionPointContainer> container;
    ASSERT_EQ(events->QueryInterface(IID_IConnectionPointContainer, container.PutVoid()), S_OK);
    // Four sinks of this process advised on the other's ISink point.
    ComPtr<IConnectionPoint> sinkPoint;
    ASSERT_EQ(container->FindConnectionPoint(IID_ISink, sinkPoint.Put()), S_OK);
    std::vector<ComPtr<CSink>> sinks;
    std::vector<DWORD> cookies;
    // Advised in a fixed order and with the cookies kept, because the connections are expected
    // back in that order, each with its own cookie.
    for (int i = 0; i < 4; ++i) {
        sinks.push_back(CSink::Make());
        DWORD cookie = 0;
        ASSERT_EQ(sinkPoint->Advise(static_cast<ISink*>(sinks.back().Get()), &cookie), S_OK);
        cookies.push_back(cookie);
    }

    ComPtr<IEnumVARIANT> numbers;
    ASSERT_EQ(catalog->Numbers(4, numbers.Put()), S_OK);
    ComPtr<IEnumUnknown> probes;
    ASSERT_EQ(catalog->Probes(5, probes.Put()), S_OK);
    ComPtr<IEnumConnectionPoints> points;
    ASSERT_EQ(container->EnumConnectionPoints(points.Put()), S_OK);
    ComPtr<IEnumConnections> connections;
    ASSERT_EQ(sinkPoint->EnumConnections(connections.Put()), S_OK);

    // The sinks belong to this process, so pointers coming back from the server must be the very
    // objects advised above.
    const auto sinkName = [&](IUnknown* p) {
        for (std::size_t i = 0; i < sinks.size(); ++i)
            if (IsSameObject(p, static_cast<ISink*>(sinks[i].Get()))) return "sink" + std::to_string(i);
        return std::string("?");
    };
    const struct {
        const char* kind;
        Walk walk;
        std::vector<std::string> items;
    } kinds[] = {
        {"IEnumVARIANT",
         WalkOf<IEnumVARIANT, Variant>(numbers,
                                       [](Variant& v) {
                                           // Integers are named by value. The last item is a
                                           // probe, named through its Name property.
                                           if (v.Type() == VT_I4) return std::to_string(v.I4());
                                           // The probe came as a VT_DISPATCH: reached late-bound.
                                           Variant name;
                                           if (v.Type() != VT_DISPATCH ||
                                               DispatchCall(v.Dispatch(), u"Name", DISPATCH_PROPERTYGET, nullptr, 0,
                                                            &name) != S_OK)
                                               return std::string("?");
                                           return "dispatch " + name.Str().Utf8();
                                       }),
         {"0", "1", "2", "3", "dispatch tail"}},
        {"IEnumUnknown", WalkOf<IEnumUnknown, IUnknown*>(probes,
                                                         [](IUnknown*& p) {
                                                             // Attach takes over the reference that Next returned
                                                             // and gives it back when the function ends, after
                                                             // the name has been read.
                                                             ComPtr<IUnknown> owned = ComPtr<IUnknown>::Attach(p);
                                                             return NameOf(p);
                                                         }),
         {"p0", "p1", "p2", "p3", "p4"}},
        {"IEnumConnectionPoints",
         WalkOf<IEnumConnectionPoints, IConnectionPoint*>(points,
                                                          [](IConnectionPoint*& p) {
                                                              // Takes over the item's reference before the null
                                                              // test, so the early return releases it as well.
                                                              auto owned = ComPtr<IConnectionPoint>::Attach(p);
                                                              IID iid{};
                                                              if (!p || FAILED(p->GetConnectionInterface(&iid)))
                                                                  return std::string("?");
                                                              return iid == IID_ISink     ? std::string("ISink")
                                                                     : iid == IID_IProbe  ? std::string("IProbe")
                                                                     : iid == IID_IShaper ? std::string("IShaper")
                                                                     : iid == IID_ICatalog ? std::string("ICatalog")
                                                                                           : GuidToString(iid);
                                                          }),
         {"ISink", "IProbe", "IShaper", "ICatalog"}},
        {"IEnumConnections",
         WalkOf<IEnumConnections, CONNECTDATA>(connections,
                                               [&](CONNECTDATA& d) {
                                                   // The reference inside the structure is the caller's
                                                   // to release. Sink and cookie are joined in one
                                                   // text, so a pair that was mixed up is found.
                                                   auto owned = ComPtr<IUnknown>::Attach(d.pUnk);
                                                   return sinkName(d.pUnk) + "@" + std::to_string(d.dwCookie);
                                               }),
         {"sink0@" + std::to_string(cookies[0]), "sink1@" + std::to_string(cookies[1]),
          "sink2@" + std::to_string(cookies[2]), "sink3@" + std::to_string(cookies[3])}},
    };
    // With the five items of IEnumUnknown, two are read (p0, p1) and one is skipped (p2), so
    // original and clone both stand at p3. The original then asks for five and gets p3 and p4 with
    // S_FALSE. The kinds with four items have one left at that point.
    for (const auto& k : kinds) {
        SCOPED_TRACE(k.kind);
        const Walk& walk = k.walk;
        const std::vector<std::string>& all = k.items;
        const ULONG count = static_cast<ULONG>(all.size());
        std::vector<std::string> got;
        EXPECT_EQ(walk.next(2, &got), S_OK);
        EXPECT_EQ(got, std::vector<std::string>(all.begin(), all.begin() + 2));
        EXPECT_EQ(walk.skip(1), S_OK);
        Walk clone;
        ASSERT_EQ(walk.clone(&clone), S_OK);
        // The rest, and fewer than asked for.
        EXPECT_EQ(walk.next(count, &got), S_FALSE);
        EXPECT_EQ(got, std::vector<std::string>(all.begin() + 3, all.end()));
        // At the end, a further request must give no items and must not fail.
        EXPECT_EQ(walk.next(1, &got), S_FALSE);
        EXPECT_TRUE(got.empty());
        // The clone goes on from where the original was when it was made.
        EXPECT_EQ(clone.next(1, &got), S_OK);
        // The original has already run to its end, so this item shows that the clone has a
        // position of its own.
        EXPECT_EQ(got, std::vector<std::string>{all[3]});
        EXPECT_EQ(walk.reset(), S_OK);
        EXPECT_EQ(walk.next(1, &got), S_OK);
        EXPECT_EQ(got, std::vector<std::string>{all[0]});
        // One item was read after the reset, so one fewer than count remains and a skip of count
        // cannot be completed.
        EXPECT_EQ(walk.skip(count), S_FALSE);
    }

    // More items than one call carries come in several calls, in order.
    ComPtr<IEnumVARIANT> many;
    // Gives the integers 0 to 2499 and then the probe, 2501 items in all. Asking for 3000
    // therefore ends with S_FALSE and 2501 fetched.
    ASSERT_EQ(catalog->Numbers(2500, many.Put()), S_OK);
    std::vector<Variant> items(3000);
    ULONG fetched = 0;
    EXPECT_EQ(many->Next(3000, items.data(), &fetched), S_FALSE);
    ASSERT_EQ(fetched, 2501u);
    bool inOrder = true;
    // Gathered in one flag, so that a wrong order gives one failure and not thousands.
    for (std::int32_t i = 0; i < 2500; ++i) inOrder = inOrder && items[i].Type() == VT_I4 && items[i].I4() == i;
    EXPECT_TRUE(inOrder);
    EXPECT_EQ(items[2500].Type(), VT_DISPATCH);
    // Without a count, only one item may be asked for.
    EXPECT_EQ(many->Reset(), S_OK);
    EXPECT_EQ(many->Next(2, items.data(), nullptr), E_POINTER);
    EXPECT_EQ(many->Next(1, items.data(), nullptr), S_OK);
    // The refused request for two items did not move the enumerator: the first item is still next.
    EXPECT_EQ(items[0], Variant(std::int32_t{0}));

    // Lets the server release the sinks while the connection is still open.
    for (DWORD cookie : cookies) EXPECT_EQ(sinkPoint->Unadvise(cookie), S_OK);
    server->Send('q');
    EXPECT_EQ(server->Join(), 0);
}

// Advise returns only after the server has called the sink three times. If the waiting caller
// could not have callbacks run in its process meanwhile, both sides would wait for each other.
TEST_F(CrossProcessTest, ServerCallsBackThroughAPassedSink)
{
    auto server = StartServer();
    ComPtr<IProbe> probe = Connect();
    ASSERT_TRUE(probe);
    auto sink = CSink::Make();
    // The server calls the sink while this call waits: the callback runs here meanwhile.
    EXPECT_EQ(probe->Advise(sink.Get(), 3), S_OK);
    EXPECT_EQ(sink->Heard(), (std::vector<std::string>{"0:probe", "1:probe", "2:probe"}));
    // The callback must run with the server's token, as the server is the caller of the sink.
    EXPECT_EQ(sink->LastCallerPid(), server->Pid());
    // Within one process nothing is marshalled: the same call on a local probe.
    auto local = CProbe::Make(Bstr(u"local"));
    auto quiet = CSink::Make();
    EXPECT_EQ(local->Advise(quiet.Get(), 1), S_OK);
    // No call came through the channel, so the sink saw no caller and the id stays 0.
    EXPECT_EQ(quiet->LastCallerPid(), 0);
}

// Four threads mix plain calls, passed objects and callbacks on one proxy. Their arguments differ
// by thread and round, so a reply that reaches the wrong caller gives a wrong value.
TEST_F(CrossProcessTest, CallersSharingAConnectionEachGetTheirOwnReply)
{
    // Whichever caller reads the socket also reads the others' replies, the server's calls
    // back into this process and its releases of the passed objects.
    auto server = StartServer();
    ComPtr<IProbe> probe = Connect();
    ASSERT_TRUE(probe);
    constexpr int kThreads = 4, kRounds = 200;
    // One list for each thread, so the threads can write without a lock. The lists are read after
    // the join.
    std::vector<std::vector<std::string>> wrong(kThreads);
    std::vector<ComPtr<CSink>> sinks;
    for (int t = 0; t < kThreads; ++t)
        sinks.push_back(CSink::Make());
    std::vector<std::thread> callers;
    for (int t = 0; t < kThreads; ++t) {
        callers.emplace_back([&, t] {
            for (int i = 0; i < kRounds; ++i) {
                std::int64_t total = 0;
                // Thread 3 in round 199 expects 3 + 199 + 1 = 203.
                if (probe->Sum(t, i, 1, 0, &total) != S_OK || total != t + i + 1)
                    wrong[t].push_back("Sum " + std::to_string(i) + " gave " + std::to_string(total));
                // Sums can agree between threads, as for thread 0 in round 1 and thread 1 in round
                // 0. This text is different for every call.
                const std::string text = "caller " + std::to_string(t) + " round " + std::to_string(i);
                Bstr same;
                std::int32_t length = 0;
                if (probe->Echo(Bstr::FromUtf8(text), &same, &length) != S_OK || same.Utf8() != text)
                    wrong[t].push_back("Echo " + std::to_string(i) + " gave " + same.Utf8());
                if (probe->Touch(static_cast<ISink*>(sinks[t].Get())) != S_OK)
                    wrong[t].push_back("Touch " + std::to_string(i));
                // Happens in 10 of the 200 rounds, with two callbacks each. A sink thus hears 20,
                // which is the 2 * kRounds / 20 checked below.
                if (i % 20 == 0 && probe->Advise(sinks[t].Get(), 2) != S_OK)
                    wrong[t].push_back("Advise " + std::to_string(i));
            }
        });
    }
    for (auto& c : callers)
        c.join();
    for (int t = 0; t < kThreads; ++t) {
        SCOPED_TRACE("caller " + std::to_string(t));
        EXPECT_EQ(wrong[t], std::vector<std::string>{});
        // Each sink heard its own caller's callbacks, and only those.
        EXPECT_EQ(sinks[t]->Heard().size(), std::size_t{2 * kRounds / 20});
    }
    server->Send('q');
    EXPECT_EQ(server->Join(), 0);
}

// The server holds a call until it is told to go on, so the time-out does not depend on how fast
// either process runs.
TEST_F(CrossProcessTest, ACallOutlivingTheTimeOutFailsAndTheConnectionGoesOn)
{
    auto server = StartServer([](int channel, Testing::Gate& go) {
        // Pause holds its call until the test says 'g'.
        SetPauseHandler([channel, &go](std::int32_t) {
            Testing::ChildSend(channel, 'p');
            go.Wait();
        });
    });
    ComPtr<IProbe> probe = Connect();
    ASSERT_TRUE(probe);
    // The short limit is meant for Pause alone and is replaced before the next call.
    Ipc::SetCallTimeout(std::chrono::milliseconds(200));
    EXPECT_EQ(probe->Pause(1), Ipc::RPC_E_TIMEOUT);
    Ipc::SetCallTimeout(std::chrono::milliseconds(0));
    // Shows that the call did reach the server and was running there when the caller gave up.
    EXPECT_EQ(server->Receive(), 'p');
    // Released only now, so the reply to Pause comes after its caller has left and may arrive
    // while Sum waits for its own.
    server->Send('g');
    // The late reply is dropped; the next call gets its own.
    std::int64_t total = 0;
    EXPECT_EQ(probe->Sum(2, 3, 4, 5, &total), S_OK);
    EXPECT_EQ(total, 14);
    server->Send('q');
    EXPECT_EQ(server->Join(), 0);
}

// Tells two failures apart: a proxy whose server died answers RPC_E_DISCONNECTED, while a new
// connection to a name without a live server gives RPC_S_SERVER_UNAVAILABLE.
TEST_F(CrossProcessTest, DeadServerGivesTheFailureCodes)
{
    // No server at all.
    ComPtr<IProbe> none;
    EXPECT_EQ(Ipc::CreateRemoteInstance("nobody-" + Name(), CLSID_Probe, IID_IProbe, none.PutVoid()),
              RPC_S_SERVER_UNAVAILABLE);

    struct Case {
        const char* name;
        bool duringCall; // killed while a call waits on it, else between calls
        // Both servers run at the same time, so each case needs a name of its own.
        std::string server;
    };
    const Case cases[] = {{"between calls", false, Name() + "-between"}, {"during a call", true, Name() + "-during"}};
    // Every server is forked before this process has any thread of the channel.
    std::vector<std::unique_ptr<ChildProcess>> servers;
    for (const Case& c : cases)
        servers.push_back(StartServer(
            [](int channel, Testing::Gate& never) {
                // Pause tells the test that the call has arrived, and does not return before
                // the test kills the server.
                SetPauseHandler([channel, &never](std::int32_t) {
                    Testing::ChildSend(channel, 'p');
                    never.Wait(std::chrono::minutes(1));
                });
            },
            c.server));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        auto& server = servers[i];
        SCOPED_TRACE(c.name);
        ComPtr<IProbe> probe = Connect(c.server);
        ASSERT_TRUE(probe);
        // Written by the caller thread and read only after the join.
        HRESULT inCall = S_OK;
        std::thread caller;
        if (c.duringCall) {
            caller = std::thread([&] { inCall = probe->Pause(1); });
            // The byte comes from inside the call, so the kill below is certain to hit a server
            // that still owes a reply.
            EXPECT_EQ(server->Receive(), 'p');
        }
        server->Kill();
        // A killed child must not look like one that ended normally with 0.
        EXPECT_NE(server->Join(), 0);
        if (caller.joinable())
            caller.join();
        if (c.duringCall) {
            EXPECT_EQ(inCall, RPC_E_DISCONNECTED);
        }
        std::int64_t total = 0;
        // The proxy outlives its server. Calls on it must fail at once with a code and not wait
        // for a reply.
        EXPECT_EQ(probe->Sum(1, 2, 3, 4, &total), RPC_E_DISCONNECTED);
        // The killed server had no chance to unlink its socket, so this also covers a socket file
        // that nobody listens on.
        ComPtr<IProbe> again;
        EXPECT_EQ(Ipc::CreateRemoteInstance(c.server, CLSID_Probe, IID_IProbe, again.PutVoid()),
                  RPC_S_SERVER_UNAVAILABLE);
    }
}

// With one slot, a second call that arrives while Pause runs must be refused immediately and not
// queued. The refusal must also leave the connection usable.
TEST_F(CrossProcessTest, BusyServerRefusesCallsBeyondItsLimit)
{
    auto server = StartServer([](int channel, Testing::Gate& go) {
        // Set in the child before its server is made, so it applies from the first call and leaves
        // the test's own process alone.
        Ipc::SetMaxConcurrentCalls(1);
        // Pause holds the only call slot until the test says 'g'.
        SetPauseHandler([channel, &go](std::int32_t) {
            Testing::ChildSend(channel, 'p');
            go.Wait();
        });
    });
    ComPtr<IProbe> probe = Connect();
    ASSERT_TRUE(probe);
    HRESULT held = E_FAIL;
    std::thread holder([&] { held = probe->Pause(1); });
    // Sum must not be sent before Pause has taken the slot, or it could be served.
    ASSERT_EQ(server->Receive(), 'p');
    std::int64_t total = 0;
    EXPECT_EQ(probe->Sum(1, 1, 1, 1, &total), RPC_E_SERVERCALL_RETRYLATER);
    server->Send('g');
    holder.join();
    EXPECT_EQ(held, S_OK);
    // The slot is free again as soon as the held call has answered.
    EXPECT_EQ(probe->Sum(1, 1, 1, 1, &total), S_OK);
    server->Send('q');
    EXPECT_EQ(server->Join(), 0);
}

// Here the test itself is the server and the children are clients without privileges. Both clients
// have the same user and group, and only the group the server is set to decides which one gets in.
TEST_F(CrossProcessTest, OnlyRootTheServersUserAndItsGroupMayConnect)
{
    ASSERT_EQ(::geteuid(), 0u) << "the test drops a child to another user";
    struct Case {
        const char* name;
        const char* group; // the server's group (KELVO_GROUP)
        HRESULT expected;
    };
    // The clients take on group 65534. The server is given its group by name, so the name is
    // looked up on this system.
    group* nogroup = ::getgrgid(65534);
    ASSERT_NE(nogroup, nullptr);
    const std::string nogroupName = nogroup->gr_name;
    const Case cases[] = {
        {"a stranger is turned away", "kelvo-no-such-group", E_ACCESSDENIED},
        {"a member of the server's group is served", nogroupName.c_str(), S_OK},
    };
    // The clients are forked before this process has any thread of the channel, and wait
    // for their turn.
    std::vector<std::unique_ptr<ChildProcess>> clients;
    for (std::size_t i = 0; i < std::size(cases); ++i)
        clients.push_back(std::make_unique<ChildProcess>([name = Name()](int channel) {
            // The user is changed last, because after setuid the process has no right to change
            // its groups. Dropping the extra groups leaves 65534 as the only membership.
            if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)
                return 90;
            if (Testing::ChildReceive(channel) != 'g')
                return 93;
            ComPtr<IProbe> probe;
            HRESULT hr = Ipc::CreateRemoteInstance(name, CLSID_Probe, IID_IProbe, probe.PutVoid());
            // The exit code tells the test what happened: 1 means access denied, 91 another
            // failure, 92 a wrong caller, 90 or 93 a client that never got to connect, and 0 a
            // client that was served.
            if (FAILED(hr))
                return hr == E_ACCESSDENIED ? 1 : 91;
            std::int32_t pid = 0, uid = 0;
            return probe->Caller(&pid, &uid) == S_OK && uid == 65534 ? 0 : 92;
        }));
    DWORD cookie = 0;
    ASSERT_EQ(CoRegisterClassObject(CLSID_Probe, ProbeClassFactory().Get(), CLSCTX_LOCAL_SERVER,
                                    REGCLS_MULTIPLEUSE, &cookie),
              S_OK);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        // Must be set before the server is made and last until the client is done, since the group
        // is asked for both when the socket is created and when a peer is checked.
        Testing::ScopedEnv group("KELVO_GROUP", c.group);
        // Stopped at the end of each round, which frees the name for the server of the next case.
        Ipc::Server server(Name());
        // The folders let anybody reach the socket: the peer's credentials alone decide.
        for (auto p = Ipc::SocketPath(Name()).parent_path(); p != Root().parent_path(); p = p.parent_path())
            std::filesystem::permissions(p, std::filesystem::perms::others_exec, std::filesystem::perm_options::add);
        std::filesystem::permissions(Ipc::SocketPath(Name()), std::filesystem::perms::all);
        clients[i]->Send('g');
        EXPECT_EQ(clients[i]->Join(), c.expected == S_OK ? 0 : 1);
    }
    // The registration belongs to the whole process and would otherwise still be there for later
    // tests.
    CoRevokeClassObject(cookie);
}

// Counts the live probes in this process, which is the server here, while a client holds two of
// them. The count must drop to zero both when the client releases them and when it dies without
// doing so.
TEST_F(CrossProcessTest, ReferencesGoWhenThePeerGoes)
{
    struct Case {
        const char* name;
        bool killed; // the client is killed, else it releases everything and ends
    };
    const Case cases[] = {{"released by the client", false}, {"client killed", true}};
    // The clients run the channel: they are forked before this process has any thread of
    // it (a fork copies no thread, and a lock another thread held stays held in the copy),
    // and wait for their turn.
    std::vector<std::unique_ptr<ChildProcess>> clients;
    for (const Case& c : cases)
        clients.push_back(std::make_unique<ChildProcess>([name = Name(), killed = c.killed](int channel) {
            if (Testing::ChildReceive(channel, 120000) != 'g') // its turn comes after the others
                return 3;
            // The client ends up holding a probe and its child, while the probe holds a sink of
            // the client. References thus cross the connection in both directions.
            ComPtr<IProbe> probe, child;
            if (FAILED(Ipc::CreateRemoteInstance(name, CLSID_Probe, IID_IProbe, probe.PutVoid())) ||
                FAILED(probe->Child(Bstr(u"kept"), child.Put())) || FAILED(probe->Keep(CSink::Make().Get())))
                return 1;
            Testing::ChildSend(channel, 'h');
            Testing::ChildReceive(channel);
            if (killed)
                return 2; // the test kills it before this
            // The probe gives up the client's sink first, while the client still has a proxy to
            // ask it through.
            probe->Keep(nullptr);
            probe = nullptr;
            child = nullptr;
            Testing::ChildSend(channel, 'd');
            // The client stays alive after its releases, so the count reaches zero through them
            // and not through the end of the connection.
            Testing::ChildReceive(channel);
            return 0;
        }));
    DWORD cookie = 0;
    ASSERT_EQ(CoRegisterClassObject(CLSID_Probe, ProbeClassFactory().Get(), CLSCTX_LOCAL_SERVER,
                                    REGCLS_MULTIPLEUSE, &cookie),
              S_OK);
    std::mutex mutex;
    std::condition_variable changed;
    SetProbeWatcher([&](int) {
        // Taking the mutex keeps a change from falling between the waiter's look at the count and
        // its sleep, where the notification would be lost.
        std::lock_guard lock(mutex);
        changed.notify_all();
    });
    // Returns as soon as the count is n, or false when the patience runs out.
    auto liveIs = [&](int n) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, Testing::kPatience, [&] { return LiveProbes() == n; });
    };
    Ipc::Server server(Name());
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        ChildProcess& client = *clients[i];
        SCOPED_TRACE(c.name);
        client.Send('g');
        ASSERT_EQ(client.Receive(), 'h');
        EXPECT_EQ(LiveProbes(), 2); // the probe and its child, held from the client
        if (c.killed) {
            client.Kill();
        } else {
            client.Send('g');
            EXPECT_EQ(client.Receive(), 'd');
        }
        // Waits, because the server learns of the releases or the broken connection on its own
        // threads, some time after the client acted.
        EXPECT_TRUE(liveIs(0));
        client.Send('q');
        client.Join();
    }
    // The watcher refers to the mutex and condition variable of this function and must be gone
    // before they are.
    SetProbeWatcher({});
    CoRevokeClassObject(cookie);
}

// The server holds an object of its client and calls it before and after the client is killed.
TEST_F(CrossProcessTest, ASinkOfAPeerThatWentAnswersDisconnected)
{
    // Forked before this process has any thread of the channel, as above.
    ChildProcess client([name = Name()](int channel) {
        if (Testing::ChildReceive(channel) != 'g')
            return 3;
        ComPtr<IProbe> remote;
        if (FAILED(Ipc::CreateRemoteInstance(name, CLSID_Probe, IID_IProbe, remote.PutVoid())) ||
            FAILED(remote->Keep(static_cast<ISink*>(CSink::Make().Get()))))
            return 1;
        Testing::ChildSend(channel, 'k');
        Testing::ChildReceive(channel);
        return 0;
    });
    // One probe for every client, so the test sees what the client left in it.
    DWORD cookie = 0;
    ASSERT_EQ(CoRegisterClassObject(CLSID_Probe, MakeClassFactory(&CreatorOf<CProbe>, FactoryKind::Singleton).Get(),
                                    CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE, &cookie),
              S_OK);
    Ipc::Server server(Name());
    client.Send('g');
    ASSERT_EQ(client.Receive(), 'k');
    ComPtr<IProbe> probe;
    // Made within this process, yet it is the probe the client used, because the factory gives out
    // a single one. Kept therefore returns the client's sink.
    ASSERT_EQ(CoCreateInstance(CLSID_Probe, nullptr, CLSCTX_ALL, IID_IProbe, probe.PutVoid()), S_OK);
    ComPtr<IUnknown> kept;
    ASSERT_EQ(probe->Kept(kept.Put()), S_OK);
    ComPtr<ISink> sink = kept.As<ISink>();
    ASSERT_TRUE(sink);
    // A first call that succeeds shows that the sink was reachable, so the failure below comes
    // from the client's death.
    EXPECT_EQ(sink->Notify(1, Bstr(u"alive")), S_OK);
    client.Kill();
    client.Join();
    EXPECT_EQ(sink->Notify(2, Bstr(u"gone")), RPC_E_DISCONNECTED);
    // The single probe may live on with the factory, so the dead client's sink is taken out of it
    // explicitly.
    probe->Keep(nullptr);
    CoRevokeClassObject(cookie);
}

} // namespace
