// The resource model's event records: each travels as a VT_RECORD variant made through the
// record information registered under its identifier, and a receiver tells it apart by
// that identifier alone.
#include "Components/Switchboard/Resources/ResourceRecords.h"

#include <gtest/gtest.h>

#include <functional>

namespace KELvo::Resources::Tests {
namespace {

using Platform::Bstr;
using Platform::Variant;

// A record of a type the model does not know, the size of a known one.
struct ForeignEvent {
    std::uint32_t ulCookie;
};
constexpr Platform::GUID kForeignType = Platform::MakeGuid("{0D1E2F30-4152-6374-8596-A7B8C9DAEBFC}");

// Whether the variant's record is a T equal to `expected`, field by field as `same` compares.
template <class T>
bool Holds(const Variant& v, const T& expected, const std::function<bool(const T&, const T&)>& same)
{
    const T* got = ResourceRecordAs<T>(v);
    return got && same(*got, expected);
}

TEST(ResourcesRecordsTest, EveryRecordRoundTripsThroughItsRegisteredRecordInformation)
{
    RegisterResourceRecordTypes();
    struct Case {
        const char* name;
        Platform::GUID type;
        Variant record;
        std::function<bool(const Variant&)> check; // the copy holds what was put in
    };
    const CallChannelInfoEvent info{Bstr(u"100"), Bstr(u"Alice"), Bstr(u"200"), Bstr(u"Bob")};
    const DResourceSelectionFailedEvent failed{7, Bstr(u"{1BB14332-E972-459C-8616-D1DD6A8BDE28}"), Bstr(u"busy")};
    const Case cases[] = {
        {"PhoneStationHookStateEvent", Platform::MakeGuid("{3A2A79D5-0DE2-403A-BACA-C9099F8F9EA1}"),
         MakeResourceRecord(PhoneStationHookStateEvent{Platform::VARIANT_TRUE, 0xFFFFFFF0u, -2}),
         [](const Variant& v) {
             return Holds<PhoneStationHookStateEvent>(v, {Platform::VARIANT_TRUE, 0xFFFFFFF0u, -2}, [](auto& a, auto& b) {
                 return a.vbIsOffHook == b.vbIsOffHook && a.ulPerfCounterLow == b.ulPerfCounterLow &&
                        a.lPerfCounterHigh == b.lPerfCounterHigh;
             });
         }},
        {"CallChannelStateEvent", Platform::MakeGuid("{9EA01E2E-77D8-4FA4-BD2F-6B74D6150349}"),
         MakeResourceRecord(CallChannelStateEvent{CCR_STATE_OFFERED}),
         [](const Variant& v) {
             return Holds<CallChannelStateEvent>(v, {CCR_STATE_OFFERED}, [](auto& a, auto& b) { return a.State == b.State; });
         }},
        {"CallChannelInfoEvent", Platform::MakeGuid("{41D8E82C-0C61-44A6-8938-E68363A4D7A5}"), MakeResourceRecord(info),
         [&](const Variant& v) {
             return Holds<CallChannelInfoEvent>(v, info, [](auto& a, auto& b) {
                 return a.bstrCallerID == b.bstrCallerID && a.bstrCallerIDName == b.bstrCallerIDName &&
                        a.bstrCalledID == b.bstrCalledID && a.bstrCalledIDName == b.bstrCalledIDName;
             });
         }},
        {"OutgoingCallChannelLockFailedEvent", Platform::MakeGuid("{793CC364-4345-4C9F-89B8-D365E69EAB3A}"),
         MakeResourceRecord(OutgoingCallChannelLockFailedEvent{3}),
         [](const Variant& v) { return ResourceRecordAs<OutgoingCallChannelLockFailedEvent>(v) != nullptr; }},
        {"SignalDetectorToneDetectedEvent", Platform::MakeGuid("{47D90B87-165B-4C6D-BED5-73A54C5C1366}"),
         MakeResourceRecord(SignalDetectorToneDetectedEvent{'#', SDT_DTMF}),
         [](const Variant& v) {
             return Holds<SignalDetectorToneDetectedEvent>(v, {'#', SDT_DTMF}, [](auto& a, auto& b) {
                 return a.btDigit == b.btDigit && a.Mode == b.Mode;
             });
         }},
        {"DResourceSelectionFailedEvent", Platform::MakeGuid("{D44CF225-C25F-493E-B4A2-02A7CA67C75B}"),
         MakeResourceRecord(failed),
         [&](const Variant& v) {
             return Holds<DResourceSelectionFailedEvent>(v, failed, [](auto& a, auto& b) {
                 return a.ulCookie == b.ulCookie && a.bstrResourceClass == b.bstrResourceClass &&
                        a.bstrReason == b.bstrReason;
             });
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Variant copy = c.record; // copied through its record information
        ASSERT_EQ(copy.Type(), Platform::VT_RECORD);
        Platform::GUID type;
        ASSERT_EQ(ResourceRecordTypeOf(copy, &type), Platform::S_OK);
        EXPECT_EQ(type, c.type);
        EXPECT_TRUE(c.check(copy));
        // The registered information names the type, and no other record type claims it.
        Platform::ComPtr<Platform::IRecordInfo> found;
        ASSERT_EQ(Platform::GetRecordInfoFromGuid(c.type, found.Put()), Platform::S_OK);
        Bstr name;
        ASSERT_EQ(found->GetName(&name), Platform::S_OK);
        EXPECT_EQ(name.Utf8(), c.name);
        EXPECT_EQ(ResourceRecordAs<CallChannelInfoFailedEvent>(copy), nullptr);
    }
    // Fifteen record types, each with an identifier of its own.
    std::vector<Platform::GUID> ids(ResourceRecordTypes().begin(), ResourceRecordTypes().end());
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids.size(), 15u);
    EXPECT_EQ(std::adjacent_find(ids.begin(), ids.end()), ids.end());
}

TEST(ResourcesRecordsTest, AnUnknownRecordTypeIsToldApartByItsIdentifierNotItsSize)
{
    RegisterResourceRecordTypes();
    ASSERT_EQ(Platform::RegisterRecordInfo(Platform::RecordInfoFor<ForeignEvent>(kForeignType, u"ForeignEvent").Get()),
              Platform::S_OK);
    const ForeignEvent data{7};
    Platform::ComPtr<Platform::IRecordInfo> foreignInfo;
    ASSERT_EQ(Platform::GetRecordInfoFromGuid(kForeignType, foreignInfo.Put()), Platform::S_OK);
    const Variant foreign = Variant::Record(foreignInfo.Get(), &data);

    Platform::GUID type;
    ASSERT_EQ(ResourceRecordTypeOf(foreign, &type), Platform::S_OK);
    EXPECT_EQ(std::count(ResourceRecordTypes().begin(), ResourceRecordTypes().end(), type), 0);
    // Same layout as these one-number records, yet none of them.
    EXPECT_EQ(ResourceRecordAs<PhoneStationHookFlashEvent>(foreign), nullptr);
    EXPECT_EQ(ResourceRecordAs<SignalDetectorCustomToneDetectedEvent>(foreign), nullptr);
    EXPECT_EQ(ResourceRecordAs<CallChannelInfoFailedEvent>(foreign), nullptr);

    // What holds no record has no record type at all.
    EXPECT_EQ(ResourceRecordTypeOf(Variant(std::int32_t(7)), &type), Platform::E_INVALIDARG);
    EXPECT_EQ(type, Platform::GUID_NULL);
    EXPECT_THROW(MakeResourceRecord(Platform::MakeGuid("{00000000-0000-0000-0000-0000000000AB}"), &data),
                 Platform::ComError);
}

} // namespace
} // namespace KELvo::Resources::Tests
