// The store actions the interpreter calls, one per change, each on the current object; and
// their test-mode form, which only reports each action as a line of the merge's output.
#pragma once
#include "Components/Configuration/SettingsMerger/ScriptTables.h"

#include <string>
#include <vector>

namespace KELvo {

class CMergeContext;

// Writes an HRESULT as the error record's number with the source "COM Error"; true only for 0.
bool SetComError(CMergeContext& context, std::int32_t hr);

class IMergeActions {
public:
    // A null class name makes an object without a class.
    virtual bool CreateObject(const std::u16string& name, const std::u16string* className, const std::u16string& id) = 0;
    virtual bool DeleteObject(const std::u16string& name) = 0;
    virtual bool DeleteAndPush(const std::u16string& name) = 0;
    virtual bool OpenObject(const std::u16string& name) = 0;
    virtual bool PutProperty(const PropertyItem& item) = 0;
    virtual bool PutSecurityDescriptor(const std::u16string& text) = 0;
    virtual bool ReleaseObject() = 0;

protected:
    ~IMergeActions() = default;
};

class CMergeTrace final : public IMergeActions {
public:
    explicit CMergeTrace(CMergeContext& context) : context_(context) {}

    bool CreateObject(const std::u16string& name, const std::u16string* className, const std::u16string& id) override;
    bool DeleteObject(const std::u16string& name) override;
    bool DeleteAndPush(const std::u16string& name) override;
    bool OpenObject(const std::u16string& name) override;
    bool PutProperty(const PropertyItem& item) override;
    bool PutSecurityDescriptor(const std::u16string& text) override;
    bool ReleaseObject() override;

private:
    CMergeContext& context_;
    std::vector<std::u16string> names_;
};

} // namespace KELvo
