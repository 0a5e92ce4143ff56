// The property-change notification: a property page tells the object that made its sheet
// (a component data or a component) that it applied changes. The host makes a handle per
// sheet; MMCPropertyChangeNotify queues a call on the GUI thread that delivers
// MMCN_PROPERTY_CHANGE with the page's parameter, in posting order, also when the handle
// is freed before the call runs; MMCFreeNotifyHandle lets the handle go. Help asked for on
// a page goes to the host's help viewer.
#pragma once
#include "Platform/Ui/Console/ConsoleInterfaces.h"

#include <functional>
#include <string>

namespace Platform::Ui {

HRESULT MMCPropertyChangeNotify(LONG_PTR handle, LPARAM param);
// E_INVALIDARG for a handle that is not there (0, or freed already).
HRESULT MMCFreeNotifyHandle(LONG_PTR handle);
// Shows a help topic ("folder/topic.htm") through the host; E_UNEXPECTED without a host.
HRESULT MMCPropertyHelp(LPOLESTR topic);

// The host's side. deliver runs on the GUI thread with each notified parameter.
LONG_PTR CreatePropertyNotifyHandle(std::function<void(LPARAM)> deliver);
// Handles not yet freed (a sheet that forgot to free its handle shows here).
int LivePropertyNotifyHandles();
// What MMCPropertyHelp calls; an empty function takes the host's viewer away.
void SetPropertyHelpViewer(std::function<HRESULT(const std::u16string& topic)> viewer);

} // namespace Platform::Ui
