/*
 * Keeps one error object per thread and lets an exception carry such an object inside a module. An
 * error object is filled through ICreateErrorInfo and read through IErrorInfo, with one mutex
 * guarding its fields. ComError builds its object through MakeErrorInfo, or takes one ready made,
 * and composes its text when what() is first called. SetErrorInfo and GetErrorInfo work on a
 * thread-local slot, so an error set on one thread is not seen on another.
 */
#include "Platform/Com/ErrorInfo.h"

#include "Platform/Com/Object.h"

#include <cstdio>
#include <mutex>

namespace Platform {

namespace {

// The error object: what CreateErrorInfo makes and ComError carries.
class CErrorObject final : public ComObject<CErrorObject, IErrorInfo, ICreateErrorInfo> {
public:
    static constexpr bool aggregatable = false;

    HRESULT GetGUID(GUID* guid) override { return Get(guid, guid_); }
    HRESULT GetSource(Bstr* source) override { return Get(source, source_); }
    HRESULT GetDescription(Bstr* description) override { return Get(description, description_); }
    HRESULT GetHelpFile(Bstr* helpFile) override { return Get(helpFile, helpFile_); }
    HRESULT GetHelpContext(DWORD* helpContext) override { return Get(helpContext, helpContext_); }

    HRESULT SetGUID(REFGUID guid) override { return Set(guid_, guid); }
    HRESULT SetSource(const Bstr& source) override { return Set(source_, source); }
    HRESULT SetDescription(const Bstr& description) override { return Set(description_, description); }
    HRESULT SetHelpFile(const Bstr& helpFile) override { return Set(helpFile_, helpFile); }
    HRESULT SetHelpContext(DWORD helpContext) override { return Set(helpContext_, helpContext); }

private:
    template <class T>
    HRESULT Get(T* out, const T& field)
    {
        if (!out) return E_POINTER;
        try {
            // The copy is made under the lock, so a concurrent setter cannot change the field
            // halfway through it.
            std::lock_guard lock(mutex_);
            *out = field;
            return S_OK;
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
    }
    template <class T>
    HRESULT Set(T& field, const T& value)
    {
        try {
            // Copying before taking the lock means that running out of memory leaves the field
            // with its previous value.
            T copy = value;
            std::lock_guard lock(mutex_);
            field = std::move(copy);
            return S_OK;
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
    }

    std::mutex mutex_; // the object may be handed between threads
    GUID guid_;
    Bstr source_, description_, helpFile_;
    DWORD helpContext_ = 0;
};

thread_local ComPtr<IErrorInfo> t_errorInfo;

} // namespace

HRESULT CreateErrorInfo(ICreateErrorInfo** out)
{
    if (!out) return E_POINTER;
    return CErrorObject::CreateInstance(nullptr, ICreateErrorInfo::iid, reinterpret_cast<void**>(out));
}

ComPtr<IErrorInfo> MakeErrorInfo(const Bstr& description, const GUID& iid) noexcept
{
    try {
        ComPtr<ICreateErrorInfo> create;
        if (FAILED(CreateErrorInfo(create.Put())))
            return nullptr;
        if (FAILED(create->SetDescription(description)) || FAILED(create->SetGUID(iid)))
            return nullptr;
        return create.As<IErrorInfo>();
    } catch (...) {
        return nullptr; // the code still travels, only the text is lost
    }
}

HRESULT SetErrorInfo(DWORD, IErrorInfo* info)
{
    t_errorInfo = info;
    return S_OK;
}

// Detach empties the slot without releasing, so the reference it held passes to the caller. A
// second call in a row gets S_FALSE and null.
HRESULT GetErrorInfo(DWORD, IErrorInfo** out)
{
    if (!out) return E_POINTER;
    *out = t_errorInfo.Detach();
    return *out ? S_OK : S_FALSE;
}

ComError::ComError(HRESULT hr, ComPtr<IErrorInfo> info) : hr_(hr), info_(std::move(info)) {}

ComError::ComError(HRESULT hr, std::u16string_view description, const GUID& iid)
    : hr_(hr), info_(MakeErrorInfo(Bstr(description), iid))
{
}

ComError::ComError(HRESULT hr, std::string_view descriptionUtf8, const GUID& iid)
    : hr_(hr), info_(MakeErrorInfo(Bstr::FromUtf8(descriptionUtf8), iid))
{
}

Bstr ComError::Description() const
{
    Bstr d;
    if (info_)
        info_->GetDescription(&d);
    return d;
}

const char* ComError::what() const noexcept
{
    try {
        // The text is built once and kept in what_, because the returned pointer must outlive this
        // call. With the description "Disk full" and the code 0x80004005 it reads "Disk full
        // (0x80004005)"; without a description it is the code alone.
        if (what_.empty()) {
            char code[32];
            std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(hr_));
            Bstr d = Description();
            what_ = d.Empty() ? std::string(code) : d.Utf8() + " (" + code + ")";
        }
        return what_.c_str();
    } catch (...) {
        // what() is noexcept, so a failed allocation ends in a literal that needs no memory.
        return "ComError";
    }
}

} // namespace Platform
