// The store's event source in the suite's event log: registered at set-up through the
// event-log registrar library, and opened by every provider object for the events it
// writes.
#pragma once
#include "Platform/Base/Hresult.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace KELvo::SettingsStore {

// The source every event of the store is written under.
constexpr std::string_view kEventSourceName = "Kelvo Configuration";

// Registers the source through the event-log registrar: messageModule as event message
// file and display-name file, no category or parameter file, display-name id 0x00040100,
// types error, warning and information, no categories. A registrar that cannot be loaded
// or lacks the export gives its Win32 error as HRESULT; otherwise the registrar's result.
Platform::HRESULT RegisterEventSource(const std::string& messageModule);
// Removes the source through the registrar's UnregisterSource.
Platform::HRESULT UnregisterEventSource();

// The open source of the running module: opened by the first provider object and closed
// with the last, so the events of the store read with the store's own texts.
void OpenEventSource();
void CloseEventSource();
// Writes an error event of category 0 with the insertion strings; nothing when the source
// could not be opened.
void WriteErrorEvent(std::uint32_t id, const std::vector<std::string>& inserts = {});

} // namespace KELvo::SettingsStore
