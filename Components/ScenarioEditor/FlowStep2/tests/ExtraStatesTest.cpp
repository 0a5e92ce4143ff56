// The record, PIN authentication and mark-for-recording states: the Data texts they write
// (from defaults and after reading odd texts), their names, checks and child items, and the
// module registered from its scripts.
#include "Components/ScenarioEditor/FlowStep2/ExtraStates.h"
#include "Components/ScenarioEditor/FlowStep2/FlowStep2Strings.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/Guid.h"
#include "Testing/RegistryReading.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

namespace {

using namespace KELvo::FlowStep2;
using Platform::Bstr;
using Platform::ComPtr;
using Testing::RegistryReading::Opens;
using Testing::RegistryReading::Text;

// Reads the step's saved text and records a failure if the call does not return S_OK. It uses
// EXPECT because a gtest ASSERT returns without a value, which a function returning a Bstr cannot
// do.
Bstr DataOf(KELvo::IFlowStep* state)
{
    Bstr data;
    EXPECT_EQ(state->get_Data(&data), Platform::S_OK);
    return data;
}

// Loads a text and writes it out again, so a case sees what the step kept of it, in the step's own
// order and types. Damaged input has to be accepted too: put_Data must return S_OK even for
// "garbage|||".
Bstr RoundTrip(KELvo::IFlowStep* state, const Bstr& in)
{
    EXPECT_EQ(state->put_Data(in), Platform::S_OK);
    return DataOf(state);
}

Bstr NameOf(KELvo::IFlowStep* state, std::int32_t n)
{
    // The value starts as text, so a null result shows that the call itself cleared it for a
    // number without a name.
    Bstr name(u"unset");
    EXPECT_EQ(state->get_HardDisplayName(n, &name), Platform::S_OK);
    return name;
}

// The text is a count, then for each setting the length of its name, the name, a type and the
// value. Type 1 is a plain number, and type 0 a string preceded by its length. So 6|Length|1|30|
// holds the number 30, and 8|StopKeys|0|1|#| the one-character string #. An empty string leaves
// two bars in a row after its length 0.
const Bstr kRecordDefaults(
    u"7|7|Confirm|1|0|8|Greeting|0|0||6|Length|1|30|9|Recording|0|0||8|SaveDisc|1|0|8|StopKeys|0|1|#|10|UserPrompt|1|0|");
const Bstr kPinDefaults(u"2|8|Attempts|1|3|5|Users|0|0||");
const Bstr kMarkDefaults(u"2|14|RecordExternal|1|0|14|RecordInternal|1|0|");

TEST(ExtraStates, FreshStatesWriteTheirDefaults)
{
    // The temporary ComPtr lives to the end of the full expression, so the raw pointer stays valid
    // while DataOf runs.
    EXPECT_EQ(DataOf(CAARecord::Make().Get()), kRecordDefaults);
    EXPECT_EQ(DataOf(CAAAuthPIN::Make().Get()), kPinDefaults);
    EXPECT_EQ(DataOf(CMarkForRecord::Make().Get()), kMarkDefaults);
}

TEST(ExtraStates, RecordReadsOddTexts)
{
    struct Case {
        const char16_t* in;
        // Where the defaults are expected, this points into kRecordDefaults, a namespace constant
        // that outlives the test.
        const char16_t* out;
    };
    // In the fourth case Confirm 7 and UserPrompt -1 both come back as 1, while Length and
    // SaveDisc, absent from the text, take their defaults 30 and 0. The output lists seven
    // settings in the same order, whatever count the input began with.
    const Case cases[] = {
        // An empty stop-key text reads as the default.
        {u"1|8|StopKeys|0|0||", kRecordDefaults.View().data()},
        // A length stored as a string still counts.
        {u"1|6|Length|0|2|45|",
         u"7|7|Confirm|1|0|8|Greeting|0|0||6|Length|1|45|9|Recording|0|0||8|SaveDisc|1|0|8|StopKeys|0|1|#|10|UserPrompt|1|0|"},
        // A length that does not convert, and a name no setting has (not kept).
        {u"2|6|Length|0|2|xx|5|Other|0|1|y|", kRecordDefaults.View().data()},
        // Any non-zero flag is true; prompts and keys as stored.
        {u"5|7|Confirm|1|7|8|Greeting|0|5|S\\hel|9|Recording|0|5|S\\rec|8|StopKeys|0|2|*0|10|UserPrompt|1|-1|",
         u"7|7|Confirm|1|1|8|Greeting|0|5|S\\hel|6|Length|1|30|9|Recording|0|5|S\\rec|8|SaveDisc|1|0|8|StopKeys|0|2|*0|10|UserPrompt|1|1|"},
        {u"", kRecordDefaults.View().data()},
        {u"garbage|||", kRecordDefaults.View().data()},
    };
    for (const Case& c : cases) {
        // A new step for each case keeps a value read from one text from showing up in the next
        // result.
        auto record = CAARecord::Make();
        EXPECT_EQ(RoundTrip(record.Get(), Bstr(c.in)), Bstr(c.out)) << Bstr(c.in).Utf8();
    }
    // A null text gives every default, whatever was read before.
    auto record = CAARecord::Make();
    // Length is moved to 99 first; if the null text left settings alone, the result would show 99
    // instead of 30.
    record->put_Data(Bstr(u"1|6|Length|1|99|"));
    EXPECT_EQ(RoundTrip(record.Get(), Bstr()), kRecordDefaults);
}

TEST(ExtraStates, RecordNeedsBothPrompts)
{
    struct Case {
        const char16_t* greeting;
        const char16_t* recording;
        bool passes;
    };
    const Case cases[] = {
        {u"", u"", false}, {u"S\\hello", u"", false}, {u"", u"S\\rec", false}, {u"S\\hello", u"S\\rec", true}};
    for (const Case& c : cases) {
        auto record = CAARecord::Make();
        record->Greeting = Bstr(c.greeting);
        record->Recording = Bstr(c.recording);
        Bstr text;
        // A missing prompt gives S_FALSE, which is a success code in COM. A caller that tests only
        // for failure would miss it, so it has to compare with S_OK or look at the text.
        EXPECT_EQ(record->Validate(-1, &text), c.passes ? Platform::S_OK : Platform::S_FALSE);
        EXPECT_EQ(text, c.passes ? Bstr() : Bstr(u"A necessary prompt isn't configured. Please, configure."));
        // The transitions have nothing to check.
        EXPECT_EQ(record->Validate(0, &text), Platform::S_OK);
        // In the three failing cases the text still holds the message from the call above, so a
        // null here shows that Validate clears it.
        EXPECT_TRUE(text.IsNull());
    }
}

TEST(ExtraStates, PinUsersAndAttempts)
{
    auto pin = CAAAuthPIN::Make();
    // The user list is 80 characters long: two GUIDs of 38 with their braces, one comma in front,
    // two between and one behind. Attempts is the string x, which does not convert, so the default
    // 3 is expected.
    const Bstr stored(u"2|8|Attempts|0|1|x|5|Users|0|80|,{11111111-1111-1111-1111-111111111111},,"
                      u"{22222222-2222-2222-2222-222222222222},|");
    ASSERT_EQ(pin->put_Data(stored), Platform::S_OK);
    EXPECT_EQ(pin->Attempts, 3);
    // This has to be an ASSERT, since the next lines index the vector and would read past its end
    // if it were shorter.
    ASSERT_EQ(pin->Users.size(), 2u);
    EXPECT_EQ(pin->Users[0], Bstr(u"{11111111-1111-1111-1111-111111111111}"));
    EXPECT_EQ(pin->Users[1], Bstr(u"{22222222-2222-2222-2222-222222222222}"));
    // The empty entries are gone, so the length is 38 + 1 + 38 = 77, and Attempts is written back
    // as a number.
    EXPECT_EQ(DataOf(pin.Get()), Bstr(u"2|8|Attempts|1|3|5|Users|0|77|{11111111-1111-1111-1111-111111111111},"
                                      u"{22222222-2222-2222-2222-222222222222}|"));
    // Reading again replaces the list; only commas give an empty one.
    ASSERT_EQ(pin->put_Data(Bstr(u"2|8|Attempts|1|5|5|Users|0|3|,,,|")), Platform::S_OK);
    EXPECT_TRUE(pin->Users.empty());
    EXPECT_EQ(DataOf(pin.Get()), Bstr(u"2|8|Attempts|1|5|5|Users|0|0||"));
}

TEST(ExtraStates, MarkForRecordFlags)
{
    struct Case {
        const char16_t* in;
        const char16_t* out;
    };
    // The first case turns 5 into 1 and fills in the absent RecordExternal as 0. A flag stored as
    // the string 1 counts as true, but yes does not convert and leaves 0. RecordExternal is
    // written first whichever flag the input had.
    const Case cases[] = {
        {u"1|14|RecordInternal|1|5|", u"2|14|RecordExternal|1|0|14|RecordInternal|1|1|"},
        {u"1|14|RecordExternal|0|1|1|", u"2|14|RecordExternal|1|1|14|RecordInternal|1|0|"},
        {u"1|14|RecordExternal|0|3|yes|", kMarkDefaults.View().data()},
        {u"2|14|RecordExternal|1|0|14|RecordInternal|1|0|", kMarkDefaults.View().data()},
    };
    for (const Case& c : cases) {
        auto mark = CMarkForRecord::Make();
        EXPECT_EQ(RoundTrip(mark.Get(), Bstr(c.in)), Bstr(c.out)) << Bstr(c.in).Utf8();
    }
}

TEST(ExtraStates, NamesChildItemsAndPages)
{
    // These pointers keep the steps alive for the whole test; the tables below store raw pointers
    // without a reference of their own.
    auto record = CAARecord::Make();
    auto pin = CAAAuthPIN::Make();
    auto mark = CMarkForRecord::Make();
    struct Name {
        KELvo::IFlowStep* state;
        std::int32_t n;
        const char16_t* name;  // null: no name
    };
    // Number -1 asks for the step's own name, and numbers from 0 for those of its transitions. The
    // number after the last name still returns S_OK, with a null name. The PIN step answers three
    // transition names while its child item count below is 2, so neither number can be derived
    // from the other.
    const Name names[] = {
        {record.Get(), -1, u"Record"}, {record.Get(), 0, u"On cancelled"}, {record.Get(), 1, u"On recorded"},
        {record.Get(), 2, nullptr},    {pin.Get(), -1, u"Authentification"}, {pin.Get(), 0, u"Access denied"},
        {pin.Get(), 1, u"Authenticated"}, {pin.Get(), 2, u"On timeout"}, {pin.Get(), 3, nullptr},
        {mark.Get(), -1, u"Mass recording control"}, {mark.Get(), 0, u"Default"}, {mark.Get(), 1, nullptr},
    };
    for (const Name& n : names) EXPECT_EQ(NameOf(n.state, n.n), n.name ? Bstr(n.name) : Bstr()) << n.n;

    struct Fixed {
        KELvo::IFlowStep* state;
        // Both the minimum and the maximum are compared with this, so the number of child items is
        // fixed.
        std::int32_t children;
        const char16_t* url;
        std::int32_t pastPages;  // the first number without a page
    };
    const Fixed fixed[] = {
        {record.Get(), 2, u"KELvo.ORB:!{40DF24C6-902F-4b7c-A2F7-63448D1B41F7}", 2},
        {pin.Get(), 2, u"KELvo.ORB:!{5B840CA7-92AF-460e-9A4E-2AF4B8629F74}", 3},
        {mark.Get(), 1, u"KELvo.ORB:!{C597D780-CA73-4ffe-889B-9B1A980D023B}", 1},
    };
    for (const Fixed& f : fixed) {
        std::int32_t count = 0;
        EXPECT_EQ(f.state->get_MinChildItemCount(&count), Platform::S_OK);
        EXPECT_EQ(count, f.children);
        EXPECT_EQ(f.state->get_MaxChildItemCount(&count), Platform::S_OK);
        EXPECT_EQ(count, f.children);
        EXPECT_EQ(f.state->get_Category(&count), Platform::S_OK);
        EXPECT_EQ(count, 1);
        Bstr url;
        EXPECT_EQ(f.state->get_ServiceBlockURL(&url), Platform::S_OK);
        EXPECT_EQ(url, Bstr(f.url));
        Bstr description(u"x");
        EXPECT_EQ(f.state->get_HardDescription(-1, &description), Platform::S_OK);
        EXPECT_TRUE(description.IsNull());
        EXPECT_EQ(f.state->AddChildItem(), Platform::E_FAIL);
        // The valid numbers end at children - 1. For the record step, 2 is out of range and gives
        // E_FAIL, while 1 names an existing item and gives S_FALSE.
        EXPECT_EQ(f.state->DeleteChildItem(f.children), Platform::E_FAIL);
        EXPECT_EQ(f.state->DeleteChildItem(f.children - 1), Platform::S_FALSE);
        EXPECT_EQ(f.state->CreatePropertyPages(nullptr, f.pastPages), Platform::E_UNEXPECTED);
        Bstr text;
        EXPECT_EQ(f.state->Validate(0, &text), Platform::S_OK);
    }
}

// ---- The module ---------------------------------------------------------------------------

struct ModuleClass {
    // The name without a version; the test appends ".1" to get the versioned one.
    const char* progId;
    const char* clsid;
    const char* name;
    const char16_t* displayName;
};
const ModuleClass kClasses[] = {
    {"FlowStep.AARecord", "{F84D1BCA-8D71-4918-839F-50329236112E}", "Kelvo Auto Attendant Record Object", u"Record"},
    {"FlowStep.AAAuthPIN", "{0AC8FC34-3469-40E3-9976-C8B4224A49ED}", "Kelvo Auto Attendant AuthPIN Object",
     u"Authentification"},
    {"FlowStep.MarkForRecord", "{32A3F7B6-E91F-4AD7-B985-B4E8ABE04FB7}", "Kelvo Auto Attendant Mark for Record Object",
     u"Mass recording control"},
};
const char kCategory[] = "Component Categories\\{09AB0FDA-0185-4abc-8E88-709E969B1CD8}";

TEST(FlowStep2Module, RegistersTheThreeClassesAndLeavesTheCategory)
{
    // Everything below reads the keys written here, so the test stops if registration fails.
    ASSERT_EQ(Platform::RegisterModule(KELVO_FLOWSTEP2_MODULE), Platform::S_OK);
    Platform::Registry::Key key;
    for (const ModuleClass& c : kClasses) {
        const std::string vi = c.progId;
        const std::string clsid = std::string("CLSID\\") + c.clsid;
        ASSERT_TRUE(Opens(vi + ".1", &key)) << vi;
        EXPECT_EQ(Text(key), c.name);
        // The names and the class refer to each other: FlowStep.AARecord leads to
        // FlowStep.AARecord.1 through CurVer, and the class key leads back to both.
        ASSERT_TRUE(Opens(vi + "\\CurVer", &key)) << vi;
        EXPECT_EQ(Text(key), vi + ".1");
        ASSERT_TRUE(Opens(clsid, &key)) << vi;
        EXPECT_EQ(Text(key), c.name);
        ASSERT_TRUE(Opens(clsid + "\\ProgID", &key));
        EXPECT_EQ(Text(key), vi + ".1");
        ASSERT_TRUE(Opens(clsid + "\\VersionIndependentProgID", &key));
        EXPECT_EQ(Text(key), vi);
        EXPECT_TRUE(Opens(clsid + "\\Programmable"));
        ASSERT_TRUE(Opens(clsid + "\\InprocServer32", &key));
        EXPECT_EQ(Text(key, "ThreadingModel"), "Apartment");
        // Only part of the library's path is compared, so the test does not depend on the folder
        // it was built in.
        EXPECT_NE(Text(key).find("FlowStep2"), std::string::npos);
        // The core states' library, not this module's own.
        ASSERT_TRUE(Opens(clsid + "\\TypeLib", &key));
        EXPECT_EQ(Text(key), "{4781D3DB-0FA8-474E-90B8-CE5BD652D512}");
        EXPECT_TRUE(Opens(clsid + "\\Implemented Categories\\{09AB0FDA-0185-4abc-8E88-709E969B1CD8}"));

        // Declared inside the loop, so each object is released before the module is unregistered.
        ComPtr<KELvo::IFlowStep> state;
        // Creating by name needs the registered entries, so this must come before
        // UnregisterModule.
        ASSERT_EQ(Platform::CreateInstanceByName(Bstr::FromUtf8(vi).View(), nullptr, KELvo::IFlowStep::iid,
                                                 state.PutVoid()),
                  Platform::S_OK);
        EXPECT_EQ(NameOf(state.Get(), -1), Bstr(c.displayName));
    }
    ASSERT_TRUE(Opens(kCategory, &key));
    EXPECT_EQ(Text(key, "409"), "KELvo Auto Attendant Objects");

    ASSERT_EQ(Platform::UnregisterModule(KELVO_FLOWSTEP2_MODULE), Platform::S_OK);
    for (const ModuleClass& c : kClasses) {
        EXPECT_FALSE(Opens(std::string("CLSID\\") + c.clsid)) << c.progId;
        EXPECT_FALSE(Opens(std::string(c.progId) + ".1")) << c.progId;
    }
    // Unregistering removes the class keys but must leave the category and its description in
    // place.
    ASSERT_TRUE(Opens(kCategory, &key));
    EXPECT_EQ(Text(key, "409"), "KELvo Auto Attendant Objects");
}

TEST(FlowStep2Module, ClassObjectOfAForeignClass)
{
    // RTLD_NOW resolves the library's undefined symbols at load, so a missing one fails here with
    // a message from dlerror. RTLD_LOCAL keeps its symbols out of the lookup for libraries loaded
    // later.
    void* module = dlopen(KELVO_FLOWSTEP2_MODULE, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(module, nullptr) << dlerror();
    using GetClassObject = Platform::HRESULT (*)(const Platform::CLSID&, const Platform::IID&, void**);
    // dlsym returns an untyped pointer, so the compiler cannot check that the alias matches the
    // exported function.
    auto get = reinterpret_cast<GetClassObject>(dlsym(module, "DllGetClassObject"));
    ASSERT_NE(get, nullptr);
    // A non-null start value lets the nullptr check show that a refused request clears the output.
    void* object = reinterpret_cast<void*>(1);
    // The placeholder's class: a state class, but another module's.
    EXPECT_EQ(get(Platform::MakeGuid("{23CDAB58-1983-4643-BD53-0AECFE2B6973}"), Platform::IID_IClassFactory, &object),
              Platform::CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_EQ(object, nullptr);
    ComPtr<Platform::IUnknown> factory;
    EXPECT_EQ(get(Platform::MakeGuid(kClasses[0].clsid), Platform::IID_IClassFactory, factory.PutVoid()), Platform::S_OK);
    // The factory's code lives in the loaded library. Its reference must go before dlclose, or the
    // release at the end of the scope could call into unmapped code.
    factory.Reset();
    dlclose(module);
}

} // namespace
