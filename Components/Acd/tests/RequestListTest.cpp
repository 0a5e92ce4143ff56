// A queue's loaded requests: distribution order, the unload boundary, trimming over the high
// watermark, removal with the reload test, repositioning, re-evaluation, PickNext, Position.
#include "Components/Acd/QueueEngine/RequestList.h"
#include "Platform/Com/Object.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace KELvo::Acd;
using Platform::ComPtr;

class CFakeRequest final : public Platform::ComObject<CFakeRequest, Platform::IUnknown>, public CListedRequest {
public:
    CFakeRequest(std::int32_t number, double priority, bool unloadable = true, bool scheduled = false)
        : unloadable(unloadable)
    {
        key.sessionNumber = number;
        key.priority = priority;
        key.scheduled = scheduled;
        id = u"R" + std::u16string(1, static_cast<char16_t>(u'0' + number % 10)) +
             std::u16string(1, static_cast<char16_t>(u'0' + number / 10));
    }
    RequestKey CurrentKey() override { return key; }
    std::u16string ListId() override { return id; }
    bool CanUnload() override { return unloadable; }
    CDistributionGate& Gate() override { return gate; }
    bool Unload() override
    {
        ++unloads;
        // A customer session that unloads leaves its queue's list on its own.
        if (unloadable && leaves) leaves->Remove(*this, nullptr);
        return unloadable;
    }
    Platform::IUnknown* ListReference() override { return static_cast<Platform::IUnknown*>(this); }

    RequestKey key;
    std::u16string id;
    bool unloadable;
    int unloads = 0;
    CQueueRequestList* leaves = nullptr; // the list its Unload takes it out of
    CDistributionGate gate; // held (not available) until the test frees it
};

std::vector<std::int32_t> Numbers(const std::vector<CQueueRequestList::Entry>& entries)
{
    std::vector<std::int32_t> numbers;
    for (const auto& e : entries) numbers.push_back(e.request->CurrentKey().sessionNumber);
    return numbers;
}

struct Fixture {
    std::uint32_t low = 2, high = 4;
    CQueueRequestList list{[this] { return low; }, [this] { return high; }};
    std::vector<ComPtr<CFakeRequest>> requests;

    CFakeRequest& Make(std::int32_t number, double priority, bool unloadable = true, bool scheduled = false)
    {
        requests.push_back(CFakeRequest::Make(number, priority, unloadable, scheduled));
        return *requests.back();
    }
};

TEST(RequestListTest, OrderAndTrimmingOverTheHighWatermark)
{
    Fixture f;
    // Priorities as RelativePriority x 365 + 100000 - StartTime: equal priorities go by number.
    for (auto [n, p] : {std::pair{5, 10.0}, {3, 20.0}, {4, 10.0}, {1, 5.0}}) {
        auto result = f.list.Add(f.Make(n, p));
        EXPECT_TRUE(result.loaded);
        EXPECT_TRUE(result.unload.empty());
    }
    EXPECT_EQ(Numbers(f.list.Snapshot()), (std::vector<std::int32_t>{3, 4, 5, 1}));

    // A fifth over the watermark of 4: the worst unloadable one goes, and becomes the boundary.
    f.requests[3]->unloadable = false; // number 1, the worst, stays
    auto result = f.list.Add(f.Make(6, 7.0));
    EXPECT_TRUE(result.loaded);
    EXPECT_EQ(Numbers(result.unload), (std::vector<std::int32_t>{6}));
    EXPECT_EQ(f.list.GetBoundaryPriority(), 7.0);

    // An unloadable request that orders after the boundary is not kept; one that cannot
    // be unloaded is, whatever its place.
    auto refused = f.list.Add(f.Make(7, 6.0));
    EXPECT_FALSE(refused.loaded);
    EXPECT_EQ(Numbers(refused.unload), (std::vector<std::int32_t>{7}));
    auto kept = f.list.Add(f.Make(8, 1.0, false));
    EXPECT_TRUE(kept.loaded);
    // A scheduled unloadable request orders after everything, so it goes at once.
    EXPECT_FALSE(f.list.Add(f.Make(9, 1000.0, true, true)).loaded);
}

TEST(RequestListTest, TrimmingNeverTakesTheBestNorAnUnloadableOne)
{
    Fixture f;
    f.high = 0; // a stopped queue: nothing should stay but what cannot go
    auto first = f.list.Add(f.Make(1, 50.0));
    EXPECT_TRUE(first.loaded);
    EXPECT_TRUE(first.unload.empty()); // the best is never examined
    auto second = f.list.Add(f.Make(2, 40.0, false));
    EXPECT_TRUE(second.unload.empty());
    auto third = f.list.Add(f.Make(3, 60.0));
    // Number 3 is now the best; 1 goes, 2 cannot.
    EXPECT_EQ(Numbers(third.unload), (std::vector<std::int32_t>{1}));
    EXPECT_EQ(f.list.GetBoundaryPriority(), 50.0);
}

