// A lock-free heap after M. M. Michael's design: per size class, superblocks of equal
// blocks described by descriptors whose anchor word changes by compare-exchange; one heap
// per class shared by every thread, with an active superblock holding reserved blocks
// (credits), a partial superblock kept aside and a lock-free queue of further partial ones.
//
// Every block starts with a 16-byte header whose first word is the descriptor's address
// (even) or, for a large block, its total size plus 1 (odd); the caller's pointer follows the
// header, so it keeps the header's 16-byte alignment.
#include "Components/MediaServer/Heapling/Heapling.h"
#include "Components/MediaServer/Heapling/TaggedPointer.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <utility>
#include <atomic>
#include <cerrno>
#include <cstring>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define HEAPLING_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define HEAPLING_ASAN 1
#endif
#ifdef HEAPLING_ASAN
#include <sanitizer/asan_interface.h>
#include <sanitizer/lsan_interface.h>
#endif

#define HEAPLING_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

using Heapling::CompareExchangeTagged;
using Heapling::LoadTagged;
using Heapling::PrepareWrite;
using Heapling::TaggedPointer;

constexpr std::size_t kHeader = 16;
constexpr unsigned kClasses = lf_class_count;
constexpr std::uint64_t kCreditMask = 31; // credits - 1 in the Active word's low bits
constexpr std::uint64_t kMaxCredits = 31;
constexpr std::size_t kChunkBytes = 16 * 1024;

constexpr std::uint32_t BlockSize(unsigned cls) { return 32 + 16 * cls; }
constexpr std::uint32_t BlocksPerSuperblock(unsigned cls) { return BlockSize(cls) < 128 ? 512 : 128; }

// ---------------------------------------------------------------------------------------
// Counters. Each thread counts into a block of its own with plain stores (one writer, no
// locked instruction and no cache line shared with another thread); lf_stat adds up every
// block. A block outlives its thread, counts included, and is handed to the next new thread.

enum Counter : unsigned {
    kCasOk, kCasRetry, kDcasOk, kDcasRetry, kSmallAllocs, kSmallFrees, kSmallBytes,
    kClassInUse, kLargeAllocs = kClassInUse + kClasses, kLargeFrees, kLargeBytes, kCounters
};
static_assert(sizeof(lf_stats) == kCounters * sizeof(std::uint64_t));

struct alignas(64) CounterBlock {
    std::uint64_t c[kCounters];
    CounterBlock* all;  // link of the list of every block
    CounterBlock* free; // link of the stack of blocks whose thread ended
};
std::atomic<CounterBlock*> allBlocks{nullptr};
TaggedPointer<CounterBlock> freeBlocks;
lf_stats snapshot;

