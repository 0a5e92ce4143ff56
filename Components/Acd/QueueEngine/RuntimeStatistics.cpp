#include "Components/Acd/QueueEngine/RuntimeStatistics.h"

#include "Components/Acd/QueueEngine/SqlOperationQueue.h"
#include "Components/Common/Module/ComErrors.h"
#include "Platform/Com/SafeArray.h"

#include <future>

namespace KELvo::Acd {

using Platform::HRESULT;
using Platform::Variant;

namespace {

HRESULT EmptyList(Variant* out)
{
    if (!out) return Platform::E_INVALIDARG;
    return Platform::ComBoundary([&] {
        *out = Variant::FromArray(Platform::SafeArray(Platform::VT_VARIANT, 0));
        return Platform::S_OK;
    });
}

} // namespace

HRESULT CRuntimeStatisticsList::get_ValuesWithNames(Variant* values)
{
    if (!values) return Platform::E_INVALIDARG;
    return Platform::ComBoundary([&] {
        *values = Variant::FromArray(Platform::SafeArray(Platform::VT_VARIANT, {{0, 0}, {2, 0}}));
        return Platform::S_OK;
    });
}

HRESULT CRuntimeStatisticsList::get_Names(Variant* names) { return EmptyList(names); }
HRESULT CRuntimeStatisticsList::get_Values(Variant* values) { return EmptyList(values); }
HRESULT CRuntimeStatisticsList::get_Counters(Variant* counters) { return EmptyList(counters); }

HRESULT CRuntimeStatisticsList::Reset()
{
    return Platform::ComBoundary([&] {
        // Posted behind the statistics events already waiting, so nothing counted before the
        // reset is counted after it.
        std::promise<void> done;
        std::future<void> reset = done.get_future();
        db_->Operations().Post(RCPtr::Ptr<CSqlOperation>(new CBarrierOperation({}, [&done] { done.set_value(); })), true);
        reset.wait();
        return Platform::S_OK;
    });
}

HRESULT CRuntimeStatisticsList::InterfaceSupportsErrorInfo(Platform::REFIID riid)
{
    return riid == IID_IACDRuntimeStatistics || riid == Platform::IID_IDispatch ? Platform::S_OK : Platform::S_FALSE;
}

CACDRuntimeStatistics::CACDRuntimeStatistics(StatisticsSourceKind kind, std::u16string id, std::u16string sourceName)
    : kind_(kind), id_(std::move(id)), sourceName_(std::move(sourceName)),
      list_(static_cast<IACDRuntimeStatistics*>(CRuntimeStatisticsList::Make().Get()))
{
}

HRESULT CACDRuntimeStatistics::Get(IACDRuntimeStatistics** statistics) const
{
    if (!statistics) return Platform::E_INVALIDARG;
    list_->AddRef();
    *statistics = list_.Get();
    return Platform::S_OK;
}

} // namespace KELvo::Acd
