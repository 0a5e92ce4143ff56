// The application object of a test program with windows: widgets are drawn offscreen, so
// the tests run without a display. Each test file that needs it says
//     static const bool g_app = Testing::UseOffscreenApplication();
// and the program gets one: made when the tests start (never while they are only listed)
// and deleted after them.
#pragma once
#include <QApplication>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

namespace Testing {

class OffscreenApplication : public ::testing::Environment {
public:
    void SetUp() override
    {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        // No session, no desktop services, nothing read from the developer's settings.
        ::unsetenv("SESSION_MANAGER");
        app_ = std::make_unique<QApplication>(argc_, argv_);
    }
    void TearDown() override { app_.reset(); }

private:
    int argc_ = 1;
    char name_[16] = "kelvo-ui-test";
    char* argv_[2] = {name_, nullptr};
    std::unique_ptr<QApplication> app_;
};

// Adds the environment to the program once, however many files ask.
inline bool UseOffscreenApplication()
{
    static const bool added = (::testing::AddGlobalTestEnvironment(new OffscreenApplication), true);
    return added;
}

} // namespace Testing
