#include "Components/Loom/Loom.h"
#include "Components/Loom/Recurrence/DescriptionText.h"

#include "Platform/Com/DispatchTable.h"
#include "Platform/Com/ErrorInfo.h"
#include "Platform/Com/Object.h"
#include "Platform/PropertySet/PropertySet.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

#ifdef KELVO_PROPERTY_SET_MODULE
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/RegistrationStore.h"
#endif

using namespace KELvo;
using Platform::Bstr;
using Platform::ComError;
using Platform::ComPtr;
using Platform::HRESULT;
using Platform::Variant;
using Platform::PropertySet::IPersistentPropertySet;

namespace {

// A set that holds what the test gives it: Load keeps the values set up beforehand, Save
// answers a fixed text, and either can fail with an error description of its own.
class FakeSet final : public Platform::ComObject<FakeSet, Platform::DispatchImpl<IPersistentPropertySet>> {
public:
    std::vector<std::pair<std::u16string, Variant>> puts;
    std::map<std::u16string, Variant> values;
    std::u16string loaded;
    HRESULT loadResult = Platform::S_OK;
    HRESULT saveResult = Platform::S_OK;
    std::u16string failingName;
    HRESULT getResult = Platform::S_OK;

    HRESULT GetValue(const Bstr& name, Variant* value) override
    {
        if (name.View() == failingName)
            return Fail(getResult, u"the set cannot give it");
        auto it = values.find(std::u16string(name.View()));
        *value = it == values.end() ? Variant() : it->second;
        return Platform::S_OK;
    }
    HRESULT PutValue(const Bstr& name, const Variant& value) override
    {
        puts.emplace_back(name.View(), value);
        // A refused put leaves an error behind that must not be taken for the save's.
        return Fail(Platform::DISP_E_TYPEMISMATCH, u"refused put");
    }
    HRESULT Remove(const Bstr&) override { return Platform::E_NOTIMPL; }
    HRESULT get_Root(Platform::PropertySet::IPropertySetNode**) override { return Platform::E_NOTIMPL; }
    HRESULT Has(const Bstr&, Platform::VARIANT_BOOL*) override { return Platform::E_NOTIMPL; }
    HRESULT get_Count(std::int32_t*) override { return Platform::E_NOTIMPL; }
    HRESULT Names(Platform::IEnumVARIANT**) override { return Platform::E_NOTIMPL; }
    HRESULT Load(const Bstr& text) override
    {
        if (Platform::FAILED(loadResult))
            return Fail(loadResult, u"the parser's description");
        loaded = text.View();
        return Platform::S_OK;
    }
    HRESULT Save(Bstr* text) override
    {
        if (Platform::FAILED(saveResult))
            return saveResult; // no description of its own
        *text = Bstr(u"saved text");
        return Platform::S_OK;
    }

private:
    static HRESULT Fail(HRESULT hr, const char16_t* description)
    {
        Platform::SetErrorInfo(0, Platform::MakeErrorInfo(Bstr(description)).Get());
        return hr;
    }
};

Variant I2(std::int16_t v) { return std::move(Variant().SetI2(v)); }
Variant R8(double v) { return std::move(Variant().SetR8(v)); }

// The outcome of reading, as text: the five values, or the error and its description.
template <class F>
std::string Outcome(F&& read)
{
    try {
        ScheduleDescription d = read();
        return std::to_string(d.StartTime) + " " + std::to_string(d.EndTime) + " " + std::to_string(d.RecurrenceType) +
               " " + std::to_string(d.RecurrenceFlags) + " " + std::to_string(d.RecurrencePeriod);
    } catch (const ComError& e) {
        char hr[16];
        std::snprintf(hr, sizeof hr, "%08X", static_cast<unsigned>(e.Error()));
        return std::string(hr) + " " + e.Description().Utf8();
    }
}

const ScheduleDescription kWeekdaysAtNine{45292.375, 0, TSK_RECURRENCE_DAILY, 62, 1};

} // namespace

