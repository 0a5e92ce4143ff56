// Records (user-defined structures) carried in Variants as VT_RECORD. A record type is
// described by an IRecordInfo that knows how to make, copy and destroy its data; the
// interface definition generator emits one for each record type through RecordInfoFor.
#pragma once
#include "Platform/Com/Bstr.h"
#include "Platform/Com/ComPtr.h"

namespace Platform {

struct IRecordInfo : IUnknown {
    static constexpr GUID iid = MakeGuid("{0000002F-0000-0000-C000-000000000046}");
    // The record type's identifier and name.
    virtual HRESULT GetGuid(GUID* guid) = 0;
    virtual HRESULT GetName(Bstr* name) = 0;
    // New data: a default-constructed record, or a copy of src.
    virtual HRESULT RecordCreate(void** out) = 0;
    virtual HRESULT RecordCreateCopy(const void* src, void** out) = 0;
    // Copies src over the existing record dst.
    virtual HRESULT RecordCopy(const void* src, void* dst) = 0;
    virtual HRESULT RecordDestroy(void* data) = 0;
    // Whether both describe the same record type, and whether two records are equal.
    virtual BOOL IsMatchingType(IRecordInfo* other) = 0;
    virtual HRESULT RecordIsEqual(const void* a, const void* b, BOOL* equal) = 0;
};

// The IRecordInfo of the C++ type T (default-constructible, copyable; equality through
// operator== when T has one, else only a record with itself). One object per call.
template <class T>
ComPtr<IRecordInfo> RecordInfoFor(const GUID& recordType, std::u16string_view name);

// Process-wide table of record types, so that a record type named by its GUID (by a
// marshalled call, for example) finds its description. Registering a GUID again
// replaces the description.
HRESULT RegisterRecordInfo(IRecordInfo* info);
// TYPE_E_ELEMENTNOTFOUND when no such record type is registered.
HRESULT GetRecordInfoFromGuid(REFGUID recordType, IRecordInfo** out);

} // namespace Platform

#include "Platform/Com/Object.h"

namespace Platform::Detail {

template <class T>
class CRecordInfo final : public ComObject<CRecordInfo<T>, IRecordInfo> {
public:
    static constexpr bool aggregatable = false;
    CRecordInfo(const GUID& g, std::u16string_view name) : guid_(g), name_(name) {}

    HRESULT GetGuid(GUID* guid) override { return guid ? (*guid = guid_, S_OK) : E_POINTER; }
    HRESULT GetName(Bstr* name) override { return name ? (*name = name_, S_OK) : E_POINTER; }
    HRESULT RecordCreate(void** out) override
    {
        return Guard(out, [&] { *out = new T(); });
    }
    HRESULT RecordCreateCopy(const void* src, void** out) override
    {
        if (!src) return E_INVALIDARG;
        return Guard(out, [&] { *out = new T(*static_cast<const T*>(src)); });
    }
    HRESULT RecordCopy(const void* src, void* dst) override
    {
        if (!src || !dst) return E_INVALIDARG;
        return Guard(dst, [&] { *static_cast<T*>(dst) = *static_cast<const T*>(src); });
    }
    HRESULT RecordDestroy(void* data) override
    {
        delete static_cast<T*>(data);
        return S_OK;
    }
    BOOL IsMatchingType(IRecordInfo* other) override
    {
        GUID g;
        return other && SUCCEEDED(other->GetGuid(&g)) && g == guid_;
    }
    HRESULT RecordIsEqual(const void* a, const void* b, BOOL* equal) override
    {
        if (!a || !b || !equal) return E_POINTER;
        if constexpr (requires(const T& x) { x == x; })
            *equal = *static_cast<const T*>(a) == *static_cast<const T*>(b);
        else
            *equal = a == b;
        return S_OK;
    }

private:
    template <class P, class F>
    static HRESULT Guard(P* p, F&& f) noexcept
    {
        if (!p) return E_POINTER;
        try {
            f();
            return S_OK;
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        } catch (...) {
            return E_FAIL;
        }
    }

    GUID guid_;
    Bstr name_;
};

} // namespace Platform::Detail

namespace Platform {
template <class T>
ComPtr<IRecordInfo> RecordInfoFor(const GUID& recordType, std::u16string_view name)
{
    return Detail::CRecordInfo<T>::Make(recordType, name);
}
} // namespace Platform
