// The calling convention every wrapper shares, through a wrapper of the test's own whose
// methods take each kind of argument and count what they call.
#include "Components/DeskGate/tests/GatewayFixture.h"
#include "Testing/ErrorText.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <atomic>

namespace KELvo::DeskGate {
namespace {

using Tests::ArrayOf;

using Platform::E_FAIL;
using Platform::E_INVALIDARG;
using Platform::E_NOTIMPL;
using Platform::S_OK;

// The three checks in the order the tests meet them: the argument is an array, it has elements, it
// has exactly two. The failed check's text follows "Assertion failed - " in the error description,
// so a changed text here has to change in the expected descriptions below as well.
constexpr ArrayCheckTexts kTexts{"varArgs.vt & VT_ARRAY", "varArgs.parray->rgsabound[0].cElements != 0",
                                 "sa.GetSize() == 2"};

// Three methods take two-element arrays, each through a different reader, and the fourth only
// passes on a result that the test sets. Each counts itself after its arguments are read, so a
// count of 0 shows that a refused call got no further than its arguments.
class CTestWrapper final : public CWrapper<CTestWrapper> {
public:
    std::atomic<int> calls{0};
    HRESULT serverResult = S_OK;

    // The lambda returns nothing, so a helper that refuses an argument has to leave it by
    // throwing, and ComBoundary turns that into the HRESULT. The result is assigned as the last
    // step, which is why a refused call leaves *out as it was.
    HRESULT InvokeMethod(const Bstr& name, const Variant* in, Variant* out) override
    {
        // The position in this list is the method's number in the branches below: "Strings" is 0,
        // "Server" is 3. Reordering the names without the branches would run the wrong method. A
        // name that is not listed gives a negative number.
        const int which = SelectMethod(name, {u"Strings", u"Integers", u"Converted", u"Server"});
        if (which < 0) return NoSuchMethod();
        return Platform::ComBoundary([&] {
            // Handled before the array check because the test calls "Server" with a null argument
            // pointer, which must not reach CheckArgumentArray.
            if (which == 3) {
                ++calls;
                CheckServerResult(serverResult);
                return;
            }
            const SafeArray args = CheckArgumentArray(in, 2, kTexts);
            if (which == 0) {
                const auto v = StringElements(args, 2);
                ++calls;
                *out = Variant(Bstr(std::u16string(v[0].View()) + u"+" + std::u16string(v[1].View())));
            } else if (which == 1) {
                const auto v = IntegerElements(args, 2);
                ++calls;
                *out = Variant(v[0] + v[1]);
            } else {
                // The first element becomes an integer and the second a text, and the result puts
                // them in reverse: "7" and 5 become 7 and "5", joined as "5=7". The integer is
                // written as one character counted from '0', so it has to be 0 to 9.
                const auto v = ConvertedElements(args, {Platform::VT_I4, Platform::VT_BSTR});
                ++calls;
                *out = Variant(Bstr(std::u16string(v[1].Str().View()) + u"=" + std::u16string(1, char16_t(u'0' + v[0].I4()))));
            }
        });
    }
};

// Asking uses the information up, as GetErrorInfo in COM hands the thread's error object over and
// clears it. Call it once for each checked call; a second question would find nothing.
bool HasErrorInfo()
{
    Platform::ComPtr<Platform::IErrorInfo> info;
    return Platform::GetErrorInfo(0, info.Put()) == S_OK && info;
}

// Leaves error information behind, as an earlier failed call on the thread would.
void StaleErrorInfo()
{
    Platform::SetErrorInfo(0, Platform::MakeErrorInfo(Bstr(u"stale")).Get());
}

TEST(WrapperConvention, NamesMatchWholeAndExactlyElseNotImplementedWithoutErrorInformation)
{
    auto w = CTestWrapper::Make();
    struct Case {
        Bstr name;
        HRESULT expected;
    } cases[] = {
        {Bstr(u"Strings"), S_OK},
        {Bstr(std::u16string(u"Strings\0tail", 12)), S_OK}, // compared up to its first NUL
        {Bstr(u"strings"), E_NOTIMPL},
        {Bstr(u"STRINGS"), E_NOTIMPL},
        {Bstr(u"String"), E_NOTIMPL},
        {Bstr(u"Strings "), E_NOTIMPL},
        {Bstr(u""), E_NOTIMPL},
        {Bstr(), E_NOTIMPL},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name.Utf8());
        // Planted anew before each call, so that finding none after an unknown name shows that the
        // wrapper cleared it, and not merely that it set none of its own.
        StaleErrorInfo();
        Variant in = ArrayOf(Platform::VT_BSTR, {Variant(u"a"), Variant(u"b")}), out;
        EXPECT_EQ(w->InvokeMethod(c.name, &in, &out), c.expected);
        if (c.expected == E_NOTIMPL) {
            EXPECT_FALSE(HasErrorInfo());
            EXPECT_EQ(out.Type(), Platform::VT_EMPTY);
        }
    }
}

// Each input passes the checks before the one it is meant to fail. An empty array gets past the
// array check and stops at the element count, while one or three elements get past both and stop
// at the size of 2.
TEST(WrapperConvention, ArrayChecksFailWithTheirAssertionAndCallNothing)
{
    auto w = CTestWrapper::Make();
    struct Case {
        const char* what;
        Variant in;
        std::string description;
    } cases[] = {
        {"a scalar", Variant(u"a"), "Assertion failed - varArgs.vt & VT_ARRAY"},
        {"nothing", Variant(), "Assertion failed - varArgs.vt & VT_ARRAY"},
        {"no element", ArrayOf(Platform::VT_BSTR, {}), "Assertion failed - varArgs.parray->rgsabound[0].cElements != 0"},
        {"one element", ArrayOf(Platform::VT_BSTR, {Variant(u"a")}), "Assertion failed - sa.GetSize() == 2"},
        {"one element more", ArrayOf(Platform::VT_BSTR, {Variant(u"a"), Variant(u"b"), Variant(u"c")}),
         "Assertion failed - sa.GetSize() == 2"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        Variant out;
        EXPECT_EQ(w->InvokeMethod(Bstr(u"Strings"), &c.in, &out), E_FAIL);
        EXPECT_EQ(Testing::ErrorDescription(), c.description);
        EXPECT_EQ(out.Type(), Platform::VT_EMPTY);
    }
    // One wrapper serves all the cases, so this single count covers every call made in the loop.
    EXPECT_EQ(w->calls.load(), 0);
}

// The element type has to be the very one the method reads, even where a conversion would be easy:
// 16-bit integers are refused by "Integers", and texts by "Converted", which takes only an array
// of variants. The answer is E_INVALIDARG, unlike the E_FAIL of the array checks.
TEST(WrapperConvention, ElementsOfAnotherTypeThanTheMethodReadsAreRefused)
{
    auto w = CTestWrapper::Make();
    struct Case {
        const char* method;
        Platform::VARTYPE elements;
    } cases[] = {
        {"Strings", Platform::VT_VARIANT}, {"Strings", Platform::VT_I4},   {"Strings", Platform::VT_UI1},
        {"Integers", Platform::VT_BSTR},   {"Integers", Platform::VT_VARIANT}, {"Integers", Platform::VT_I2},
        {"Converted", Platform::VT_BSTR},  {"Converted", Platform::VT_I4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + std::to_string(c.elements));
        // Two elements satisfy the count check, so the element type alone decides the result.
        SafeArray a(c.elements, 2, 0);
        Variant in = Variant::FromArray(std::move(a)), out;
        EXPECT_EQ(w->InvokeMethod(Bstr::FromUtf8(c.method), &in, &out), E_INVALIDARG);
        EXPECT_EQ(out.Type(), Platform::VT_EMPTY);
    }
    EXPECT_EQ(w->calls.load(), 0);
}

TEST(WrapperConvention, ElementsAreReadByAbsoluteIndexAndConverted)
{
    auto w = CTestWrapper::Make();
    Variant in = ArrayOf(Platform::VT_BSTR, {Variant(u"a"), Variant(u"b")}), out;
    ASSERT_EQ(w->InvokeMethod(Bstr(u"Strings"), &in, &out), S_OK);
    EXPECT_EQ(out, Variant(u"a+b"));

    in = ArrayOf(Platform::VT_I4, {Variant(40), Variant(2)});
    ASSERT_EQ(w->InvokeMethod(Bstr(u"Integers"), &in, &out), S_OK);
    EXPECT_EQ(out, Variant(42));

    in = ArrayOf(Platform::VT_VARIANT, {Variant(u"7"), Variant(5)});
    ASSERT_EQ(w->InvokeMethod(Bstr(u"Converted"), &in, &out), S_OK);
    EXPECT_EQ(out, Variant(u"5=7"));

    // A conversion that fails fails the call with its own result.
    in = ArrayOf(Platform::VT_VARIANT, {Variant(u"seven"), Variant(5)});
    EXPECT_EQ(w->InvokeMethod(Bstr(u"Converted"), &in, &out), Platform::DISP_E_TYPEMISMATCH);

    // Two elements from lower bound 1 pass the count check, but index 0 is not among them.
    in = ArrayOf(Platform::VT_BSTR, {Variant(u"a"), Variant(u"b")}, 1);
    EXPECT_EQ(w->InvokeMethod(Bstr(u"Strings"), &in, &out), Platform::DISP_E_BADINDEX);
}

// The wrapper replaces whatever description the failed call left behind. A code the system has a
// text for gets that text, and any other still gets an error object, but with an empty
// description.
TEST(WrapperConvention, AFailedServerCallKeepsItsCodeWithTheTextOfThatCodeOrNone)
{
    auto w = CTestWrapper::Make();
    struct Case {
        HRESULT code;
        bool described;
    } cases[] = {
        {Platform::E_ACCESSDENIED, true},
        {Platform::E_OUTOFMEMORY, true},
        {static_cast<HRESULT>(0x8004DEAD), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        w->serverResult = c.code;
        // The server object's own description is not what the desktop gets.
        Platform::SetErrorInfo(0, Platform::MakeErrorInfo(Bstr(u"the server's own words")).Get());
        Variant out;
        // The argument may be null here because "Server" reads none.
        EXPECT_EQ(w->InvokeMethod(Bstr(u"Server"), nullptr, &out), c.code);
        Platform::ComPtr<Platform::IErrorInfo> info;
        ASSERT_EQ(Platform::GetErrorInfo(0, info.Put()), S_OK);
        ASSERT_TRUE(info);
        Bstr description;
        info->GetDescription(&description);
        EXPECT_EQ(description.Empty(), !c.described) << description.Utf8();
        EXPECT_NE(description.Utf8(), "the server's own words");
    }
}

// The call itself succeeds whatever the sinks answer, and the raise's own result travels in *out.
// The test can so tell a failed call from a sink that answered a failure.
class CTestEventWrapper final : public CEventWrapper<CTestEventWrapper> {
public:
    HRESULT InvokeMethod(const Bstr& name, const Variant*, Variant* out) override
    {
        if (SelectMethod(name, {u"Raise"}) < 0) return NoSuchMethod();
        *out = Variant(static_cast<std::int32_t>(Raise(u"OnTest", Variant(7))));
        return S_OK;
    }
};

// A sink as the channel advises it: it writes down each event, answers with `answer`, and
// can unsubscribe itself from inside the event.
class CRecordingSink final : public Platform::ComObject<CRecordingSink, IKelvoRemoteObjectEventNotification> {
public:
    std::vector<std::string> events;
    HRESULT answer = S_OK;
    // Not owned: the test keeps the connection point alive for as long as the sink may be called.
    // Null means that the sink stays subscribed.
    Platform::IConnectionPoint* unadviseFrom = nullptr;
    Platform::DWORD cookie = 0;

    // The event's data is read without a null check, so this sink suits only events that carry an
    // integer. The event is written down before unsubscribing, so the one during which the sink
    // leaves is still recorded.
    HRESULT InvokeEvent(IKelvoRemoteObject* source, const Bstr& name, const Variant* data) override
    {
        events.push_back(name.Utf8() + " " + std::to_string(data->I4()) + (source ? " from the wrapper" : ""));
        if (unadviseFrom) unadviseFrom->Unadvise(cookie);
        return answer;
    }
};

TEST(WrapperConvention, EventsGoToEveryAdvisedSinkAndWithoutSinksRaiseSucceeds)
{
    auto w = CTestEventWrapper::Make();
    Variant out;
    ASSERT_EQ(w->InvokeMethod(Bstr(u"Raise"), nullptr, &out), S_OK);
    EXPECT_EQ(out, Variant(static_cast<std::int32_t>(S_OK)));

    ComPtr<Platform::IConnectionPoint> point;
    ASSERT_EQ(w->FindConnectionPoint(Platform::IidOf<IKelvoRemoteObjectEventNotification>(), point.Put()), S_OK);
    auto first = CRecordingSink::Make(), second = CRecordingSink::Make();
    Platform::DWORD firstCookie = 0;
    ASSERT_EQ(point->Advise(static_cast<IKelvoRemoteObjectEventNotification*>(first.Get()), &firstCookie), S_OK);
    // The cookie goes straight into the sink, which needs it to unsubscribe itself; the first
    // sink's stays in the test, which ends that subscription at the end.
    ASSERT_EQ(point->Advise(static_cast<IKelvoRemoteObjectEventNotification*>(second.Get()), &second->cookie), S_OK);
    // The second unsubscribes from inside its event and answers a failure: the raise
    // gives the last answer, and nothing is locked while a sink runs.
    second->unadviseFrom = point.Get();
    second->answer = static_cast<HRESULT>(0x80040201);
    ASSERT_EQ(w->InvokeMethod(Bstr(u"Raise"), nullptr, &out), S_OK);
    // Both sinks are called, the first answering S_OK and the second, advised later, the failure
    // that comes out. By the next raise only the first is left, so the result is S_OK again.
    EXPECT_EQ(out, Variant(static_cast<std::int32_t>(0x80040201)));
    ASSERT_EQ(w->InvokeMethod(Bstr(u"Raise"), nullptr, &out), S_OK);
    EXPECT_EQ(out, Variant(static_cast<std::int32_t>(S_OK)));
    EXPECT_EQ(first->events, (std::vector<std::string>{"OnTest 7 from the wrapper", "OnTest 7 from the wrapper"}));
    EXPECT_EQ(second->events, (std::vector<std::string>{"OnTest 7 from the wrapper"}));
    EXPECT_EQ(point->Unadvise(firstCookie), S_OK);
    // A cookie is good for one Unadvise; the second finds no connection under it.
    EXPECT_EQ(point->Unadvise(firstCookie), Platform::CONNECT_E_NOCONNECTION);
    // A sink of another interface is refused.
    auto wrong = CTestWrapper::Make();
    Platform::DWORD cookie = 0;
    EXPECT_EQ(point->Advise(static_cast<IKelvoRemoteObject*>(wrong.Get()), &cookie), Platform::CONNECT_E_CANNOTCONNECT);
}

} // namespace
} // namespace KELvo::DeskGate
