// Fakes of the services the number check reaches beside the user directory: the active
// object manager, the pool and the address translator (Testing/NumberCheckStandIns.h, the
// manager served as its class), and do-not-call lists of fixed numbers. The user directory
// is the suite's own (UserDirectoryFixture.h).
#pragma once
#include "Components/Acd/Common/NumberValidation.h"
#include "Components/Acd/Outbound/OutDialer/OutDialer.h"
#include "Components/Acd/Outbound/OutDialer/tests/UserDirectoryFixture.h"
#include "Components/Orb/Orb.h"
#include "Components/Switchboard/DialRules/KELvoDialRules.h"
#include "Components/Switchboard/Model/KELvoSwitchboard.h"
#include "Platform/Com/ClassFactory.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/Dispatch.h"
#include "Platform/Com/Object.h"
#include "Testing/NumberCheckStandIns.h"

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace KELvo::Outbound::Tests {

using Platform::Bstr;
using Platform::ComPtr;
using Platform::HRESULT;
using Platform::Variant;

// A list holding exactly these texts; one that `fails` answers every Test with E_FAIL.
class CListStandIn final : public Platform::ComObject<CListStandIn, Platform::DispatchImpl<ZEZOutboundDNCList>> {
public:
    std::set<std::u16string> numbers;
    bool fails = false;
    std::mutex lock;
    std::vector<std::string> tested;

    HRESULT Test(const Bstr& number, Platform::VARIANT_BOOL* out) override
    {
        {
            std::lock_guard guard(lock);
            tested.push_back(number.Utf8());
        }
        if (fails) return Platform::E_FAIL;
        *out = numbers.count(std::u16string(number.View())) ? Platform::VARIANT_TRUE : Platform::VARIANT_FALSE;
        return Platform::S_OK;
    }
    HRESULT get_ID(Bstr*) override { return Platform::E_NOTIMPL; }
    HRESULT get_DisplayName(Bstr*) override { return Platform::E_NOTIMPL; }
    HRESULT put_DisplayName(const Bstr&) override { return Platform::E_NOTIMPL; }
    HRESULT get_Count(std::int32_t*) override { return Platform::E_NOTIMPL; }
    HRESULT Modify(const Bstr&, const Bstr&) override { return Platform::E_NOTIMPL; }
    HRESULT Delete() override { return Platform::E_NOTIMPL; }
};

// Lists by ID.
class CListManagerStandIn final
    : public Platform::ComObject<CListManagerStandIn, Platform::DispatchImpl<ZEZOutboundDNCListManager>> {
public:
    std::map<std::u16string, ComPtr<ZEZOutboundDNCList>> lists;
    HRESULT get_Lists(Variant*) override { return Platform::E_NOTIMPL; }
    HRESULT AddList(const Bstr&, const Bstr&, ZEZOutboundDNCList**) override { return Platform::E_NOTIMPL; }
    HRESULT GetListByID(const Bstr& id, ZEZOutboundDNCList** out) override
    {
        auto found = lists.find(std::u16string(id.View()));
        if (found == lists.end()) return Platform::E_INVALIDARG;
        *out = ComPtr<ZEZOutboundDNCList>(found->second).Detach();
        return Platform::S_OK;
    }
};

// The suite's user directory holding "CallCenterSystemUser" and "agent7", and the active
// object manager holding the translator at "Switchboard/AddressTranslator", served as its
// class while the case runs. The system user's SID, which the process looks up once, is
// forgotten around the case: each case's directory gives its users SIDs of their own.
class NumberCheckServices : public ::testing::Test {
protected:
    void SetUp() override
    {
        ResetSystemUserSid();
        ASSERT_NO_FATAL_FAILURE(directory.Start());
        systemSid = directory.AddUser(u"CallCenterSystemUser");
        agentSid = directory.AddUser(u"agent7");
        ASSERT_FALSE(systemSid.empty());
        ASSERT_FALSE(agentSid.empty());
        manager->objects[u"Switchboard/AddressTranslator"] =
            ComPtr<Platform::IUnknown>(CPoolStandIn::Make(ComPtr<Platform::IUnknown>(
                                           static_cast<ISwitchboardAddressTranslator2*>(translator.Get())))
                                           .Get());
        ManagerObject() = ComPtr<Platform::IUnknown>(static_cast<IActiveObjectManager*>(manager.Get()));
        auto factory = Platform::MakeClassFactory(
            [](Platform::IUnknown*, Platform::REFIID riid, void** ppv) { return ManagerObject()->QueryInterface(riid, ppv); },
            Platform::FactoryKind::Normal);
        ASSERT_EQ(Platform::CoRegisterClassObject(CLSID_ActiveObjectManager, factory.Get(), Platform::CLSCTX_INPROC_SERVER,
                                                  Platform::REGCLS_MULTIPLEUSE, &managerCookie_),
                  Platform::S_OK);
    }
    void TearDown() override
    {
        Platform::CoRevokeClassObject(managerCookie_);
        ManagerObject() = nullptr;
        directory.Stop();
        ResetSystemUserSid();
    }
    // "<trustee> <text>" as the translator records a question of the user of that SID.
    static std::string Asking(const std::u16string& sid, const char* text) { return Bstr(sid).Utf8() + " " + text; }

    UserDirectoryFixture directory;
    std::u16string systemSid, agentSid;
    ComPtr<CManagerStandIn> manager = CManagerStandIn::Make();
    ComPtr<CTranslatorStandIn> translator = CTranslatorStandIn::Make();

private:
    static ComPtr<Platform::IUnknown>& ManagerObject()
    {
        static ComPtr<Platform::IUnknown> object;
        return object;
    }
    Platform::DWORD managerCookie_ = 0;
};

} // namespace KELvo::Outbound::Tests
