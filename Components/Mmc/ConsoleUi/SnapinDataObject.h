// The data objects of the framework's items: one item (with the snap-in that made it, for
// the snap-ins inserted under it), and a multiple selection of result rows (with the scope
// item that owns them).
#pragma once
#include "Components/Mmc/ConsoleUi/SnapinInterfaces.h"
#include "Platform/Com/Object.h"
#include "Platform/Ui/Console/DataObject.h"

namespace KELvo {

class CItemBase;

class CKelvoDataObjectImpl final
    : public Platform::ComObject<CKelvoDataObjectImpl, Platform::Ui::IDataObject, IKelvoSnapinDataObject> {
public:
    CKelvoDataObjectImpl(Platform::Ui::DataObjectContent content, IKelvoSnapin* snapin)
        : content_(std::move(content)), snapin_(snapin)
    {
    }
    HRESULT GetItem(Platform::Ui::MMC_COOKIE* cookie, Platform::Ui::DATA_OBJECT_TYPES* type) override;
    HRESULT GetNodeType(Platform::GUID* nodeType) override;
    HRESULT GetDisplayName(Platform::Ui::LPOLESTR* name) override;
    HRESULT GetSnapinClassId(Platform::CLSID* clsid) override;
    HRESULT GetObjectTypes(std::vector<Platform::GUID>* nodeTypes) override;
    HRESULT GetSnapin(IKelvoSnapin** snapin) override;

private:
    Platform::Ui::DataObjectContent content_;
    Platform::ComPtr<IKelvoSnapin> snapin_;
};

class CMultiSelectDataObjectImpl final
    : public Platform::ComObject<CMultiSelectDataObjectImpl, Platform::Ui::IDataObject, IMultiSelectData> {
public:
    // The owner's item and type come from the owner's own scope data object; the rows are
    // those of console's result pane whose state has LVIS_SELECTED, in list order.
    CMultiSelectDataObjectImpl(Platform::Ui::IConsole* console, CItemBase* owner);
    // The owner and its type: a multiple selection stands for the scope item that shows it.
    HRESULT GetItem(Platform::Ui::MMC_COOKIE* cookie, Platform::Ui::DATA_OBJECT_TYPES* type) override;
    HRESULT GetNodeType(Platform::GUID* nodeType) override;
    HRESULT GetDisplayName(Platform::Ui::LPOLESTR* name) override;
    HRESULT GetSnapinClassId(Platform::CLSID* clsid) override;
    // The node types of the selected rows, in list order.
    HRESULT GetObjectTypes(std::vector<Platform::GUID>* nodeTypes) override;
    HRESULT GetOwner(std::intptr_t* owner) override;

    const std::vector<Platform::Ui::LPARAM>& Selected() const { return selected_; }

private:
    CItemBase* owner_;
    Platform::Ui::DataObjectContent content_;
    std::vector<Platform::Ui::LPARAM> selected_;
};

// The lParams of the rows of console's result pane whose state has LVIS_SELECTED, in list
// order.
std::vector<Platform::Ui::LPARAM> SelectedResultItems(Platform::Ui::IConsole* console);

} // namespace KELvo
