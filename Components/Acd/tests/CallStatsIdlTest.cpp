// The statistics declarations as a late-bound client meets them: the identifiers of a
// derived information or counter interface and of its base reach the right members.
#include "Components/Acd/CallStats/CallStats.h"
#include "Platform/Com/Dispatch.h"
#include "Platform/Com/Object.h"

#include <gtest/gtest.h>

namespace {

using namespace KELvo::CallStats;
using Platform::Bstr;
using Platform::HRESULT;
using Platform::Variant;

// Implements a session information interface and a counter interface with simple answers, then
// reaches them through IDispatch by name and by number. Every session getter returns a different
// value, so an identifier wired to the wrong member shows up in the result. The counter is fed
// directly through its C++ interface and read back by Invoke, so both routes must work on the same
// object and its one running sum.
class CCustomerSessionInfo final
    : public Platform::ComObject<CCustomerSessionInfo, Platform::DispatchImpl<ICallStatsCustomerSessionInfo>,
                                 Platform::Via<Platform::IDispatch, Platform::DispatchImpl<ICallStatsCustomerSessionInfo>>> {
public:
    HRESULT get_SessionNumber(std::int32_t* v) override { *v = 42; return Platform::S_OK; }
    HRESULT get_SessionGUID(Bstr* v) override { *v = Bstr(u"{S}"); return Platform::S_OK; }
    HRESULT get_SessionType(Bstr* v) override { *v = Bstr(u"Inbound"); return Platform::S_OK; }
    HRESULT get_SessionStartTime(Platform::DATE* v) override { *v = 1.5; return Platform::S_OK; }
    HRESULT get_SessionEndTime(Platform::DATE* v) override { *v = 0; return Platform::S_OK; }
    HRESULT get_SessionAddress(Bstr* v) override { *v = Bstr(u"100"); return Platform::S_OK; }
    HRESULT GetSessionProperty(const Bstr&, Variant* v) override { *v = Variant(std::int32_t{5}); return Platform::S_OK; }
    HRESULT get_RequestCustomerID(Bstr* v) override { *v = Bstr(u"customer"); return Platform::S_OK; }
    HRESULT get_LastQueueID(Bstr* v) override { *v = Bstr(u"{Q}"); return Platform::S_OK; }
};

TEST(CallStatsIdlTest, DerivedAndBaseMembersAnswerTheirDispatchIdentifiers)
{
    auto info = CCustomerSessionInfo::Make();
    Platform::ComPtr<Platform::IDispatch> dispatch;
    ASSERT_EQ(info->QueryInterface(Platform::IID_IDispatch, dispatch.PutVoid()), Platform::S_OK);
    // Numbers 1, 2 and 6 belong to the general session members, while the two customer members sit
    // apart at 0x60030000 and 0x60030001. One dispatch object has to answer for both groups.
    const struct {
        const char16_t* name;
        Platform::DISPID id;
        const char16_t* text; // null: a long
        std::int32_t number;
    } cases[] = {
        {u"SessionNumber", 1, nullptr, 42},
        {u"SessionGUID", 2, u"{S}", 0},
        {u"SessionAddress", 6, u"100", 0},
        {u"RequestCustomerID", 0x60030000, u"customer", 0},
        {u"LastQueueID", 0x60030001, u"{Q}", 0},
    };
    for (const auto& c : cases) {
        const char16_t* names[] = {c.name};
        Platform::DISPID id = 0;
        ASSERT_EQ(dispatch->GetIDsOfNames(Platform::GUID_NULL, names, 1, 0, &id), Platform::S_OK);
        EXPECT_EQ(id, c.id);
        Platform::DISPPARAMS none{};
        Variant result;
        // Invoke gets the number from the table, not the one just looked up, so the fixed
        // identifier is tested by itself even if the name lookup gave another.
        ASSERT_EQ(dispatch->Invoke(c.id, Platform::GUID_NULL, 0, Platform::DISPATCH_PROPERTYGET, &none, &result, nullptr, nullptr),
                  Platform::S_OK);
        if (c.text)
            EXPECT_EQ(result.Str().View(), std::u16string_view(c.text));
        else
            EXPECT_EQ(result.I4(), c.number);
    }
    // The kind constant must lie wholly within the mask 0x78000000. A bit outside it would be lost
    // by the AND and the two sides would differ.
    EXPECT_EQ(static_cast<std::int32_t>(CallStatsKind_CustomerSession) & 0x78000000, CallStatsKind_CustomerSession);
}

// A counter that sums the event identifiers it is fed, through either record form.
class CSumCounter final
    : public Platform::ComObject<CSumCounter, Platform::DispatchImpl<ICallStatsCounter2>,
                                 Platform::Via<ICallStatsCounter, Platform::DispatchImpl<ICallStatsCounter2>>,
                                 Platform::Via<Platform::IDispatch, Platform::DispatchImpl<ICallStatsCounter2>>> {
public:
    HRESULT Reset() override { sum_ = 0; return Platform::S_OK; }
    HRESULT FinishRow(Platform::DATE) override { return Platform::S_OK; }
    HRESULT ResetRowCounter() override { return Platform::S_OK; }
    // Adds lEventID without checking the pointer, so the caller must pass a real record.
    HRESULT Count(const CallStatsRecord* record) override { sum_ += record->lEventID; return Platform::S_OK; }
    HRESULT get_Value(Variant* v) override { *v = Variant(sum_); return Platform::S_OK; }
    HRESULT Skip(Platform::VARIANT_BOOL) override { return Platform::S_OK; }
    HRESULT get_ValueType(KELvo::Acd::ACDCounterValueType* t) override
    {
        *t = KELvo::Acd::ACDCounterValueType_Number;
        return Platform::S_OK;
    }
    HRESULT GetRate(Variant* rate, Variant* stamp) override
    {
        *rate = Variant(0.0);
        *stamp = Variant(0.0);
        return Platform::S_OK;
    }
    HRESULT GetRate2(double* rate, Platform::DATE* stamp) override { *rate = 0; *stamp = 0; return Platform::S_OK; }
    // The identifier starts at 0, so a getter that fails without writing leaves the sum as it was,
    // and its code goes back to the caller.
    HRESULT CountEx(ICallStatsRecord* record) override
    {
        std::int32_t id = 0;
        HRESULT hr = record->get_EventID(&id);
        sum_ += id;
        return hr;
    }

private:
    std::int32_t sum_ = 0;
};

TEST(CallStatsIdlTest, ACounterIsFedThePlainRecordInProcessAndItsValueAndTypeByDispatch)
{
    auto counter = CSumCounter::Make();
    // The event identifier is the second value, not the leading 7: the sum expected below is built
    // from CallStatsKind_Queue | 5.
    const CallStatsRecord record{7, CallStatsKind_Queue | 5, 46000.5};
    // Count is called through the base interface, although the object implements the derived one.
    ICallStatsCounter* plain = counter.Get();
    ASSERT_EQ(plain->Count(&record), Platform::S_OK);
    // Counting the same record twice shows that the value adds up, and is not just the last
    // identifier.
    ASSERT_EQ(plain->Count(&record), Platform::S_OK);

    Platform::ComPtr<Platform::IDispatch> dispatch;
    ASSERT_EQ(counter->QueryInterface(Platform::IID_IDispatch, dispatch.PutVoid()), Platform::S_OK);
    // The plain record cannot travel late-bound: Count has no identifier; the derived CountEx
    // follows the base's members.
    const struct {
        // Value and ValueType are base members with numbers 5 and 7; CountEx, added by the derived
        // interface, has 10. The row for Count expects a failure, so its 0 is only a filler.
        const char16_t* name;
        HRESULT found;
        Platform::DISPID id;
    } names[] = {{u"Value", Platform::S_OK, 5}, {u"ValueType", Platform::S_OK, 7}, {u"CountEx", Platform::S_OK, 10},
                 {u"Count", Platform::DISP_E_UNKNOWNNAME, 0}};
    for (const auto& n : names) {
        const char16_t* one[] = {n.name};
        Platform::DISPID id = 0;
        EXPECT_EQ(dispatch->GetIDsOfNames(Platform::GUID_NULL, one, 1, 0, &id), n.found) << "name";
        // The identifier is compared only when the name is known; for an unknown name the code
        // alone is the answer.
        if (n.found == Platform::S_OK)
            EXPECT_EQ(id, n.id);
    }
    Platform::DISPPARAMS none{};
    Variant value;
    // Invoke reads what the two direct Count calls left behind, so the value must be twice the
    // event identifier, as a 32-bit number.
    ASSERT_EQ(dispatch->Invoke(5, Platform::GUID_NULL, 0, Platform::DISPATCH_PROPERTYGET, &none, &value, nullptr, nullptr),
              Platform::S_OK);
    EXPECT_EQ(value.I4(), 2 * (CallStatsKind_Queue | 5));
    // The same variant is used again, so the second call has to replace the sum. The enumeration
    // arrives as a plain 32-bit number.
    ASSERT_EQ(dispatch->Invoke(7, Platform::GUID_NULL, 0, Platform::DISPATCH_PROPERTYGET, &none, &value, nullptr, nullptr),
              Platform::S_OK);
    EXPECT_EQ(value.I4(), KELvo::Acd::ACDCounterValueType_Number);
}

} // namespace
