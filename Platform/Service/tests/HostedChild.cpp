/*
 * Runs a scripted service in a child process and keeps it in step with the test through single
 * bytes on a channel. The service's main reports its states in order, then sleeps until the
 * control handler sets the stop flag, which the mutex guards. StartHosted returns once the byte
 * for the requested starting point has arrived.
 */
#include "HostedChild.h"

#include <condition_variable>
#include <mutex>

using namespace Platform::Service;
using Platform::DWORD;

namespace ServiceTests {

namespace {

int HostedBody(const HostedOptions& o, int channel)
{
    const DWORD result = RunService(o.name, [&](ServiceContext& service) {
        std::mutex m;
        std::condition_variable cv;
        bool stop = false;
        service.SetControlHandler([&](DWORD control) {
            const bool takes = control == SERVICE_CONTROL_INTERROGATE || service.Status().currentState == SERVICE_RUNNING;
            Testing::ChildSend(channel, takes ? static_cast<char>(control) : '!');
            if (control == SERVICE_CONTROL_STOP || control == SERVICE_CONTROL_SHUTDOWN) {
                // Stop pending is reported before the flag is set; the other way round, main could
                // wake and report stopped first, and this report would then overwrite it.
                service.SetStatus({SERVICE_STOP_PENDING, 0, 0, 0, 1, 3000});
                std::lock_guard lock(m);
                stop = true;
                cv.notify_all();
            }
        });
        for (DWORD point = 1; point <= o.startCheckPoints; ++point)
            service.SetStatus({SERVICE_START_PENDING, 0, 0, 0, point, 3000});
        if (o.holdStart) {
            service.SetStatus({SERVICE_START_PENDING, 0, 0, 0, o.startCheckPoints + 1, 3000});
            Testing::ChildSend(channel, 'S');
            if (Testing::ChildReceive(channel) != 'G')
                return;
        }
        service.SetStatus({SERVICE_RUNNING, o.accepted});
        Testing::ChildSend(channel, 'R');
        std::unique_lock lock(m);
        cv.wait(lock, [&] { return stop; });
        // Released before the wait for the test, so a handler call that needs the mutex is not
        // blocked meanwhile.
        lock.unlock();
        // Held, the stop pending is what every answer and query shows until the test moves on;
        // otherwise the stopped report races the answer to the stop.
        if (o.holdStop)
            Testing::ChildReceive(channel);
        service.SetStatus({SERVICE_STOPPED});
    }, o.mode);
    return static_cast<int>(result);
}

} // namespace

std::unique_ptr<Testing::ChildProcess> StartHosted(const HostedOptions& options)
{
    // The options are captured by value, so the child's body does not depend on the caller's
    // object.
    auto child = std::make_unique<Testing::ChildProcess>([options](int channel) { return HostedBody(options, channel); });
    const int expected = options.holdStart ? 'S' : 'R';
    if (child->Receive() != expected)
        return nullptr;
    return child;
}

} // namespace ServiceTests
