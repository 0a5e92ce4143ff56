// The field counter: every field read from the latest matching record, "*" and unknown
// event names, the values a failing or non-string source leaves, clone and reset, and the
// definition's faults.
#include "Components/Acd/CallStats/Factories.h"
#include "Components/Acd/CallStats/FieldEngine.h"
#include "Components/Acd/CallStats/InfoObjects.h"
#include "Testing/ErrorText.h"
#include "Testing/StandInAcdConnection.h"
#include "Testing/StatsRecordSource.h"

#include <gtest/gtest.h>

namespace {

using namespace KELvo::CallStats;
using Platform::Bstr;
using Platform::ComPtr;
using Platform::HRESULT;
using Platform::Variant;

// Builds field counters from small XML definitions and feeds them one fake record whose event
// number the tests change. Counter() creates a counter through the factory, Id() turns a name into
// a number, and Value() reads the result back. The factory resolves names through the same
// connection that Id() registers them on, so a number set on the record can match the counter's
// own. The record holds the session object itself, so an edit to session->data shows in the next
// CountEx.
class FieldCounterTest : public ::testing::Test {
protected:
    ComPtr<Testing::StandInAcdConnection> connection = Testing::StandInAcdConnection::Make();
    ComPtr<Testing::StatsRecord> record = Testing::StatsRecord::Make();
    ComPtr<CStatsCustomerSessionInfo> session = CStatsCustomerSessionInfo::Make();
    ComPtr<CStatsAgentInfo> agent = CStatsAgentInfo::Make();

    void SetUp() override
    {
        session->data.sessionId = Bstr(u"{S-1}");
        session->data.type = Bstr(u"voice");
        session->data.address = Bstr(u"sip:100@example.org");
        session->data.start = 45000.5;
        session->data.properties[u"DisplayName"] = Variant(u"Ann Lee");
        session->data.properties[u"PhoneNumber"] = Variant(std::int32_t{5551234});
        session->customerId = Bstr(u"C-77");
        agent->displayName = Bstr(u"Bob Agent");
        agent->loginName = Bstr(u"corp\\bob");
        record->customerInfo = session;
        record->agentInfo = agent;
    }

