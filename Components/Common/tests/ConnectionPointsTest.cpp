// Subscribing to an object's connection point and ending the subscription, with the
// failures raised.
#include "Components/Common/Module/ConnectionPoints.h"
#include "Components/Common/tests/ErrorOf.h"
#include "Platform/Com/ConnectionPoint.h"
#include "Platform/Com/Object.h"

#include <gtest/gtest.h>

namespace {

using namespace KELvo;
using Platform::ComPtr;

// Exercises AdviseConnectionPoint and UnadviseConnectionPoint against a small source object that
// offers one connection point. The first test reaches the source through its container interface,
// subscribes a sink, and judges the subscription by how many sinks the next Fire reaches. The
// second passes bad arguments and lets ErrorOf check the code of the error raised, comparing the
// text as well for null arguments.
struct ITestEvents : Platform::IUnknown {
    static constexpr Platform::GUID iid = Platform::MakeGuid("{3E6B0C2A-7D41-4F8E-9A15-6C2D8E0B4F71}");
    virtual Platform::HRESULT Happened() = 0;
};
constexpr Platform::GUID kOtherIid = Platform::MakeGuid("{9B4F1E07-2C3A-4D6B-8E5F-0A1B2C3D4E5F}");

class CSource final : public Platform::ComObject<CSource, Platform::ConnectionPointContainerImpl> {
public:
    // The point is made once, under ITestEvents' iid, and its address kept, so Fire needs no
    // lookup; the pointer is not owned here.
    CSource() { point_ = &AddConnectionPoint(ITestEvents::iid); }
    int Fire()
    {
        // Counts the sinks called, whatever they answer, so 1 after the advise and 0 after the
        // unadvise show whether the subscription exists.
        int told = 0;
        point_->Fire<ITestEvents>([&](ITestEvents* sink) {
            ++told;
            return sink->Happened();
        });
        return told;
    }

private:
    Platform::ConnectionPoint* point_;
};

class CSink final : public Platform::ComObject<CSink, ITestEvents> {
public:
    Platform::HRESULT Happened() override { return Platform::S_OK; }
};

// Implements nothing beyond IUnknown, so it can be passed as a sink but has no ITestEvents to
// offer.
class CNotASink final : public Platform::ComObject<CNotASink, Platform::IUnknown> {};

TEST(ConnectionPointsTest, ASinkIsSubscribedAndItsSubscriptionEnded)
{
    auto source = CSource::Make();
    ComPtr<Platform::IConnectionPointContainer> container;
    ASSERT_EQ(source->QueryInterface(Platform::IID_IConnectionPointContainer, container.PutVoid()), Platform::S_OK);
    auto sink = CSink::Make();
    const Platform::DWORD cookie = AdviseConnectionPoint(container.Get(), ITestEvents::iid, sink.Get());
    EXPECT_NE(cookie, 0u);
    EXPECT_EQ(source->Fire(), 1);
    UnadviseConnectionPoint(container.Get(), ITestEvents::iid, cookie);
    EXPECT_EQ(source->Fire(), 0);
}

TEST(ConnectionPointsTest, FailuresAreRaised)
{
    using PropertyMapTests::ErrorOf;
    auto source = CSource::Make();
    ComPtr<Platform::IConnectionPointContainer> container;
    ASSERT_EQ(source->QueryInterface(Platform::IID_IConnectionPointContainer, container.PutVoid()), Platform::S_OK);
    auto sink = CSink::Make();
    EXPECT_EQ(ErrorOf([&] { AdviseConnectionPoint(nullptr, ITestEvents::iid, sink.Get()); }, Platform::E_INVALIDARG),
              "Assertion failed - _pCPC");
    EXPECT_EQ(ErrorOf([&] { AdviseConnectionPoint(container.Get(), ITestEvents::iid, nullptr); }, Platform::E_INVALIDARG),
              "Assertion failed - p && _pSink");
    // ErrorOf itself checks the code; the returned text is left unused because only the code
    // matters here.
    ErrorOf([&] { AdviseConnectionPoint(container.Get(), kOtherIid, sink.Get()); }, Platform::CONNECT_E_NOCONNECTION);
    auto stranger = CNotASink::Make();
    ErrorOf([&] { AdviseConnectionPoint(container.Get(), ITestEvents::iid, stranger.Get()); },
            Platform::CONNECT_E_CANNOTCONNECT);
    // No advise above has succeeded on this source, so 77 cannot be a live cookie.
    ErrorOf([&] { UnadviseConnectionPoint(container.Get(), ITestEvents::iid, 77); }, Platform::CONNECT_E_NOCONNECTION);
    EXPECT_EQ(ErrorOf([&] { UnadviseConnectionPoint(nullptr, ITestEvents::iid, 1); }, Platform::E_INVALIDARG),
              "Assertion failed - _pCPC");
}

} // namespace
