// One user's journal: bound once to the user's SID text by the manager, it reads the user's
// conversations from the call log in batches (a first read of the newest, then pages after
// the largest key the client holds).
#pragma once
#include "Components/Logging/Journal/JournalMgr.h"

namespace KELvo::Journal {

class CUserJournal final
    : public Platform::ComObject<CUserJournal, IUserJournal, IJournalHandle, Platform::ISupportErrorInfo> {
public:
    static constexpr bool aggregatable = false;

    CUserJournal();

    // IUserJournal
    HRESULT SetManager(IJournalMrgHandle* manager) override;
    HRESULT SetUser(const Bstr& user) override;
    // IJournalHandle
    HRESULT Read(std::int32_t capacity, std::int32_t* count, JournalRecord* records, std::int32_t lastKey) override;
    // ISupportErrorInfo
    HRESULT InterfaceSupportsErrorInfo(Platform::REFIID riid) override;

private:
    std::uint32_t InitialCount() const;

    CModuleLock m_moduleLock;
    std::mutex lock_;
    Bstr user_;
    Platform::Registry::Key settings_;
};

// The record's 16-byte time of an OLE date; all zero when there is none.
JournalTime JournalTimeFromDate(const std::optional<double>& date);

} // namespace KELvo::Journal
