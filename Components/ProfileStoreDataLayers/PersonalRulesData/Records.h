// The record classes of a rule set: each owns one record of the type library (its strings
// with it), copies itself out into a caller's record and writes and reads itself through a
// packer, field by field in the order of the type library.
#pragma once
#include "Components/ProfileStoreDataLayers/PersonalRulesData/KELvoPersonalRulesData.h"
#include "Components/ProfileStoreDataLayers/PersonalRulesData/Packer.h"

namespace KELvo::PersonalRules {

// A record of type T that copies itself out (strings copied deeply).
template <class T>
class _CStdCopy : public T {
public:
    _CStdCopy() = default;
    explicit _CStdCopy(const T& record) : T(record) {}
    _CStdCopy(const _CStdCopy&) = default;
    _CStdCopy& operator=(const _CStdCopy&) = default;
    _CStdCopy& operator=(const T& record)
    {
        T::operator=(record);
        return *this;
    }
    virtual ~_CStdCopy() = default;

    virtual void CopyTo(T* out) const { *out = static_cast<const T&>(*this); }
};

class CStdPacker {
public:
    virtual ~CStdPacker() = default;
    virtual void Pack(CPacker& packer) const = 0;
    virtual void Unpack(CProfileStorePacker& packer) = 0;
};

// Each record class: constructed with the defaults of its kind, or from a record.
#define KELVO_PERSONAL_RULES_RECORD(Class, T)                       \
    class Class final : public _CStdCopy<T>, public CStdPacker {    \
    public:                                                         \
        Class();                                                    \
        explicit Class(const T& record) : _CStdCopy<T>(record) {}   \
        using _CStdCopy<T>::operator=;                              \
        void Pack(CPacker& packer) const override;                  \
        void Unpack(CProfileStorePacker& packer) override;          \
    }

KELVO_PERSONAL_RULES_RECORD(CPolicy, Policy);
KELVO_PERSONAL_RULES_RECORD(CCaller, Caller);
KELVO_PERSONAL_RULES_RECORD(CTimeInterval2, TimeInterval);
KELVO_PERSONAL_RULES_RECORD(CTimeEntry, TimeEntry);
KELVO_PERSONAL_RULES_RECORD(CForward, Forward);
KELVO_PERSONAL_RULES_RECORD(CForwardEntry, ForwardEntry);
KELVO_PERSONAL_RULES_RECORD(CGreeting, Greeting);
KELVO_PERSONAL_RULES_RECORD(CGreetingEntry, GreetingEntry);

#undef KELVO_PERSONAL_RULES_RECORD

} // namespace KELvo::PersonalRules
