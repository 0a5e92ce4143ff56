// Setting the provider up: its registration in the provider list, the refusal of a
// second instance, and its instance counters as another process reads them.
#include "Components/Switchboard/LineBridge/Registration.h"
#include "Components/Switchboard/LineBridge/TspCounters.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Registry/Key.h"
#include "Platform/Sync/KernelObjects.h"
#include "Platform/Telephony/ProviderList.h"
#include "Testing/ChildProcess.h"
#include "Testing/TempStateRoot.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

using namespace KELvo;
namespace T = Platform::Telephony;
namespace Reg = Platform::Registry;
using Platform::DWORD;

namespace {

class LineBridgeRegistrationTest : public Testing::TempStateRootTest {
protected:
    std::string Module() { return T::ProviderModulePath(kLineBridgeFileName); }
    std::uint32_t Count()
    {
        Reg::Key key;
        std::uint32_t n = 0;
        if (Reg::Key::Root(Reg::RootKey::LocalMachine).Open(T::kProvidersKey, key) == 0)
            key.QueryDword("NumProviders", n);
        return n;
    }
};

TEST_F(LineBridgeRegistrationTest, RegisteringTwiceAddsOneInstance)
{
    EXPECT_EQ(Platform::UnregisterModule(Module()), 0); // not registered: nothing to do
    EXPECT_EQ(Platform::RegisterModule(Module()), 0);
    DWORD id = FindProviderId("linebridge.TSP");
    EXPECT_NE(id, 0u);
    EXPECT_EQ(Platform::RegisterModule(Module()), 0);
    EXPECT_EQ(Count(), 1u);
    EXPECT_EQ(FindProviderId(kLineBridgeFileName), id);
    EXPECT_EQ(Platform::UnregisterModule(Module()), 0);
    EXPECT_EQ(Count(), 0u);
    EXPECT_EQ(FindProviderId(kLineBridgeFileName), 0u);
}

TEST_F(LineBridgeRegistrationTest, AFullPathIsAnotherNameToTheLookupButTheSameProviderToTheInstall)
{
    // Listed under its full path by another set-up.
    DWORD id = 0;
    ASSERT_EQ(T::lineAddProvider(Module(), &id), 0);
    EXPECT_EQ(FindProviderId(kLineBridgeFileName), 0u);
    EXPECT_EQ(FindProviderId(Module()), id);
    // So registration tries to add it, and the install entry refuses a second instance.
    EXPECT_EQ(Platform::RegisterModule(Module()), Platform::LONG(T::LINEERR_NOMULTIPLEINSTANCE));
    EXPECT_EQ(Count(), 1u);
}

TEST_F(LineBridgeRegistrationTest, TheCountersAreReadByAnotherProcess)
{
    ChangeTspCounter(TspCounter::Lines, 3);
    ChangeTspCounter(TspCounter::Requests, 1);
    ChangeTspCounter(TspCounter::Requests, -1);
    Testing::ChildProcess reader([](int) {
        // The block as a monitoring tool opens it, by name, under the state root the
        // program loaded with (the block is made when the module loads).
        const char* build = std::getenv("KELVO_BUILD_DIR");
        if (!build)
            return 3;
        setenv("KELVO_ROOT", (std::string(build) + "/test-root").c_str(), 1);
        Platform::Sync::SharedMemory block;
        if (Platform::FAILED(Platform::Sync::SharedMemory::Open(kTspCountersName, kTspCountersSize, false, block)))
            return 2;
        std::int32_t values[12];
        std::memcpy(values, block.Data(), sizeof(values));
        return values[6] == 3 && values[7] == 0 && values[10] == 0 && values[11] == 0 ? 0 : 1;
    });
    EXPECT_EQ(reader.Join(), 0);
    ChangeTspCounter(TspCounter::Lines, -3);
}

} // namespace
