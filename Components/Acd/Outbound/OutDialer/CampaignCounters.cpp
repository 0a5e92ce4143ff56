/*
 * Hands out fixed-size records in named shared memory and lets callers update their figures there.
 * Allocate takes the named mutex, reads the newest block's name from the root, and takes a free
 * record from that block or chains a new block behind it. The resulting CCampaignRecord keeps its
 * block mapped and reads or writes figures atomically without the mutex. Everything in the blocks
 * is found by byte offset and index rather than by pointer, since each process may map the memory
 * at a different address.
 */
#include "Components/Acd/Outbound/OutDialer/CampaignCounters.h"

#include "Components/Common/Module/ComErrors.h"
#include "Platform/Com/Guid.h"

#include <atomic>
#include <bit>
#include <cstring>

namespace KELvo::Outbound {

static_assert(std::endian::native == std::endian::little, "the blocks are read as little-endian");
// 208 header bytes + 42 records * 384 bytes = 208 + 16128 = 16336. A change to one constant has to
// keep this sum and the layout other readers of the shared memory rely on.
static_assert(kCampaignBlockHeaderSize + kRecordsPerBlock * kCampaignRecordSize == kCampaignBlockSize);

namespace {

constexpr Platform::DWORD kMutexPatienceMs = 30000;

// Copying bytes avoids treating raw shared memory as an int32 object and asks nothing of the
// address's alignment.
void Put(std::uint8_t* at, std::int32_t value) { std::memcpy(at, &value, sizeof value); }
std::int32_t Take(const std::uint8_t* at)
{
    std::int32_t value;
    std::memcpy(&value, at, sizeof value);
    return value;
}

// Zeroed names read back as empty, which Allocate takes to mean that no block exists yet.
void InitRoot(std::uint8_t* bytes) { std::memset(bytes, 0, kCampaignRootSize); }

// Chains all records into the free list through their kOlder field: 0 to 1, 1 to 2, and so on up
// to 41, which ends the list with -1. The used list starts empty, and the zeroed neighbour names
// mean no newer or older block.
void InitBlock(std::uint8_t* bytes)
{
    std::memset(bytes, 0, kCampaignBlockSize);
    Put(bytes + BlockField::kFreeHead, 0);
    Put(bytes + BlockField::kNewestUsed, -1);
    Put(bytes + BlockField::kOldestUsed, -1);
    Put(bytes + BlockField::kUsedCount, 0);
    for (std::int32_t i = 0; i < kRecordsPerBlock; ++i) {
        std::uint8_t* record = bytes + kCampaignBlockHeaderSize + static_cast<std::size_t>(i) * kCampaignRecordSize;
        Put(record + RecordField::kNewer, -1);
        Put(record + RecordField::kOlder, i + 1 < kRecordsPerBlock ? i + 1 : -1);
    }
}

std::uint8_t* Record(std::uint8_t* block, std::int32_t index)
{
    return block + kCampaignBlockHeaderSize + static_cast<std::size_t>(index) * kCampaignRecordSize;
}

// Takes the head of the block's free list; -1 when the block is full.
std::int32_t AllocateIn(std::uint8_t* block, std::u16string_view displayName)
{
    // In a fresh block the first call takes record 0, moves the free head to 1 and makes 0 both
    // newest and oldest. The second takes record 1, whose kOlder becomes 0, while record 0's
    // kNewer becomes 1. The range check keeps a damaged index from addressing memory outside the
    // block.
    const std::int32_t index = Take(block + BlockField::kFreeHead);
    if (index < 0 || index >= kRecordsPerBlock) return -1;
    std::uint8_t* record = Record(block, index);
    // Has to be read before kOlder is overwritten below: the same field links the free list while
    // the record is free and the used list afterwards.
    Put(block + BlockField::kFreeHead, Take(record + RecordField::kOlder));
    record[RecordField::kInUse] = 1;
    // Clears bytes 8 to 379, the name and all the figures, and stops short of the in-use mark at
    // 380.
    std::memset(record + RecordField::kName, 0, RecordField::kInUse - RecordField::kName);
    // A name of 128 units or more fills its field to the last byte, with no terminating zero, so a
    // reader has to stop at 128 units.
    const std::size_t units = std::min(displayName.size(), kCampaignNameUnits);
    std::memcpy(record + RecordField::kName, displayName.data(), units * sizeof(char16_t));
    Put(block + BlockField::kUsedCount, Take(block + BlockField::kUsedCount) + 1);
    const std::int32_t newest = Take(block + BlockField::kNewestUsed);
    Put(record + RecordField::kNewer, -1);
    Put(record + RecordField::kOlder, newest);
    // A valid newest record gets its forward link; without one the used list was empty and this
    // record is its oldest too.
    if (newest >= 0 && newest < kRecordsPerBlock) Put(Record(block, newest) + RecordField::kNewer, index);
    else Put(block + BlockField::kOldestUsed, index);
    Put(block + BlockField::kNewestUsed, index);
    return index;
}

// The Global prefix puts the name in the namespace shared by all Windows sessions, and the GUID
// keeps blocks from colliding.
std::string NewBlockName() { return "Global\\" + Platform::GuidToString(Platform::NewGuid()); }

// Holds the named mutex; a dead holder's abandonment still gives it to us.
class CMutexHold {
public:
    explicit CMutexHold(Platform::Sync::Mutex& mutex) : mutex_(mutex)
    {
        // A timeout or a failed wait throws from the constructor, so the destructor does not run
        // and a mutex that was not obtained is not released.
        const Platform::DWORD r = Platform::Sync::Wait(mutex_, kMutexPatienceMs);
        if (r != Platform::Sync::WAIT_OBJECT_0 && r != Platform::Sync::WAIT_ABANDONED_0)
            ThrowComErrorDescription(Platform::E_FAIL, "Assertion failed - the campaign counters' mutex could not be taken");
    }
    ~CMutexHold() { mutex_.Release(); }
    CMutexHold(const CMutexHold&) = delete;
    CMutexHold& operator=(const CMutexHold&) = delete;

private:
    Platform::Sync::Mutex& mutex_;
};

} // namespace

void WriteBlockName(std::uint8_t* at, std::string_view name)
{
    std::memset(at, 0, kBlockNameUnits * sizeof(char16_t));
    for (std::size_t i = 0; i < name.size() && i < kBlockNameUnits; ++i) {
        const char16_t unit = static_cast<unsigned char>(name[i]);
        std::memcpy(at + i * sizeof(char16_t), &unit, sizeof unit);
    }
}

std::string ReadBlockName(const std::uint8_t* at)
{
    std::string name;
    for (std::size_t i = 0; i < kBlockNameUnits; ++i) {
        char16_t unit;
        std::memcpy(&unit, at + i * sizeof(char16_t), sizeof unit);
        if (unit == 0) break;
        // Block names are ASCII; anything else is not a name this writer made.
        if (unit > 0x7F) return {};
        name.push_back(static_cast<char>(unit));
    }
    return name;
}

CCounterBlock::CCounterBlock(std::string name, std::size_t size, void (*init)(std::uint8_t*)) : name_(std::move(name))
{
    bool existed = false;
    // The block's bytes are set up by whoever creates it; an opener that finds it existing leaves
    // the contents alone.
    if (Platform::SUCCEEDED(Platform::Sync::SharedMemory::Create(name_, size, memory_, &existed))) {
        shared_ = true;
        if (!existed) init(Bytes());
        return;
    }
    // Writers keep working on a private copy of the structure.
    const Platform::HRESULT hr = Platform::Sync::SharedMemory::Create({}, size, memory_);
    if (Platform::FAILED(hr)) ThrowComError(hr);
    init(Bytes());
}

std::uint8_t* CCampaignRecord::At(std::size_t offset) const
{
    // A default-constructed record has no block, and a 4-byte figure has to end within the 384
    // bytes, so 380 is the last offset accepted. On null, Set and Increment do nothing and Get
    // returns 0.
    if (!block_ || offset + sizeof(std::uint32_t) > kCampaignRecordSize) return nullptr;
    return Record(block_->Bytes(), index_) + offset;
}

void CCampaignRecord::Set(std::size_t offset, std::uint32_t value) const
{
    // atomic_ref needs 4-byte alignment. The header (208) and the record size (384) are multiples
    // of 4, so the offset passed in has to be one as well.
    if (std::uint8_t* at = At(offset)) std::atomic_ref<std::uint32_t>(*reinterpret_cast<std::uint32_t*>(at)).store(value);
}

void CCampaignRecord::Increment(std::size_t offset) const
{
    if (std::uint8_t* at = At(offset)) std::atomic_ref<std::uint32_t>(*reinterpret_cast<std::uint32_t*>(at)).fetch_add(1);
}

std::uint32_t CCampaignRecord::Get(std::size_t offset) const
{
    const std::uint8_t* at = At(offset);
    return at ? std::atomic_ref<std::uint32_t>(*reinterpret_cast<std::uint32_t*>(const_cast<std::uint8_t*>(at))).load() : 0;
}

const std::string& CCampaignRecord::BlockName() const
{
    // Gives records without a block an empty string that outlives the call, as a reference is
    // returned.
    static const std::string none;
    return block_ ? block_->Name() : none;
}

CCampaignCounters::CCampaignCounters(std::string rootName)
    : rootName_(std::move(rootName)), root_(rootName_, kCampaignRootSize, InitRoot)
{
    const Platform::HRESULT hr = Platform::Sync::Mutex::Create(false, rootName_ + kCampaignCountersMutexSuffix, mutex_);
    if (Platform::FAILED(hr)) ThrowComError(hr);
}

std::shared_ptr<CCounterBlock> CCampaignCounters::OpenBlock(const std::string& name)
{
    std::lock_guard guard(blocksLock_);
    // Maps each name once per counters object and keeps it mapped as long as that object lives. If
    // construction throws, the null entry stays and the next call tries again.
    std::shared_ptr<CCounterBlock>& block = blocks_[name];
    if (!block) block = std::make_shared<CCounterBlock>(name, kCampaignBlockSize, InitBlock);
    return block;
}

CCampaignRecord CCampaignCounters::Allocate(std::u16string_view displayName)
{
    // Held through the whole allocation, so two processes cannot take the same record or both
    // append a block.
    CMutexHold hold(mutex_);
    std::uint8_t* root = root_.Bytes();
    const std::string newest = ReadBlockName(root + RootField::kNewest);
    // The first block is both ends of the chain. An unreadable name also comes back empty and
    // starts a new chain here.
    if (newest.empty()) {
        const std::string name = NewBlockName();
        WriteBlockName(root + RootField::kNewest, name);
        WriteBlockName(root + RootField::kOldest, name);
        auto block = OpenBlock(name);
        return {block, AllocateIn(block->Bytes(), displayName)};
    }
    auto current = OpenBlock(newest);
    const std::int32_t used = Take(current->Bytes() + BlockField::kUsedCount);
    const std::int32_t freeHead = Take(current->Bytes() + BlockField::kFreeHead);
    // The newest block alone is tried; older ones are not searched. After 42 allocations used is
    // 42 and the free head is -1, so the 43rd goes on to a new block.
    if (used < kRecordsPerBlock && freeHead >= 0 && freeHead < kRecordsPerBlock)
        return {current, AllocateIn(current->Bytes(), displayName)};
    const std::string name = NewBlockName();
    WriteBlockName(root + RootField::kNewest, name);
    auto block = OpenBlock(name);
    // Links both directions: the new block names the former newest as older, and that one names
    // the new block as newer. The root's oldest name stays as it was.
    WriteBlockName(block->Bytes() + BlockField::kOlder, newest);
    WriteBlockName(current->Bytes() + BlockField::kNewer, name);
    return {block, AllocateIn(block->Bytes(), displayName)};
}

} // namespace KELvo::Outbound
