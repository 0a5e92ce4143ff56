/*
 * Checks manual-reset events and the container that waits on several of them. A signalled event
 * satisfies waits until Reset is called, so a wait does not use the signal up.
 */
#include "Platform/Com/EventObject.h"
#include "Platform/Com/Object.h"

#include <gtest/gtest.h>

#include <thread>

using namespace Platform;

TEST(ManualResetEvent, StaysSignalledUntilReset)
{
    ComPtr<ISynchronize> ev;
    ASSERT_EQ(CreateManualResetEvent(nullptr, IID_ISynchronize, ev.PutVoid()), S_OK);
    // A timeout of 0 polls: it reports RPC_S_CALLPENDING instead of blocking.
    EXPECT_EQ(ev->Wait(0, 0), RPC_S_CALLPENDING);

    HRESULT waited = E_FAIL;
    std::thread waiter([&] { waited = ev->Wait(0, INFINITE); });
    // Signal may run before the thread starts to wait; the event stays set, so either order ends
    // the wait.
    ASSERT_EQ(ev->Signal(), S_OK);
    waiter.join();
    EXPECT_EQ(waited, S_OK);
    EXPECT_EQ(ev->Wait(COWAIT_WAITALL, 0), S_OK);
    EXPECT_EQ(ev->Wait(0, 0), S_OK); // still signalled

    ASSERT_EQ(ev->Reset(), S_OK);
    EXPECT_EQ(ev->Wait(0, 1), RPC_S_CALLPENDING);

    void* p = nullptr;
    IUnknown* outer = ev.Get();
    EXPECT_EQ(CreateManualResetEvent(outer, IID_IUnknown, &p), CLASS_E_NOAGGREGATION);
}

TEST(ManualResetEvent, WaitingOnSeveral)
{
    ComPtr<ISynchronize> a = MakeManualResetEvent(), b = MakeManualResetEvent();
    ComPtr<ISynchronizeContainer> c = MakeSynchronizeContainer();
    ComPtr<ISynchronize> hit;
    // With no events added there is nothing to wait for, which is an error rather than a timeout.
    EXPECT_EQ(c->WaitMultiple(0, 0, hit.Put()), RPC_E_NO_SYNC);
    ASSERT_EQ(c->AddSynchronize(a.Get()), S_OK);
    ASSERT_EQ(c->AddSynchronize(b.Get()), S_OK);
    EXPECT_EQ(c->WaitMultiple(0, 0, hit.Put()), RPC_S_CALLPENDING);
    EXPECT_FALSE(hit);

    HRESULT any = E_FAIL;
    std::thread waiter([&] { any = c->WaitMultiple(0, INFINITE, hit.Put()); });
    ASSERT_EQ(b->Signal(), S_OK);
    waiter.join();
    EXPECT_EQ(any, S_OK);
    EXPECT_EQ(hit.Get(), b.Get());

    // Only b is signalled, still so from the wait before; waiting for both stays pending until a
    // is signalled too.
    EXPECT_EQ(c->WaitMultiple(COWAIT_WAITALL, 0, hit.Put()), RPC_S_CALLPENDING);
    HRESULT all = E_FAIL;
    std::thread allWaiter([&] { all = c->WaitMultiple(COWAIT_WAITALL, INFINITE, nullptr); });
    ASSERT_EQ(a->Signal(), S_OK);
    allWaiter.join();
    EXPECT_EQ(all, S_OK);

    // Only this object model's events can be waited on together.
    struct CForeign : ComObject<CForeign, ISynchronize> {
        // Implements the interface completely, so the refusal rests on the object's kind, not on a
        // failing method.
        HRESULT Wait(DWORD, DWORD) override { return S_OK; }
        HRESULT Signal() override { return S_OK; }
        HRESULT Reset() override { return S_OK; }
    };
    EXPECT_EQ(c->AddSynchronize(CForeign::Make().Get()), E_INVALIDARG);
    EXPECT_EQ(c->AddSynchronize(nullptr), E_POINTER);
}
