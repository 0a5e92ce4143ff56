// The module as clients load it: its registration, the one data manager of the process
// handed out by its class object, and the names of a new user's rules from its own table.
#include "Components/ProfileStore/tests/ManagerFixture.h"
#include "Components/ProfileStoreDataLayers/PersonalRulesData/KELvoPersonalRulesData.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Ipc/CallContext.h"

#include <gtest/gtest.h>

#ifdef KELVO_PERSONAL_RULES_DATA_MODULE
namespace KELvo::PersonalRules {
namespace {

using namespace Platform;
namespace Reg = Platform::Registry;
using ProfileStore::Tests::AdminCaller;
using ProfileStore::Tests::LastErrorDescription;

std::string ClassesValue(const std::string& path, const std::string& name)
{
    Reg::Key key;
    if (Reg::Key::Root(Reg::RootKey::ClassesRoot).Open(path, key, Reg::KEY_READ) != 0) return "<none>";
    std::string text;
    return key.QueryString(name, text) == 0 ? text : "<value none>";
}

class PersonalRulesModule : public ProfileStore::Tests::ManagerTest {
protected:
    void SetUp() override
    {
        ManagerTest::SetUp();
        ComPtr<IClassFactory> factory =
            MakeClassFactory(CreatorOf<ProfileStore::CPropertiesManager>, FactoryKind::Normal);
        ASSERT_EQ(CoRegisterClassObject(CLSID_PropertiesManager, factory.Get(), CLSCTX_INPROC_SERVER,
                                        REGCLS_MULTIPLEUSE, &cookie_),
                  S_OK);
        ASSERT_EQ(RegisterModule(KELVO_PERSONAL_RULES_DATA_MODULE), S_OK);
    }
    void TearDown() override
    {
        CoRevokeClassObject(cookie_);
        ManagerTest::TearDown();
    }
    DWORD cookie_ = 0;
};

TEST_P(PersonalRulesModule, RegistrationWritesTheClassUnderItsProgIdsAndTheSuitesCategory)
{
    const std::string clsid = "CLSID\\{83F92A54-DAE1-438B-ADF1-7C6E85B04D8A}";
    EXPECT_EQ(ClassesValue(clsid, ""), "DataManager Class");
    EXPECT_EQ(ClassesValue(clsid + "\\InprocServer32", ""), KELVO_PERSONAL_RULES_DATA_MODULE);
    EXPECT_EQ(ClassesValue(clsid + "\\InprocServer32", "ThreadingModel"), "Free");
    EXPECT_EQ(ClassesValue(clsid + "\\ProgID", ""), "KELvo.PersonalRulesData.DataManager.1");
    EXPECT_EQ(ClassesValue(clsid + "\\VersionIndependentProgID", ""), "KELvo.PersonalRulesData.DataManager");
    EXPECT_EQ(ClassesValue(clsid + "\\TypeLib", ""), "{0D1833F7-6A87-4FD2-8128-6E1B39ECDBAB}");
    EXPECT_NE(ClassesValue(clsid + "\\Programmable", ""), "<none>");
    EXPECT_NE(ClassesValue(clsid + "\\Implemented Categories\\{EE3623B0-02CE-11d3-9602-00000101371B}", ""), "<none>");
    EXPECT_EQ(ClassesValue("KELvo.PersonalRulesData.DataManager\\CurVer", ""), "KELvo.PersonalRulesData.DataManager.1");
    EXPECT_EQ(ClassesValue("KELvo.PersonalRulesData.DataManager.1\\CLSID", ""), "{83F92A54-DAE1-438B-ADF1-7C6E85B04D8A}");
    // The category's name is the suite's to register.
    EXPECT_EQ(ClassesValue("Component Categories\\{EE3623B0-02CE-11d3-9602-00000101371B}", "409"), "<none>");

    ASSERT_EQ(UnregisterModule(KELVO_PERSONAL_RULES_DATA_MODULE), S_OK);
    EXPECT_EQ(ClassesValue(clsid, ""), "<none>");
    EXPECT_EQ(ClassesValue("KELvo.PersonalRulesData.DataManager", ""), "<none>");
}

TEST_P(PersonalRulesModule, EveryCreationHandsOutTheOneDataManager)
{
    CLSID byName{};
    ASSERT_EQ(CLSIDFromProgID(u"KELvo.PersonalRulesData.DataManager", &byName), S_OK);
    ComPtr<IDataManager> first, second;
    ASSERT_EQ(CoCreateInstance(byName, nullptr, CLSCTX_INPROC_SERVER, IID_IDataManager, first.PutVoid()), S_OK);
    ASSERT_EQ(CoCreateInstance(CLSID_DataManager, nullptr, CLSCTX_ALL, IID_IDataManager, second.PutVoid()), S_OK);
    EXPECT_EQ(first.Get(), second.Get());
    ComPtr<IDispatch> dispatch;
    EXPECT_EQ(first->QueryInterface(IID_IDispatch, dispatch.PutVoid()), S_OK);

    ComPtr<IClassFactory> factory;
    ASSERT_EQ(CoGetClassObject(CLSID_DataManager, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory, factory.PutVoid()),
              S_OK);
    ComPtr<IUnknown> aggregated;
    EXPECT_EQ(factory->CreateInstance(first.Get(), IID_IUnknown, aggregated.PutVoid()), CLASS_E_NOAGGREGATION);

    // A new user's first rules are named from the module's own table. The module judges
    // its callers by its own copy of the caller context: the administrator calls as a
    // client in another process would.
    struct Request {
        IDataManager* data;
        ComPtr<IDataObj> rules;
        HRESULT hr = E_UNEXPECTED;
    } request{first.Get(), {}, E_UNEXPECTED};
    Ipc::RunAsCaller(AdminCaller(), [](void* context) {
        auto* r = static_cast<Request*>(context);
        r->hr = r->data->RequestDataObj(Bstr(u"Alice"), Bstr(u"L1"), RT_WRITE, r->rules.Put());
    }, &request);
    ASSERT_EQ(request.hr, S_OK) << LastErrorDescription();
    ComPtr<IDataObj> rules = request.rules;
    TimeInterval intervals[4];
    std::int32_t n = 0;
    ASSERT_EQ(rules->GetTimeIntervalList(4, &n, intervals), S_OK);
    ASSERT_EQ(n, 4);
    EXPECT_EQ(intervals[0].bstrName, Bstr(u"Business Hours"));
    EXPECT_EQ(intervals[3].bstrName, Bstr(u"After"));
}

INSTANTIATE_TEST_SUITE_P(Backends, PersonalRulesModule, ::testing::Values(Platform::Db::Backend::Sqlite),
                         ProfileStore::Tests::BackendName);

} // namespace
} // namespace KELvo::PersonalRules
#endif
