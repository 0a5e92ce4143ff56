// Late-bound calls through a generated dispatch table.
#include "Platform/Com/tests/TestGreeter.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using namespace Platform;
using namespace ComTest;

// One call by name with its expected outcome; the result is compared only when hr is a success
// code.
struct CallCase {
    const char* what;
    const char16_t* name;
    WORD flags;
    std::vector<Variant> args; // natural order
    HRESULT hr;
    Variant result;
    // Index into the reversed argument array: for a two-argument call the first argument is 1 and
    // the second is 0.
    UINT argErr = 0; // checked when hr is a per-argument error
};

// Calls by name, arguments in reverse order in DISPPARAMS as callers pass them.
HRESULT CallByName(IDispatch* d, const char16_t* name, WORD flags, std::vector<Variant> args, Variant* result,
                   UINT* argErr, EXCEPINFO* excep = nullptr)
{
    DISPID id = DISPID_UNKNOWN;
    const char16_t* names[] = {name};
    HRESULT hr = d->GetIDsOfNames(GUID_NULL, names, 1, 0, &id);
    // A name that does not resolve ends the call here, before Invoke, and leaves result and argErr
    // untouched.
    if (FAILED(hr)) return hr;
    // DISPPARAMS wants the last argument first: Add(2, "3.5") is sent as {"3.5", 2}. The vector
    // must live until Invoke returns, because dp only points into it.
    std::vector<Variant> reversed(args.rbegin(), args.rend());
    DISPPARAMS dp;
    dp.rgvarg = reversed.data();
    dp.cArgs = static_cast<UINT>(reversed.size());
    // A property put passes its new value as an argument named DISPID_PROPERTYPUT. The variable
    // stands outside the if because dp holds its address until Invoke.
    DISPID put = DISPID_PROPERTYPUT;
    if (flags & DISPATCH_PROPERTYPUT) {
        dp.rgdispidNamedArgs = &put;
        dp.cNamedArgs = 1;
    }
    return d->Invoke(id, GUID_NULL, 0, flags, &dp, result, excep, argErr);
}

TEST(DispatchTable, CallsByNameConvertArgumentsAndReportErrors)
{
    ComPtr<CGreeter> g = CGreeter::Make();
    ComPtr<IDispatch> d = g.As<IDispatch>();
    ASSERT_TRUE(d);
    // Argument errors follow the reversed order: ("seven", 1) travels as {1, "seven"}, so the bad
    // value is at index 1, while ("x") as second argument is at index 0. In the overflow row 2 to
    // the 40th does not fit the first parameter. Calling a member with the wrong kind of flag
    // gives DISP_E_MEMBERNOTFOUND, just as a missing id does, but an unknown name fails earlier.
    const CallCase cases[] = {
        {"arguments converted by ChangeType", u"Add", DISPATCH_METHOD, {Variant(2), Variant(u"3.5")}, S_OK, Variant(5.5)},
        {"names ignore case", u"aDD", DISPATCH_METHOD, {Variant(1), Variant(1.25)}, S_OK, Variant(2.25)},
        {"optional argument takes its default", u"Greet", DISPATCH_METHOD, {Variant(2)}, S_OK,
         Variant(u"Hello, world!Hello, world!")},
        {"optional argument given", u"Greet", DISPATCH_METHOD | DISPATCH_PROPERTYGET, {Variant(1), Variant(ToneNeutral)},
         S_OK, Variant(u"Hello, world.")},
        {"property get", u"Name", DISPATCH_PROPERTYGET, {}, S_OK, Variant(u"world")},
        {"default member", u"Value", DISPATCH_PROPERTYGET, {}, S_OK, Variant(u"Hello, world")},
        {"too few arguments", u"Add", DISPATCH_METHOD, {Variant(1)}, DISP_E_BADPARAMCOUNT, Variant()},
        {"too many arguments", u"Add", DISPATCH_METHOD, {Variant(1), Variant(2), Variant(3)}, DISP_E_BADPARAMCOUNT,
         Variant()},
        {"argument that does not convert", u"Add", DISPATCH_METHOD, {Variant(u"seven"), Variant(1)},
         DISP_E_TYPEMISMATCH, Variant(), 1},
        {"second argument that does not convert", u"Add", DISPATCH_METHOD, {Variant(7), Variant(u"x")},
         DISP_E_TYPEMISMATCH, Variant(), 0},
        {"overflow", u"Add", DISPATCH_METHOD, {Variant(std::int64_t(1) << 40), Variant(1)}, DISP_E_OVERFLOW, Variant(),
         1},
        {"method called as a put", u"Add", DISPATCH_PROPERTYPUT, {Variant(1), Variant(2)}, DISP_E_MEMBERNOTFOUND,
         Variant()},
        {"property called as a method", u"Name", DISPATCH_METHOD, {}, DISP_E_MEMBERNOTFOUND, Variant()},
        {"unknown name", u"Shout", DISPATCH_METHOD, {}, DISP_E_UNKNOWNNAME, Variant()},
    };
    for (const CallCase& c : cases) {
        SCOPED_TRACE(c.what);
        Variant result;
        // 99 is no valid index here, so an expected 0 shows that Invoke really wrote it.
        UINT argErr = 99;
        EXPECT_EQ(CallByName(d.Get(), c.name, c.flags, c.args, &result, &argErr), c.hr);
        if (SUCCEEDED(c.hr)) {
            EXPECT_EQ(result, c.result);
        }
        if (c.hr == DISP_E_TYPEMISMATCH || c.hr == DISP_E_OVERFLOW) {
            EXPECT_EQ(argErr, c.argErr);
        }
    }
}

