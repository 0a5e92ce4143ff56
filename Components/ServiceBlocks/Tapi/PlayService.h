// PlayService plays every recording the prompt store holds for one service, one after
// another and round again, until the session stops: music or announcements on hold. The
// position reached stays in the service context, so the service's next session goes on
// with the file after the last one started.
#pragma once
#include "Components/PromptVault/PromptVault.h"
#include "Components/ServiceBlocks/Tapi/CallControlBlocks.h"

#include <vector>

namespace KELvo::CallControl {

// The keys "SortBy" 2 orders by: a generator of its own, the same sequence in every run
// (the multiplier and increment of the classic linear congruential generator, seed 0, bits
// 16 to 30 of each state), as lower-case hexadecimal text.
class CShuffleKeys {
public:
    std::u16string Next();

private:
    std::uint32_t state_ = 0;
};

// The files of the service's items, in the order "SortBy" chooses: 0 by display name, 2
// shuffled, any other by name; equal keys keep the store's order.
std::vector<Bstr> ServicePlayList(IMRConnection* connection, const Bstr& service, std::int32_t sortBy);

class CPlayService;
class CPlayServiceRun final : public CWorkingObject<CPlayServiceRun, CPlayService> {
public:
    using CWorkingObject::CWorkingObject;
    std::int32_t Execute(IDispatchEx* service, IDispatchEx* session, IDispatchEx* params, IEventObject* stop);
};

// Load makes the prompt store object the runs connect through; it reads no configuration
// and leaves the register flags as the manager set them.
class CPlayService final : public CBlock<CPlayService, CPlayServiceRun> {
public:
    HRESULT Load(IConfigObjectReader*, std::int32_t*) override;
    std::int32_t LoadConfig(IConfigObjectReader*) { return 0; }
    ComPtr<IPromptVault> vault;
};

} // namespace KELvo::CallControl