TEST(RecurrenceDescriptionText, WritesTheFiveValuesInOrderAndReturnsTheSavedText)
{
    ComPtr<FakeSet> set = FakeSet::Make();
    Bstr text = WriteDescriptionText(ScheduleDescription{45292.375, 45300.5, TSK_RECURRENCE_WEEKLY, 0x1002, 2}, set.Get());
    EXPECT_EQ(text.Utf8(), "saved text");
    const std::pair<std::u16string, Variant> expected[] = {
        {u"StartTime", Variant::Date(45292.375)}, {u"EndTime", Variant::Date(45300.5)}, {u"Type", Variant(2)},
        {u"Flags", Variant(0x1002)},              {u"Period", Variant(2)},
    };
    ASSERT_EQ(set->puts.size(), std::size(expected));
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        EXPECT_EQ(set->puts[i].first, expected[i].first) << i;
        EXPECT_TRUE(set->puts[i].second == expected[i].second) << i; // same type and value
    }
}

TEST(RecurrenceDescriptionText, WritingFailures)
{
    EXPECT_EQ(Outcome([] {
                  WriteDescriptionText(kWeekdaysAtNine, nullptr);
                  return ScheduleDescription{};
              }).substr(0, 8),
              "80070057");
    // The save's failure is the result, without the description a refused put left.
    ComPtr<FakeSet> set = FakeSet::Make();
    set->saveResult = Platform::E_OUTOFMEMORY;
    try {
        WriteDescriptionText(kWeekdaysAtNine, set.Get());
        FAIL() << "no error";
    } catch (const ComError& e) {
        EXPECT_EQ(e.Error(), Platform::E_OUTOFMEMORY);
        EXPECT_NE(e.Description().Utf8(), "refused put");
    }
}

