#include <gtest/gtest.h>

#include "Components/MediaServer/utils/refcounted.h"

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

} // namespace
