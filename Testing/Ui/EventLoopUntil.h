// Runs the Qt event loop until a condition holds, looking every tenth of a second: the loop
// waits between looks, so the process stays idle enough for a console's idle work (a spin of
// processEvents never lets it run).
//
//   ASSERT_TRUE(Testing::EventLoopUntil([&] { return console.Rows().empty(); }));
#pragma once
#include <QEventLoop>
#include <QObject>
#include <QTimer>

#include <chrono>

namespace Testing {

template <class F>
bool EventLoopUntil(F&& condition, std::chrono::seconds limit = std::chrono::seconds(30))
{
    if (condition()) return true;
    QEventLoop loop;
    bool held = false;
    QTimer look;
    QObject::connect(&look, &QTimer::timeout, &loop, [&] {
        if ((held = condition())) loop.quit();
    });
    look.start(100);
    QTimer::singleShot(std::chrono::duration_cast<std::chrono::milliseconds>(limit), &loop, &QEventLoop::quit);
    loop.exec();
    return held || condition();
}

} // namespace Testing
