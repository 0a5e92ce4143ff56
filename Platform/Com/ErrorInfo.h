// Per-thread error information and the exception that carries a result inside a module.
#pragma once
#include "Platform/Com/Bstr.h"
#include "Platform/Com/ComPtr.h"

#include <exception>
#include <string>

namespace Platform {

struct IErrorInfo : IUnknown {
    static constexpr GUID iid = MakeGuid("{1CF2B120-547D-101B-8E65-08002B2BD119}");
    virtual HRESULT GetGUID(GUID* guid) = 0;
    virtual HRESULT GetSource(Bstr* source) = 0;
    virtual HRESULT GetDescription(Bstr* description) = 0;
    virtual HRESULT GetHelpFile(Bstr* helpFile) = 0;
    virtual HRESULT GetHelpContext(DWORD* helpContext) = 0;
};

struct ICreateErrorInfo : IUnknown {
    static constexpr GUID iid = MakeGuid("{22F03340-547D-101B-8E65-08002B2BD119}");
    virtual HRESULT SetGUID(REFGUID guid) = 0;
    virtual HRESULT SetSource(const Bstr& source) = 0;
    virtual HRESULT SetDescription(const Bstr& description) = 0;
    virtual HRESULT SetHelpFile(const Bstr& helpFile) = 0;
    virtual HRESULT SetHelpContext(DWORD helpContext) = 0;
};

struct ISupportErrorInfo : IUnknown {
    static constexpr GUID iid = MakeGuid("{DF0B3D60-548F-101B-8E65-08002B2BD119}");
    virtual HRESULT InterfaceSupportsErrorInfo(REFIID riid) = 0;
};

HRESULT CreateErrorInfo(ICreateErrorInfo** out);
// Makes info the calling thread's error object (null clears it).
HRESULT SetErrorInfo(DWORD reserved, IErrorInfo* info);
// Hands the thread's error object over and clears it; S_FALSE and null when there is none.
HRESULT GetErrorInfo(DWORD reserved, IErrorInfo** out);

// A new error object with the description (null allowed) and the interface id; null
// when it cannot be made.
ComPtr<IErrorInfo> MakeErrorInfo(const Bstr& description, const GUID& iid = GUID_NULL) noexcept;

// The exception a method body throws: an HRESULT and an optional error object.
class ComError : public std::exception {
public:
    explicit ComError(HRESULT hr, ComPtr<IErrorInfo> info = nullptr);
    // An error object with the description (and optional interface id) is made for it.
    ComError(HRESULT hr, std::u16string_view description, const GUID& iid = GUID_NULL);
    ComError(HRESULT hr, std::string_view descriptionUtf8, const GUID& iid = GUID_NULL);

    HRESULT Error() const noexcept { return hr_; }
    const ComPtr<IErrorInfo>& Info() const noexcept { return info_; }
    Bstr Description() const;   // null when there is no error object
    const char* what() const noexcept override;

private:
    HRESULT hr_;
    ComPtr<IErrorInfo> info_;
    mutable std::string what_;
};

// The method boundary: runs body, turns a ComError into its HRESULT with the thread's
// error information set from it (cleared when it carries none), running out of memory into
// E_OUTOFMEMORY and any other exception into `otherError`. Returns what body returned on
// success.
template <class F>
HRESULT ComBoundary(F&& body, HRESULT otherError = E_FAIL) noexcept;

} // namespace Platform

#include "Platform/Com/ErrorInfo.inl"
