// The board inventory asks the device provider the media service uses: the simulated card's
// module, named by the same setting.
#include "Components/MediaServer/VoxcoreConsole/Core/BoardInventory.h"
#include "Components/MediaServer/msc/record.h"
#include "Platform/Registry/Key.h"
#include "Testing/TempStateRoot.h"

#include <gtest/gtest.h>

#include <regex>

namespace {

class BoardInventoryTest : public Testing::TempStateRootTest {
protected:
    static void NameProvider(const std::string& library, const std::string& argument)
    {
        namespace Reg = Platform::Registry;
        Reg::Key service;
        ASSERT_EQ(Reg::Key::Root(Reg::RootKey::LocalMachine).Create("software\\VORQUEN\\Dored Everer", service), 0);
        ASSERT_EQ(service.SetString("E1DeviceProvider", library), 0);
        ASSERT_EQ(service.SetString("E1DeviceProviderArgument", argument), 0);
    }
    static std::string Failure(const std::function<void()>& f)
    {
        try {
            f();
        } catch (const std::runtime_error& e) {
            return e.what();
        }
        return "no error";
    }
};

TEST_F(BoardInventoryTest, EveryPortOfTheProviderWithItsNumber)
{
    NameProvider(SIM_E1_MODULE, "2");
    const std::vector<std::string> paths = msc::enum_board_device_paths();
    ASSERT_EQ(paths.size(), 4u);
    for (std::size_t i = 0; i < paths.size(); ++i) {
        EXPECT_EQ(paths[i], "sim-e1/" + std::to_string(i));
        EXPECT_EQ(msc::query_board_device_id(paths[i]), i) << paths[i];
    }
    EXPECT_EQ(Failure([] { msc::query_board_device_id("sim-e1/99"); }), "Failed to query device id");
}

TEST_F(BoardInventoryTest, WithoutTheSettingThereAreNoBoards)
{
    EXPECT_TRUE(msc::enum_board_device_paths().empty());
    EXPECT_EQ(Failure([] { msc::query_board_device_id("sim-e1/0"); }), "Failed to query device id");
}

TEST_F(BoardInventoryTest, ALibraryThatCannotBeLoaded)
{
    NameProvider("/nonexistent/libkelvo-e1-none.so", "");
    EXPECT_EQ(Failure([] { msc::enum_board_device_paths(); }), "failed to query device interface");
}

TEST(RecordNamesTest, NewNamesAre32HexDigitsAndDiffer)
{
    const std::string a = msc::generated_label(), b = msc::generated_label();
    const std::regex hex("[0-9a-f]{32}");
    EXPECT_TRUE(std::regex_match(a, hex)) << a;
    EXPECT_TRUE(std::regex_match(b, hex)) << b;
    EXPECT_NE(a, b);
}

} // namespace
