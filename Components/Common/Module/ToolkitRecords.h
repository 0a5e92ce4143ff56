// Records of the configuration toolkit's call-routing rules and its two address value
// classes, as far as this library gives them: shapes, defaults, lengths and writes. The
// toolkit gives the records their meaning and the classes their type and remaining reads.
#pragma once
#include "Platform/Com/Bstr.h"
#include "Platform/Base/Hresult.h"
#include "Platform/Com/Module.h"

#include <cstdint>

namespace KELvo {

using Platform::Bstr;

// A caller record: a text and the caller's type code.
struct CtkCallerSpec {
    Bstr text = Bstr(u"");
    std::int32_t callerType = 2;
};

// A text, two 16-bit values, a 32-bit value and a second text.
struct CtkRuleTextRecord {
    Bstr text = Bstr(u"");
    std::int16_t first = -1;
    std::int16_t second = -1;
    std::int32_t value = 0;
    Bstr text2 = Bstr(u"");
};

// Two 16-bit values, a pointer and a text.
struct CtkRuleRangeRecord {
    std::int16_t first = -1;
    std::int16_t second = -1;
    void* item = nullptr;
    Bstr text = Bstr(u"");
};

// A caller record, two texts and a second caller record.
struct CtkRuleRecord {
    CtkCallerSpec caller;
    Bstr text = Bstr(u"");
    Bstr text2 = Bstr(u"");
    CtkCallerSpec caller2;
};

// The common part of the two address groups: a 16-bit type (-1 until the toolkit sets it)
// and a lock on the module for the object's life.
class CtkSwitchboardAddressGroupBase {
public:
    explicit CtkSwitchboardAddressGroupBase(Platform::ServerLockSink& module) : m_lock(module) {}
    virtual ~CtkSwitchboardAddressGroupBase() = default;
    std::int16_t TypeField() const { return m_type; }

protected:
    std::int16_t m_type = -1;

private:
    Platform::ServerLock m_lock;
};

class CtkSwitchboardAddressPrefix : public CtkSwitchboardAddressGroupBase {
public:
    using CtkSwitchboardAddressGroupBase::CtkSwitchboardAddressGroupBase;
    // The characters of the prefix (0 while it is null); E_INVALIDARG for a null out pointer,
    // as the string getters answer.
    Platform::HRESULT get_Length(Platform::LONG* out);
    Platform::HRESULT put_Prefix(const Bstr& prefix);
    // A copy of the prefix (null while unset); E_INVALIDARG for a null out pointer.
    Platform::HRESULT get_Prefix(Bstr* out);

protected:
    Bstr m_prefix;
};

class CtkSwitchboardAddressRange : public CtkSwitchboardAddressGroupBase {
public:
    using CtkSwitchboardAddressGroupBase::CtkSwitchboardAddressGroupBase;
    // The characters of the range's first address (0 while it is null); E_INVALIDARG for a
    // null out pointer.
    Platform::HRESULT get_Length(Platform::LONG* out);
    Platform::HRESULT put_RangeBegin(const Bstr& begin);
    Platform::HRESULT put_RangeEnd(const Bstr& end);
    // E_INVALIDARG for a null out pointer.
    Platform::HRESULT get_RangeEnd(Bstr* out);
    Platform::HRESULT get_RangeBegin(Bstr* out);

protected:
    Bstr m_begin;
    Bstr m_end;
};

} // namespace KELvo
