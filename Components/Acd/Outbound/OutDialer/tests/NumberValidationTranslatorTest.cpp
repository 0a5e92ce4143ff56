// The number check against the system's own address translator: a dial plan stored at
// "Switchboard/AddressTranslator" and loaded by the active object manager in process, its
// dialling right answered by the toolkit's fake security manager; the trustee is the system
// user or an agent from the suite's user directory, whose store shares the configuration
// store's database.
#include "Components/Acd/Common/NumberValidation.h"
#include "Components/Acd/Outbound/OutDialer/tests/OutboundFakes.h"
#include "Components/Acd/Outbound/OutDialer/tests/UserDirectoryFixture.h"
#include "Components/Configuration/SettingsStore/SettingsStore.h"
#include "Components/Orb/ActiveObjectManager.h"
#include "Components/Orb/ConfigEventProxy.h"
#include "Testing/ToolkitFakes/FakeSecurityManager.h"

#include <gtest/gtest.h>

namespace KELvo::Outbound::Tests {

namespace {

// Checks numbers against a translator that is built from stored configuration instead of a fake.
// SetUp starts the directory, writes and commits a dial plan, then serves one active object
// manager through a class object, from which CValidatorHolder::Initialize can get its translator.
// The cases then pass prefixes and texts to ValidatePhoneNumber and compare the codes. The order
// matters: the plan must be committed before anything loads it, and TearDown withdraws the manager
// before the directory stops.
constexpr char16_t kTranslatorProgId[] = u"KELvo.Switchboard.AddressTranslator.1";

// A failed assertion ends only this helper. The caller goes on with its next line, with the case
// already marked as failed.
void Set(IConfigObject* object, const char16_t* name, const Variant& value)
{
    ASSERT_EQ(object->put_Property(Bstr(name), value), Platform::S_OK);
}

// An empty list property: the translators of this plan choose no lines.
void NoLines(IConfigObject* translator)
{
    ComPtr<IConfigObject> list;
    ASSERT_EQ(translator->CreateObject(Bstr(u"Lines"), Bstr(u"Item"), Bstr(), list.Put()), Platform::S_OK);
    // An array is stored as an object with this ProgID, a Count and children named by index. Count
    // 0 means that no child is needed; the Map in SetUp has Count 1 and the child "0".
    Set(list.Get(), u"__ProgID", Variant(u"KELvo.ORB.Value.Array.1"));
    Set(list.Get(), u"Count", Variant(std::int32_t(0)));
}

class NumberValidationTranslatorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(Orb::RegisterConfigEventProxyClass(), Platform::S_OK);
        // The directory brings the configuration store and its state root.
        ASSERT_NO_FATAL_FAILURE(directory.Start());
        systemSid = directory.AddUser(u"CallCenterSystemUser");
        agentSid = directory.AddUser(u"agent7");
        // The assertions in the cases compare trustees with these SIDs, and an empty one could
        // match a trustee that was not found.
        ASSERT_FALSE(systemSid.empty());
        ASSERT_FALSE(agentSid.empty());
        for (const char* module : {KELVO_SETTINGS_STORE_MODULE, KELVO_CONST_VALUES_MODULE, KELVO_DIAL_RULES_MODULE})
            ASSERT_EQ(Platform::RegisterModule(module), Platform::S_OK) << module;
        ComPtr<IConfiguration> provider;
        ASSERT_EQ(Platform::CoCreateInstance(CLSID_Configuration, nullptr, Platform::CLSCTX_ALL, IID_IConfiguration,
                                             provider.PutVoid()),
                  Platform::S_OK);
        ComPtr<IConfigConnection> writer;
        ASSERT_EQ(provider->get_Connection(CFG_MODE_READWRITE, Bstr(u"Test"), writer.Put()), Platform::S_OK);
        ComPtr<IConfigObject> root, switchboard, plan, map, pair, group;
        ASSERT_EQ(writer->get_RootObject(root.Put()), Platform::S_OK);
        ASSERT_EQ(root->CreateObject(Bstr(u"Switchboard"), Bstr(u"Item"), Bstr(), switchboard.Put()), Platform::S_OK);
        ASSERT_EQ(switchboard->CreateObject(Bstr(u"AddressTranslator"), Bstr(u"Item"), Bstr(), plan.Put()), Platform::S_OK);
        Set(plan.Get(), u"__ProgID", Variant(kTranslatorProgId));
        // The same text is the key of the rights table filled at the end of SetUp; the two have to
        // stay equal, or the right granted there belongs to another descriptor.
        Set(plan.Get(), u"SD", Variant(u"D:plan"));
        // One group: numbers starting with 5, of 3 to 9 digits.
        ASSERT_EQ(plan->CreateObject(Bstr(u"Map"), Bstr(u"Item"), Bstr(), map.Put()), Platform::S_OK);
        Set(map.Get(), u"__ProgID", Variant(u"KELvo.ORB.Value.Array.1"));
        Set(map.Get(), u"Count", Variant(std::int32_t(1)));
        ASSERT_EQ(map->CreateObject(Bstr(u"0"), Bstr(u"Item"), Bstr(), pair.Put()), Platform::S_OK);
        Set(pair.Get(), u"__ProgID", Variant(u"KELvo.ORB.Value.KVPair.1"));
        Set(pair.Get(), u"Key", Variant(u"P:5,N"));
        ASSERT_EQ(pair->CreateObject(Bstr(u"Value"), Bstr(u"Item"), Bstr(), group.Put()), Platform::S_OK);
        // The group is itself a translator, nested as the value of the pair. 5551234 starts with 5
        // and has 7 digits, within 3 to 9, so it belongs to the group; 4441234 finds no group.
        Set(group.Get(), u"__ProgID", Variant(kTranslatorProgId));
        Set(group.Get(), u"MinAddressLength", Variant(std::int32_t(3)));
        Set(group.Get(), u"MaxAddressLength", Variant(std::int32_t(9)));
        NoLines(plan.Get());
        NoLines(group.Get());
        // The whole tree is written in one transaction and committed before the manager exists, so
        // a translator loaded later finds the complete plan.
        ASSERT_EQ(writer->CommitTransaction(), Platform::S_OK);

