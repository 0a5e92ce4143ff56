// An item: one prompt or recording file of one owner with its metadata, a snapshot of the
// row it was read from. It keeps its connection (and so the manager) alive until it is
// deleted, after which it is detached and most getters answer MR_E_NOT_EXISTS.
#pragma once
#include "Components/PromptVault/VaultConnection.h"

namespace KELvo::PromptVault {

struct ItemState {
    std::int32_t itemId = 0;
    std::int32_t languageId = 0;
    std::int32_t status = 0;
    Bstr owner, service, name, displayName, extension, description;
    std::filesystem::path filePath;
    std::int32_t openFlags = 0;
    double lastModificationDate = 0;
};

// The duration in milliseconds of a RIFF/WAVE file: the "data" chunk's size over the
// average byte rate of "fmt ", rounded; -1 when the file cannot be read as such, has no
// such chunks, a byte rate of 0, or a duration beyond a 32-bit number.
std::int32_t ReadWaveDuration(const std::filesystem::path& path);

class CMRItem final : public Platform::ComObject<CMRItem, Platform::DispatchImpl<IMRItem>,
                                                 Platform::Via<Platform::IDispatch, Platform::DispatchImpl<IMRItem>>,
                                                 Platform::ISupportErrorInfo> {
public:
    static constexpr bool aggregatable = false;

    CMRItem(ComPtr<CMRConnection> connection, ItemState state);

    HRESULT get_FileName(Bstr* fileName) override;
    HRESULT get_ServiceName(Bstr* serviceName) override;
    HRESULT get_Name(Bstr* name) override;
    HRESULT get_LanguageId(std::int32_t* languageId) override;
    HRESULT get_DisplayName(Bstr* displayName) override;
    HRESULT put_DisplayName(const Bstr& displayName) override;
    HRESULT get_Description(Bstr* description) override;
    HRESULT put_Description(const Bstr& description) override;
    HRESULT get_Extension(Bstr* extension) override;
    HRESULT get_Status(MRItemStatus* status) override;
    HRESULT get_LastModificationDate(Platform::DATE* date) override;
    HRESULT put_LastModificationDate(Platform::DATE date) override;
    HRESULT get_Data(MRItemInfo* info) override;
    HRESULT ReOpen(std::int32_t flags) override;
    HRESULT Delete() override;
    HRESULT GetStream(std::int32_t flags, Platform::IStream** stream) override;
    HRESULT DoesFileExist(Platform::VARIANT_BOOL* exists) override;
    HRESULT get_Duration(std::int32_t* milliseconds) override;

    HRESULT InterfaceSupportsErrorInfo(Platform::REFIID riid) override;

    std::filesystem::path FilePath();

private:
    // The connection while attached; MR_E_NOT_EXISTS once detached.
    ComPtr<CMRConnection> Attached();
    HRESULT GetText(Bstr ItemState::*field, Bstr* out);
    HRESULT PutText(bool displayName, const Bstr& text);

    CModuleLock m_moduleLock;
    std::mutex lock_;
    ComPtr<CMRConnection> connection_; // null once detached
    ItemState state_;
};

} // namespace KELvo::PromptVault
