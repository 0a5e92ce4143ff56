// The merger class: merges a script file or text on the process's merge context, hands every
// output line to the subscribers of its one connection point, and gives out copies of the
// context's error record.
#pragma once
#include "Components/Configuration/SettingsMerger/MergeContext.h"
#include "Components/Configuration/SettingsMerger/SettingsMerger.h"
#include "Platform/Com/ConnectionPoint.h"
#include "Platform/Com/Module.h"
#include "Platform/Com/Object.h"

namespace KELvo {

using Platform::HRESULT;

// A copy of the five fields of an error record; it never changes after it is made.
class CMergeErrorObject final : public Platform::ComObject<CMergeErrorObject, Platform::DispatchImpl<ICSMError>> {
public:
    static constexpr bool aggregatable = false;

    explicit CMergeErrorObject(MergeError error) : error_(std::move(error)) {}

    HRESULT get_Description(Platform::Bstr* pVal) override;
    HRESULT get_File(Platform::Bstr* pVal) override;
    HRESULT get_Source(Platform::Bstr* pVal) override;
    HRESULT get_Line(std::int32_t* pVal) override;
    HRESULT get_Number(std::int32_t* pVal) override;

private:
    MergeError error_;
};

class CSettingsMerger final
    : public Platform::ComObject<CSettingsMerger, Platform::DispatchImpl<ISettingsMerger>,
                                 Platform::ConnectionPointContainerImpl>,
      public IMergeOutputTarget {
public:
    static constexpr bool aggregatable = true;

    // The object created last receives the merge's output.
    CSettingsMerger();
    ~CSettingsMerger();

    HRESULT MergeFile(const Platform::Bstr& bstrFileName, std::int32_t lMode, IConfigConnection* pConn) override;
    HRESULT MergeString(const Platform::Bstr& bstrString, std::int32_t lMode, IConfigConnection* pConn) override;
    HRESULT put_WorkingDirectory(const Platform::Bstr& newVal) override;
    HRESULT get_Error(ICSMError** pVal) override;

    void OnMergeOutput(const std::u16string& text, bool error) override;

private:
    Platform::ServerLock lock_;
    Platform::ConnectionPoint* events_;
};

} // namespace KELvo