        ComPtr<IActiveObjectManager> manager;
        ASSERT_EQ(Orb::CActiveObjectManager::Create(nullptr, IID_IActiveObjectManager, manager.PutVoid()), Platform::S_OK);
        Manager() = manager;
        // The creator captures nothing and reaches the manager through the static Manager(). Each
        // activation thus gets an interface of the same manager instead of a new one.
        Serve(CLSID_ActiveObjectManager, [](Platform::IUnknown*, Platform::REFIID riid, void** ppv) {
            return Manager()->QueryInterface(riid, ppv);
        }, &managerCookie_);
        // The right is granted to the system user alone. The agent has no entry here, and the
        // first case still expects the agent's 5551234 to pass.
        security_.Table().SetRights(systemSid, u"D:plan", 1);
        ResetSystemUserSid();
    }
    void TearDown() override
    {
        // The class object goes first, so that no new activation reaches a manager that is
        // shutting down.
        Platform::CoRevokeClassObject(managerCookie_);
        ResetSystemUserSid();
        // TearDown also runs when SetUp stopped at a failed assertion, perhaps before the manager
        // was made.
        if (Manager()) Manager()->Shutdown();
        // The static reference would otherwise keep the manager alive beyond the case and past the
        // directory's stop.
        Manager() = nullptr;
        directory.Stop();
    }
    static ComPtr<IActiveObjectManager>& Manager()
    {
        static ComPtr<IActiveObjectManager> manager;
        return manager;
    }
    static void Serve(const Platform::CLSID& clsid, Platform::CreatorFn create, Platform::DWORD* cookie)
    {
        // One registration serves any number of activations. The cookie is what TearDown needs to
        // revoke it.
        ASSERT_EQ(Platform::CoRegisterClassObject(clsid, Platform::MakeClassFactory(create, Platform::FactoryKind::Normal).Get(),
                                                  Platform::CLSCTX_INPROC_SERVER, Platform::REGCLS_MULTIPLEUSE, cookie),
                  Platform::S_OK);
    }

