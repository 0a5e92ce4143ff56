#include "Testing/SipPeer/MediaRuntime.h"

#include "Components/MediaServer/utils/clause_queue.h"
#include "Components/MediaServer/utils/log.h"
#include "Components/MediaServer/utils/timer.h"
#include "Platform/Fiber/Runtime.h"
#include "Platform/Sync/TimerQueue.h"

namespace Testing {

MediaRuntime::MediaRuntime() = default;

MediaRuntime::~MediaRuntime() { Stop(); }

bool MediaRuntime::Start()
{
    if (running_)
        return true;
    if (Platform::Fiber::Start() != Platform::S_OK)
        return false;
    utils::start_log_manager(kLogsKey);
    utils::create_main_queue();
    tickQueue_ = std::make_unique<Platform::Sync::TimerQueue>();
    utils::start_tick_timer(*tickQueue_);
    running_ = true;
    return true;
}

void MediaRuntime::Stop()
{
    if (!running_)
        return;
    running_ = false;
    // What was told to end (the sockets a stopped transport closed) ends first: a fiber
    // still waiting when the runtime stops is unwound, and not every path can take that.
    Platform::Fiber::WaitIdle();
    utils::delete_tick_timer();
    utils::stop_main_queue();
    utils::stop_log_manager();
    // The tick's queue ends before the runtime its posts went to.
    tickQueue_.reset();
    Platform::Fiber::Stop();
}

bool MediaRuntime::Call(std::function<void()> work, std::chrono::milliseconds patience)
{
    // Shared with the clause: when the wait gives up, the clause may still run later.
    auto ran = std::make_shared<Gate>();
    const bool posted = utils::post_call([work = std::move(work), ran] {
        work();
        ran->Open();
    });
    return posted && ran->Wait(patience);
}

} // namespace Testing