    // Loops call this again with a name already registered, so a repeated registration has to
    // yield the number the counter resolved for that name.
    std::int32_t Id(const char16_t* name)
    {
        std::int32_t id = 0;
        connection->RegisterCustomState(Bstr(name), KELvo::Acd::ACDObjectsType_CustomerSession, Bstr(), &id);
        return id;
    }
    // Returns null when creation fails, and the fault cases rely on that. The result code is
    // checked with EXPECT, which does not stop the test, so a caller that goes on to use the
    // counter tests the pointer first.
    ComPtr<ICallStatsCounter2> Counter(const std::u16string& text, HRESULT expected = Platform::S_OK)
    {
        ComPtr<ICallStatsCounter> counter;
        EXPECT_EQ(CFieldCountersFactory::Make()->CreateCounter(connection.Get(), Bstr(text), counter.Put()), expected)
            << Platform::Utf16ToUtf8(text) << ": " << Testing::ErrorDescription();
        ComPtr<ICallStatsCounter2> counter2;
        if (counter) counter->QueryInterface(Platform::IidOf<ICallStatsCounter2>(), counter2.PutVoid());
        return counter2;
    }
    static Variant Value(ICallStatsCounter* counter)
    {
        Variant v;
        EXPECT_EQ(counter->get_Value(&v), Platform::S_OK);
        return v;
    }
};

TEST_F(FieldCounterTest, EveryFieldFromAMatchingRecord)
{
    const struct {
        const char16_t* field;
        const char16_t* text; // null: the start time
    } cases[] = {
        {u"StartTime", nullptr},           {u"SessionID", u"{S-1}"},     {u"CustomerID", u"C-77"},
        {u"RequestType", u"voice"},        {u"Address", u"sip:100@example.org"}, {u"DisplayName", u"Ann Lee"},
        {u"AgentName", u"Bob Agent"},      {u"AgentLoginName", u"corp\\bob"},
    };
    for (const auto& c : cases) {
        // One operand has to be a std::u16string, because two character literals cannot be joined
        // with +.
        const std::u16string field(c.field);
        // Only the event element adds to the counter's events. The second id sits in an element
        // called other, so Waiting must not be taken although it has an id too.
        auto counter = Counter(u"<data field='" + field + u"'><event id='Connected'/><other id='Waiting'/></data>");
        ASSERT_TRUE(counter);
        KELvo::Acd::ACDCounterValueType type{};
        ASSERT_EQ(counter->get_ValueType(&type), Platform::S_OK);
        // The type follows from the field alone and is known before any record arrives: Date for
        // StartTime, String for the other seven.
        EXPECT_EQ(type, c.text ? KELvo::Acd::ACDCounterValueType_String : KELvo::Acd::ACDCounterValueType_Date);

        record->Set(Id(u"Waiting"), 1); // not one of its events
        ASSERT_EQ(counter->CountEx(record.Get()), Platform::S_OK);
        Variant before = Value(counter.Get());
        // A counter that has matched nothing still gives a typed value, an empty string or date 0,
        // and not an empty variant.
        EXPECT_EQ(before.Type(), c.text ? Platform::VT_BSTR : Platform::VT_DATE) << Platform::Utf16ToUtf8(c.field);
        EXPECT_TRUE(c.text ? before.Str().View().empty() : before.Dt() == 0) << Platform::Utf16ToUtf8(c.field);

        record->Set(Id(u"Connected"), 2);
        ASSERT_EQ(counter->CountEx(record.Get()), Platform::S_OK);
        Variant after = Value(counter.Get());
        if (c.text) EXPECT_EQ(after.Str().View(), std::u16string_view(c.text)) << Platform::Utf16ToUtf8(c.field);
        else EXPECT_EQ(after.Dt(), 45000.5);

        // A clone keeps the events with an empty value; a reset empties the value.
        ComPtr<ICallStatsCounterClone> cloner;
        // Clone sits on an interface of its own and hands back the base ICallStatsCounter, so
        // CountEx on the copy needs another QueryInterface below.
        ASSERT_EQ(counter->QueryInterface(Platform::IidOf<ICallStatsCounterClone>(), cloner.PutVoid()), Platform::S_OK);
        ComPtr<ICallStatsCounter> clone;
        ASSERT_EQ(cloner->Clone(clone.Put()), Platform::S_OK);
        Variant cloned = Value(clone.Get());
        // IsNull is stricter than the empty check made before the first match: the clone must hold
        // a null string, not just one of length zero.
        EXPECT_TRUE(c.text ? cloned.Str().IsNull() : cloned.Dt() == 0) << Platform::Utf16ToUtf8(c.field);
        ComPtr<ICallStatsCounter2> clone2;
        ASSERT_EQ(clone->QueryInterface(Platform::IidOf<ICallStatsCounter2>(), clone2.PutVoid()), Platform::S_OK);
        // The record still carries Connected, so a clone that had lost its event list would stay
        // empty here instead of reaching the original's value.
        ASSERT_EQ(clone2->CountEx(record.Get()), Platform::S_OK);
        Variant recounted = Value(clone.Get());
        if (c.text) EXPECT_EQ(recounted.Str().View(), after.Str().View()) << Platform::Utf16ToUtf8(c.field);
        else EXPECT_EQ(recounted.Dt(), after.Dt());
        ASSERT_EQ(counter->Reset(), Platform::S_OK);
        Variant reset = Value(counter.Get());
        EXPECT_TRUE(c.text ? reset.Str().IsNull() : reset.Dt() == 0) << Platform::Utf16ToUtf8(c.field);
    }
}

TEST_F(FieldCounterTest, WhatFailingAndOddSourcesLeave)
{
    // "*" takes every record; a property that is not a string, or is missing, leaves null.
    auto phone = Counter(u"<data field='PhoneNumber'><event id='*'/></data>");
    // This test registers no name for the number, so only "*" can take the record.
    record->Set(0x40000999, 1);
    // PhoneNumber was stored as the integer 5551234. It is not turned into the text "5551234"; the
    // value becomes null.
    ASSERT_EQ(phone->CountEx(record.Get()), Platform::S_OK);
    EXPECT_TRUE(Value(phone.Get()).Str().IsNull()) << "a number is not kept";
    auto display = Counter(u"<data field='DisplayName'><event id='*'/></data>");
    ASSERT_EQ(display->CountEx(record.Get()), Platform::S_OK);
    EXPECT_EQ(Value(display.Get()).Str().View(), u"Ann Lee");
    // Erasing from the session changes what the record shows, so the next count finds no
    // DisplayName and "Ann Lee" has to give way to null.
    session->data.properties.erase(u"DisplayName");
    ASSERT_EQ(display->CountEx(record.Get()), Platform::S_OK);
    EXPECT_TRUE(Value(display.Get()).Str().IsNull()) << "the next record without it clears the value";

    // Without session information a string field becomes null and the date stays.
    auto start = Counter(u"<data field='StartTime'><event id='*'/></data>");
    ASSERT_EQ(start->CountEx(record.Get()), Platform::S_OK);
    auto address = Counter(u"<data field='Address'><event id='*'/></data>");
    ASSERT_EQ(address->CountEx(record.Get()), Platform::S_OK);
    record->customerInfo = nullptr;
    ASSERT_EQ(start->CountEx(record.Get()), Platform::S_OK);
    ASSERT_EQ(address->CountEx(record.Get()), Platform::S_OK);
    EXPECT_EQ(Value(start.Get()).Dt(), 45000.5);
    EXPECT_TRUE(Value(address.Get()).Str().IsNull());

    // An event name the resolver does not know is left out: the counter never changes.
    class NoNames final : public Platform::ComObject<NoNames, ICallStatsEventResolver> {
    public:
        HRESULT GetEventIdByName(std::int32_t, const Bstr&, std::int32_t* id) override
        {
            *id = 0;
            // The resolver fails and also writes 0, yet creating the counter must still succeed.
            return static_cast<HRESULT>(0x80004005);
        }
    };
    ComPtr<ICallStatsCounter> unknown;
    auto names = NoNames::Make();
    ASSERT_EQ(CFieldCountersFactory::Make()->CreateCounter(names.Get(), Bstr(u"<data field='Address'><event id='Gone'/></data>"),
                                                          unknown.Put()),
              Platform::S_OK);
    ComPtr<ICallStatsCounter2> unknown2;
    unknown->QueryInterface(Platform::IidOf<ICallStatsCounter2>(), unknown2.PutVoid());
    // The session is put back so that an address is there to be read; without it a null value
    // would prove nothing.
    record->customerInfo = session;
    // Event 0 is the number the failing resolver wrote. Had the counter kept it, this record would
    // match and the value would be the address.
    record->Set(0, 1);
    ASSERT_EQ(unknown2->CountEx(record.Get()), Platform::S_OK);
    EXPECT_TRUE(Value(unknown.Get()).Str().IsNull());
    const CallStatsRecord plain{1, 2, 3};
    // S_FALSE is a success code, so a check with FAILED would not tell it from S_OK; the exact
    // code is compared.
    EXPECT_EQ(unknown->Count(&plain), Platform::S_FALSE);
    // Both start at 1, so outputs left unwritten would add up to 2 and not 0.
    double rate = 1;
    Platform::DATE at = 1;
    ASSERT_EQ(unknown->GetRate2(&rate, &at), Platform::S_OK);
    EXPECT_EQ(rate + at, 0.0);
}

TEST_F(FieldCounterTest, DefinitionFaults)
{
    // A missing field attribute gives the same message as an unknown name. A wrong root is
    // reported with the expected name, while empty text has no root and gives the shorter message.
    // An event without an id fails at creation, not at counting.
    const struct {
        const char16_t* text;
        const char* description;
    } cases[] = {
        {u"<data field='Colour'/>", "Assertion failed - !\"Unknown field\""},
        {u"<data><event id='*'/></data>", "Assertion failed - !\"Unknown field\""},
        {u"<field field='Address'/>", "XML: element expected: 'data'"},
        {u"", "XML: element expected"},
        {u"<data field='Address'><event/></data>", "XML: attribute not found: 'id'"},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(Counter(c.text, Platform::E_FAIL)) << Platform::Utf16ToUtf8(c.text);
        // The description is searched for the text, so anything around it does not matter.
        EXPECT_NE(Testing::ErrorDescription().find(c.description), std::string::npos)
            << Platform::Utf16ToUtf8(c.text) << ": " << Testing::ErrorDescription();
    }
}

} // namespace
