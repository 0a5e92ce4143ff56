#include <gtest/gtest.h>

#include "Components/MediaServer/utils/refcounted.h"
#include "Components/MediaServer/utils/refcounted_buffer.h"

#include <cstring>
#include <string_view>

namespace {

// Counts destructions and, like real holders, takes and drops a reference to itself while
// being destroyed.
struct probe : refcounted_t {
    explicit probe(int* destroyed) : destroyed(destroyed) {}
    ~probe() override
    {
        add_ref();
        release();
        ++*destroyed;
    }
    int* destroyed;
};

struct counted_interface : abstract_refcounted {
    virtual int value() const = 0;
};

struct counted_impl_probe : counted_interface {
    explicit counted_impl_probe(int* destroyed) : destroyed(destroyed) {}
    ~counted_impl_probe() override { ++*destroyed; }
    int value() const override { return 7; }
    int* destroyed;
};

TEST(RefcountedTest, LastReleaseDeletesOnceEvenWhenDestructorTakesReferences)
{
    int destroyed = 0;
    {
        utils::ref<probe> first = utils::make_counted<probe>(&destroyed);
        ASSERT_TRUE(first);
        EXPECT_EQ(first->ref_count(), 1u);
        utils::ref<probe> second = first;
        EXPECT_EQ(first->ref_count(), 2u);
        first.reset();
        EXPECT_EQ(destroyed, 0);
    }
    EXPECT_EQ(destroyed, 1);
}

TEST(RefcountedTest, InterfaceImplementationCountsTheSameWay)
{
    int destroyed = 0;
    {
        utils::ref<counted_interface> held(utils::make_counted<utils::refcounted_impl<counted_impl_probe>>(&destroyed));
        ASSERT_TRUE(held);
        utils::ref<counted_interface> copy = held;
        EXPECT_EQ(copy->value(), 7);
    }
    EXPECT_EQ(destroyed, 1);
}

TEST(RefcountedTest, BufferHoldsItsBytesWhileReferenced)
{
    struct buffer_case {
        const char* what;
        std::string_view source;
        bool filled;
    };
    const buffer_case cases[] = {
        {"filled from a source", "INVITE sip:100@example.test SIP/2.0\r\n", true},
        {"left to the caller", "................", false},
        {"empty", "", true},
    };
    for (const buffer_case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto capacity = static_cast<std::uint32_t>(c.source.size());
        utils::ref<utils::refcounted_buffer> buffer =
            utils::refcounted_buffer::create(capacity, c.filled ? c.source.data() : nullptr);
        ASSERT_TRUE(buffer);
        EXPECT_EQ(buffer->capacity(), capacity);
        EXPECT_EQ(buffer->ref_count(), 1u);
        if (!c.filled)
            std::memcpy(buffer->data(), c.source.data(), capacity);
        utils::ref<utils::refcounted_buffer> shared = buffer;
        buffer.reset();
        EXPECT_EQ(shared->ref_count(), 1u);
        // The bytes are writable to the end and survive the first holder.
        EXPECT_EQ(std::string_view(shared->data(), shared->capacity()), c.source);
    }
}

} // namespace
