// The phone object of an internal line: every operation refused with E_NOTIMPL after its
// out value is cleared, a working connection point that never raises anything, and its
// class information.
#include "Components/Switchboard/Engine/PhoneObject.h"
#include "Components/Switchboard/tests/EngineInternalTest.h"

#include "Platform/Com/ErrorInfo.h"
#include "Platform/Com/TypeInfo.h"

#include <atomic>
#include <cstring>
#include <functional>

namespace Testing::Internal {
namespace {

using namespace KELvo;
using Platform::Bstr;
using Platform::HRESULT;
using Platform::Variant;

// Exercises the phone object through its COM interfaces, first on its own and then as an internal
// line hands it out. A table of small calls covers the phone's own members: each presets an out
// value that differs from the cleared one, makes the call and reports both the result code and
// whether the value was cleared. The connection point is tested with a sink that counts each
// event, so that silence can be checked as a count of zero. The last case joins the two by
// advising such a sink on a line's phone while the handset moves.
constexpr HRESULT kNotImpl = static_cast<HRESULT>(0x80004001);

// What each member leaves in its out value: true when the value is the cleared one.
struct PhoneCase {
    const char* member;
    // Stores the member's result in the reference and returns the verdict on the out value.
    // Members that have no out value return true, which leaves the result code as their only
    // check.
    std::function<bool(ISwitchboardPhone*, HRESULT&)> call;
};

template <class T>
bool IsZero(const T& value)
{
    // Compares bytes rather than fields, so padding counts too: a structure cleared field by field
    // would still hold the fill pattern in any gaps and fail.
    const auto* bytes = reinterpret_cast<const unsigned char*>(&value);
    for (std::size_t i = 0; i < sizeof value; ++i)
        if (bytes[i]) return false;
    return true;
}

// The starting values are deliberately not the cleared ones, such as a text, 7 or VARIANT_TRUE. A
// member that returned without touching its out value would therefore be noticed.
const PhoneCase kMembers[] = {
    {"Info", [](ISwitchboardPhone* p, HRESULT& hr) { Bstr v(u"x"); hr = p->get_Info(&v); return v.IsNull(); }},
    {"Capabilities",
     [](ISwitchboardPhone* p, HRESULT& hr) {
         SwitchboardPhoneCapabilities v;
         // Fills the whole structure, so that a field the member forgets to clear is found
         // whatever its type.
         std::memset(&v, 0xAB, sizeof v);
         hr = p->get_Capabilities(&v);
         return IsZero(v);
     }},
    {"Display get", [](ISwitchboardPhone* p, HRESULT& hr) { Bstr v(u"x"); hr = p->get_Display(&v); return v.IsNull(); }},
    {"Display put", [](ISwitchboardPhone* p, HRESULT& hr) { hr = p->put_Display(Bstr(u"text")); return true; }},
    {"Ring", [](ISwitchboardPhone* p, HRESULT& hr) { hr = p->Ring(1, 100); return true; }},
    {"RingPattern", [](ISwitchboardPhone* p, HRESULT& hr) { std::int32_t v = 7; hr = p->get_RingPattern(&v); return v == 0; }},
    {"RingVolume", [](ISwitchboardPhone* p, HRESULT& hr) { std::int32_t v = 7; hr = p->get_RingVolume(&v); return v == 0; }},
    {"ButtonKinds",
     [](ISwitchboardPhone* p, HRESULT& hr) { Variant v(1); hr = p->get_ButtonKinds(&v); return v.Type() == Platform::VT_EMPTY; }},
    {"ButtonFunctions",
     [](ISwitchboardPhone* p, HRESULT& hr) { Variant v(1); hr = p->get_ButtonFunctions(&v); return v.Type() == Platform::VT_EMPTY; }},
    {"ButtonTexts",
     [](ISwitchboardPhone* p, HRESULT& hr) { Variant v(1); hr = p->get_ButtonTexts(&v); return v.Type() == Platform::VT_EMPTY; }},
    {"ButtonState",
     [](ISwitchboardPhone* p, HRESULT& hr) {
         Platform::VARIANT_BOOL v = Platform::VARIANT_TRUE;
         hr = p->get_ButtonState(1, &v);
         return v == Platform::VARIANT_FALSE;
     }},
    {"SupportedLampStates",
     [](ISwitchboardPhone* p, HRESULT& hr) {
         Variant v(1);
         hr = p->get_SupportedLampStates(&v);
         return v.Type() == Platform::VT_EMPTY;
     }},
    {"LampState get",
     [](ISwitchboardPhone* p, HRESULT& hr) {
         auto v = static_cast<SwitchboardPhoneLampState>(3);
         hr = p->get_LampState(1, &v);
         return v == 0;
     }},
    {"LampState put",
     [](ISwitchboardPhone* p, HRESULT& hr) { hr = p->put_LampState(1, static_cast<SwitchboardPhoneLampState>(1)); return true; }},
    {"Volume get",
     [](ISwitchboardPhone* p, HRESULT& hr) {
         std::int32_t v = 7;
         hr = p->get_Volume(static_cast<SwitchboardPhoneHookSwitch>(1), &v);
         return v == 0;
     }},
    {"Volume put",
     [](ISwitchboardPhone* p, HRESULT& hr) { hr = p->put_Volume(static_cast<SwitchboardPhoneHookSwitch>(1), 5); return true; }},
    {"Gain get",
     [](ISwitchboardPhone* p, HRESULT& hr) {
         std::int32_t v = 7;
         hr = p->get_Gain(static_cast<SwitchboardPhoneHookSwitch>(1), &v);
         return v == 0;
     }},
    {"Gain put",
     [](ISwitchboardPhone* p, HRESULT& hr) { hr = p->put_Gain(static_cast<SwitchboardPhoneHookSwitch>(1), 5); return true; }},
    {"HookSwitchState get",
     [](ISwitchboardPhone* p, HRESULT& hr) {
         auto v = static_cast<SwitchboardPhoneHookSwitchState>(7);
         hr = p->get_HookSwitchState(static_cast<SwitchboardPhoneHookSwitch>(1), &v);
         // The cleared state is compared by its name, so a cleared out value must read as a
         // handset that is on the hook.
         return v == SwitchboardPhoneHookSwitchState_OnHook;
     }},
    {"HookSwitchState put",
     [](ISwitchboardPhone* p, HRESULT& hr) {
         hr = p->put_HookSwitchState(static_cast<SwitchboardPhoneHookSwitch>(1),
                                     static_cast<SwitchboardPhoneHookSwitchState>(1));
         return true;
     }},
};

TEST(EnginePhoneObjectTest, EveryMemberClearsItsOutValueAndAnswersNotImplemented)
{
    ComPtr<ISwitchboardPhone> phone = CreateSwitchboardPhone();
    ASSERT_TRUE(phone);
    for (const PhoneCase& c : kMembers) {
        // Starts as success, so a call that left the result unset could not pass for a refusal.
        HRESULT hr = Platform::S_OK;
        EXPECT_TRUE(c.call(phone.Get(), hr)) << c.member << ": out value not cleared";
        EXPECT_EQ(hr, kNotImpl) << c.member;
    }
}

// A sink that counts every call it gets.
class CPhoneSink final : public Platform::ComObject<CPhoneSink, ISwitchboardPhoneEventNotification> {
public:
    // All three events feed the same count, so Calls() being 0 means that none of them arrived.
    HRESULT OnHookSwitch(SwitchboardPhoneHookSwitch, SwitchboardPhoneHookSwitchState) override { return Count(); }
    HRESULT OnButtonUp(std::int32_t) override { return Count(); }
    HRESULT OnButtonDown(std::int32_t) override { return Count(); }
    int Calls() const { return calls_; }

private:
    HRESULT Count()
    {
        ++calls_;
        return Platform::S_OK;
    }
    // Atomic, so that an event raised on another thread would still be counted correctly.
    std::atomic<int> calls_{0};
};

// Counts by walking the enumerator one entry at a time, so the number comes from the connection
// point itself and not from the sinks.
std::size_t Connections(Platform::IConnectionPoint* point)
{
    ComPtr<Platform::IEnumConnections> all;
    EXPECT_EQ(point->EnumConnections(all.Put()), Platform::S_OK);
    std::size_t n = 0;
    for (;;) {
        Platform::CONNECTDATA data{};
        Platform::ULONG fetched = 0;
        // The end shows either as a result other than S_OK or as nothing fetched; in both cases
        // there is no entry to release.
        if (all->Next(1, &data, &fetched) != Platform::S_OK || !fetched) break;
        // Each fetched entry carries a reference that belongs to the caller. Without this release,
        // counting would keep the sinks alive.
        data.pUnk->Release();
        ++n;
    }
    return n;
}

TEST(EnginePhoneObjectTest, TheConnectionPointAdvisesAndUnadvisesTheEventInterfaceOnly)
{
    ComPtr<ISwitchboardPhone> phone = CreateSwitchboardPhone();
    ComPtr<Platform::IConnectionPointContainer> container;
    ASSERT_EQ(phone->QueryInterface(Platform::IID_IConnectionPointContainer, container.PutVoid()), Platform::S_OK);
    ComPtr<Platform::IConnectionPoint> point;
    EXPECT_EQ(container->FindConnectionPoint(IID_ISwitchboardLineEventNotification, point.Put()),
              static_cast<HRESULT>(0x80040200));
    // The interface is a supported one here, so the error can only come from the null out pointer.
    EXPECT_EQ(container->FindConnectionPoint(IID_ISwitchboardPhoneEventNotification, nullptr), Platform::E_POINTER);
    ASSERT_EQ(container->FindConnectionPoint(IID_ISwitchboardPhoneEventNotification, point.Put()), Platform::S_OK);
    Platform::IID iid{};
    EXPECT_EQ(point->GetConnectionInterface(&iid), Platform::S_OK);
    // The identifier is spelled out instead of using the named constant, so a change of the
    // constant's value would be caught as well.
    EXPECT_EQ(iid, Platform::MakeGuid("{AA059BDE-B294-4065-A059-162BE3E02E51}"));

    ComPtr<CPhoneSink> sink = CPhoneSink::Make();
    Platform::DWORD cookie = 0;
    // The sink is the right one, so it is the missing cookie that is refused: without a cookie the
    // caller could never unadvise.
    EXPECT_EQ(point->Advise(static_cast<ISwitchboardPhoneEventNotification*>(sink.Get()), nullptr),
              static_cast<HRESULT>(0x80070057));
    // A line's subscriber is no phone sink.
    ComPtr<CServiceStandIn> stranger = CServiceStandIn::Make();
    EXPECT_EQ(point->Advise(static_cast<ISwitchboardLinePrivateEventNotification*>(stranger.Get()), &cookie),
              static_cast<HRESULT>(0x80040202));
    // Covers both refused Advise calls above: neither may leave a connection behind.
    EXPECT_EQ(Connections(point.Get()), 0u);
    // The same sink that was refused without a cookie is accepted with one.
    ASSERT_EQ(point->Advise(static_cast<ISwitchboardPhoneEventNotification*>(sink.Get()), &cookie), Platform::S_OK);
    EXPECT_EQ(Connections(point.Get()), 1u);
    EXPECT_EQ(point->Unadvise(cookie), Platform::S_OK);
    EXPECT_EQ(Connections(point.Get()), 0u);
    EXPECT_EQ(point->Unadvise(cookie), static_cast<HRESULT>(0x80040200)) << "a cookie is good once";
}

TEST(EnginePhoneObjectTest, ClassInformationNamesTheEventInterfaceAndErrorsComeFromThePhoneInterface)
{
    ComPtr<ISwitchboardPhone> phone = CreateSwitchboardPhone();
    ComPtr<Platform::IProvideClassInfo2> info;
    ASSERT_EQ(phone->QueryInterface(Platform::IID_IProvideClassInfo2, info.PutVoid()), Platform::S_OK);
    Platform::GUID guid{};
    EXPECT_EQ(info->GetGUID(Platform::GUIDKIND_DEFAULT_SOURCE_DISP_IID, &guid), Platform::S_OK);
    EXPECT_EQ(guid, IID_ISwitchboardPhoneEventNotification);
    // guid still holds the answer to the previous call, so finding GUID_NULL afterwards proves
    // that the failing call overwrote it.
    EXPECT_EQ(info->GetGUID(2, &guid), Platform::E_FAIL);
    EXPECT_EQ(guid, Platform::GUID_NULL);
    EXPECT_EQ(info->GetGUID(Platform::GUIDKIND_DEFAULT_SOURCE_DISP_IID, nullptr), Platform::E_POINTER);
    ComPtr<Platform::ITypeInfo> type;
    EXPECT_EQ(info->GetClassInfo(type.Put()), Platform::S_OK);

    ComPtr<Platform::ISupportErrorInfo> errors;
    ASSERT_EQ(phone->QueryInterface(Platform::ISupportErrorInfo::iid, errors.PutVoid()), Platform::S_OK);
    EXPECT_EQ(errors->InterfaceSupportsErrorInfo(IID_ISwitchboardPhone), Platform::S_OK);
    EXPECT_EQ(errors->InterfaceSupportsErrorInfo(Platform::IID_IDispatch), Platform::S_OK);
    // S_FALSE is also a success code, so the exact value has to be compared; a test for mere
    // success would not tell it from the two answers above.
    EXPECT_EQ(errors->InterfaceSupportsErrorInfo(Platform::IID_IConnectionPointContainer), Platform::S_FALSE);
}

// Needs a suite name of its own, because gtest does not allow TEST and TEST_F cases to share one.
class EnginePhoneLineTest : public InternalLineFixture {};

// Each Phone of an internal line is a new object; lifting the handset raises nothing on it.
// A virtual line has no phone.
TEST_F(EnginePhoneLineTest, AnInternalLineHandsOutSilentPhones)
{
    ComPtr<ISwitchboardPhone> first, second;
    ASSERT_EQ(phone_->get_Phone(first.Put()), Platform::S_OK);
    ASSERT_EQ(phone_->get_Phone(second.Put()), Platform::S_OK);
    // Both references are held at this point, so different addresses really mean two objects and
    // not one address used again.
    EXPECT_NE(first.Get(), second.Get());

    ComPtr<Platform::IConnectionPointContainer> container;
    ASSERT_EQ(first->QueryInterface(Platform::IID_IConnectionPointContainer, container.PutVoid()), Platform::S_OK);
    ComPtr<Platform::IConnectionPoint> point;
    ASSERT_EQ(container->FindConnectionPoint(IID_ISwitchboardPhoneEventNotification, point.Put()), Platform::S_OK);
    ComPtr<CPhoneSink> sink = CPhoneSink::Make();
    Platform::DWORD cookie = 0;
    // Advised before the handset moves, on the first phone, so an event for either movement would
    // be counted.
    ASSERT_EQ(point->Advise(static_cast<ISwitchboardPhoneEventNotification*>(sink.Get()), &cookie), Platform::S_OK);
    Hook(phone_.Get(), true);
    Hook(phone_.Get(), false);
    EXPECT_EQ(sink->Calls(), 0);
    // The cookie still being accepted shows that the sink was connected during both movements, so
    // the count of 0 is not due to a lost connection.
    EXPECT_EQ(point->Unadvise(cookie), Platform::S_OK);

    ComPtr<ISwitchboardPhone> none;
    EXPECT_EQ(caller_->get_Phone(none.Put()), Platform::E_FAIL);
    // The refusal must also leave the out pointer null, so that a caller has nothing to release.
    EXPECT_FALSE(none);

    SwitchboardLineKind kind{};
    EXPECT_EQ(phone_->get_Kind(&kind), Platform::S_OK);
    EXPECT_EQ(kind, SwitchboardLineKind_Internal);
    SwitchboardLineCapabilities caps{};
    // Fatal on failure, because the checks below would otherwise only read the zeroes caps started
    // with.
    ASSERT_EQ(phone_->get_Capabilities(&caps), Platform::S_OK);
    EXPECT_EQ(caps.lMaxNumActiveCalls, 1);
    EXPECT_EQ(caps.lMaxNumOnHoldCalls, -1);
    EXPECT_EQ(caps.lMaxNumOnHoldPendingCalls, -1);
    EXPECT_EQ(caps.lMaxNumConference, 8);
    EXPECT_EQ(caps.AnswerMode, SwitchboardAnswerMode_Hold);
    EXPECT_EQ(caps.lRingPatterns, 4) << "the software station's patterns";
    EXPECT_EQ(caps.bHasPhone, Platform::VARIANT_TRUE);
    // Asks only that every bit of the mask is set and allows others: 0x17D would pass, while
    // 0x16C, which lacks the lowest bit, would fail.
    EXPECT_EQ(caps.lOperations & 0x16D, 0x16D);
}

} // namespace
} // namespace Testing::Internal