    UserDirectoryFixture directory;
    std::u16string systemSid, agentSid;
    ::Testing::ScopedFakeSecurityManager security_;
    Platform::DWORD managerCookie_ = 0;
};

TEST_F(NumberValidationTranslatorTest, TheDialPlanRatesEveryNumberForTheTrustee)
{
    CValidatorHolder system;
    system.Initialize(Bstr());
    ASSERT_TRUE(system.translator);
    EXPECT_EQ(system.trustee.View(), systemSid);
    struct Case {
        const char16_t* prefix;
        const char16_t* text;
        HRESULT expected;
    };
    // Prefix and number are judged as one: "5" with "551234" makes 5551234 and passes, while "4"
    // with "5551234" makes 45551234, which no group takes. In a list of numbers one bad number is
    // enough to refuse the text.
    const Case cases[] = {
        {u"", u"5551234", Platform::S_OK},
        {u"", u"5551234;555", Platform::S_OK},
        {u"", u"4441234", E_CANNOT_DIAL_NUMBER_INVALID_PHONE_NUMBER},
        {u"", u"5551234;4441234", E_CANNOT_DIAL_NUMBER_INVALID_PHONE_NUMBER},
        {u"5", u"551234", Platform::S_OK},
        {u"4", u"5551234", E_CANNOT_DIAL_NUMBER_INVALID_PHONE_NUMBER},
        {u"", u"12;;34", E_CANNOT_DIAL_NUMBER_NUMBER_EMPTY},
        {u"", u"555 ext", E_CANNOT_DIAL_NUMBER_INVALID_SYMBOL_FOUND},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ValidatePhoneNumber(system, Bstr(c.prefix), Bstr(c.text), {}), c.expected)
            << Bstr(c.prefix).Utf8() << " " << Bstr(c.text).Utf8();
    // An agent's numbers are judged for the agent; the plan's validation judges the digits.
    CValidatorHolder agent;
    agent.Initialize(Bstr(u"agent7"));
    EXPECT_EQ(agent.trustee.View(), agentSid);
    EXPECT_EQ(ValidatePhoneNumber(agent, Bstr(u""), Bstr(u"5551234"), {}), Platform::S_OK);
    EXPECT_EQ(ValidatePhoneNumber(agent, Bstr(u""), Bstr(u"44"), {}), E_CANNOT_DIAL_NUMBER_INVALID_PHONE_NUMBER);
}

TEST_F(NumberValidationTranslatorTest, WithoutTheSystemUserNoNumberCanBeChecked)
{
    // SetUp has forgotten the SID and no holder was made since, so Initialize has to look in the
    // directory and finds nothing.
    ASSERT_NO_FATAL_FAILURE(directory.RemoveUser(u"CallCenterSystemUser"));
    CValidatorHolder system;
    try {
        system.Initialize(Bstr());
        ADD_FAILURE() << "a holder was made without the system user";
    } catch (const Platform::ComError& e) {
        EXPECT_EQ(e.Error(), Platform::E_FAIL);
    }
    // A failed Initialize leaves the translator unset, so the holder does not look ready for use.
    EXPECT_FALSE(system.translator);
    // An agent's holder needs only the agent.
    CValidatorHolder agent;
    agent.Initialize(Bstr(u"agent7"));
    EXPECT_EQ(ValidatePhoneNumber(agent, Bstr(u""), Bstr(u"5551234"), {}), Platform::S_OK);
}

} // namespace

} // namespace KELvo::Outbound::Tests
