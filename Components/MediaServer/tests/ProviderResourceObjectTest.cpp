// The base of the provider's resource objects: the routes a media tag's type gives it in
// every group of the object, events to the client's sink, and the lifetime of a dynamic
// resource, which its group ends only after the last client's release was processed.
#include "Components/MediaServer/Provider/ResourceObject.h"
#include "Components/Switchboard/Resources/ResourceRecords.h"
#include "Platform/Fiber/Runtime.h"
#include "Testing/Wait.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <string>

namespace {

using namespace KELvo;
using Platform::ComPtr;
using Platform::HRESULT;
using VoxcoreBridge::DynamicResource;
using VoxcoreBridge::DynamicResourceBase;
using VoxcoreBridge::MemberGroup;
using VoxcoreBridge::Tag;

// A group that writes down what its members ask of it, as "+c 27" (consumer added), "-p 18"
// (producer removed), "unselect"; it ends an unselected resource.
class RecordingGroup final : public MemberGroup {
public:
    void AddRef() override { ++refs; }
    void Release() override { --refs; }
    void AddConsumer(const Tag& tag) override { Note("+c", tag); }
    void RemoveConsumer(const Tag& tag) override { Note("-c", tag); }
    void AddProducer(const Tag& tag) override { Note("+p", tag); }
    void RemoveProducer(const Tag& tag) override { Note("-p", tag); }
    IResourceGroup* Interface() override { return nullptr; }
    void UnselectDResource(DynamicResourceBase* resource) override
    {
        calls.push_back("unselect");
        resource->Destroy();
        unselected.Add();
    }
    void DropDResource(DynamicResourceBase* resource) override
    {
        calls.push_back("drop");
        resource->Destroy();
    }

    std::vector<std::string> calls;
    std::atomic<int> refs{0};
    Testing::Counter unselected;

private:
    void Note(const char* what, const Tag& tag) { calls.push_back(std::string(what) + " " + std::to_string(tag.type)); }
};

class TestResource final : public DynamicResource<TestResource> {
public:
    TestResource() : DynamicResource(CLSID_StreamPlayer) {}
};

// The events a sink received: the group and resource it was given, the context.
class RecordingSink final : public Platform::ComObject<RecordingSink, IResourceEventNotification> {
public:
    static constexpr bool aggregatable = false;
    HRESULT RemoteOnEvent(IResourceGroup* group, Platform::ULONG context, IResourceInfo* info, Platform::ULONG,
                          const Platform::Variant* record) override
    {
        groups.push_back(group);
        contexts.push_back(context);
        resources.push_back(info);
        types.push_back(record ? record->Type() : Platform::VT_EMPTY);
        return Platform::S_OK;
    }
    std::vector<IResourceGroup*> groups;
    std::vector<Platform::ULONG> contexts;
    std::vector<IResourceInfo*> resources;
    std::vector<Platform::VARTYPE> types;
};

Tag TagOfType(std::uint32_t type)
{
    return Tag{1, 2, type, 3};
}

class ProviderResourceObjectTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(Platform::Fiber::Start(), Platform::S_OK);
        queue = utils::ref<ClauseQueue>(new ClauseQueue());
        ASSERT_EQ(queue->start(), Platform::S_OK);
    }
    void TearDown() override
    {
        queue->stop(true);
        queue = nullptr;
        Platform::Fiber::Stop();
    }
    // Waits until every clause posted so far has run.
    bool Drain()
    {
        auto done = std::make_shared<std::promise<void>>();
        std::future<void> ran = done->get_future();
        if (!queue->call([done] { done->set_value(); })) return false;
        return ran.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    }

    utils::ref<ClauseQueue> queue;
};

