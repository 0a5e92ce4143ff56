// The store actions on the configuration store: one connection, and the stack of the objects
// the script has opened, the root at the bottom.
#pragma once
#include "Components/Configuration/SettingsMerger/MergeActions.h"
#include "Components/Configuration/SettingsStore/SettingsStore.h"
#include "Platform/Com/ComPtr.h"

#include <string>
#include <vector>

namespace KELvo {

class CMergeProvider final : public IMergeActions {
public:
    explicit CMergeProvider(CMergeContext& context) : context_(context) {}

    // Uses the caller's connection, or opens one of its own; false without an error record
    // when no connection can be had.
    bool Begin(IConfigConnection* supplied);
    bool Commit();
    void Release();
    bool ConnectionSupplied() const { return supplied_; }

    bool CreateObject(const std::u16string& name, const std::u16string* className, const std::u16string& id) override;
    bool DeleteObject(const std::u16string& name) override;
    bool DeleteAndPush(const std::u16string& name) override;
    bool OpenObject(const std::u16string& name) override;
    bool PutProperty(const PropertyItem& item) override;
    bool PutSecurityDescriptor(const std::u16string& text) override;
    bool ReleaseObject() override;

private:
    struct Entry {
        std::u16string Name;
        Platform::ComPtr<IConfigObject> Object; // none below a deleted object
    };
    Platform::HRESULT ObjectAtPath(const std::u16string& path, Platform::ComPtr<IConfigObject>& found);
    Platform::HRESULT Link(IConfigObject* current, const PropertyItem& item);

    CMergeContext& context_;
    Platform::ComPtr<IConfigConnection> connection_;
    bool supplied_ = false;
    std::vector<Entry> stack_;
};

// The integer a number's text stands for; DISP_E_OVERFLOW outside 32 bits.
Platform::HRESULT NumberValue(const PropertyItem& item, std::int32_t& value);

} // namespace KELvo
