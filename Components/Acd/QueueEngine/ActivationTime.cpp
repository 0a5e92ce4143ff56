/*
 * Lets a COM client read and edit a private copy of an owner's activation record. Create fills the
 * copy from the owner, the property methods work on the copy under the object's own lock, and
 * Change offers the edited copy back to the owner. Edits are therefore invisible to the owner
 * until Change succeeds, while Clear reaches the owner at once. The time queries compute their
 * answers from the copy, so they reflect edits that were not handed back yet.
 */
#include "Components/Acd/QueueEngine/ActivationTime.h"
#include "Components/Acd/QueueEngine/CallerRights.h"

#include "Components/Acd/QueueEngine/LocalTime.h"
#include "Components/Common/Module/ComErrors.h"
#include "Platform/Com/DateTime.h"

namespace KELvo::Acd {

namespace {
using Platform::DATE;
using Platform::HRESULT;

constexpr Platform::VARIANT_BOOL AsBool(bool value) { return value ? Platform::VARIANT_TRUE : Platform::VARIANT_FALSE; }
} // namespace

// The owner is kept as a plain pointer, so ownerObject must be the COM identity of that same
// owner: the counted reference to it is what keeps the pointer valid for later calls.
Platform::ComPtr<IActivationTime> CActivationTime::Create(CActivationOwner& owner, Platform::IUnknown* ownerObject)
{
    auto object = Make();
    object->owner_ = &owner;
    object->ownerObject_ = Platform::ComPtr<Platform::IUnknown>(ownerObject);
    object->copy_ = owner.ReadActivation();
    return Platform::ComPtr<IActivationTime>(object.Get());
}

HRESULT CActivationTime::Change()
{
    if (!CallerMayConfigure()) return Platform::E_ACCESSDENIED;
    return Platform::ComBoundary([&] {
        // The lock stays held through the owner's call, so a setter on another thread cannot alter
        // the record while the owner takes it.
        std::lock_guard lock(lock_);
        if (!owner_->ChangeActivation(copy_)) ThrowComError(static_cast<HRESULT>(ACD_E_CannotSetActivationTime));
        return Platform::S_OK;
    });
}

HRESULT CActivationTime::Clear()
{
    return Platform::ComBoundary([&] {
        // The owner is cleared first; if that throws, the copy keeps its values.
        owner_->ClearActivation();
        std::lock_guard lock(lock_);
        copy_ = ActivationRecord{};
        return Platform::S_OK;
    });
}

HRESULT CActivationTime::GetNextStartTime(DATE base, DATE* next)
{
    if (!next) return Platform::E_INVALIDARG;
    std::lock_guard lock(lock_);
    *next = copy_.NextStart(base);
    return Platform::S_OK;
}

HRESULT CActivationTime::GetNextEndTime(DATE base, DATE* next)
{
    if (!next) return Platform::E_INVALIDARG;
    std::lock_guard lock(lock_);
    *next = copy_.NextEnd(base);
    return Platform::S_OK;
}

HRESULT CActivationTime::IsInActivationPeriod(DATE base, Platform::VARIANT_BOOL* in)
{
    if (!in) return Platform::E_INVALIDARG;
    std::lock_guard lock(lock_);
    // Starts from base's day, then takes the end that follows that start. With RunAt 0, a start of
    // 45000.375 (09:00) and an end of 45000.75 (18:00), base 45000.5 is inside and 45000.25 is
    // not. Both ends count as inside, an end of 0 means the window stays open, and a start equal
    // to RunAt does not count.
    const DATE s = copy_.NextStart(Platform::DayOf(base));
    const DATE e = copy_.NextEnd(s);
    *in = AsBool(s > copy_.runAt && base >= s && (e == 0 || base <= e));
    return Platform::S_OK;
}

HRESULT CActivationTime::get_RecurrenceType(ActivationTimeRecurrenceType* type)
{
    if (!type) return Platform::E_INVALIDARG;
    std::lock_guard lock(lock_);
    *type = static_cast<ActivationTimeRecurrenceType>(copy_.recurrenceType);
    return Platform::S_OK;
}

HRESULT CActivationTime::put_RecurrenceType(ActivationTimeRecurrenceType type)
{
    std::lock_guard lock(lock_);
    copy_.recurrenceType = type;
    return Platform::S_OK;
}

HRESULT CActivationTime::get_StartTime(DATE* time)
{
    if (!time) return Platform::E_INVALIDARG;
    std::lock_guard lock(lock_);
    *time = copy_.startTime;
    return Platform::S_OK;
}

HRESULT CActivationTime::put_StartTime(DATE time)
{
    std::lock_guard lock(lock_);
    copy_.startTime = time;
    return Platform::S_OK;
}

HRESULT CActivationTime::get_EndTime(DATE* time)
{
    if (!time) return Platform::E_INVALIDARG;
    std::lock_guard lock(lock_);
    *time = copy_.endTime;
    return Platform::S_OK;
}

HRESULT CActivationTime::put_EndTime(DATE time)
{
    std::lock_guard lock(lock_);
    copy_.endTime = time;
    return Platform::S_OK;
}

HRESULT CActivationTime::get_RecurrenceFlags(std::int32_t* flags)
{
    if (!flags) return Platform::E_INVALIDARG;
    std::lock_guard lock(lock_);
    *flags = copy_.recurrenceFlags;
    return Platform::S_OK;
}

HRESULT CActivationTime::put_RecurrenceFlags(std::int32_t flags)
{
    std::lock_guard lock(lock_);
    copy_.recurrenceFlags = flags;
    return Platform::S_OK;
}

HRESULT CActivationTime::get_RecurrencePeriod(std::int32_t* period)
{
    if (!period) return Platform::E_INVALIDARG;
    std::lock_guard lock(lock_);
    *period = copy_.recurrencePeriod;
    return Platform::S_OK;
}

HRESULT CActivationTime::put_RecurrencePeriod(std::int32_t period)
{
    std::lock_guard lock(lock_);
    copy_.recurrencePeriod = period;
    return Platform::S_OK;
}

HRESULT CActivationTime::put_NextActivationTime(DATE time)
{
    std::lock_guard lock(lock_);
    copy_.runAt = time;
    return Platform::S_OK;
}

// Computed from the record and the current local time, so it need not return the value
// put_NextActivationTime stored, which is RunAt itself.
HRESULT CActivationTime::get_NextActivationTime(DATE* time)
{
    if (!time) return Platform::E_INVALIDARG;
    std::lock_guard lock(lock_);
    *time = copy_.NextActivation(GetLocalDateTime());
    return Platform::S_OK;
}

// Judged against the clock on each call: the same unedited copy can answer false now and true
// later.
HRESULT CActivationTime::get_IsEmpty(Platform::VARIANT_BOOL* empty)
{
    if (!empty) return Platform::E_INVALIDARG;
    std::lock_guard lock(lock_);
    *empty = AsBool(copy_.IsExpired(GetLocalDateTime()));
    return Platform::S_OK;
}

HRESULT CActivationTime::InterfaceSupportsErrorInfo(Platform::REFIID riid)
{
    return riid == IID_IActivationTime ? Platform::S_OK : Platform::S_FALSE;
}

} // namespace KELvo::Acd
