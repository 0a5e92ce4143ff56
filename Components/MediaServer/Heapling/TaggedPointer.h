#pragma once
// A pointer beside a 64-bit modification count, replaced together by one 16-byte
// compare-exchange: the count changes with every replacement, so a pointer that went away
// and came back (the ABA case of lock-free stacks and queues) no longer compares equal. With
// 64 bits the count cannot come round again while a thread is suspended between its read
// and its exchange.
//
// The two halves are read one after the other rather than as one 16-byte unit (which x86-64
// can only do with a locked exchange that writes the line): every decision taken on a read
// is confirmed by the compare-exchange, which fails on a torn pair.
#include <cstdint>

namespace Heapling {

template <class T>
struct alignas(16) TaggedPointer {
    T* ptr = nullptr;
    std::uint64_t tag = 0;

    friend bool operator==(const TaggedPointer& a, const TaggedPointer& b)
    {
        return a.ptr == b.ptr && a.tag == b.tag;
    }
};

// Asks for the cache line of a word about to be exchanged, before it is read: a plain read
// of a line another processor just wrote fetches a shared copy, and the exchange then needs
// a second transfer to own it. Processors without the instruction take it as a no-op.
inline void PrepareWrite(const void* line)
{
    asm volatile("prefetchw %0" : : "m"(*static_cast<const char*>(line)));
}

template <class T>
inline TaggedPointer<T> LoadTagged(const TaggedPointer<T>* word)
{
    TaggedPointer<T> seen;
    seen.tag = __atomic_load_n(&word->tag, __ATOMIC_ACQUIRE);
    seen.ptr = __atomic_load_n(&word->ptr, __ATOMIC_ACQUIRE);
    return seen;
}

// Replaces *word by desired when it still holds expected.
template <class T>
inline bool CompareExchangeTagged(TaggedPointer<T>* word, TaggedPointer<T> expected, TaggedPointer<T> desired)
{
    return __atomic_compare_exchange(word, &expected, &desired, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE);
}

} // namespace Heapling