TEST(RecurrenceDescriptionText, ReadingChecksEachValue)
{
    Platform::DATE storage = 45292.5;
    std::int32_t i4Storage = 1;
    struct Case {
        int line;
        const char16_t* name; // the value replaced; null: none
        Variant value;
        std::string outcome;
    };
    const Case cases[] = {
        {__LINE__, nullptr, Variant(), "45292.375000 0.000000 1 62 1"},
        // A date by reference is followed; another numeric type is read as a date.
        {__LINE__, u"StartTime", Variant::ByRef(Platform::VT_DATE, &storage), "45292.500000 0.000000 1 62 1"},
        {__LINE__, u"EndTime", R8(45300.25), "45292.375000 45300.250000 1 62 1"},
        {__LINE__, u"StartTime", Variant(45000), "45000.000000 0.000000 1 62 1"},
        // A value sharing no bit with VT_DATE.
        {__LINE__, u"StartTime", Variant(u"2024-01-01"), "80004005 Assertion failed - v.vt&VT_DATE"},
        {__LINE__, u"EndTime", Variant(), "80004005 Assertion failed - v.vt&VT_DATE"},
        // A type that passes the bit test but is no date.
        {__LINE__, u"EndTime", Variant::Error(Platform::E_FAIL), "80020005"},
        // Integers must be exactly VT_I4.
        {__LINE__, u"Type", I2(1), "80004005 Assertion failed - v.vt==VT_I4"},
        {__LINE__, u"Flags", Variant(), "80004005 Assertion failed - v.vt==VT_I4"},
        {__LINE__, u"Period", Variant::ByRef(Platform::VT_I4, &i4Storage), "80004005 Assertion failed - v.vt==VT_I4"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        ComPtr<FakeSet> set = FakeSet::Make();
        set->values = {{u"StartTime", Variant::Date(45292.375)}, {u"EndTime", Variant::Date(0)}, {u"Type", Variant(1)},
                       {u"Flags", Variant(62)}, {u"Period", Variant(1)}};
        if (c.name)
            set->values[c.name] = c.value;
        std::string outcome = Outcome([&] { return ReadDescriptionText(Bstr(u"the text"), set.Get()); });
        // A conversion failure carries the system's text: only its code is pinned.
        EXPECT_EQ(outcome.substr(0, c.outcome.size()), c.outcome);
        EXPECT_EQ(set->loaded, u"the text");
    }
}

TEST(RecurrenceDescriptionText, ReadingFailuresOfTheSetArePassedOn)
{
    const std::string invalidArg = "80070057";
    EXPECT_EQ(Outcome([] { return ReadDescriptionText(Bstr(u"x"), nullptr); }).substr(0, 8), invalidArg);
    ComPtr<FakeSet> set = FakeSet::Make();
    EXPECT_EQ(Outcome([&] { return ReadDescriptionText(Bstr(), set.Get()); }).substr(0, 8), invalidArg);

    set->loadResult = Platform::E_FAIL;
    EXPECT_EQ(Outcome([&] { return ReadDescriptionText(Bstr(u"<bad"), set.Get()); }),
              "80004005 the parser's description");

    set = FakeSet::Make();
    set->failingName = u"Flags";
    set->getResult = Platform::E_OUTOFMEMORY;
    set->values = {{u"StartTime", Variant::Date(1)}, {u"EndTime", Variant::Date(0)}, {u"Type", Variant(1)}};
    EXPECT_EQ(Outcome([&] { return ReadDescriptionText(Bstr(u""), set.Get()); }), "8007000E the set cannot give it");
}

#ifdef KELVO_PROPERTY_SET_MODULE
namespace {

class RecurrenceDescriptionTextOnTheSet : public ::testing::Test {
protected:
    void SetUp() override
    {
        Platform::SetRegistrationStore(Platform::MakeMemoryRegistrationStore());
        ASSERT_EQ(Platform::RegisterModule(KELVO_PROPERTY_SET_MODULE), Platform::S_OK);
    }
    void TearDown() override
    {
        Platform::CoFreeUnusedLibraries();
        Platform::SetRegistrationStore(nullptr);
    }
    // A fresh set for every text, as the scheduler and the conference store make them.
    static ComPtr<IPersistentPropertySet> NewSet()
    {
        ComPtr<IPersistentPropertySet> set;
        EXPECT_EQ(Platform::CoCreateInstance(Platform::PropertySet::CLSID_PersistentPropertySet, nullptr,
                                             Platform::CLSCTX_INPROC_SERVER, IPersistentPropertySet::iid,
                                             set.PutVoid()),
                  Platform::S_OK);
        return set;
    }
};

} // namespace

TEST_F(RecurrenceDescriptionTextOnTheSet, TheTextOfWeekdaysAtNineReadsBack)
{
    const std::string text = "<xml><DomFactory><StartTime _d=\"45292.375\"/><EndTime _d=\"0\"/><Type _i=\"1\"/>"
                             "<Flags _i=\"62\"/><Period _i=\"1\"/></DomFactory></xml>";
    ComPtr<IPersistentPropertySet> set = NewSet();
    ASSERT_TRUE(set);
    EXPECT_EQ(WriteDescriptionText(kWeekdaysAtNine, set.Get()).Utf8(), text);

    ComPtr<IPersistentPropertySet> other = NewSet();
    ASSERT_TRUE(other);
    EXPECT_TRUE(ReadDescriptionText(Bstr::FromUtf8(text), other.Get()) == kWeekdaysAtNine);

    // Every field survives the round trip, times of day and the fixed-start bit included.
    const ScheduleDescription full{45292.0 + 1.0 / 86400, 45658.999988425923, TSK_RECURRENCE_YEARLYDOW,
                                   TSK_THURSDAY | TSK_FOURTH | TSK_HAS_END_DATE | kFixedStartFlag, 3};
    Bstr saved = WriteDescriptionText(full, NewSet().Get());
    EXPECT_TRUE(ReadDescriptionText(saved, NewSet().Get()) == full) << saved.Utf8();
}
#endif