CounterBlock* TakeCounterBlock()
{
    for (;;) {
        const TaggedPointer<CounterBlock> top = LoadTagged(&freeBlocks);
        if (top.ptr == nullptr)
            break;
        CounterBlock* next = __atomic_load_n(&top.ptr->free, __ATOMIC_ACQUIRE);
        if (CompareExchangeTagged(&freeBlocks, top, {next, top.tag + 1}))
            return top.ptr;
    }
    void* region = ::mmap(nullptr, sizeof(CounterBlock), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (region == MAP_FAILED)
        return nullptr;
    auto* block = static_cast<CounterBlock*>(region);
    CounterBlock* head = allBlocks.load();
    do {
        block->all = head;
    } while (!allBlocks.compare_exchange_weak(head, block));
    return block;
}

void ReturnCounterBlock(CounterBlock* block)
{
    for (;;) {
        const TaggedPointer<CounterBlock> top = LoadTagged(&freeBlocks);
        __atomic_store_n(&block->free, top.ptr, __ATOMIC_RELAXED);
        if (CompareExchangeTagged(&freeBlocks, top, {block, top.tag + 1}))
            return;
    }
}

// Counts of a thread without a block (none could be had) go here, with locked adds.
CounterBlock spareBlock;

// The thread's block, or spareBlock when it has none of its own.
__attribute__((tls_model("initial-exec"))) thread_local CounterBlock* myBlock = nullptr;

struct BlockOwner {
    ~BlockOwner()
    {
        if (myBlock != nullptr && myBlock != &spareBlock)
            ReturnCounterBlock(myBlock);
        myBlock = nullptr;
    }
};
thread_local BlockOwner blockOwner;

[[gnu::noinline]] CounterBlock* FirstCount()
{
    myBlock = TakeCounterBlock();
    if (myBlock == nullptr)
        myBlock = &spareBlock;
    else
        (void)&blockOwner; // gives the block back when the thread ends
    return myBlock;
}

inline void Count(unsigned counter, std::uint64_t by = 1)
{
    CounterBlock* block = myBlock;
    if (__builtin_expect(block == nullptr, 0))
        block = FirstCount();
    if (__builtin_expect(block == &spareBlock, 0)) {
        __atomic_fetch_add(&block->c[counter], by, __ATOMIC_RELAXED);
        return;
    }
    __atomic_store_n(&block->c[counter], __atomic_load_n(&block->c[counter], __ATOMIC_RELAXED) + by, __ATOMIC_RELAXED);
}

// ---------------------------------------------------------------------------------------
// Records.

enum State : std::uint64_t { kEmpty = 0, kActive = 1, kFull = 2, kPartial = 3 };

// The anchor: avail (10 bits), count (10 bits), state (2 bits), tag (42 bits).
struct Anchor {
    std::uint64_t avail, count, state, tag;

    static Anchor From(std::uint64_t w)
    {
        return {w & 1023, (w >> 10) & 1023, (w >> 20) & 3, w >> 22};
    }
    std::uint64_t Word() const
    {
        return avail | (count << 10) | (state << 20) | ((tag & ((std::uint64_t(1) << 42) - 1)) << 22);
    }
};

struct Heap;

// The anchor, which every allocation and free of the superblock changes, has a cache line of
// its own: the fields beside it are only read on those paths (the free of a block allocated
// on another thread reads them too), and sharing the anchor's line would make each of those
// reads wait for the line to come back from the thread that last changed the anchor.
struct alignas(64) Descriptor {
    std::uint64_t anchor;
    char anchorLine[64 - sizeof(std::uint64_t)];
    Descriptor* next; // link of the stack of retired descriptors
    char* superblock;
    Heap* heap;
    std::uint32_t blockSize;
    std::uint32_t blockCount;
    // 2^32 / blockSize rounded up: a block's index is its offset times this, shifted right
    // by 32 (exact for whole multiples of the block size below 4 GB), which spares the free
    // a division.
    std::uint64_t indexFactor;
};
static_assert(sizeof(Descriptor) % 32 == 0, "the Active word keeps credits in the low 5 bits");

struct QueueNode {
    TaggedPointer<QueueNode> next;
    Descriptor* desc;
    QueueNode* free; // link of the stack of spent nodes
};

struct alignas(64) SizeClass {
    alignas(64) TaggedPointer<QueueNode> head;
    alignas(64) TaggedPointer<QueueNode> tail;
    std::uint32_t blockSize;
    std::uint32_t superblockBytes;
};

// For the same reason the Active word, the Partial word and the fields that never change
// after start-up lie on three cache lines.
struct alignas(64) Heap {
    std::uint64_t active; // descriptor | (credits - 1), or 0
    char activeLine[64 - sizeof(std::uint64_t)];
    Descriptor* partial;
    char partialLine[64 - sizeof(Descriptor*)];
    SizeClass* sizeClass;
    unsigned cls;
};

// Every record of the heap is set up before any code runs (constant initialisation):
// another library's constructors may allocate before this one's would run.
QueueNode dummies[kClasses];

template <std::size_t... I>
constexpr std::array<SizeClass, kClasses> MakeClasses(std::index_sequence<I...>)
{
    return {SizeClass{{&dummies[I], 0}, {&dummies[I], 0}, BlockSize(I), BlockSize(I) * BlocksPerSuperblock(I)}...};
}
constinit std::array<SizeClass, kClasses> classes = MakeClasses(std::make_index_sequence<kClasses>{});

template <std::size_t... I>
constexpr std::array<Heap, kClasses> MakeHeaps(std::index_sequence<I...>)
{
    return {Heap{0, {}, nullptr, {}, &classes[I], I}...};
}
constinit std::array<Heap, kClasses> heaps = MakeHeaps(std::make_index_sequence<kClasses>{});

// A lock-free stack of records the library never gives back to the system, fed with
// 16-KB chunks of fresh records.
template <class T, T* T::*Link>
struct RecordStack {
    TaggedPointer<T> top;
};
RecordStack<Descriptor, &Descriptor::next> descriptorStack;
RecordStack<QueueNode, &QueueNode::free> nodeStack;

// ---------------------------------------------------------------------------------------
// The system, and what it says when it refuses.

void ReportSystemError(int error)
{
    char text[256];
    const char* message = strerror_r(error, text, sizeof text);
    const std::size_t length = std::strlen(message);
    // Best effort: there is nothing to do when standard error is gone too.
    [[maybe_unused]] ssize_t a = ::write(STDERR_FILENO, message, length);
    [[maybe_unused]] ssize_t b = ::write(STDERR_FILENO, "\n", 1);
}

void* TakeFromSystem(std::size_t bytes)
{
    void* region = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (region == MAP_FAILED) {
        ReportSystemError(errno);
        return nullptr;
    }
    return region;
}

void GiveToSystem(void* region, std::size_t bytes)
{
    if (::munmap(region, bytes) != 0)
        ReportSystemError(errno);
}

// Memory handed to callers: the leak checker must see pointers stored in it, and the
// shadow of freed blocks must not outlive the region.
void UserRegionMapped([[maybe_unused]] void* region, [[maybe_unused]] std::size_t bytes)
{
#ifdef HEAPLING_ASAN
    __lsan_register_root_region(region, bytes);
#endif
}

void UserRegionUnmapping([[maybe_unused]] void* region, [[maybe_unused]] std::size_t bytes)
{
#ifdef HEAPLING_ASAN
    __lsan_unregister_root_region(region, bytes);
    ASAN_UNPOISON_MEMORY_REGION(region, bytes);
#endif
}

// ---------------------------------------------------------------------------------------
// Counted compare-exchanges.

bool Cas(std::uint64_t* word, std::uint64_t& expected, std::uint64_t desired)
{
    const bool ok = __atomic_compare_exchange_n(word, &expected, desired, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE);
    Count(ok ? kCasOk : kCasRetry);
    return ok;
}

template <class T>
bool CasPtr(T** word, T*& expected, T* desired)
{
    const bool ok = __atomic_compare_exchange_n(word, &expected, desired, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE);
    Count(ok ? kCasOk : kCasRetry);
    return ok;
}

template <class T>
bool Dcas(TaggedPointer<T>* word, TaggedPointer<T> expected, TaggedPointer<T> desired)
{
    const bool ok = CompareExchangeTagged(word, expected, desired);
    Count(ok ? kDcasOk : kDcasRetry);
    return ok;
}

std::uint64_t Load(const std::uint64_t* word) { return __atomic_load_n(word, __ATOMIC_ACQUIRE); }

// ---------------------------------------------------------------------------------------
// Record stacks.

template <class T, T* T::*Link>
void Push(RecordStack<T, Link>& stack, T* record)
{
    for (;;) {
        const TaggedPointer<T> top = LoadTagged(&stack.top);
        __atomic_store_n(&(record->*Link), top.ptr, __ATOMIC_RELAXED);
        std::atomic_thread_fence(std::memory_order_release);
        if (Dcas(&stack.top, top, {record, top.tag + 1}))
            return;
    }
}

template <class T, T* T::*Link>
T* Pop(RecordStack<T, Link>& stack)
{
    for (;;) {
        const TaggedPointer<T> top = LoadTagged(&stack.top);
        if (top.ptr != nullptr) {
            // Records are never unmapped, so reading the link of one another thread took
            // meanwhile is harmless: the exchange then fails on the tag.
            T* next = __atomic_load_n(&(top.ptr->*Link), __ATOMIC_ACQUIRE);
            if (Dcas(&stack.top, top, {next, top.tag + 1}))
                return top.ptr;
            continue;
        }
        // Empty: a fresh chunk, the first record for the caller and the rest as the stack.
        constexpr std::size_t perChunk = kChunkBytes / sizeof(T);
        T* chunk = static_cast<T*>(TakeFromSystem(kChunkBytes));
        if (chunk == nullptr)
            return nullptr;
        for (std::size_t i = 1; i < perChunk; ++i)
            chunk[i].*Link = i + 1 < perChunk ? &chunk[i + 1] : nullptr;
        std::atomic_thread_fence(std::memory_order_release);
        if (Dcas(&stack.top, top, {&chunk[1], top.tag + 1}))
            return &chunk[0];
        GiveToSystem(chunk, kChunkBytes);
    }
}

void Retire(Descriptor* d) { Push(descriptorStack, d); }

// ---------------------------------------------------------------------------------------
// Partial queue of a size class (Michael and Scott, with a dummy node).

Descriptor* NodeDescriptor(QueueNode* n) { return __atomic_load_n(&n->desc, __ATOMIC_ACQUIRE); }

bool Enqueue(SizeClass& sc, Descriptor* d)
{
    QueueNode* node = Pop(nodeStack);
    if (node == nullptr)
        return false;
    __atomic_store_n(&node->desc, d, __ATOMIC_RELAXED);
    __atomic_store_n(&node->next.ptr, static_cast<QueueNode*>(nullptr), __ATOMIC_RELEASE);
    TaggedPointer<QueueNode> tail;
    for (;;) {
        tail = LoadTagged(&sc.tail);
        const TaggedPointer<QueueNode> next = LoadTagged(&tail.ptr->next);
        if (!(tail == LoadTagged(&sc.tail)))
            continue;
        if (next.ptr == nullptr) {
            if (Dcas(&tail.ptr->next, next, {node, next.tag + 1}))
                break;
        } else {
            Dcas(&sc.tail, tail, {next.ptr, tail.tag + 1});
        }
    }
    Dcas(&sc.tail, tail, {node, tail.tag + 1});
    return true;
}

Descriptor* Dequeue(SizeClass& sc)
{
    for (;;) {
        const TaggedPointer<QueueNode> head = LoadTagged(&sc.head);
        const TaggedPointer<QueueNode> tail = LoadTagged(&sc.tail);
        const TaggedPointer<QueueNode> next = LoadTagged(&head.ptr->next);
        if (!(head == LoadTagged(&sc.head)))
            continue;
        if (head.ptr == tail.ptr) {
            if (next.ptr == nullptr)
                return nullptr;
            Dcas(&sc.tail, tail, {next.ptr, tail.tag + 1});
        } else {
            Descriptor* d = NodeDescriptor(next.ptr);
            if (Dcas(&sc.head, head, {next.ptr, head.tag + 1})) {
                Push(nodeStack, head.ptr);
                return d;
            }
        }
    }
}

// ---------------------------------------------------------------------------------------
// Superblocks.

char* BlockAt(const Descriptor* d, std::uint64_t index) { return d->superblock + index * d->blockSize; }

// A free block's first word links the free list relative to the block itself: it holds
// (next - index - 1) modulo 1024, so the zero of a fresh page means "the block after me" and
// a new superblock needs no pass over its blocks (whose pages would all be touched at once).
std::uint64_t NextFree(const char* block, std::uint64_t index)
{
    return (__atomic_load_n(reinterpret_cast<const std::uint64_t*>(block), __ATOMIC_RELAXED) + index + 1) & 1023;
}
void LinkFree(char* block, std::uint64_t index, std::uint64_t next)
{
    __atomic_store_n(reinterpret_cast<std::uint64_t*>(block), (next - index - 1) & 1023, __ATOMIC_RELAXED);
}

// A block leaves the heap: readable again, its header naming its descriptor.
void* HandOut(Descriptor* d, char* block)
{
#ifdef HEAPLING_ASAN
    ASAN_UNPOISON_MEMORY_REGION(block, d->blockSize);
#endif
    *reinterpret_cast<Descriptor**>(block) = d;
    return block + kHeader;
}

// Takes the first free block of d, for which the caller holds a reservation. With
// lastCredit the caller took the heap's last credit and moves up to 31 further free blocks
// into morecredits (or marks the superblock FULL when none is left).
char* PopBlock(Descriptor* d, bool lastCredit, std::uint64_t& morecredits, std::uint64_t& countBefore)
{
    for (;;) {
        std::uint64_t seen = Load(&d->anchor);
        const Anchor old = Anchor::From(seen);
        char* block = BlockAt(d, old.avail);
        PrepareWrite(block);
        // The block may be in use by another thread's pop already, its first word then
        // being the caller's data: the anchor has changed, and so has its tag.
        std::uint64_t next = NextFree(block, old.avail);
        if (next >= d->blockCount) {
            if (Load(&d->anchor) != seen)
                continue;
            // The last block of a superblock never linked: nothing follows it.
            next = 0;
        }
        Anchor fresh = old;
        fresh.avail = next;
        fresh.tag = old.tag + 1;
        morecredits = 0;
        if (lastCredit) {
            if (old.count == 0) {
                fresh.state = kFull;
            } else {
                morecredits = std::min<std::uint64_t>(old.count, kMaxCredits);
                fresh.count = old.count - morecredits;
            }
        }
        if (Cas(&d->anchor, seen, fresh.Word())) {
            countBefore = old.count;
            return block;
        }
    }
}

void PutPartial(Descriptor* d)
{
    Heap* h = d->heap;
    Descriptor* prev = __atomic_load_n(&h->partial, __ATOMIC_ACQUIRE);
    while (!CasPtr(&h->partial, prev, d)) {
    }
    // Without memory for a queue node the descriptor drops out of reach: its free blocks
    // stay unused, and its superblock still goes back to the system at its last free.
    if (prev != nullptr)
        Enqueue(*h->sizeClass, prev);
}

void UpdateActive(Heap* h, Descriptor* d, std::uint64_t morecredits)
{
    std::uint64_t expected = 0;
    if (Cas(&h->active, expected, reinterpret_cast<std::uint64_t>(d) | (morecredits - 1)))
        return;
    // Another superblock became active meanwhile: give the credits back.
    std::uint64_t seen = Load(&d->anchor);
    for (;;) {
        Anchor a = Anchor::From(seen);
        a.count += morecredits;
        a.state = kPartial;
        if (Cas(&d->anchor, seen, a.Word()))
            break;
    }
    PutPartial(d);
}

void* FromActive(Heap* h)
{
    // The exchange that follows needs the line for writing: asked for so before the read,
    // it comes once instead of shared first and owned next.
    PrepareWrite(&h->active);
    std::uint64_t seen = Load(&h->active);
    if (seen != 0)
        PrepareWrite(reinterpret_cast<const char*>(seen & ~kCreditMask)); // the anchor
    std::uint64_t next;
    do {
        if (seen == 0)
            return nullptr;
        next = (seen & kCreditMask) != 0 ? seen - 1 : 0;
    } while (!Cas(&h->active, seen, next));
    Descriptor* d = reinterpret_cast<Descriptor*>(seen & ~kCreditMask);
    const bool lastCredit = (seen & kCreditMask) == 0;
    std::uint64_t morecredits = 0, countBefore = 0;
    char* block = PopBlock(d, lastCredit, morecredits, countBefore);
    if (lastCredit && countBefore > 0)
        UpdateActive(h, d, morecredits);
    return HandOut(d, block);
}

Descriptor* TakePartial(Heap* h)
{
    Descriptor* d = __atomic_load_n(&h->partial, __ATOMIC_ACQUIRE);
    while (d != nullptr) {
        if (CasPtr(&h->partial, d, static_cast<Descriptor*>(nullptr)))
            return d;
    }
    return Dequeue(*h->sizeClass);
}

void* FromPartial(Heap* h)
{
    for (;;) {
        Descriptor* d = TakePartial(h);
        if (d == nullptr)
            return nullptr;
        // The line of the fields every free reads stays shared unless the heap changes.
        if (d->heap != h)
            d->heap = h;
        std::uint64_t seen = Load(&d->anchor);
        std::uint64_t morecredits = 0;
        bool empty = false;
        for (;;) {
            Anchor a = Anchor::From(seen);
            if (a.state == kEmpty) {
                empty = true;
                break;
            }
            morecredits = std::min<std::uint64_t>(a.count - 1, kMaxCredits);
            a.count -= morecredits + 1;
            a.state = morecredits > 0 ? kActive : kFull;
            if (Cas(&d->anchor, seen, a.Word()))
                break;
        }
        if (empty) {
            Retire(d);
            continue;
        }
        std::uint64_t unused = 0, countBefore = 0;
        char* block = PopBlock(d, false, unused, countBefore);
        if (morecredits > 0)
            UpdateActive(h, d, morecredits);
        return HandOut(d, block);
    }
}

// What FromNew gives when the system refused memory, as opposed to losing a race.
char refusedMarker;
void* const kRefused = &refusedMarker;

void* FromNew(Heap* h)
{
    Descriptor* d = Pop(descriptorStack);
    if (d == nullptr)
        return kRefused;
    const SizeClass& sc = *h->sizeClass;
    char* superblock = static_cast<char*>(TakeFromSystem(sc.superblockBytes));
    if (superblock == nullptr) {
        Retire(d);
        return kRefused;
    }
    UserRegionMapped(superblock, sc.superblockBytes);
    d->superblock = superblock;
    d->heap = h;
    d->blockSize = sc.blockSize;
    d->blockCount = sc.superblockBytes / sc.blockSize;
    d->indexFactor = ((std::uint64_t(1) << 32) + sc.blockSize - 1) / sc.blockSize;
    const std::uint64_t credits = std::min<std::uint64_t>(d->blockCount - 1, kMaxCredits);
    Anchor a = Anchor::From(Load(&d->anchor)); // the tag lives on from the last use
    a.avail = 1;
    a.count = d->blockCount - 1 - credits;
    a.state = kActive;
    __atomic_store_n(&d->anchor, a.Word(), __ATOMIC_RELAXED);
    std::atomic_thread_fence(std::memory_order_release);
    std::uint64_t expected = 0;
    if (Cas(&h->active, expected, reinterpret_cast<std::uint64_t>(d) | (credits - 1)))
        return HandOut(d, superblock);
    UserRegionUnmapping(superblock, sc.superblockBytes);
    GiveToSystem(superblock, sc.superblockBytes);
    Retire(d);
    return nullptr;
}

void RemoveEmpty(Heap* h, Descriptor* d)
{
    Descriptor* held = d;
    if (__atomic_load_n(&h->partial, __ATOMIC_ACQUIRE) == d &&
        CasPtr(&h->partial, held, static_cast<Descriptor*>(nullptr))) {
        Retire(d);
        return;
    }
    // Look at no more than two queued descriptors; an empty one left behind is retired by
    // the next allocation that takes it.
    SizeClass& sc = *h->sizeClass;
    for (int looked = 0; looked < 2; ++looked) {
        Descriptor* q = Dequeue(sc);
        if (q == nullptr)
            return;
        if (Anchor::From(Load(&q->anchor)).state == kEmpty) {
            Retire(q);
            return;
        }
        Enqueue(sc, q);
    }
}

void FreeSmall(char* block)
{
    Descriptor* d = *reinterpret_cast<Descriptor**>(block);
    Heap* h = d->heap;
    Count(kSmallFrees);
    Count(kSmallBytes, -std::uint64_t(d->blockSize));
    Count(kClassInUse + h->cls, -std::uint64_t(1));
    PrepareWrite(&d->anchor);
    std::memset(block, 0xDE, d->blockSize);
#ifdef HEAPLING_ASAN
    // The first word is the free list's link, read by the allocator itself.
    ASAN_POISON_MEMORY_REGION(block + sizeof(std::uint64_t), d->blockSize - sizeof(std::uint64_t));
#endif
    const std::uint64_t index = (std::uint64_t(block - d->superblock) * d->indexFactor) >> 32;
    std::uint64_t seen = Load(&d->anchor);
    Anchor old, fresh;
    for (;;) {
        old = Anchor::From(seen);
        LinkFree(block, index, old.avail);
        fresh = old;
        fresh.avail = index;
        if (old.state == kFull)
            fresh.state = kPartial;
        if (old.count == d->blockCount - 1) {
            h = d->heap;
            std::atomic_thread_fence(std::memory_order_acquire);
            fresh.state = kEmpty;
        } else {
            fresh.count = old.count + 1;
        }
        std::atomic_thread_fence(std::memory_order_release);
        if (Cas(&d->anchor, seen, fresh.Word()))
            break;
    }
    if (fresh.state == kEmpty) {
        const std::size_t bytes = std::size_t(d->blockSize) * d->blockCount;
        UserRegionUnmapping(d->superblock, bytes);
        GiveToSystem(d->superblock, bytes);
        RemoveEmpty(h, d);
    } else if (old.state == kFull) {
        PutPartial(d);
    }
}

void* MallocLarge(std::size_t size)
{
    if (size > (std::size_t(1) << 62))
        return nullptr;
    const std::size_t total = (size + kHeader + 15) & ~std::size_t(15);
    char* region = static_cast<char*>(TakeFromSystem(total));
    if (region == nullptr)
        return nullptr;
    UserRegionMapped(region, total);
    *reinterpret_cast<std::uint64_t*>(region) = total + 1;
    Count(kLargeAllocs);
    Count(kLargeBytes, total);
    return region + kHeader;
}

void FreeLarge(char* region, std::uint64_t header)
{
    const std::size_t total = header - 1;
    Count(kLargeFrees);
    Count(kLargeBytes, -std::uint64_t(total));
    UserRegionUnmapping(region, total);
    GiveToSystem(region, total);
}

} // namespace