TEST_F(ProviderResourceObjectTest, ATagsTypeDecidesItsRoutesInEveryGroup)
{
    struct Case {
        std::uint32_t type;
        std::vector<std::string> added;
    };
    const Case cases[] = {
        {10, {"+c 10", "+p 10"}}, {17, {"+c 17"}}, {18, {"+p 18"}}, {19, {"+c 19"}},
        {20, {"+p 20"}},          {26, {}},        {27, {"+c 27", "+p 27"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        RecordingGroup first, second;
        auto* resource = new TestResource();
        resource->JoinGroup(&first);
        resource->JoinGroup(&second);
        resource->JoinGroup(&first); // already there
        resource->SetMediaTag(TagOfType(c.type));
        EXPECT_EQ(first.calls, c.added);
        EXPECT_EQ(second.calls, c.added);

        // The same tag again touches nothing; the invalid tag only takes the routes out.
        first.calls.clear();
        second.calls.clear();
        resource->SetMediaTag(TagOfType(c.type));
        EXPECT_TRUE(first.calls.empty());
        std::vector<std::string> removed;
        for (std::string a : c.added) removed.push_back("-" + a.substr(1));
        resource->SetMediaTag(VoxcoreBridge::kInvalidTag);
        EXPECT_EQ(first.calls, removed);
        EXPECT_EQ(second.calls, removed);

        // Released with the tag invalid: nothing is asked of the groups (nor of the service).
        first.calls.clear();
        resource->ReleaseMedia();
        EXPECT_TRUE(first.calls.empty());
        resource->LeaveGroup(&second);
        EXPECT_EQ(second.refs, 0);
        resource->Destroy();
        EXPECT_EQ(first.refs, 0);
    }
}

TEST_F(ProviderResourceObjectTest, AChangedTagLeavesTheOldRoutesBeforeTheNewOnes)
{
    RecordingGroup group;
    auto* resource = new TestResource();
    resource->SetGroup(&group);
    resource->SetMediaTag(TagOfType(27));
    group.calls.clear();
    resource->SetMediaTag(TagOfType(18));
    EXPECT_EQ(group.calls, (std::vector<std::string>{"-c 27", "-p 27", "+p 18"}));
    resource->Destroy();
}

TEST_F(ProviderResourceObjectTest, EventsReachTheSinkWithTheGroupOrNone)
{
    RegisterResourceRecordTypes();
    ComPtr<RecordingSink> sink = RecordingSink::Make();
    auto* resource = new TestResource();
    resource->SetEventSink(sink.Get(), 77);
    const Platform::Variant record = MakeResourceRecord(SignalGeneratorCompleteEvent{CE_REASON_COMPLETED, 9});
    resource->RaiseEvent(record); // no group yet
    ASSERT_EQ(sink->groups.size(), 1u);
    EXPECT_EQ(sink->groups[0], nullptr);
    EXPECT_EQ(sink->contexts[0], 77u);
    EXPECT_EQ(sink->resources[0], static_cast<IResourceInfo*>(resource));
    EXPECT_EQ(sink->types[0], Platform::VT_RECORD);

    resource->SetEventSink(nullptr, 0);
    resource->RaiseEvent(record); // lost
    EXPECT_EQ(sink->groups.size(), 1u);

    Platform::ULONG id = 0;
    EXPECT_EQ(resource->get_ID(&id), Platform::S_OK);
    EXPECT_EQ(id, 1u);
    ComPtr<IResourcePool> pool;
    EXPECT_EQ(resource->get_ResourcePool(pool.Put()), Platform::S_OK); // none bound: null
    EXPECT_FALSE(pool);
    Platform::GUID resourceClass{};
    EXPECT_EQ(resource->get_ResourceClass(&resourceClass), Platform::S_OK);
    EXPECT_EQ(resourceClass, CLSID_StreamPlayer);
    EXPECT_EQ(resource->get_ID(nullptr), Platform::E_POINTER);
    resource->Destroy();
}

TEST_F(ProviderResourceObjectTest, TheGroupUnselectsAResourceOnlyAfterItsLastClientReleaseWasProcessed)
{
    RecordingGroup group;
    auto* resource = new TestResource();
    resource->Bind(nullptr, nullptr, queue);
    resource->SetGroup(&group);

    // Taken and released twice before the queue ran: unselected once, after the second.
    std::promise<void> go;
    std::shared_future<void> gate = go.get_future().share();
    ASSERT_TRUE(queue->call([gate] { gate.wait(); }));
    ComPtr<IResourceInfo>(resource).Reset();
    ComPtr<IResourceInfo>(resource).Reset();
    EXPECT_EQ(resource->Holds(), 2);
    // Taken again before the releases are processed: the client keeps it.
    ComPtr<IResourceInfo> kept(resource);
    go.set_value();
    ASSERT_TRUE(Drain());
    EXPECT_TRUE(group.calls.empty());
    EXPECT_EQ(resource->Holds(), 1);

    kept.Reset();
    ASSERT_TRUE(group.unselected.WaitFor(1));
    ASSERT_TRUE(Drain());
    EXPECT_EQ(group.calls, (std::vector<std::string>{"unselect"}));
    EXPECT_EQ(group.refs, 0);
}

} // namespace
