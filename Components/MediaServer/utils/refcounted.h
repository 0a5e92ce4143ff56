#pragma once
// Reference counting of the media service's objects.
//
// Every counted object lives in a block of the service allocator and is shared through
// counted references; the holder whose release drops the count to zero deletes it.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <new>
#include <utility>

#include <boost/intrusive_ptr.hpp>

#include "Components/MediaServer/Heapling/Heapling.h"

namespace utils {

// The blocks of counted objects and buffers. The library is built twice: the media service's
// build takes them from the service allocator, the resource provider's copy (mediautils_heap)
// from the ordinary heap; which one a program gets is decided by the build it links.
void* allocate_block(std::size_t size) noexcept;
void release_block(void* block) noexcept;

// The non-throwing form gives null when no block can be had, so the object is simply absent.
struct allocated_object {
    static void* operator new(std::size_t size)
    {
        if (void* block = allocate_block(size)) {
            return block;
        }
        throw std::bad_alloc();
    }
    static void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return allocate_block(size); }
    static void operator delete(void* block) noexcept { release_block(block); }
    static void operator delete(void* block, const std::nothrow_t&) noexcept { release_block(block); }
};

// The value a count is set to while its object is being destroyed: references taken and
// dropped by the destructor then never reach zero again.
inline constexpr std::uint32_t destroying_count = 0x80000000u;

// One interlocked count word with the add/release protocol shared by both bases.
class ref_count_word {
public:
    void add() noexcept { count_.fetch_add(1, std::memory_order_relaxed); }
    // True when this release was the last one; the count is then parked at destroying_count.
    bool drop() noexcept
    {
        if (count_.fetch_sub(1, std::memory_order_acq_rel) != 1) {
            return false;
        }
        count_.store(destroying_count, std::memory_order_relaxed);
        return true;
    }
    std::uint32_t value() const noexcept { return count_.load(std::memory_order_relaxed); }

private:
    std::atomic<std::uint32_t> count_{0};
};

} // namespace utils

// Base of every counted object of the service: a deleting destructor and a 32-bit count.
// A new object has count 0; the first counted reference makes it 1.
class refcounted_t : public utils::allocated_object {
public:
    refcounted_t() noexcept = default;
    // A copy is a new object with its own count.
    refcounted_t(const refcounted_t&) noexcept {}
    refcounted_t& operator=(const refcounted_t&) noexcept { return *this; }
    virtual ~refcounted_t() = default;

    void add_ref() noexcept { count_.add(); }
    void release() noexcept
    {
        if (count_.drop()) {
            delete this;
        }
    }
    std::uint32_t ref_count() const noexcept { return count_.value(); }

private:
    utils::ref_count_word count_;
};

// Counted interface: the first two operations are add_ref and release.
class abstract_refcounted {
public:
    virtual void add_ref() noexcept = 0;
    virtual void release() noexcept = 0;

protected:
    virtual ~abstract_refcounted() = default;
};

namespace utils {

// Implements the counting of a counted interface the way refcounted_t counts.
template <class Interface>
class refcounted_impl : public Interface, public allocated_object {
public:
    using Interface::Interface;

    void add_ref() noexcept override { count_.add(); }
    void release() noexcept override
    {
        if (count_.drop()) {
            delete this;
        }
    }
    std::uint32_t ref_count() const noexcept { return count_.value(); }

private:
    ref_count_word count_;
};

template <class T>
using ref = boost::intrusive_ptr<T>;

// Makes a counted object in a block of the service allocator; null when no block can be had.
template <class T, class... Args>
ref<T> make_counted(Args&&... args)
{
    return ref<T>(new (std::nothrow) T(std::forward<Args>(args)...));
}

} // namespace utils

inline void intrusive_ptr_add_ref(refcounted_t* object) noexcept { object->add_ref(); }
inline void intrusive_ptr_release(refcounted_t* object) noexcept { object->release(); }
inline void intrusive_ptr_add_ref(abstract_refcounted* object) noexcept { object->add_ref(); }
inline void intrusive_ptr_release(abstract_refcounted* object) noexcept { object->release(); }
