/*
 * Runs a configured service block on a queued work item while the calling step returns at once
 * with 0. Execute creates a stop event for the parallel run, publishes it in the parameters and
 * hands its references to the work item, which RunWorkItem unpacks for RunInParallel. A stop of
 * the outer session arrives in OnEvent and is passed on by firing that event. The event is shared
 * between threads and is therefore read and replaced under the lock.
 */
#include "Components/Crew/Crew.h"
#include "Components/ServiceBlocks/AAScripting/ScriptStepBlocks.h"

#include <cerrno>

namespace KELvo::ScriptStep {

std::int32_t CParallel::LoadConfig(IConfigObjectReader* reader)
{
    ReadObject(reader, u"ServiceBlock", kRequired, parallel_);
    return 1;
}

// A run's references, held until the parallel run has ended; the working object's own
// reference keeps it from going back to its pool before then.
struct CParallelRun::WorkItem {
    ComPtr<IUnknown> owner;
    // A plain pointer, valid because owner holds a reference to the same object.
    CParallelRun* run = nullptr;
    ComPtr<IDispatchEx> service, session, params;
    ComPtr<IEventObject> stop;
};

std::int32_t CParallelRun::Execute(IDispatchEx* service, IDispatchEx* session, IDispatchEx* params, IEventObject* stop)
{
    ComPtr<IEventObject> event = CreateEventObject();
    {
        std::lock_guard guard(lock_);
        parallelStop_ = event;
    }
    // Published before the work item is queued, so the parallel block finds the event in its
    // parameters from the start.
    if (params) PutByName(params, Bstr(u"ParallelRunStopEvent"), Variant(static_cast<Platform::IDispatch*>(event.Get())));
    auto item = std::make_unique<WorkItem>(WorkItem{ComPtr<IUnknown>(ControllingUnknown()), this,
                                                    ComPtr<IDispatchEx>(service), ComPtr<IDispatchEx>(session),
                                                    ComPtr<IDispatchEx>(params), ComPtr<IEventObject>(stop)});
    if (!Kelvo_QueueWorkItem(&CParallelRun::RunWorkItem, item.get())) {
        // errno is read first, before another call can change it; 0 becomes E_UNEXPECTED.
        const int error = errno;
        ThrowComError(error ? HresultFromWin32(static_cast<std::uint32_t>(error)) : Platform::E_UNEXPECTED);
    }
    // Ownership passes only once queuing has succeeded; on failure the unique pointer frees the
    // item. The item may already be finished and deleted by now, so it must not be touched here.
    item.release();
    return 0;
}

std::uint32_t CParallelRun::RunWorkItem(void* context)
{
    std::unique_ptr<WorkItem> item(static_cast<WorkItem*>(context));
    try {
        item->run->RunInParallel(item->service.Get(), item->session.Get(), item->params.Get(), item->stop.Get());
    } catch (...) {
        // Nobody waits for the parallel run: its failure is reported nowhere.
    }
    return 0;
}

void CParallelRun::RunInParallel(IDispatchEx* service, IDispatchEx* session, IDispatchEx* params, IEventObject* stop)
{
    StopSubscription subscription(stop, this);
    ComPtr<IWorkingObjectPool> pool = TheBlock().Parallel();
    if (!pool) ThrowComErrorDescription(Platform::E_FAIL, "Assertion failed - pSBWO");
    ComPtr<IServiceBlock> working = TakeServiceBlock(pool.Get());
    ComPtr<IEventObject> parallelStop = ParallelStop();
    const HRESULT result = working->Run(service, session, params, parallelStop.Get());
    if (result < 0) ThrowComError(result);
    // Fired after a successful end too, so whoever holds the event from the parameters learns that
    // the run is over.
    Check(parallelStop->Fire());
}

ComPtr<IEventObject> CParallelRun::ParallelStop()
{
    // The caller gets a reference of its own, so the event is fired outside the lock.
    std::lock_guard guard(lock_);
    return parallelStop_;
}

HRESULT CParallelRun::OnEvent(Platform::VARIANT_BOOL)
{
    ComPtr<IEventObject> event = ParallelStop();
    return event ? event->Fire() : Platform::S_OK;
}

} // namespace KELvo::ScriptStep
