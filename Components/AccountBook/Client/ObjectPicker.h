// The object picker (class UdObjectPicker): lets an operator choose user accounts of the
// scopes the directory mode allows and answers with their directory paths or with ready
// user objects. The choosing itself is asked of a chooser (UserChooser.h). A computer on its
// own offers its users; with a domain (AD mode) the computer's users and the directory
// server's, both listed by the provider, which holds the two namespaces.
#pragma once
#include "Components/AccountBook/Client/KELvoAccountBook.h"
#include "Platform/Com/DispatchTable.h"
#include "Platform/Com/Module.h"
#include "Platform/Com/Object.h"

#include <cstdint>
#include <memory>
#include <optional>

namespace KELvo::AccountBookClient {

using Platform::HRESULT;

class CAccountBook;
class IUserChooser;

// The scopes of a directory mode (UserPickerScopeType bits); nothing for a mode the picker
// does not know.
std::optional<std::uint32_t> PickerScopeTypes(_UD_DIRECTORY_MODE mode);

class CUdObjectPicker final
    : public Platform::ComObject<CUdObjectPicker, Platform::DispatchImpl<IUdObjectPicker>,
                                 Platform::Via<Platform::IDispatch, IUdObjectPicker>, Platform::ISupportErrorInfo> {
public:
    static constexpr bool aggregatable = false;

    // chooser may be null: then there is nobody to show the choice to.
    CUdObjectPicker(Platform::ComPtr<CAccountBook> book, std::shared_ptr<IUserChooser> chooser);
    ~CUdObjectPicker() override;

    // S_OK with the chosen users in the order chosen, S_FALSE with an empty collection
    // when the operator cancelled.
    HRESULT SelectUsers(IUdObjects** ppObjects) override;
    // S_OK with the chosen paths (VT_ARRAY | VT_BSTR from 0), S_FALSE with an array of no
    // elements when the operator cancelled.
    HRESULT SelectUserPaths(Platform::Variant* pvarPathArray) override;

    // ISupportErrorInfo: IUdObjectPicker and IDispatch.
    HRESULT InterfaceSupportsErrorInfo(Platform::REFIID riid) override;

private:
    Platform::ServerLock serverLock_;
    const Platform::ComPtr<CAccountBook> book_;
    const std::shared_ptr<IUserChooser> chooser_;
};

} // namespace KELvo::AccountBookClient