TEST(DispatchTable, PropertyPutNamedArgumentsAndUnknownMembers)
{
    ComPtr<CGreeter> g = CGreeter::Make();
    ComPtr<IDispatch> d = g.As<IDispatch>();
    Variant r;
    UINT argErr = 0;
    // A put has no result to return, so the result pointer may be null.
    ASSERT_EQ(CallByName(d.Get(), u"Name", DISPATCH_PROPERTYPUT, {Variant(u"Ann")}, nullptr, &argErr), S_OK);
    EXPECT_EQ(CallByName(d.Get(), u"Greet", DISPATCH_METHOD, {Variant(1)}, &r, &argErr), S_OK);
    EXPECT_EQ(r, Variant(u"Hello, Ann!"));

    // Parameter names resolve to their positions; a named argument fills that parameter.
    const char16_t* names[] = {u"Greet", u"TONE", u"times"};
    DISPID ids[3];
    ASSERT_EQ(d->GetIDsOfNames(GUID_NULL, names, 3, 0, ids), S_OK);
    EXPECT_EQ(ids[0], 2);
    EXPECT_EQ(ids[1], 1);
    EXPECT_EQ(ids[2], 0);
    // Named arguments come first in the array, matched by index with the list of names: args[0]
    // goes to parameter 1, the tone, and args[1] is the one positional argument and fills
    // parameter 0, times.
    Variant args[] = {Variant(ToneNeutral), Variant(1)};
    DISPID named[] = {1};
    DISPPARAMS dp{args, named, 2, 1};
    ASSERT_EQ(d->Invoke(2, GUID_NULL, 0, DISPATCH_METHOD, &dp, &r, nullptr, &argErr), S_OK);
    EXPECT_EQ(r, Variant(u"Hello, Ann."));

    // One unknown parameter name fails the whole lookup, and its slot is set to DISPID_UNKNOWN.
    const char16_t* bad[] = {u"Greet", u"volume"};
    EXPECT_EQ(d->GetIDsOfNames(GUID_NULL, bad, 2, 0, ids), DISP_E_UNKNOWNNAME);
    EXPECT_EQ(ids[1], DISPID_UNKNOWN);
    EXPECT_EQ(d->Invoke(1234, GUID_NULL, 0, DISPATCH_METHOD, &dp, &r, nullptr, &argErr), DISP_E_MEMBERNOTFOUND);
    // Starts at 7 so that the 0, meaning no type information is offered, must have been written by
    // the call.
    UINT count = 7;
    EXPECT_EQ(d->GetTypeInfoCount(&count), S_OK);
    EXPECT_EQ(count, 0u);
}

TEST(DispatchTable, FailureBecomesExceptionWithErrorInfo)
{
    ComPtr<CGreeter> g = CGreeter::Make();
    ComPtr<IDispatch> d = g.As<IDispatch>();
    EXCEPINFO e;
    Variant r;
    UINT argErr = 0;
    // With an EXCEPINFO supplied, Invoke returns the general DISP_E_EXCEPTION, and the method's
    // own code moves to scode with its text beside it.
    EXPECT_EQ(CallByName(d.Get(), u"Fail", DISPATCH_METHOD, {Variant(u"not today")}, &r, &argErr, &e),
              DISP_E_EXCEPTION);
    EXPECT_EQ(e.scode, E_GREETER_REFUSED);
    EXPECT_EQ(e.bstrDescription, Bstr(u"not today"));
    // Without an EXCEPINFO the method's own result comes back.
    EXPECT_EQ(CallByName(d.Get(), u"Fail", DISPATCH_METHOD, {Variant(u"again")}, &r, &argErr), E_GREETER_REFUSED);
    EXPECT_EQ(CallByName(d.Get(), u"Greet", DISPATCH_METHOD, {Variant(-1)}, &r, &argErr, &e), DISP_E_EXCEPTION);
    EXPECT_EQ(e.scode, E_INVALIDARG);
    EXPECT_EQ(e.bstrDescription, Bstr(u"times must not be negative"));

    // A method that fails without error information of its own does not report what
    // an earlier call left on the thread.
    EXPECT_EQ(CallByName(d.Get(), u"Fail", DISPATCH_METHOD, {Variant(u"left behind")}, &r, &argErr), E_GREETER_REFUSED);
    // Member 5 swaps its two arguments, and "word" can't become a 32-bit integer. The mismatch
    // arises inside the call, so it is reported as an exception with DISP_E_TYPEMISMATCH in scode,
    // not as Invoke's own argument error.
    Variant word(u"word");
    std::int32_t n = 1;
    Variant args[] = {Variant::ByRef(VT_I4, &n), Variant::ByRef(VT_VARIANT, &word)};
    DISPPARAMS dp{args, nullptr, 2, 0};
    ASSERT_EQ(d->Invoke(5, GUID_NULL, 0, DISPATCH_METHOD, &dp, &r, &e, &argErr), DISP_E_EXCEPTION);
    EXPECT_EQ(e.scode, DISP_E_TYPEMISMATCH);
    // An empty text shows that "left behind" from the previous call did not leak into this one.
    EXPECT_TRUE(e.bstrDescription.View().empty());
}

