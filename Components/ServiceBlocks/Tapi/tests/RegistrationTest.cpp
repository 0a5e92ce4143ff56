// The built module's registration: its event source first, each class's keys and
// categories (the required telephony-context category included), and unregistration that
// keeps the event source.
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Registry/Key.h"
#include "Testing/FakeEventRegistrar.h"
#include "Testing/RegistryReading.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

namespace {

using namespace Testing;

namespace Reg = Platform::Registry;
using Testing::RegistryReading::Text;
using Testing::RegistryReading::Opens;
using Platform::HRESULT;

// The name both tests use to look up the event source, and the last part of the path the second
// test deletes. It has to match the name the module registers.
constexpr char kSource[] = "TAPI Service Blocks";

// One row of expected registry data: the braced class id as it follows "CLSID\", the ProgID with
// its version, and the text expected as the default value of the class's key.
struct Class {
    const char *clsid, *progId, *name;
};
// Both tests walk this table. Each ProgID has to end in a dot and one version digit, because the
// first test cuts two characters to get the version-independent name. Class ids are compared as
// text with the value under the ProgID, so the mixed case of the hex letters has to stay as it is.
// The second test also uses the first row on its own.
const Class kClasses[] = {
    {"{1B5B7049-B1F7-4327-AEA7-FF24B2D0194B}", "KELvo.ServiceBlock.TAPI.Answer.1", "Answer Call Service Block"},
    {"{1B5B7041-B1F7-4327-AEA7-FF24B2D0194B}", "KELvo.ServiceBlock.TAPI.BlindTransfer.1", "Blind Transfer Call Service Block"},
    {"{1B5B7043-B1F7-4327-AEA7-FF24B2D0194B}", "KELvo.ServiceBlock.TAPI.Conference.1", "Conference Call Service Block"},
    {"{D40F7373-A6AB-4D5A-AD9D-FA8760A5B322}", "KELvo.ServiceBlock.TAPI.AddToConference.1", "Add To Conference Call Service Block"},
    {"{1B5B7045-B1F7-4327-AEA7-FF24B2D0194B}", "KELvo.ServiceBlock.TAPI.Disconnect.1", "Disconnect Call Service Block"},
    {"{1B5B7044-B1F7-4327-AEA7-FF24B2D0194B}", "KELvo.ServiceBlock.TAPI.Finish.1", "Finish Consultative Call Service Block"},
    {"{1B5B7040-B1F7-4327-AEA7-FF24B2D0194B}", "KELvo.ServiceBlock.TAPI.PlaceCall.1", "Place Call Service Block"},
    {"{1B5B7042-B1F7-4327-AEA7-FF24B2D0194B}", "KELvo.ServiceBlock.TAPI.Transfer.1", "Setup Transfer Call Service Block"},
    {"{1B5B7048-B1F7-4327-AEA7-FF24B2D0194B}", "KELvo.ServiceBlock.TAPI.WaitAnswer.1", "Wait for Answer Service Block"},
    {"{0FC17DEE-99CE-4b0a-89D9-FBEF8F566173}", "KELvo.ServiceBlock.TAPI.WaitConnect.1", "Wait for Connect Service Block"},
    {"{E06BDD74-0EED-4434-AE72-7B916F7C8E93}", "KELvo.ServiceBlock.TAPI.WaitForState.1", "Wait for Specified Call State Service Block"},
    {"{13b7891c-fbf1-46e7-8e90-b3b23044f2f8}", "KELvo.ServiceBlock.TAPI.WaitForParty.1", "Wait for party call Service Block"},
    {"{D87B1E6D-ECFF-452f-A8F7-161A296AADED}", "KELvo.ServiceBlock.TAPI.WaitForConfParty.1", "Wait for nonvirtual conference partys count became n Service Block"},
    {"{1B5B7046-B1F7-4327-AEA7-FF24B2D0194B}", "KELvo.ServiceBlock.TAPI.Hold.1", "Put Call on Hold Service Block"},
    {"{1B5B7047-B1F7-4327-AEA7-FF24B2D0194B}", "KELvo.ServiceBlock.TAPI.Unhold.1", "Unhold Call Service Block"},
    {"{BEEEAD2D-0261-45e6-8172-9B3A49C6BB33}", "KELvo.ServiceBlock.TAPI.GetDND.1", "Get DND Status Service Block"},
    {"{85FC0B7A-520D-41fc-A4EC-A7C6A9262F0D}", "KELvo.ServiceBlock.TAPI.GetWM.1", "Get Waiting Messages Status Service Block"},
    {"{A2C12AA3-1357-40ea-8C67-B3DB7B75C388}", "KELvo.ServiceBlock.TAPI.PutWM.1", "Put Waiting Messages Status Service Block"},
    {"{DF351834-E2B6-4C67-AF1A-F23F8C8EFB17}", "KELvo.ServiceBlock.TAPI.ProtectCall.1", "Protect TAPI Call from disconnection"},
    {"{40d047a4-25ea-4a7d-b3d4-f9d1ba31dfcb}", "KELvo.ServiceBlock.TAPI.DigitStringToSpeech.1", "Pronounce digits of input string"},
    {"{4E46C376-1850-47a8-A8C2-F5A37D631203}", "KELvo.ServiceBlock.TAPI.Speak.1", "Speak text"},
    {"{103A03A6-A74C-4c3c-9A9F-C0F357FDA4F2}", "KELvo.ServiceBlock.TAPI.ASR.1", "ASR Service Block"},
    {"{1B5B704D-B1F7-4327-AEA7-FF24B2D0194B}", "KELvo.ServiceBlock.TAPI.Record.1", "Record Media Service Block"},
    {"{3C9771CB-8CEB-4a79-8562-C0AA9976E155}", "KELvo.ServiceBlock.TAPI.GetPartyCall.1", "Get Party Call Service Block"},
    {"{F2053A9A-1FC8-4608-BCBB-FA7D99F0BBB6}", "KELvo.ServiceBlock.TAPI.GetCallInfo.1", "Get Call Info Service Block"},
    {"{FB2A8C40-ADE4-44b1-83C0-EB1EC1B9588C}", "KELvo.ServiceBlock.TAPI.Park.1", "Park Call Service Block"},
    {"{A11ADFC5-16A5-4721-837B-A19F2E35195D}", "KELvo.ServiceBlock.TAPI.UnPark.1", "UnPark Call Service Block"},
    {"{B214269E-3213-4c96-BEEA-A2AE063D272F}", "KELvo.ServiceBlock.TAPI.PickUp.1", "PickUp Call Service Block"},
    {"{21B0B44F-8112-4fb5-954B-5FBD48315D1C}", "KELvo.ServiceBlock.SwitchboardTransfer.1", "Switchboard Setup Transfer Call Service Block"},
};

// Each test body starts with the module registered, and the module is unregistered afterwards.
class RegistrationTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The registrar has to be chosen before the module registers, since registration goes
        // through it and returns its error. A fatal failure here skips the test body, but TearDown
        // still runs.
        ASSERT_TRUE(Testing::UseEventRegistrar(KELVO_EVENT_REGISTRAR));
        ASSERT_EQ(Platform::RegisterModule(KELVO_CALL_CONTROL_MODULE), Platform::S_OK);
    }
    // The result is ignored, so a test that stopped while the module was already unregistered does
    // not report a second failure here.
    void TearDown() override { Platform::UnregisterModule(KELVO_CALL_CONTROL_MODULE); }
};

