// The call journal wrappers: the manager, published on the journal engine, hands out one
// journal wrapper per user name asked for (kept until the manager goes, so two requests of
// one user get one object); the journal wrapper reads entries and sends each as a byte
// string in the journal's record layout. The check that the caller is the user whose
// journal he asks for belongs to the journal manager, which meets the desktop user.
#pragma once
#include "Components/DeskGate/RemoteWrapper.h"
#include "Components/Logging/Journal/Journal.h"

#include <mutex>
#include <string>
#include <utility>

namespace KELvo::DeskGate {

// The size of one record on the wire before its strings.
inline constexpr std::size_t kJournalRecordSize = 68;

// One entry on the wire: the record's 68 bytes, little-endian, with each string field
// replaced by its byte length, then the six strings' UTF-16 bytes without terminators.
std::string JournalWireRecord(const JournalRecord& record);

class CWrapperJournal final : public CWrapper<CWrapperJournal> {
public:
    explicit CWrapperJournal(ComPtr<IJournalHandle> journal) : journal_(std::move(journal)) {}
    HRESULT InvokeMethod(const Bstr& name, const Variant* in, Variant* out) override;

private:
    ComPtr<IJournalHandle> journal_;
};

class CWrapperJournalManager final : public CWrapper<CWrapperJournalManager> {
public:
    // Creates the journal manager; a failure is raised.
    void Init();
    HRESULT InvokeMethod(const Bstr& name, const Variant* in, Variant* out) override;

private:
    ComPtr<IJournalMgr> manager_;
    std::mutex lock_;
    // By the user name exactly as asked for: names in another letter case are other entries.
    std::vector<std::pair<std::u16string, ComPtr<CWrapperJournal>>> journals_;
};

} // namespace KELvo::DeskGate
