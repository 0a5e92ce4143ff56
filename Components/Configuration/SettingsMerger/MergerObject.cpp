#include "Components/Configuration/SettingsMerger/MergerObject.h"

#include "Components/Configuration/SettingsMerger/MergeRun.h"
#include "Components/Configuration/SettingsMerger/SettingsMergerModule.h"

#include <new>

namespace KELvo {

namespace {

HRESULT CopyOut(const std::u16string& text, Platform::Bstr* out)
{
    if (!out)
        return Platform::E_POINTER;
    *out = Platform::Bstr(text);
    return Platform::S_OK;
}

} // namespace

HRESULT CMergeErrorObject::get_Description(Platform::Bstr* pVal) { return CopyOut(error_.Description, pVal); }
HRESULT CMergeErrorObject::get_File(Platform::Bstr* pVal) { return CopyOut(error_.File, pVal); }
HRESULT CMergeErrorObject::get_Source(Platform::Bstr* pVal) { return CopyOut(error_.Source, pVal); }

HRESULT CMergeErrorObject::get_Line(std::int32_t* pVal)
{
    if (!pVal)
        return Platform::E_POINTER;
    *pVal = error_.Line;
    return Platform::S_OK;
}

HRESULT CMergeErrorObject::get_Number(std::int32_t* pVal)
{
    if (!pVal)
        return Platform::E_POINTER;
    *pVal = error_.Number;
    return Platform::S_OK;
}

CSettingsMerger::CSettingsMerger() : lock_(SettingsMergerModule()), events_(&AddConnectionPoint(IID_ICSMEventNotifications))
{
    ProcessMergeContext().SetEventTarget(this);
}

CSettingsMerger::~CSettingsMerger()
{
    // Output must never reach an object that is gone.
    ProcessMergeContext().ClearEventTarget(this);
    events_->UnadviseAll();
}

HRESULT CSettingsMerger::MergeFile(const Platform::Bstr& bstrFileName, std::int32_t lMode, IConfigConnection* pConn)
{
    return KELvo::MergeFile(ProcessMergeContext(), std::u16string(bstrFileName.View()), lMode, pConn) ? Platform::S_OK
                                                                                                     : Platform::E_FAIL;
}

HRESULT CSettingsMerger::MergeString(const Platform::Bstr& bstrString, std::int32_t lMode, IConfigConnection* pConn)
{
    return KELvo::MergeString(ProcessMergeContext(), std::u16string(bstrString.View()), lMode, pConn) ? Platform::S_OK
                                                                                                     : Platform::E_FAIL;
}

HRESULT CSettingsMerger::put_WorkingDirectory(const Platform::Bstr& newVal)
{
    // The merge context's own directory: the process's would move every thread of the host.
    // A directory that cannot be used shows up as the file errors of the next merge.
    SetMergeDirectory(ProcessMergeContext(), std::u16string(newVal.View()));
    return Platform::S_OK;
}

HRESULT CSettingsMerger::get_Error(ICSMError** pVal)
{
    if (!pVal)
        return Platform::E_POINTER;
    *pVal = nullptr;
    Platform::ComPtr<CMergeErrorObject> copy;
    try {
        copy = CMergeErrorObject::Make(LastMergeError(ProcessMergeContext()));
    } catch (const std::bad_alloc&) {
        return Platform::E_OUTOFMEMORY;
    }
    return copy->QueryInterface(IID_ICSMError, reinterpret_cast<void**>(pVal));
}

void CSettingsMerger::OnMergeOutput(const std::u16string& text, bool error)
{
    Platform::Bstr line(text);
    const Platform::VARIANT_BOOL flag = error ? 1 : 0;
    events_->Fire<ICSMEventNotifications>([&](ICSMEventNotifications* sink) { return sink->OnOutputString(line, flag); });
}

} // namespace KELvo