TEST_F(RegistrationTest, EveryClassHasItsKeysAndCategories)
{
    Reg::Key source = Testing::RegisteredEventSource(kSource);
    ASSERT_TRUE(source.IsOpen());
    // None of the three expected numbers is 0, so a value that is never written fails its
    // comparison even though the results of QueryDword are not checked.
    std::uint32_t displayName = 0, categories = 0, types = 0;
    EXPECT_EQ(Text(source, "EventMessageFile"), KELVO_CALL_CONTROL_MODULE);
    EXPECT_EQ(Text(source, "CategoryMessageFile"), KELVO_CALL_CONTROL_MODULE);
    source.QueryDword("DisplayNameID", displayName);
    source.QueryDword("CategoryCount", categories);
    source.QueryDword("TypesSupported", types);
    EXPECT_EQ(displayName, 0x80u);
    EXPECT_EQ(categories, 2u);
    EXPECT_EQ(types, 7u);
    for (const Class& c : kClasses) {
        SCOPED_TRACE(c.progId);
        // Drops the version: "KELvo.ServiceBlock.TAPI.Hold.1" becomes
        // "KELvo.ServiceBlock.TAPI.Hold". A two-digit version would leave the dot behind.
        const std::string vi = std::string(c.progId).substr(0, std::string(c.progId).size() - 2);
        Reg::Key key;
        // The later opens are relative to this key, so a missing class ends the test here and the
        // rows after it are not checked.
        ASSERT_TRUE(Opens(std::string("CLSID\\") + c.clsid, &key));
        EXPECT_EQ(Text(key), c.name);
        Reg::Key sub;
        // Open returns 0 on success. The same variable takes one subkey after another, so each
        // open is asserted before a value is read through it.
        ASSERT_EQ(key.Open("ProgID", sub, Reg::KEY_READ), 0);
        EXPECT_EQ(Text(sub), c.progId);
        ASSERT_EQ(key.Open("VersionIndependentProgID", sub, Reg::KEY_READ), 0);
        EXPECT_EQ(Text(sub), vi);
        ASSERT_EQ(key.Open("InprocServer32", sub, Reg::KEY_READ), 0);
        EXPECT_EQ(Text(sub, "ThreadingModel"), "Free");
        // These keys only have to exist; no value is read from them. A missing one does not stop
        // the loop, so a single run reports each absent category by its id.
        for (const char* category : {"{EE3623B1-02CE-11D3-9602-00000101371B}", "{EE3623B2-02CE-11D3-9602-00000101371B}",
                                     "{EE3623B4-02CE-11D3-9602-00000101371B}"})
            EXPECT_EQ(key.Open(std::string("Implemented Categories\\") + category, sub, Reg::KEY_READ), 0) << category;
        // Only the blocks that place calls of their own run without a session's telephony context.
        const bool placesOwnCalls = std::string(c.progId) == "KELvo.ServiceBlock.TAPI.PlaceCall.1" ||
                                    std::string(c.progId) == "KELvo.ServiceBlock.TAPI.PickUp.1";
        // Compares two booleans, so the check works both ways: Hold must have the key, while
        // PlaceCall and PickUp fail the test if they do have it.
        EXPECT_EQ(key.Open("Required Categories\\{EE3623B5-02CE-11D3-9602-00000101371B}", sub, Reg::KEY_READ) == 0,
                  !placesOwnCalls);
        Reg::Key curVer;
        // From here the links are followed by name: the version-independent name leads to the
        // current ProgID, and that ProgID leads back to the class id the row started from.
        ASSERT_TRUE(Opens(vi + "\\CurVer", &curVer));
        EXPECT_EQ(Text(curVer), c.progId);
        Reg::Key progIdClass;
        ASSERT_TRUE(Opens(std::string(c.progId) + "\\CLSID", &progIdClass));
        EXPECT_EQ(Text(progIdClass), c.clsid);
    }
}