HEAPLING_EXPORT void* lf_malloc(std::size_t size)
{
    if (size == 0)
        return nullptr;
    if (size > lf_small_limit)
        return MallocLarge(size);
    const unsigned cls = unsigned(size - 1) / 16;
    Heap* h = &heaps[cls];
    Count(kSmallAllocs);
    Count(kSmallBytes, BlockSize(cls));
    Count(kClassInUse + cls);
    if (void* p = FromActive(h))
        return p;
    for (;;) {
        if (void* p = FromPartial(h))
            return p;
        void* p = FromNew(h);
        if (p == kRefused) {
            Count(kSmallAllocs, -std::uint64_t(1));
            Count(kSmallBytes, -std::uint64_t(BlockSize(cls)));
            Count(kClassInUse + cls, -std::uint64_t(1));
            return nullptr;
        }
        if (p != nullptr)
            return p;
        if (void* q = FromActive(h))
            return q;
    }
}

HEAPLING_EXPORT void lf_free(void* pointer)
{
    if (pointer == nullptr)
        return;
    char* block = static_cast<char*>(pointer) - kHeader;
    PrepareWrite(block);
    const std::uint64_t header = *reinterpret_cast<std::uint64_t*>(block);
    if (header & 1)
        FreeLarge(block, header);
    else
        FreeSmall(block);
}

HEAPLING_EXPORT const lf_stats* lf_stat(void)
{
    std::uint64_t sums[kCounters] = {};
    auto add = [&sums](const CounterBlock* b) {
        for (unsigned i = 0; i < kCounters; ++i)
            sums[i] += __atomic_load_n(&b->c[i], __ATOMIC_RELAXED);
    };
    for (const CounterBlock* b = allBlocks.load(std::memory_order_acquire); b != nullptr; b = b->all)
        add(b);
    add(&spareBlock);
    auto* out = reinterpret_cast<std::uint64_t*>(&snapshot);
    for (unsigned i = 0; i < kCounters; ++i)
        __atomic_store_n(&out[i], sums[i], __ATOMIC_RELAXED);
    return &snapshot;
}
