// The statistics declarations as a late-bound client meets them: the identifiers of a
// derived information interface and of its base reach the right members.
#include "Components/Acd/CallStats/CallStats.h"
#include "Platform/Com/Dispatch.h"
#include "Platform/Com/Object.h"

#include <gtest/gtest.h>

namespace {

using namespace KELvo::CallStats;
using Platform::Bstr;
using Platform::HRESULT;
using Platform::Variant;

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
        ASSERT_EQ(dispatch->Invoke(c.id, Platform::GUID_NULL, 0, Platform::DISPATCH_PROPERTYGET, &none, &result, nullptr, nullptr),
                  Platform::S_OK);
        if (c.text)
            EXPECT_EQ(result.Str().View(), std::u16string_view(c.text));
        else
            EXPECT_EQ(result.I4(), c.number);
    }
    EXPECT_EQ(static_cast<std::int32_t>(CallStatsKind_CustomerSession) & 0x78000000, CallStatsKind_CustomerSession);
}

} // namespace
