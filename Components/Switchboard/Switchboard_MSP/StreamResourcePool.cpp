#include "Components/Switchboard/Switchboard_MSP/StreamResourcePool.h"

namespace KELvo::Msp {

class CStreamRP::Operation {
public:
    explicit Operation(CStreamRP& pool) : pool_(pool), before_(pool.pool_) { ++pool_.depth_; }
    ~Operation()
    {
        // Only the outermost operation tells the machine, once, what the whole of it did.
        if (pool_.depth_ == 1) {
            if (before_ != PoolAcquired && pool_.pool_ == PoolAcquired) pool_.PostActivity(ActEventResourcesReady);
            if (before_ == PoolAcquired && pool_.pool_ != PoolAcquired) pool_.PostActivity(ActEventResourcesLost);
        }
        --pool_.depth_;
    }
    Operation(const Operation&) = delete;
    Operation& operator=(const Operation&) = delete;

private:
    CStreamRP& pool_;
    PoolState before_;
};

bool CStreamRP::SetSlot(std::uint32_t slot, SlotState state)
{
    if (slot >= 3 || slots_[slot] == state) return false;
    const SlotState old = slots_[slot];
    slots_[slot] = state;
    if (old == SlotUnavailable) --unavailable_;
    if (old == SlotAvailable) --available_;
    if (state == SlotUnavailable) ++unavailable_;
    if (state == SlotAvailable) ++available_;
    if (pool_ == PoolReleasing && unavailable_ == 3) pool_ = PoolReleased;
    if (pool_ == PoolAcquiring && available_ == 3) pool_ = PoolAcquired;
    return true;
}

void CStreamRP::TryRequest()
{
    if (pool_ != PoolAcquiring || slots_[ResourceTerminal] != SlotAvailable || slots_[ResourceMedia] != SlotAvailable ||
        slots_[ResourceFilter] != SlotUnavailable)
        return;
    if (RequestResource()) SetSlot(ResourceFilter, SlotPending);
}

void CStreamRP::Acquire()
{
    Operation op(*this);
    if (pool_ == PoolAcquired) {
        PostActivity(ActEventResourcesReady);
        return;
    }
    pool_ = PoolAcquiring;
    TryRequest();
}

void CStreamRP::Release()
{
    Operation op(*this);
    if (pool_ == PoolReleased) return;
    pool_ = PoolReleasing;
    if (slots_[ResourceFilter] == SlotAvailable && GiveBackResource()) SetSlot(ResourceFilter, SlotUnavailable);
}

void CStreamRP::OnSlotAvailable(tag_Resources slot)
{
    Operation op(*this);
    if (!SetSlot(slot, SlotAvailable)) return;
    if (slot == ResourceFilter && pool_ == PoolReleasing) {
        // Arrived after the stream let go: straight back.
        GiveBackResource();
        SetSlot(ResourceFilter, SlotUnavailable);
    }
    TryRequest();
}

void CStreamRP::OnSlotUnavailable(tag_Resources slot)
{
    Operation op(*this);
    const bool wasAcquired = pool_ == PoolAcquired;
    if (!SetSlot(slot, SlotUnavailable)) return;
    if (wasAcquired) {
        // A held pool that loses any of its three no longer holds a data path: it goes back
        // to acquiring (the machine hears ResourcesLost and closes the path), and the
        // resource goes back to the call, so that a new one is requested once all is there
        // again - a filter kept over lost media or a lost terminal would serve nothing.
        pool_ = PoolAcquiring;
        if (slot == ResourceFilter)
            GiveBackResource();
        else if (slots_[ResourceFilter] == SlotAvailable && GiveBackResource())
            SetSlot(ResourceFilter, SlotUnavailable);
    }
    if (pool_ == PoolAcquiring) TryRequest();
}

} // namespace KELvo::Msp