TEST(RequestListTest, RemoveRepositionReevaluateAndTheReloadTest)
{
    Fixture f;
    f.high = 10;
    auto& a = f.Make(1, 30.0);
    auto& b = f.Make(2, 20.0);
    auto& c = f.Make(3, 10.0);
    auto& d = f.Make(4, 25.0, false);
    for (auto* r : {&a, &b, &c, &d}) f.list.Add(*r);
    bool reload = true;
    EXPECT_FALSE(f.list.Remove(f.Make(5, 1.0), &reload));
    EXPECT_FALSE(reload);

    f.list.SetBoundaryPriority(15.0);
    // Worse than before and after the boundary: it is asked to unload and leaves the list.
    bool unloaded = false;
    c.key.priority = 8.0;
    f.list.Reposition(c, c.key, &unloaded, &reload);
    EXPECT_TRUE(unloaded);
    EXPECT_EQ(c.unloads, 1);
    EXPECT_FALSE(reload); // three left, not below the low watermark of 2
    // One that cannot be unloaded is asked and stays, in its new place.
    d.key.priority = 5.0;
    f.list.Reposition(d, d.key, &unloaded, &reload);
    EXPECT_FALSE(unloaded);
    EXPECT_EQ(d.unloads, 1);
    EXPECT_EQ(Numbers(f.list.Snapshot()), (std::vector<std::int32_t>{1, 2, 4}));

    // Below the low watermark with requests in the database: a reload is needed.
    EXPECT_TRUE(f.list.Remove(b, &reload));
    EXPECT_FALSE(reload);
    EXPECT_TRUE(f.list.Remove(d, &reload));
    EXPECT_TRUE(reload);

    // A request that got better is never asked, whatever the boundary.
    f.list.SetBoundaryPriority(40.0);
    a.key.priority = 35.0;
    f.list.Reposition(a, a.key, &unloaded, &reload);
    EXPECT_FALSE(unloaded);
    EXPECT_EQ(a.unloads, 0);
    // Re-evaluation takes out a request ordering after the boundary; the caller unloads it.
    EXPECT_TRUE(f.list.Reevaluate(a, &reload));
    EXPECT_TRUE(reload);
    EXPECT_EQ(f.list.Count(), 0u);
    EXPECT_FALSE(f.list.Reevaluate(a, &reload));
}

// A request whose activation moves it after the boundary unloads itself, and an unloading
// request takes itself out of the list: the list's lock is not held meanwhile (held, the
// reposition would never return).
TEST(RequestListTest, ARequestRepositionedPastTheBoundaryUnloadsItselfOutOfTheList)
{
    Fixture f;
    f.high = 10;
    auto& a = f.Make(1, 30.0);
    auto& b = f.Make(2, 20.0);
    for (auto* r : {&a, &b}) {
        r->leaves = &f.list;
        f.list.Add(*r);
    }
    f.list.SetBoundaryPriority(25.0);
    b.key.scheduled = true;
    bool unloaded = false, reload = false;
    f.list.Reposition(b, b.key, &unloaded, &reload);
    EXPECT_TRUE(unloaded);
    EXPECT_EQ(b.unloads, 1);
    EXPECT_TRUE(reload); // one left, below the low watermark of 2
    EXPECT_EQ(Numbers(f.list.Snapshot()), (std::vector<std::int32_t>{1}));
    EXPECT_EQ(f.list.Position(b), 0);
}

TEST(RequestListTest, PickNextAndPosition)
{
    Fixture f;
    f.high = 10;
    auto& a = f.Make(1, 30.0);
    auto& b = f.Make(2, 20.0);
    auto& c = f.Make(3, 10.0);
    for (auto* r : {&a, &b, &c}) f.list.Add(*r);

    CQueueRequestList::Entry picked;
    double priority = -1;
    EXPECT_FALSE(f.list.PickNext(&picked, &priority)); // all held
    EXPECT_EQ(picked.request, nullptr);

    b.gate.SetAvailable(true);
    c.gate.SetAvailable(true);
    EXPECT_TRUE(f.list.PickNext(&picked, &priority));
    EXPECT_EQ(picked.request, &b);
    EXPECT_EQ(priority, 20.0);
    EXPECT_EQ(f.list.Position(a), 0); // held: being distributed or not waiting
    EXPECT_EQ(f.list.Position(b), 1);
    EXPECT_EQ(f.list.Position(c), 2);

    // A request with no hold but a reservation is what PickNext offers when nothing is free.
    b.gate.AcquireHold();
    c.gate.AcquireHold();
    a.gate.SetAvailable(true);
    a.gate.AcquireHold();
    b.gate.ReleaseHold(); // b free again: runs its reservation-less DistributeNow at once
    EXPECT_TRUE(f.list.PickNext(&picked, &priority));
    EXPECT_EQ(picked.request, &b);
    b.gate.AcquireHold();
    EXPECT_EQ(b.gate.Reserve(), 1);
    b.gate.ReleaseHold(); // no hold, one reservation pending
    EXPECT_FALSE(f.list.PickNext(&picked, &priority));
    EXPECT_EQ(picked.request, &b);
    EXPECT_EQ(priority, 20.0);
    b.gate.EndReservation();

    auto all = f.list.TakeAll();
    EXPECT_EQ(Numbers(all), (std::vector<std::int32_t>{1, 2, 3}));
    EXPECT_EQ(f.list.Count(), 0u);
    EXPECT_EQ(f.list.GetBoundaryPriority(), 0.0);
}

} // namespace