// The order is shown by making the registrar refuse: the module has to return that error with no
// class key present. The steps build on each other, from a registered module to an empty registry,
// a refused attempt and a successful one.
TEST_F(RegistrationTest, TheEventSourceComesFirstAndStaysAfterUnregistration)
{
    // Opening a library that is already loaded gives the same instance with a higher reference
    // count, so a failure set through this handle is also the one the module meets.
    void* registrar = ::dlopen(KELVO_EVENT_REGISTRAR, RTLD_NOW); // the library the module loads too
    ASSERT_NE(registrar, nullptr) << ::dlerror();
    // dlsym returns an untyped pointer, so the compiler cannot check this signature against the
    // exported function; the two have to be kept equal by hand.
    auto failWith = reinterpret_cast<void (*)(HRESULT)>(::dlsym(registrar, "FakeEventRegistrarFailWith"));
    ASSERT_NE(failWith, nullptr);
    const std::string answer = std::string("CLSID\\") + kClasses[0].clsid;

    // Removes what SetUp registered. Otherwise the class keys would still be there after the
    // refused attempt, and the check that none exists would fail.
    ASSERT_EQ(Platform::UnregisterModule(KELVO_CALL_CONTROL_MODULE), Platform::S_OK);
    for (const Class& c : kClasses) EXPECT_FALSE(Opens(std::string("CLSID\\") + c.clsid)) << c.progId;
    EXPECT_TRUE(Testing::RegisteredEventSource(kSource).IsOpen());

    // The source has just outlived unregistration, so it is deleted by hand. If it stayed, the
    // last check could pass on the old key without the module having written a new one.
    Reg::Key::Root(Reg::RootKey::LocalMachine).DeleteTree(std::string(Testing::kSuiteEventLogKey) + "\\" + kSource);
    failWith(Platform::E_ACCESSDENIED);
    EXPECT_EQ(Platform::RegisterModule(KELVO_CALL_CONTROL_MODULE), Platform::E_ACCESSDENIED);
    // Lifts the refusal before anything else is checked, because the registration below has to
    // succeed.
    failWith(Platform::S_OK);
    // A refused event source must leave no class registered, not even the first of the table.
    for (const Class& c : kClasses) EXPECT_FALSE(Opens(std::string("CLSID\\") + c.clsid)) << c.progId;
    ASSERT_EQ(Platform::RegisterModule(KELVO_CALL_CONTROL_MODULE), Platform::S_OK);
    // One class stands for the whole table here, since the other test already checks each row
    // after a successful registration.
    EXPECT_TRUE(Opens(answer));
    EXPECT_TRUE(Testing::RegisteredEventSource(kSource).IsOpen());
    ::dlclose(registrar);
}

} // namespace
