#include "Components/Loom/Recurrence/DescriptionText.h"

#include "Components/Common/Module/ComErrors.h"
#include "Platform/PropertySet/PropertySet.h"

namespace KELvo {

using Platform::Bstr;
using Platform::DATE;
using Platform::PropertySet::IPersistentPropertySet;
using Platform::Variant;

namespace {

const Bstr kStartTime(u"StartTime");
const Bstr kEndTime(u"EndTime");
const Bstr kType(u"Type");
const Bstr kFlags(u"Flags");
const Bstr kPeriod(u"Period");

// A failure of the set is passed on with the error information it left, and only with
// that: whatever an earlier call (a put whose result is not examined) left is dropped first.
void ForgetEarlierError()
{
    Platform::SetErrorInfo(0, nullptr);
}

Variant GetValue(IPersistentPropertySet* set, const Bstr& name)
{
    Variant v;
    ForgetEarlierError();
    HRESULT hr = set->GetValue(name, &v);
    if (Platform::FAILED(hr))
        ThrowComErrorInfo(hr);
    return v;
}

// Any type sharing a bit with VT_DATE passes; a date by reference is followed, and another
// numeric type is read as the date it converts to.
DATE ReadDate(IPersistentPropertySet* set, const Bstr& name)
{
    Variant v = GetValue(set, name);
    if ((v.Type() & Platform::VT_DATE) == 0)
        ThrowAssertionFailed(Platform::E_FAIL, "v.vt&VT_DATE");
    HRESULT hr = v.Dereference(&v);
    if (Platform::SUCCEEDED(hr) && v.Type() != Platform::VT_DATE)
        hr = Platform::ChangeType(v, v, Platform::VT_DATE);
    if (Platform::FAILED(hr))
        ThrowComError(hr);
    return v.Dt();
}

std::int32_t ReadLong(IPersistentPropertySet* set, const Bstr& name)
{
    Variant v = GetValue(set, name);
    if (v.Type() != Platform::VT_I4)
        ThrowAssertionFailed(Platform::E_FAIL, "v.vt==VT_I4");
    return v.I4();
}

} // namespace

Bstr WriteDescriptionText(const ScheduleDescription& d, IPersistentPropertySet* set)
{
    if (!set)
        ThrowComError(Platform::E_INVALIDARG);
    // A put that fails shows in the text that is read back; the save's result is what counts.
    set->PutValue(kStartTime, Variant::Date(d.StartTime));
    set->PutValue(kEndTime, Variant::Date(d.EndTime));
    set->PutValue(kType, Variant(d.RecurrenceType));
    set->PutValue(kFlags, Variant(d.RecurrenceFlags));
    set->PutValue(kPeriod, Variant(d.RecurrencePeriod));
    Bstr text;
    ForgetEarlierError();
    HRESULT hr = set->Save(&text);
    if (Platform::FAILED(hr))
        ThrowComErrorInfo(hr);
    return text;
}

ScheduleDescription ReadDescriptionText(const Bstr& text, IPersistentPropertySet* set)
{
    if (!set || text.IsNull())
        ThrowComError(Platform::E_INVALIDARG);
    ForgetEarlierError();
    HRESULT hr = set->Load(text);
    if (Platform::FAILED(hr))
        ThrowComErrorInfo(hr);
    ScheduleDescription d;
    d.StartTime = ReadDate(set, kStartTime);
    d.EndTime = ReadDate(set, kEndTime);
    d.RecurrenceType = ReadLong(set, kType);
    d.RecurrenceFlags = ReadLong(set, kFlags);
    d.RecurrencePeriod = ReadLong(set, kPeriod);
    return d;
}

} // namespace KELvo
