#include "Components/Switchboard/Engine/LineCounters.h"

#include "Platform/Com/Bstr.h"
#include "Platform/Com/Guid.h"

#include <cstring>
#include <mutex>
#include <new>

namespace KELvo {

namespace {

constexpr std::size_t kNextNameOffset = 0;
constexpr std::size_t kPreviousNameOffset = 96;
constexpr std::size_t kFreeHeadOffset = 192;
constexpr std::size_t kUsedHeadOffset = 196;
constexpr std::size_t kUsedTailOffset = 200;
constexpr std::size_t kUsedCountOffset = 204;
constexpr std::size_t kCurrentNameOffset = 0;
constexpr std::size_t kFirstNameOffset = 96;
constexpr std::size_t kSlotPreviousOffset = 0;
constexpr std::size_t kSlotNextOffset = 4;
constexpr std::size_t kSlotInUseOffset = 164;
constexpr std::string_view kGlobalPrefix = "Global\\";

std::uint32_t GetU32(const std::uint8_t* base, std::size_t offset)
{
    std::uint32_t v;
    std::memcpy(&v, base + offset, 4);
    return v;
}

void SetU32(std::uint8_t* base, std::size_t offset, std::uint32_t v) { std::memcpy(base + offset, &v, 4); }

std::u16string GetName(const std::uint8_t* base, std::size_t offset)
{
    std::u16string name;
    for (std::size_t i = 0; i < kCounterNameUnits; ++i) {
        char16_t c;
        std::memcpy(&c, base + offset + 2 * i, 2);
        if (c == 0) break;
        name.push_back(c);
    }
    return name;
}

void SetName(std::uint8_t* base, std::size_t offset, std::u16string_view name)
{
    std::memset(base + offset, 0, 2 * kCounterNameUnits);
    std::memcpy(base + offset, name.data(), 2 * std::min(name.size(), kCounterNameUnits));
}

// A name the engine wrote, else empty.
std::string ValidName(const std::uint8_t* base, std::size_t offset)
{
    const std::u16string name = GetName(base, offset);
    return IsLineCounterBlockName(name) ? Platform::Utf16ToUtf8(name) : std::string();
}

std::uint8_t* SlotAt(std::uint8_t* block, std::uint32_t i) { return block + kFirstSlotOffset + kSlotSize * i; }

void InitialiseBlock(std::uint8_t* block)
{
    std::memset(block, 0, kLineCounterBlockSize);
    SetU32(block, kFreeHeadOffset, 0);
    SetU32(block, kUsedHeadOffset, kNoSlot);
    SetU32(block, kUsedTailOffset, kNoSlot);
    SetU32(block, kUsedCountOffset, 0);
    for (std::uint32_t i = 0; i < kSlotsPerBlock; ++i)
        SetU32(SlotAt(block, i), kSlotNextOffset, i + 1 < kSlotsPerBlock ? i + 1 : kNoSlot);
}

std::uint32_t TakeSlot(std::uint8_t* block)
{
    const std::uint32_t i = GetU32(block, kFreeHeadOffset);
    if (i >= kSlotsPerBlock) return kNoSlot; // a block someone else spoiled: take nothing
    std::uint8_t* slot = SlotAt(block, i);
    slot[kSlotInUseOffset] = 1;
    std::memset(slot + kSlotCountersOffset, 0, kSlotCountersSize);
    SetU32(block, kUsedCountOffset, GetU32(block, kUsedCountOffset) + 1);
    SetU32(block, kFreeHeadOffset, GetU32(slot, kSlotNextOffset));
    const std::uint32_t oldHead = GetU32(block, kUsedHeadOffset);
    SetU32(slot, kSlotPreviousOffset, kNoSlot);
    SetU32(slot, kSlotNextOffset, oldHead);
    if (oldHead < kSlotsPerBlock)
        SetU32(SlotAt(block, oldHead), kSlotPreviousOffset, i);
    else
        SetU32(block, kUsedTailOffset, i);
    SetU32(block, kUsedHeadOffset, i);
    return i;
}

void GiveBackSlot(std::uint8_t* block, std::uint32_t i)
{
    std::uint8_t* slot = SlotAt(block, i);
    const std::uint32_t prev = GetU32(slot, kSlotPreviousOffset);
    const std::uint32_t next = GetU32(slot, kSlotNextOffset);
    if (prev < kSlotsPerBlock)
        SetU32(SlotAt(block, prev), kSlotNextOffset, next);
    else
        SetU32(block, kUsedHeadOffset, next);
    if (next < kSlotsPerBlock)
        SetU32(SlotAt(block, next), kSlotPreviousOffset, prev);
    else
        SetU32(block, kUsedTailOffset, prev);
    SetU32(slot, kSlotNextOffset, GetU32(block, kFreeHeadOffset));
    SetU32(block, kFreeHeadOffset, i);
    slot[kSlotInUseOffset] = 0;
    SetU32(block, kUsedCountOffset, GetU32(block, kUsedCountOffset) - 1);
}

// The directory and its mutex, one per process. Without the named mutex (refused), the
// process serialises its own changes at least.
class CLineCounterTable {
public:
    CLineCounterTable()
    {
        directory_.Open(kLineCounterDirectoryName, kLineCounterDirectorySize);
        haveMutex_ = Platform::SUCCEEDED(Platform::Sync::Mutex::Create(
            false, std::string(kLineCounterDirectoryName) + "-mutex", mutex_));
    }

