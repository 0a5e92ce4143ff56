// Setting the provider up: its registration in the provider list, the refusal of a
// second instance, and its instance counters as another process reads them.
#include "Components/Switchboard/LineBridge/Registration.h"
#include "Components/Switchboard/LineBridge/TspCounters.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Registry/Key.h"
#include "Platform/Sync/KernelObjects.h"
#include "Platform/Telephony/ProviderList.h"
#include "Testing/ChildProcess.h"
#include "Testing/TelephonyRequestDriver.h"
#include "Testing/TempStateRoot.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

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
    // The module as the host loads it: its block is made, zeroed, under this test's root.
    void* module = dlopen(Module().c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(module, nullptr);
    auto object = reinterpret_cast<T::CServiceProvider* (*)()>(dlsym(module, "TSPI_providerObject"));
    ASSERT_NE(object, nullptr);
    // Read as a monitoring tool reads it: by name, in a process of its own.
    auto read = [](int position) {
        Testing::ChildProcess reader([position](int) {
            Platform::Sync::SharedMemory block;
            if (Platform::FAILED(Platform::Sync::SharedMemory::Open(kTspCountersName, kTspCountersSize, false, block)))
                return 100;
            std::int32_t values[12];
            std::memcpy(values, block.Data(), sizeof(values));
            return values[10] == 0 && values[11] == 0 ? values[position] : 101;
        });
        return reader.Join();
    };
    {
        // No engine runs: no lines, one device.
        Testing::RequestDriver driver(*object());
        ASSERT_EQ(driver.Start(), 0);
        EXPECT_EQ(driver.EnumeratedLines(), 0u);
        EXPECT_EQ(read(2), 1);
    }
    EXPECT_EQ(read(2), 0);
    EXPECT_EQ(read(0), 0);
    dlclose(module);
}

} // namespace
