/*
 * Property-change handles are numbers that look up a delivery function in one process-wide map.
 * Creating a handle adds an entry, freeing it erases the entry, and a notification in between
 * posts the stored function to the application's event loop, so it runs only when that loop next
 * turns. Help requests are answered at once by a single replaceable viewer function.
 */
#include "Platform/Ui/Console/PropertyNotify.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <map>
#include <memory>

namespace Platform::Ui {

namespace {

// GUI thread only, as the handles' whole life is.
struct Handles {
    // Shared ownership lets a posted call keep its function after the entry is erased.
    std::map<LONG_PTR, std::shared_ptr<std::function<void(LPARAM)>>> live;
    LONG_PTR next = 1;
};

Handles& AllHandles()
{
    static Handles handles;
    return handles;
}

std::function<HRESULT(const std::u16string&)>& HelpViewer()
{
    static std::function<HRESULT(const std::u16string&)> viewer;
    return viewer;
}

} // namespace

LONG_PTR CreatePropertyNotifyHandle(std::function<void(LPARAM)> deliver)
{
    auto& handles = AllHandles();
    // Numbers start at 1 and are not reused, so 0 and a freed handle both miss in the map.
    const LONG_PTR handle = handles.next++;
    handles.live.emplace(handle, std::make_shared<std::function<void(LPARAM)>>(std::move(deliver)));
    return handle;
}

HRESULT MMCPropertyChangeNotify(LONG_PTR handle, LPARAM param)
{
    auto& handles = AllHandles();
    const auto it = handles.live.find(handle);
    if (it == handles.live.end()) return E_INVALIDARG;
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) return E_UNEXPECTED;
    // The page's parameter reaches its object once the page's own handler has returned,
    // as a notification from another thread would.
    QMetaObject::invokeMethod(
        app, [deliver = it->second, param] { (*deliver)(param); }, Qt::QueuedConnection);
    return S_OK;
}

HRESULT MMCFreeNotifyHandle(LONG_PTR handle)
{
    return AllHandles().live.erase(handle) ? S_OK : E_INVALIDARG;
}

int LivePropertyNotifyHandles() { return static_cast<int>(AllHandles().live.size()); }

void SetPropertyHelpViewer(std::function<HRESULT(const std::u16string& topic)> viewer)
{
    HelpViewer() = std::move(viewer);
}

HRESULT MMCPropertyHelp(LPOLESTR topic)
{
    if (!topic) return E_POINTER;
    auto& viewer = HelpViewer();
    return viewer ? viewer(std::u16string(topic)) : E_UNEXPECTED;
}

} // namespace Platform::Ui
