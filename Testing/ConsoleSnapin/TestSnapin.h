// A snap-in on the console UI framework for the tests of the host, the framework and every
// console: a root ("Test Root") with scope children (the model's folders) and result
// children (the model's rows, columns "Name" and "Size"), menus at the four insertion
// points, a toolbar, a property page on the folders, a snap-in manager page ("Connection",
// which sets the "Computer" connection property), a folder that shows the message view,
// and an extension whose root ("Extension Root") goes under every folder and lists the
// connection properties it reads through the snap-in above.
//
// TestSnapinRegistration registers both classes in the test process while it lives; the
// model (TestSnapinModel) says what the lists hold and logs what the snap-ins were asked.
#pragma once
#include "Platform/Com/Guid.h"
#include "Platform/Ui/Console/ConsoleInterfaces.h"

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace Testing {

inline constexpr Platform::CLSID CLSID_TestSnapin = Platform::MakeGuid("{6C2E9A41-7B3D-4E58-9F12-A4D6C8E0B273}");
inline constexpr Platform::CLSID CLSID_TestSnapinExtension =
    Platform::MakeGuid("{E1B47D39-2A5C-4F86-B0D3-97C5A2E4F618}");
inline constexpr Platform::GUID kTestRootType = Platform::MakeGuid("{0F4A6C82-3E1B-4D97-A5C8-6B2E9D1F7A30}");
inline constexpr Platform::GUID kTestFolderType = Platform::MakeGuid("{8B3D5F71-C4A2-4E09-9D6B-1A7E3C5F2B84}");
inline constexpr Platform::GUID kTestRowType = Platform::MakeGuid("{4D7E1A93-5B2C-4F68-8E0A-C3B9D6F2A157}");
inline constexpr Platform::GUID kTestExtensionRootType = Platform::MakeGuid("{A2C6E084-9F3B-4D1E-B7A5-58D0C2E6F943}");

// Menu commands and toolbar buttons of the test snap-in.
enum TestCommand : long {
    kCommandAddRow = 1,      // top: "Add Row"
    kCommandNewFolder = 2,   // new: "New Folder"
    kCommandCheck = 3,       // task: "Check"
    kCommandDetails = 4,     // view: "Details"
    kCommandInspect = 10,    // a row's task: "Inspect"
    kButtonRefreshRows = 21, // enabled
    kButtonStop = 22,        // disabled
};

struct TestSnapinModel {
    std::vector<std::u16string> folders = {u"Folder A", u"Folder B"};
    // The folder that shows the message view instead of a list.
    std::u16string messageFolder = u"Folder B";
    std::vector<std::u16string> rows = {u"row 10", u"row 2", u"Row 1"};
    // Scope image strips (image handles) the snap-in names; 0: none.
    Platform::Ui::HBITMAP smallStrip = 0, largeStrip = 0;
    // The components of the snap-in (not the extension) in creation order, while they live.
    std::vector<Platform::Ui::IComponent*> components;
    // Runs as a row is deleted, before it goes.
    std::function<void(const std::u16string& row)> onDelete;
    // How often the lists were made.
    int scopeListsMade = 0, resultListsMade = 0;
    // What the snap-ins were asked, one line each ("data Initialize", "component 1 Notify
    // 8017 hint -1", "command 3", "button 21", "delete row 2", ...).
    std::vector<std::string> log;
    // Runs with each line as it is logged (the loadable module writes them to a file).
    std::function<void(const std::string& line)> onLog;
    // When set, the root lists the rows of the server it administers in place of `rows`
    // (each a name and a state, shown under "Name" and "Size"), asked for only when the
    // "Computer" connection property names this machine; for any other the administrator is
    // told that it cannot be reached ("reach refused <computer>" in the log) and the root
    // lists nothing.
    std::function<std::vector<std::pair<std::u16string, std::u16string>>()> serverRows;
};

// The model the snap-ins of this process read (a new one for each registration).
TestSnapinModel& TestSnapinState();

// The class objects' creators, for a module that serves the two classes.
Platform::HRESULT CreateTestSnapin(Platform::IUnknown* outer, Platform::REFIID riid, void** ppv);
Platform::HRESULT CreateTestSnapinExtension(Platform::IUnknown* outer, Platform::REFIID riid, void** ppv);

class TestSnapinRegistration {
public:
    TestSnapinRegistration();
    ~TestSnapinRegistration();
    TestSnapinRegistration(const TestSnapinRegistration&) = delete;
    TestSnapinRegistration& operator=(const TestSnapinRegistration&) = delete;

private:
    Platform::DWORD snapin_ = 0, extension_ = 0;
};

} // namespace Testing
