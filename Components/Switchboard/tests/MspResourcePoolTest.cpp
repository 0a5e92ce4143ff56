// A stream's pool of its three resources: the request made once the terminal and the media
// are there, the events it gives the activity machine, and a resource given back when the
// stream no longer wants it.
#include "Components/Switchboard/Switchboard_MSP/StreamResourcePool.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace KELvo::Msp::Tests {
namespace {

using Lines = std::vector<std::string>;

class CRecordingPool final : public CStreamRP {
public:
    bool requestIssued = true;
    bool giveBackSucceeds = true;
    Lines journal;
    Lines Take() { return std::exchange(journal, {}); }

private:
    bool RequestResource() override
    {
        journal.push_back("request");
        return requestIssued;
    }
    bool GiveBackResource() override
    {
        journal.push_back("give back");
        return giveBackSucceeds;
    }
    void PostActivity(ActEventT event) override
    {
        journal.push_back(event == ActEventResourcesReady ? "ready" : event == ActEventResourcesLost ? "lost" : "other");
    }
};

TEST(MspResourcePool, TheResourceIsRequestedOnceTheTerminalAndTheMediaAreThereAndReadinessIsToldOnce)
{
    CRecordingPool pool;
    pool.Acquire();
    EXPECT_EQ(pool.Pool(), PoolAcquiring);
    pool.OnSlotAvailable(ResourceTerminal);
    EXPECT_TRUE(pool.Take().empty());
    pool.OnSlotAvailable(ResourceMedia);
    EXPECT_EQ(pool.Take(), Lines{"request"});
    EXPECT_EQ(pool.Slot(ResourceFilter), SlotPending);
    pool.OnSlotAvailable(ResourceMedia); // no change, nothing tried
    pool.OnSlotAvailable(static_cast<tag_Resources>(3));
    EXPECT_TRUE(pool.Take().empty());
    pool.OnSlotAvailable(ResourceFilter);
    EXPECT_EQ(pool.Pool(), PoolAcquired);
    EXPECT_EQ(pool.Take(), Lines{"ready"});
    pool.Acquire(); // already held: told again at once
    EXPECT_EQ(pool.Take(), Lines{"ready"});

    // Released: the resource goes back, the machine hears the loss once; the pool is
    // Released when nothing is left.
    pool.Release();
    EXPECT_EQ(pool.Take(), (Lines{"give back", "lost"}));
    EXPECT_EQ(pool.Pool(), PoolReleasing);
    EXPECT_EQ(pool.Slot(ResourceFilter), SlotUnavailable);
    pool.OnSlotUnavailable(ResourceTerminal);
    pool.OnSlotUnavailable(ResourceMedia);
    EXPECT_EQ(pool.Pool(), PoolReleased);
    EXPECT_TRUE(pool.Take().empty());
    pool.Release(); // nothing held: left alone
    EXPECT_EQ(pool.Pool(), PoolReleased);
}

TEST(MspResourcePool, ARefusedRequestAResourceArrivingTooLateAndAFailedGiveBack)
{
    // A request that is not issued leaves the slot free; the next change tries again.
    CRecordingPool pool;
    pool.requestIssued = false;
    pool.OnSlotAvailable(ResourceTerminal);
    pool.Acquire();
    pool.OnSlotAvailable(ResourceMedia);
    EXPECT_EQ(pool.Slot(ResourceFilter), SlotUnavailable);
    pool.requestIssued = true;
    pool.OnSlotUnavailable(ResourceTerminal); // an Acquiring pool tries, but the terminal is gone
    pool.OnSlotAvailable(ResourceTerminal);
    EXPECT_EQ(pool.Take(), (Lines{"request", "request"}));
    EXPECT_EQ(pool.Slot(ResourceFilter), SlotPending);

    // The stream let go while the request was out: the resource goes straight back.
    pool.Release();
    EXPECT_EQ(pool.Pool(), PoolReleasing);
    pool.OnSlotAvailable(ResourceFilter);
    EXPECT_EQ(pool.Take(), Lines{"give back"});
    EXPECT_EQ(pool.Slot(ResourceFilter), SlotUnavailable);

    // Acquired again; a give-back that fails keeps the resource counted.
    pool.Acquire();
    EXPECT_EQ(pool.Take(), Lines{"request"});
    pool.OnSlotAvailable(ResourceFilter);
    EXPECT_EQ(pool.Take(), Lines{"ready"});
    pool.giveBackSucceeds = false;
    pool.Release();
    EXPECT_EQ(pool.Take(), (Lines{"give back", "lost"}));
    EXPECT_EQ(pool.Slot(ResourceFilter), SlotAvailable);
}

// Losing any of the three while the pool holds them takes it out of Acquired: the machine
// hears the loss (the stream does not stay running with nothing behind it), the resource
// goes back, and a new one is requested once the lost one is there again.
TEST(MspResourcePool, LosingAnyResourceWhileHeldGivesTheResourceBackAndAcquiresAnew)
{
    struct Case {
        tag_Resources lost;
        Lines told;
    };
    const Case cases[] = {
        {ResourceTerminal, {"give back", "lost"}},
        {ResourceMedia, {"give back", "lost"}},
        {ResourceFilter, {"give back", "request", "lost"}}, // the other two are still there
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lost);
        CRecordingPool pool;
        pool.OnSlotAvailable(ResourceTerminal);
        pool.OnSlotAvailable(ResourceMedia);
        pool.Acquire();
        pool.OnSlotAvailable(ResourceFilter);
        EXPECT_EQ(pool.Take(), (Lines{"request", "ready"}));
        pool.OnSlotUnavailable(c.lost);
        EXPECT_EQ(pool.Take(), c.told);
        EXPECT_EQ(pool.Pool(), PoolAcquiring);
        if (c.lost != ResourceFilter) {
            EXPECT_EQ(pool.Slot(ResourceFilter), SlotUnavailable);
            pool.OnSlotAvailable(c.lost);
            EXPECT_EQ(pool.Take(), Lines{"request"});
        }
        EXPECT_EQ(pool.Slot(ResourceFilter), SlotPending);
        pool.OnSlotAvailable(ResourceFilter);
        EXPECT_EQ(pool.Take(), Lines{"ready"});
        EXPECT_EQ(pool.Pool(), PoolAcquired);
    }
    // A resource that cannot be given back stays counted: the pool is held again as soon
    // as the media return.
    CRecordingPool pool;
    pool.OnSlotAvailable(ResourceTerminal);
    pool.OnSlotAvailable(ResourceMedia);
    pool.Acquire();
    pool.OnSlotAvailable(ResourceFilter);
    pool.Take();
    pool.giveBackSucceeds = false;
    pool.OnSlotUnavailable(ResourceMedia);
    EXPECT_EQ(pool.Take(), (Lines{"give back", "lost"}));
    EXPECT_EQ(pool.Slot(ResourceFilter), SlotAvailable);
    pool.OnSlotAvailable(ResourceMedia);
    EXPECT_EQ(pool.Take(), Lines{"ready"});
}

} // namespace
} // namespace KELvo::Msp::Tests