TEST(DispatchTable, OutArgumentsByReferenceAndObjects)
{
    ComPtr<CGreeter> g = CGreeter::Make();
    ComPtr<IDispatch> d = g.As<IDispatch>();
    Variant a(u"41");
    std::int32_t b = 7;
    Variant args[] = {Variant::ByRef(VT_I4, &b), Variant::ByRef(VT_VARIANT, &a)}; // reversed: (a, b)
    DISPPARAMS dp{args, nullptr, 2, 0};
    Variant r;
    UINT argErr = 0;
    ASSERT_EQ(d->Invoke(5, GUID_NULL, 0, DISPATCH_METHOD, &dp, &r, nullptr, &argErr), S_OK);
    // The VARIANT reference takes the type of the new value, so the text "41" is replaced by an
    // integer 7; the typed reference keeps its type and receives 41.
    EXPECT_EQ(a, Variant(7));
    EXPECT_EQ(b, 41);
    // Storage of another type is read and written back converted.
    std::int64_t cy = 30000; // 3
    // VT_CY is an integer scaled by 10000. The swap now exchanges a = 7 with 30000, read as 3, so
    // a becomes 3 and cy becomes 7 * 10000 = 70000. args[1] still refers to a.
    args[0] = Variant::ByRef(VT_CY, &cy);
    ASSERT_EQ(d->Invoke(5, GUID_NULL, 0, DISPATCH_METHOD, &dp, &r, nullptr, &argErr), S_OK);
    EXPECT_EQ(a, Variant(3));
    EXPECT_EQ(cy, 70000);

    // An object result comes back as a dispatch pointer to the same object.
    ASSERT_EQ(DispatchCall(d.Get(), u"Self", DISPATCH_PROPERTYGET, nullptr, 0, &r), S_OK);
    ASSERT_EQ(r.Type(), VT_DISPATCH);
    // Pointers to different interfaces of one object may differ in value, so identity is compared
    // instead of addresses.
    EXPECT_TRUE(IsSameObject(r.Dispatch(), g.As<IGreeter>().Get()));

    // An optional VARIANT left out arrives as the "missing" error value.
    Variant on[] = {Variant(true)};
    ASSERT_EQ(DispatchCall(d.Get(), u"Flag", DISPATCH_METHOD, on, 1, &r), S_OK);
    // The result does not show how the omitted argument arrived, so the value the object recorded
    // is read directly.
    EXPECT_EQ(g->lastExtra_, Variant::Error(DISP_E_PARAMNOTFOUND));
    ASSERT_EQ(DispatchCall(d.Get(), u"Flag", DISPATCH_METHOD, on, 1, &r), S_OK);
    EXPECT_EQ(r, Variant(true));
}

TEST(DispatchTable, ObjectConvertsThroughItsDefaultMember)
{
    ComPtr<CGreeter> g = CGreeter::Make();
    g->put_Name(Bstr(u"Bo"));
    Variant obj(static_cast<IDispatch*>(g.As<IDispatch>().Get()));
    Variant text;
    // Converting an object to text reads its default member, here Value, which greets the name
    // just set.
    ASSERT_EQ(ChangeType(text, obj, VT_BSTR), S_OK);
    EXPECT_EQ(text, Variant(u"Hello, Bo"));
    Variant value;
    ASSERT_EQ(GetDefaultValue(g.As<IDispatch>().Get(), &value), S_OK);
    EXPECT_EQ(value, text);
}

TEST(DispatchTable, InheritedMembersOfADerivedDualInterface)
{
    // ILoudGreeter's table carries IGreeter's members too.
    const DispTable& t = DispTableOf(static_cast<ILoudGreeter*>(nullptr));
    ASSERT_NE(DispTableFind(t, u"shout"), nullptr);
    ASSERT_NE(DispTableFind(t, u"greet"), nullptr);
    // The same id that IGreeter itself gives Greet, so ids stay valid through the derived
    // interface.
    EXPECT_EQ(DispTableFind(t, u"greet")->dispid, 2);
    EXPECT_EQ(DispTableFind(t, u"Nothing"), nullptr);
}

} // namespace
