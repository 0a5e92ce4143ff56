#pragma once
// A growable array whose blocks come from the service allocator, or past its small sizes from
// the blocks each thread keeps (a message's list of 30 Via lines must not map fresh pages).
// Growth never throws: an append that cannot get memory reports false and leaves the array
// as it was.
#include <cstddef>
#include <new>
#include <type_traits>
#include <utility>

#include "Components/MediaServer/Heapling/Heapling.h"
#include "Components/MediaServer/sipstack/spare_blocks.h"

namespace sip {

template <class T>
class lf_array {
    static_assert(std::is_nothrow_move_constructible_v<T>, "elements move without throwing");

public:
    lf_array() noexcept = default;
    lf_array(const lf_array&) = delete;
    lf_array& operator=(const lf_array&) = delete;
    lf_array(lf_array&& other) noexcept : items_(other.items_), size_(other.size_), capacity_(other.capacity_)
    {
        other.items_ = nullptr;
        other.size_ = other.capacity_ = 0;
    }
    lf_array& operator=(lf_array&& other) noexcept
    {
        if (this != &other) {
            clear();
            give(items_, capacity_);
            items_ = other.items_;
            size_ = other.size_;
            capacity_ = other.capacity_;
            other.items_ = nullptr;
            other.size_ = other.capacity_ = 0;
        }
        return *this;
    }
    ~lf_array()
    {
        // Most of a message's lists stay empty: those have no block to give back.
        if (items_ != nullptr) {
            clear();
            give(items_, capacity_);
        }
    }

    bool push_back(T&& item) noexcept
    {
        if (size_ == capacity_ && !(capacity_ == 0 ? start() : grow())) {
            return false;
        }
        new (items_ + size_) T(std::move(item));
        ++size_;
        return true;
    }
    void clear() noexcept { truncate(0); }
    // Drops the items from index count on; nothing when there are no more than count.
    void truncate(std::size_t count) noexcept
    {
        while (size_ > count) {
            items_[--size_].~T();
        }
    }

    std::size_t size() const noexcept { return size_; }
    bool empty() const noexcept { return size_ == 0; }
    T& operator[](std::size_t i) noexcept { return items_[i]; }
    const T& operator[](std::size_t i) const noexcept { return items_[i]; }
    T* begin() noexcept { return items_; }
    T* end() noexcept { return items_ + size_; }
    const T* begin() const noexcept { return items_; }
    const T* end() const noexcept { return items_ + size_; }
    T& front() noexcept { return items_[0]; }
    const T& front() const noexcept { return items_[0]; }
    T& back() noexcept { return items_[size_ - 1]; }
    const T& back() const noexcept { return items_[size_ - 1]; }

private:
    // The first block, of a size known here (one call of the allocator's for the common
    // sizes), with nothing to move or give back: most lists never grow past it.
    bool start() noexcept
    {
        T* items = take(first_capacity);
        if (items == nullptr) {
            return false;
        }
        items_ = items;
        capacity_ = first_capacity;
        return true;
    }
    bool grow() noexcept
    {
        const std::size_t capacity = capacity_ * 2;
        T* items = take(capacity);
        if (items == nullptr) {
            return false;
        }
        for (std::size_t i = 0; i < size_; ++i) {
            new (items + i) T(std::move(items_[i]));
            items_[i].~T();
        }
        give(items_, capacity_);
        items_ = items;
        capacity_ = capacity;
        return true;
    }

    // Blocks past the allocator's small sizes are the thread's kept ones, reached out of line:
    // the lists' inline code stays one call of the allocator's for the common sizes.
    static T* take(std::size_t capacity) noexcept
    {
        const std::size_t bytes = capacity * sizeof(T);
        return static_cast<T*>(bytes > lf_small_limit ? take_large_list_block(bytes) : lf_malloc(bytes));
    }
    static void give(T* items, std::size_t capacity) noexcept
    {
        const std::size_t bytes = capacity * sizeof(T);
        if (bytes > lf_small_limit) {
            give_large_list_block(items, bytes);
        } else {
            lf_free(items);
        }
    }

    // Four items to start with, or as many as fit in 512 bytes (at least one) when items are
    // large (list entries holding a parsed URI): most lists of a message hold one entry, and
    // a first block past the allocator's small sizes costs more to get and give back than
    // a later growth.
    static constexpr std::size_t first_capacity = sizeof(T) * 4 <= 512 ? 4 : (sizeof(T) <= 512 ? 512 / sizeof(T) : 1);

    T* items_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

} // namespace sip
