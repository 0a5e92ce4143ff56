// The engine's setting readers and the process's thread count.
#include "Components/Common/Module/RegistryHelpers.h"
#include "Components/Switchboard/Engine/EngineSettings.h"
#include "Components/Switchboard/Engine/ThreadCount.h"
#include "Platform/Registry/Key.h"
#include "Testing/ChildProcess.h"
#include "Testing/TempStateRoot.h"
#include "Testing/Wait.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

using namespace KELvo;
namespace Reg = Platform::Registry;

class EngineSettingsTest : public Testing::TempStateRootTest {
protected:
    void SetUp() override
    {
        Testing::TempStateRootTest::SetUp();
        OpenEngineSettings();
        ASSERT_EQ(Reg::Key::Root(Reg::RootKey::LocalMachine).Open(SuiteKeyPath(kEngineSettingsKey), key_),
                  Reg::ERROR_SUCCESS);
    }
    Reg::Key key_;
};

TEST_F(EngineSettingsTest, NumbersMissingOrMistypedAreWrittenWithTheirDefault)
{
    struct Case {
        const char* what;
        std::function<void(const Reg::Key&)> store;
        std::uint32_t read;
    };
    const Case cases[] = {
        {"missing", [](const Reg::Key&) {}, 3000},
        {"a string", [](const Reg::Key& k) { k.SetString("OverloadingDetectorTimeout", "5"); }, 3000},
        {"a number", [](const Reg::Key& k) { k.SetDword("OverloadingDetectorTimeout", 250); }, 250},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        key_.DeleteValue("OverloadingDetectorTimeout");
        c.store(key_);
        EXPECT_EQ(ReadEngineSetting("OverloadingDetectorTimeout", 3000), c.read);
        std::uint32_t stored = 0;
        EXPECT_EQ(key_.QueryDword("OverloadingDetectorTimeout", stored), Reg::ERROR_SUCCESS);
        EXPECT_EQ(stored, c.read);
    }
    EXPECT_EQ(ReadEngineStringSetting("FlashSequence", "##"), "##");
    std::string text;
    EXPECT_EQ(key_.QueryString("FlashSequence", text), Reg::ERROR_SUCCESS);
    EXPECT_EQ(text, "##");
}

TEST_F(EngineSettingsTest, CallerIdReplacementIsOneTo999CharactersAndNeverCreated)
{
    EXPECT_EQ(ReadCallerIdReplacement(), u"");
    std::string none;
    EXPECT_NE(key_.QueryString("CallerIdReplacement", none), Reg::ERROR_SUCCESS);
    struct Case {
        std::string stored;
        std::u16string read;
    };
    const Case cases[] = {
        {"", u""},
        {"+7 495", u"+7 495"},
        {std::string(999, '1'), std::u16string(999, u'1')},
        {std::string(1000, '1'), u""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored.size());
        key_.SetString("CallerIdReplacement", c.stored);
        EXPECT_EQ(ReadCallerIdReplacement(), c.read);
    }
}

TEST(EngineThreadCountTest, CountIsTheProcessTaskListAndPeakTheHighestRead)
{
    // In a forked child the test's own thread is the only one, whatever the pool does here.
    Testing::ChildProcess child([](int) {
        if (ProcThreadCount() != 1 || ProcessThreadCount() != 1) return 1;
        std::mutex m;
        std::condition_variable cv;
        int release = 0;
        auto worker = [&](int me) {
            std::unique_lock<std::mutex> lk(m);
            cv.wait(lk, [&] { return release >= me; });
        };
        std::thread first(worker, 1), second(worker, 2);
        if (ProcessThreadCount() != 3) return 2;
        {
            std::lock_guard<std::mutex> g(m);
            release = 1;
        }
        cv.notify_all();
        first.join();
        // The kernel takes a joined thread out of the task list just after the join returns.
        const bool ok = Testing::Eventually([] { return ProcessThreadCount() == 2; }) && PeakThreadCount() == 3;
        {
            std::lock_guard<std::mutex> g(m);
            release = 2;
        }
        cv.notify_all();
        second.join();
        return ok ? 0 : 3;
    });
    EXPECT_EQ(child.Join(), 0);
}

} // namespace
