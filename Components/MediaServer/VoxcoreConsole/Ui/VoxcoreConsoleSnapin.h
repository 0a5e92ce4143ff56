// The media-server snap-in's console objects: the component data (the root over the
// configuration that the start-up opens, the image strip, the dialogs the handlers run) and
// the component of each view (its rows sorted in the natural order ignoring case, and the
// "Apply configuration" toolbar of the selected item's kind). GUI thread only.
#pragma once
#include "Components/MediaServer/VoxcoreConsole/Ui/SnapinDialogs.h"
#include "Components/Mmc/ConsoleUi/SnapinBase.h"

#include <map>
#include <memory>

namespace msc::console_ui {

using namespace Platform::Ui;

class CVoxcoreConsoleView;

class CVoxcoreConsole final : public KELvo::CSnapinBase<CVoxcoreConsole, CVoxcoreConsoleView> {
public:
    CVoxcoreConsole();
    Platform::CLSID SnapinClass() const override;

protected:
    // The start-up's root: a store that cannot be opened keeps the snap-in from opening.
    KELvo::CItemBase* CreateRootItem() override;
    void GetScopeImageStrip(HBITMAP* small, HBITMAP* large, COLORREF* mask) override;

private:
    std::shared_ptr<CSnapinDialogs> dialogs_;
};

class CVoxcoreConsoleView final : public KELvo::CSnapinComponentBase<CVoxcoreConsole, CVoxcoreConsoleView>,
                                  public KELvo::CResultDataCompareExImpl,
                                  public IExtendControlbar {
    using Base = KELvo::CSnapinComponentBase<CVoxcoreConsole, CVoxcoreConsoleView>;

public:
    HRESULT QueryInterface(Platform::REFIID riid, void** ppv) override { return Base::QueryInterface(riid, ppv); }
    Platform::ULONG AddRef() override { return Base::AddRef(); }
    Platform::ULONG Release() override { return Base::Release(); }
    HRESULT Destroy(MMC_COOKIE cookie) override;

    HRESULT SetControlbar(IControlbar* controlbar) override;
    HRESULT ControlbarNotify(MMC_NOTIFY_TYPE event, LPARAM arg, LPARAM param) override;

private:
    // The toolbar of an item kind, made on first use for this control bar.
    IToolbar* ToolbarOf(int id);

    Platform::ComPtr<IControlbar> controlbar_;
    std::map<int, Platform::ComPtr<IToolbar>> toolbars_;
};

Platform::HRESULT CreateVoxcoreConsole(Platform::IUnknown* outer, Platform::REFIID riid, void** ppv);
Platform::HRESULT CreateVoxcoreConsoleAbout(Platform::IUnknown* outer, Platform::REFIID riid, void** ppv);

} // namespace msc::console_ui
