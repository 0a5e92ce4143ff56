// The per-campaign figures of predictive pacing, shared with monitoring tools by name: a
// root block naming the newest and the oldest of a chain of blocks, each block holding 42
// records of 384 bytes. Integers are 32-bit little-endian, indices signed with -1 for none,
// names UTF-16. A mutex of the root's name with "-mutex" guards the root and the chain;
// figures are written in place without it.
#pragma once
#include "Platform/Sync/KernelObjects.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>

namespace KELvo::Outbound {

inline constexpr char kCampaignCountersName[] = "Global\\OutboundCampaignCounters";
inline constexpr char kCampaignCountersMutexSuffix[] = "-mutex";
inline constexpr std::size_t kCampaignRootSize = 192;
inline constexpr std::size_t kBlockNameUnits = 48;
inline constexpr std::size_t kCampaignBlockSize = 16336;
inline constexpr std::size_t kCampaignBlockHeaderSize = 208;
inline constexpr std::int32_t kRecordsPerBlock = 42;
inline constexpr std::size_t kCampaignRecordSize = 384;
inline constexpr std::size_t kCampaignNameUnits = 128;

// Offsets in the root and in a block.
namespace RootField {
inline constexpr std::size_t kNewest = 0, kOldest = 96;
}
namespace BlockField {
inline constexpr std::size_t kNewer = 0, kOlder = 96, kFreeHead = 192, kNewestUsed = 196, kOldestUsed = 200,
                             kUsedCount = 204;
}
// Offsets in a record.
namespace RecordField {
inline constexpr std::size_t kNewer = 0, kOlder = 4, kName = 8, kReservable = 264, kDialable = 268, kRequests = 272,
                             kDialling = 276, kAwaitingAgent = 280, kTalking = 284, kAbandoned = 288, kLate = 292,
                             kInTime = 296, kFailed = 300, kAbandonedPercent = 304, kBusyPercent = 308,
                             kDialInterval = 312, kRate = 316, kInTimeCount = 324, kPredictiveDials = 328,
                             kProgressiveDials = 332, kTimeToNextDial = 336, kAbandonLimit = 340, kIntensity = 344,
                             kIdleAgents = 348, kAggressiveInterval = 352, kCautiousInterval = 356,
                             kDialPerTalk = 360, kAverageTalk = 364, kAverageAnswer = 368, kOccupancy = 372,
                             kHandlingTime = 376, kInUse = 380;
}

// One named block, mapped; in process memory when the name cannot be mapped.
class CCounterBlock {
public:
    // Opens the block, initialising it when it did not exist before (`init` with its bytes).
    CCounterBlock(std::string name, std::size_t size, void (*init)(std::uint8_t*));
    const std::string& Name() const { return name_; }
    std::uint8_t* Bytes() const { return static_cast<std::uint8_t*>(memory_.Data()); }
    bool Shared() const { return shared_; }

private:
    std::string name_;
    Platform::Sync::SharedMemory memory_;
    bool shared_ = false;
};

// The record of one campaign: written in place, kept while the server runs.
class CCampaignRecord {
public:
    CCampaignRecord() = default;
    CCampaignRecord(std::shared_ptr<CCounterBlock> block, std::int32_t index) : block_(std::move(block)), index_(index) {}
    bool Valid() const { return block_ != nullptr; }
    void Set(std::size_t offset, std::uint32_t value) const;
    // An interlocked increment.
    void Increment(std::size_t offset) const;
    std::uint32_t Get(std::size_t offset) const;
    const std::string& BlockName() const;
    std::int32_t Index() const { return index_; }

private:
    std::uint8_t* At(std::size_t offset) const;
    std::shared_ptr<CCounterBlock> block_;
    std::int32_t index_ = -1;
};

class CCampaignCounters {
public:
    // Opens the root and its mutex under `rootName` (the shared name in production).
    explicit CCampaignCounters(std::string rootName = kCampaignCountersName);
    // A new record, its display name written (cut at 128 units), its other figures 0.
    CCampaignRecord Allocate(std::u16string_view displayName);

private:
    std::shared_ptr<CCounterBlock> OpenBlock(const std::string& name);
    std::string rootName_;
    CCounterBlock root_;
    Platform::Sync::Mutex mutex_;
    std::mutex blocksLock_; // blocks_, within the named mutex
    std::map<std::string, std::shared_ptr<CCounterBlock>> blocks_;
};

// A block name as stored (48 UTF-16 units, NUL-padded) and read back.
void WriteBlockName(std::uint8_t* at, std::string_view name);
std::string ReadBlockName(const std::uint8_t* at);

} // namespace KELvo::Outbound