    std::uint8_t* Directory() const { return directory_.Bytes(); }

    void Lock()
    {
        local_.lock();
        if (haveMutex_) Platform::Sync::Wait(mutex_, Platform::Sync::INFINITE);
    }
    void Unlock()
    {
        if (haveMutex_) mutex_.Release();
        local_.unlock();
    }

private:
    CCounterBlock directory_;
    Platform::Sync::Mutex mutex_;
    bool haveMutex_ = false;
    std::mutex local_;
};

CLineCounterTable& Table()
{
    // Never closed, like the engine's counters block: a line released by a step of the crew
    // still running while the process exits takes its slot back after the static
    // destructors have run. The kernel lets go of the mapping and the mutex at exit.
    alignas(CLineCounterTable) static unsigned char storage[sizeof(CLineCounterTable)];
    static CLineCounterTable& table = *new (storage) CLineCounterTable;
    return table;
}

class CTableHold {
public:
    CTableHold() { Table().Lock(); }
    ~CTableHold() { Table().Unlock(); }
};

// A block of the chain, opened for one step under the mutex.
bool OpenBlock(const std::string& name, Platform::Sync::SharedMemory& out)
{
    return !name.empty() &&
           Platform::SUCCEEDED(Platform::Sync::SharedMemory::Open(name, kLineCounterBlockSize, true, out));
}

void SetNameOf(const std::string& blockName, std::size_t offset, const std::string& value)
{
    Platform::Sync::SharedMemory m;
    if (OpenBlock(blockName, m)) SetName(static_cast<std::uint8_t*>(m.Data()), offset, Platform::Utf8ToUtf16(value));
}

void SetDirectoryName(std::size_t offset, const std::string& value)
{
    SetName(Table().Directory(), offset, Platform::Utf8ToUtf16(value));
}

void Unlink(std::uint8_t* block)
{
    const std::string next = ValidName(block, kNextNameOffset);
    const std::string previous = ValidName(block, kPreviousNameOffset);
    if (!next.empty())
        SetNameOf(next, kPreviousNameOffset, previous);
    else
        SetDirectoryName(kCurrentNameOffset, previous);
    if (!previous.empty())
        SetNameOf(previous, kNextNameOffset, next);
    else
        SetDirectoryName(kFirstNameOffset, next);
}

std::string NewBlockName()
{
    return std::string(kGlobalPrefix) + Platform::GuidToString(Platform::NewGuid());
}

} // namespace

bool IsLineCounterBlockName(std::u16string_view name)
{
    constexpr std::size_t kGuidChars = 38;
    const std::u16string prefix = Platform::Utf8ToUtf16(kGlobalPrefix);
    if (name.size() != prefix.size() + kGuidChars || name.substr(0, prefix.size()) != prefix) return false;
    Platform::GUID g;
    return Platform::SUCCEEDED(Platform::GuidFromString(name.substr(prefix.size()), &g));
}

CLineCounterSlot::CLineCounterSlot()
{
    CTableHold hold;
    std::uint8_t* dir = Table().Directory();
    std::string current = ValidName(dir, kCurrentNameOffset);
    Platform::Sync::SharedMemory currentBlock;
    if (!OpenBlock(current, currentBlock)) current.clear(); // a stale chain: start a new one

    auto makeBlock = [&](const std::string& previous) -> bool {
        std::string name = NewBlockName();
        bool created = false;
        block_.Open(name, kLineCounterBlockSize, &created);
        if (created) InitialiseBlock(block_.Bytes());
        if (!block_.IsShared()) return false; // nobody else could open it: kept out of the chain
        blockName_ = name;
        SetName(block_.Bytes(), kPreviousNameOffset, Platform::Utf8ToUtf16(previous));
        if (!previous.empty()) SetName(static_cast<std::uint8_t*>(currentBlock.Data()), kNextNameOffset,
                                       Platform::Utf8ToUtf16(name));
        else SetDirectoryName(kFirstNameOffset, name);
        SetDirectoryName(kCurrentNameOffset, name);
        return true;
    };

    if (current.empty()) {
        makeBlock({});
    } else if (GetU32(static_cast<std::uint8_t*>(currentBlock.Data()), kUsedCountOffset) >= kSlotsPerBlock) {
        makeBlock(current);
    } else {
        blockName_ = current;
        block_.Open(current, kLineCounterBlockSize);
    }
    std::uint8_t* block = block_.Bytes();
    index_ = TakeSlot(block);
    if (index_ == kNoSlot || blockName_.empty()) return;
    // A block that filled while older blocks exist goes to the oldest end, where the
    // blocks that are full wait for a slot to come free.
    const std::string previous = ValidName(block, kPreviousNameOffset);
    if (GetU32(block, kUsedCountOffset) == kSlotsPerBlock && !previous.empty()) {
        Unlink(block);
        const std::string first = ValidName(dir, kFirstNameOffset);
        SetNameOf(first, kPreviousNameOffset, blockName_);
        SetName(block, kNextNameOffset, Platform::Utf8ToUtf16(first));
        SetName(block, kPreviousNameOffset, u"");
        SetDirectoryName(kFirstNameOffset, blockName_);
    }
}

CLineCounterSlot::~CLineCounterSlot()
{
    if (index_ == kNoSlot) return;
    CTableHold hold;
    std::uint8_t* block = block_.Bytes();
    const bool wasFull = GetU32(block, kUsedCountOffset) == kSlotsPerBlock;
    GiveBackSlot(block, index_);
    if (blockName_.empty()) return;
    if (GetU32(block, kUsedCountOffset) == 0) {
        Unlink(block);
    } else if (wasFull && !ValidName(block, kPreviousNameOffset).empty()) {
        // It has room again: it becomes the newest block, where new lines go.
        Unlink(block);
        const std::string current = ValidName(Table().Directory(), kCurrentNameOffset);
        SetNameOf(current, kNextNameOffset, blockName_);
        SetName(block, kPreviousNameOffset, Platform::Utf8ToUtf16(current));
        SetName(block, kNextNameOffset, u"");
        SetDirectoryName(kCurrentNameOffset, blockName_);
    }
}

std::uint8_t* CLineCounterSlot::Counters() const
{
    return index_ == kNoSlot ? nullptr : SlotAt(block_.Bytes(), index_) + kSlotCountersOffset;
}

void CLineCounterSlot::WriteName(std::u16string_view name)
{
    std::uint8_t* c = Counters();
    if (!c) return;
    std::memset(c + kLineNameOffset, 0, 2 * kLineNameUnits);
    std::memcpy(c + kLineNameOffset, name.data(), 2 * std::min(name.size(), kLineNameUnits));
}

void CLineCounterSlot::WriteValue(std::size_t offset, std::int32_t value)
{
    if (std::uint8_t* c = Counters()) __atomic_store_n(reinterpret_cast<std::int32_t*>(c + offset), value, __ATOMIC_RELAXED);
}

void CLineCounterSlot::AddToValue(std::size_t offset, std::int32_t delta)
{
    if (std::uint8_t* c = Counters()) __atomic_add_fetch(reinterpret_cast<std::int32_t*>(c + offset), delta, __ATOMIC_RELAXED);
}

void OpenLineCounterDirectory() { Table(); }

void ResetLineCounterDirectory()
{
    CTableHold hold;
    SetDirectoryName(kCurrentNameOffset, {});
    SetDirectoryName(kFirstNameOffset, {});
}

} // namespace KELvo
