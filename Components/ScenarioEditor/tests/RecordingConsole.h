// A console that keeps what a node told it: every status text in order and every scope item
// it was asked to select. Everything else it refuses.
#pragma once
#include "Platform/Com/Object.h"
#include "Platform/Ui/Console/ConsoleInterfaces.h"

#include <string>
#include <vector>

namespace Testing {

// Stands in for the management console when a node is tested without a window. Calls that set a
// status text or select a scope item succeed and are appended to two public vectors, which a test
// reads afterwards to check what was said and in which order. The vectors are never cleared here,
// so they cover the object's whole life.
class RecordingConsole final
    : public Platform::ComObject<RecordingConsole, Platform::Ui::IConsole2,
                                 Platform::Via<Platform::Ui::IConsole, Platform::Ui::IConsole2>> {
public:
    using HRESULT = Platform::HRESULT;
    std::vector<std::u16string> statusTexts;
    std::vector<Platform::Ui::HSCOPEITEM> selected;

    HRESULT SetHeader(Platform::Ui::IHeaderCtrl*) override { return Platform::E_NOTIMPL; }
    HRESULT SetToolbar(Platform::Ui::IToolbar*) override { return Platform::E_NOTIMPL; }
    HRESULT QueryResultView(Platform::IUnknown**) override { return Platform::E_NOTIMPL; }
    HRESULT QueryScopeImageList(Platform::Ui::IImageList**) override { return Platform::E_NOTIMPL; }
    HRESULT QueryResultImageList(Platform::Ui::IImageList**) override { return Platform::E_NOTIMPL; }
    HRESULT UpdateAllViews(Platform::Ui::IDataObject*, Platform::Ui::LPARAM, Platform::Ui::LONG_PTR) override
    {
        return Platform::E_NOTIMPL;
    }
    HRESULT MessageBox(Platform::Ui::LPCOLESTR, Platform::Ui::LPCOLESTR, Platform::UINT, int*) override
    {
        return Platform::E_NOTIMPL;
    }
    HRESULT QueryConsoleVerb(Platform::Ui::IConsoleVerb**) override { return Platform::E_NOTIMPL; }
    HRESULT SelectScopeItem(Platform::Ui::HSCOPEITEM item) override
    {
        // The handle is just noted: no selection takes place and nothing is sent back to the node.
        selected.push_back(item);
        return Platform::S_OK;
    }
    HRESULT GetMainWindow(QWidget**) override { return Platform::E_NOTIMPL; }
    HRESULT NewWindow(Platform::Ui::HSCOPEITEM, Platform::DWORD) override { return Platform::E_NOTIMPL; }
    HRESULT Expand(Platform::Ui::HSCOPEITEM, Platform::BOOL) override { return Platform::E_NOTIMPL; }
    // Not a refusal like its neighbours: S_FALSE is a success code that answers "no".
    HRESULT IsTaskpadViewPreferred() override { return Platform::S_FALSE; }
    HRESULT SetStatusText(Platform::Ui::LPOLESTR text) override
    {
        // A null text is kept as an empty string, since a string cannot be built from a null
        // pointer; the call still leaves its entry.
        statusTexts.emplace_back(text ? text : u"");
        return Platform::S_OK;
    }
};

} // namespace Testing
