// The calls collection and the call enumerators that lines and call hubs hand out. The
// collection is a live view of its owner's list, read under the owner's lock each time;
// an enumerator holds a copy of the list, so calls added or removed later are not seen.
#pragma once
#include "Components/Switchboard/Engine/CallInternal.h"

#include <mutex>

namespace KELvo {

// owner: held by the collection, so that the lock outlives it; the list is read under it.
ComPtr<ISwitchboardCalls> MakeCallsCollection(IUnknown* owner, std::recursive_mutex& lock,
                                              std::shared_ptr<const CallList> calls);
// An IEnumSwitchboardCall over the calls, from the first.
ComPtr<IEnumSwitchboardCall> MakeCallsEnum(std::vector<ComPtr<ISwitchboardCall>> calls);

} // namespace KELvo
