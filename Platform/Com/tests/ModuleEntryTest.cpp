// A module's entry points: nothing its code throws leaves it, and its class objects are
// kept per class, fresh per single-use request, and made again after Term.
#include "Platform/Com/tests/TestGreeter.h"

#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <stdexcept>

namespace {

using namespace Platform;
using namespace ComTest;

// The description of the thread's error information, taking it; "none" when there is none.
std::string TakeDescription()
{
    ComPtr<IErrorInfo> info;
    if (GetErrorInfo(0, info.Put()) != S_OK) return "none";
    Bstr d;
    info->GetDescription(&d);
    return d.Utf8();
}

TEST(EntryPointBoundary, WhatAModuleThrowsBecomesAFailureResult)
{
    struct Case {
        const char* name;
        std::function<HRESULT()> body;
        HRESULT hr;
        const char* errorInfo; // the thread's error information afterwards
    } cases[] = {
        {"a result passes, error information untouched", [] { return S_FALSE; }, S_FALSE, "left over"},
        {"ComError", []() -> HRESULT { throw ComError(E_ACCESSDENIED, std::string_view("not here")); },
         E_ACCESSDENIED, "not here"},
        {"ComError without a description", []() -> HRESULT { throw ComError(CO_E_ERRORINDLL); }, CO_E_ERRORINDLL,
         "none"},
        {"out of memory", []() -> HRESULT { throw std::bad_alloc(); }, E_OUTOFMEMORY, "none"},
        {"another exception", []() -> HRESULT { throw std::runtime_error("broken"); }, E_UNEXPECTED, "none"},
        {"not an exception class", []() -> HRESULT { throw 42; }, E_UNEXPECTED, "none"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetErrorInfo(0, MakeErrorInfo(Bstr(u"left over")).Get());
        EXPECT_EQ(EntryPointBoundary(c.body), c.hr);
        EXPECT_EQ(TakeDescription(), c.errorInfo);
    }
}

int g_registered = 0;

HRESULT RefuseRegistration(ComModule&, bool) { throw ComError(E_ACCESSDENIED, std::string_view("no keys here")); }
HRESULT NoteRegistration(ComModule&, bool)
{
    ++g_registered;
    return S_OK;
}

TEST(EntryPointBoundary, RegistrationStopsAtTheClassThatThrows)
{
    const ObjectMapEntry objects[] = {
        {nullptr, nullptr, NoteRegistration},
        {nullptr, nullptr, RefuseRegistration},
        {nullptr, nullptr, NoteRegistration},
    };
    ComModule module(objects);
    g_registered = 0;
    EXPECT_EQ(EntryPointBoundary([&] { return module.RegisterServer(); }), E_ACCESSDENIED);
    EXPECT_EQ(TakeDescription(), "no keys here");
    EXPECT_EQ(g_registered, 1);
}

TEST(ModuleClassObjects, KeptPerClassFreshPerSingleUseRequestMadeAgainAfterTerm)
{
    const ObjectMapEntry objects[] = {
        {&ClassInfo_Counter, CreatorOf<CCounter>},
        {&ClassInfo_Greeter, CreatorOf<CGreeter>, FactoryKind::SingleUse},
    };
    ComModule module(objects);
    auto classObject = [&](const CoClassInfo& info) {
        ComPtr<IClassFactory> f;
        EXPECT_EQ(module.GetClassObject(info.clsid, IID_IClassFactory, f.PutVoid()), S_OK);
        return f;
    };

    const ComPtr<IClassFactory> counter = classObject(ClassInfo_Counter);
    EXPECT_TRUE(counter == classObject(ClassInfo_Counter));
    const ComPtr<IClassFactory> greeter = classObject(ClassInfo_Greeter);
    EXPECT_TRUE(greeter && !(greeter == classObject(ClassInfo_Greeter)));

    void* p = &module;
    EXPECT_EQ(module.GetClassObject(GUID_NULL, IID_IClassFactory, &p), CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(module.GetClassObject(ClassInfo_Counter.clsid, IID_IClassFactory, nullptr), E_POINTER);

    // The module object is never destroyed: Term is what drops its class objects.
    module.Term();
    const ComPtr<IClassFactory> again = classObject(ClassInfo_Counter);
    EXPECT_TRUE(again && !(again == counter));
    module.Term();
}

} // namespace
