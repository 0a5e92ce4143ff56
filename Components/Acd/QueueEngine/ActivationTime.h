// The activation-time object: a client's copy of a queue's or a request's activation record,
// edited through IActivationTime and handed back to its owner by Change.
#pragma once
#include "Components/Acd/QueueEngine/ActivationRecord.h"
#include "Components/Common/Module/ModuleLock.h"
#include "Platform/Com/Dispatch.h"
#include "Platform/Com/Object.h"

#include <mutex>

namespace KELvo::Acd {

// What an owner (a request or a queue) gives its activation-time objects; each call takes
// the owner's lock.
class CActivationOwner {
public:
    virtual ActivationRecord ReadActivation() = 0;
    // Whether the owner took the record.
    virtual bool ChangeActivation(const ActivationRecord& record) = 0;
    virtual void ClearActivation() = 0;

protected:
    ~CActivationOwner() = default;
};

class CActivationTime final
    : public Platform::ComObject<CActivationTime, Platform::DispatchImpl<IActivationTime>,
                                 Platform::Via<Platform::IDispatch, Platform::DispatchImpl<IActivationTime>>,
                                 Platform::ISupportErrorInfo> {
public:
    static constexpr bool aggregatable = false;

    // A new object over the owner's record as it is now; it holds `ownerObject` (the owner's
    // COM identity) while it lives.
    static Platform::ComPtr<IActivationTime> Create(CActivationOwner& owner, Platform::IUnknown* ownerObject);

    // The owner takes the copy; a refusal is 0x8005090F.
    Platform::HRESULT Change() override;
    Platform::HRESULT Clear() override;
    Platform::HRESULT GetNextStartTime(Platform::DATE base, Platform::DATE* next) override;
    Platform::HRESULT GetNextEndTime(Platform::DATE base, Platform::DATE* next) override;
    // Whether base lies in the window that starts on base's day after RunAt.
    Platform::HRESULT IsInActivationPeriod(Platform::DATE base, Platform::VARIANT_BOOL* in) override;
    Platform::HRESULT get_RecurrenceType(ActivationTimeRecurrenceType* type) override;
    Platform::HRESULT put_RecurrenceType(ActivationTimeRecurrenceType type) override;
    Platform::HRESULT get_StartTime(Platform::DATE* time) override;
    Platform::HRESULT put_StartTime(Platform::DATE time) override;
    Platform::HRESULT get_EndTime(Platform::DATE* time) override;
    Platform::HRESULT put_EndTime(Platform::DATE time) override;
    Platform::HRESULT get_RecurrenceFlags(std::int32_t* flags) override;
    Platform::HRESULT put_RecurrenceFlags(std::int32_t flags) override;
    Platform::HRESULT get_RecurrencePeriod(std::int32_t* period) override;
    Platform::HRESULT put_RecurrencePeriod(std::int32_t period) override;
    Platform::HRESULT put_NextActivationTime(Platform::DATE time) override;
    // The next activation from now (or RunAt when later).
    Platform::HRESULT get_NextActivationTime(Platform::DATE* time) override;
    // Whether the record has expired: no rule, RunAt passed.
    Platform::HRESULT get_IsEmpty(Platform::VARIANT_BOOL* empty) override;
    Platform::HRESULT InterfaceSupportsErrorInfo(Platform::REFIID riid) override;

private:
    CModuleLock moduleLock_;
    std::mutex lock_;
    CActivationOwner* owner_ = nullptr;
    Platform::ComPtr<Platform::IUnknown> ownerObject_;
    ActivationRecord copy_;
};

} // namespace KELvo::Acd
