// The Brisk board layer on the simulated board runtime, for its tests: the fiber runtime, the
// media processor on its virtual clock, the register and the runtime bound by its name (the
// test program links the simulator), and helpers to run code on a fiber and to read the
// requests the simulator received.
#pragma once
#include "Components/MediaServer/brisk/board.h"
#include "Components/MediaServer/brisk/call.h"
#include "Components/MediaServer/brisk/resource.h"
#include "Components/MediaServer/brisk/runtime.h"
#include "Platform/Fiber/Runtime.h"
#include "Testing/BriskConfiguration.h"
#include "Testing/MediaProcessorFixture.h"
#include "Testing/SimulatedBoardRuntime.h"
#include "Testing/Wait.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

namespace BriskTest {

namespace sim = Testing::BoardRuntime;
using BRisk::Tag;


// Requests of an opcode to a tag (any with no_tag), out of those the simulator received.
inline std::vector<sim::Message> select(const std::vector<sim::Message>& all, std::uint32_t opcode, const Tag& to)
{
    std::vector<sim::Message> out;
    for (const sim::Message& m : all)
        if (m.header.Opcode == opcode && (BRisk::same_tag(to, BRisk::no_tag) || BRisk::same_tag(m.header.tag, to)))
            out.push_back(m);
    return out;
}
inline std::vector<sim::Message> requests_of(std::uint32_t opcode, const Tag& to = BRisk::no_tag)
{
    return select(sim::requests(), opcode, to);
}
inline std::size_t count_of(std::uint32_t opcode, const Tag& to = BRisk::no_tag) { return requests_of(opcode, to).size(); }
inline bool wait_count(std::uint32_t opcode, const Tag& to, std::size_t n)
{
    return sim::wait_requests([&](const std::vector<sim::Message>& all) { return select(all, opcode, to).size() >= n; });
}

// What a leg's sink was told, in order.
class Sink final : public utils::refcounted_impl<cc::call_leg_sink> {
public:
    void released(std::uint32_t) override { add("released"); }
    void connected() override { add("connected"); }
    void alerting() override { add("alerting"); }
    void media(media_control::media_resource_ref resource) override
    {
        {
            std::lock_guard<std::mutex> g(lock_);
            media_ = resource;
        }
        add("media");
    }
    std::vector<std::string> seen()
    {
        std::lock_guard<std::mutex> g(lock_);
        return seen_;
    }
    bool saw(const std::string& what, long times = 1)
    {
        return Testing::Eventually([&] {
            std::lock_guard<std::mutex> g(lock_);
            return std::count(seen_.begin(), seen_.end(), what) >= times;
        });
    }
    utils::ref<BRisk::MediaResource> media_resource()
    {
        std::lock_guard<std::mutex> g(lock_);
        return utils::ref<BRisk::MediaResource>(dynamic_cast<BRisk::MediaResource*>(media_.get()));
    }
    void drop_media()
    {
        std::lock_guard<std::mutex> g(lock_);
        media_.reset();
    }

private:
    void add(std::string what)
    {
        std::lock_guard<std::mutex> g(lock_);
        seen_.push_back(std::move(what));
    }
    std::mutex lock_;
    std::vector<std::string> seen_;
    media_control::media_resource_ref media_;
};

class Fixture : public Testing::MediaProcessorFixture {
protected:
    void SetUp() override
    {
        MediaProcessorFixture::SetUp();
        ASSERT_EQ(Platform::Fiber::Start(), Platform::S_OK);
        sim::reset();
    }
    void TearDown() override
    {
        Stop();
        ASSERT_TRUE(Platform::Fiber::WaitIdle());
        EXPECT_EQ(Platform::Fiber::Stop(), Platform::S_OK);
        MediaProcessorFixture::TearDown();
    }

    // The register and the runtime, as the layer's start brings them up.
    void Start(const std::string& library = BRisk::kRuntimeLibrary)
    {
        OnFiber([&] {
            BRisk::brisk_register_start();
            BRisk::brisk_bind_runtime(library);
        });
        started_ = true;
    }
    // The runtime's shutdown, then the stop of every resource; returns once all have gone.
    void Stop()
    {
        if (!started_)
            return;
        started_ = false;
        OnFiber([] {
            BRisk::brisk_unbind_runtime();
            BRisk::brisk_unwatch_configuration();
            BRisk::brisk_stop();
        });
    }

    void OnFiber(std::function<void()> body)
    {
        Testing::Gate done;
        ASSERT_EQ(Platform::Fiber::CreateFiber([&] {
            body();
            done.Open();
        }),
                  Platform::S_OK);
        ASSERT_TRUE(done.Wait());
    }

    BRisk::ResourceRef Find(const Tag& tag)
    {
        BRisk::ResourceRef found;
        OnFiber([&] { found = BRisk::find(tag); });
        return found;
    }
    bool Registered(const Tag& tag) { return Testing::Eventually([&] { return Find(tag) != nullptr; }); }
    bool Unregistered(const Tag& tag) { return Testing::Eventually([&] { return Find(tag) == nullptr; }); }

    Testing::BriskConfiguration hw;
    bool started_ = false;
};

} // namespace BriskTest
