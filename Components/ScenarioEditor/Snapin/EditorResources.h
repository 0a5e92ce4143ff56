// What the editor's nodes, pages and dialogs load by resource id: texts of the string
// table in the module's language, the PNG pictures, the context menus (four pop-ups each,
// one per insertion point) and the toolbar of the root node.
#pragma once
#include <QImage>
#include <QString>

#include <string>
#include <vector>

namespace KELvo::ScenarioEditor {

// Resource ids of the pictures.
enum : unsigned {
    IDB_FOLDER_SMALL = 101,
    IDB_FOLDER_LARGE = 102,
    IDI_SNAPIN = 201,
    IDB_NODES_SMALL = 216,
    IDB_NODES_LARGE = 217,
    IDB_ACTION_SMALL = 232,
    IDB_ACTION_LARGE = 233,
};

// Menus, the toolbar and their commands.
enum : unsigned {
    IDR_ACTION_MENU = 103,
    IDR_ROOT_MENU = 201,
    IDR_TOOLBAR = 222,
    IDR_SCENARIO_MENU = 234,
    IDR_DETACHED_MENU = 235,
    IDR_TRANSITION_MENU = 236,
};
enum : long {
    ID_SAVE_TO_DATABASE = 32775,
    ID_ATTACH = 32781,
    ID_ADD_TRANSITION = 32782,
    ID_NEXT_ACTION = 32783,
    ID_GO_TO_SOURCE = 32788,
    ID_NEW_AUTO_ATTENDANT = 32776,
    ID_ERROR_LOOKUP = 32785,
    ID_CHANGE_FIRST_ACTION = 32786,
    ID_PRIMARY_AUTO_ATTENDANT = 32793,
};

// The text of the string table, empty when there is none.
QString UiText(unsigned id);
std::u16string UiText16(unsigned id);
// The picture; a null image for an id without one.
QImage Picture(unsigned id);

struct MenuItem {
    long command = 0; // 0: a separator
    unsigned text = 0; // string id of the item's text
    long state = 0;    // MF_* flags as the resource gives them
};
// A menu: its TOP, NEW, TASK and VIEW pop-ups in that order; empty for an id without one.
using MenuResource = std::vector<std::vector<MenuItem>>;
MenuResource LoadMenuResource(unsigned id);

// A toolbar: its button commands in order (0: a separator) and the size of a picture.
struct ToolbarResource {
    std::vector<int> buttons;
    int width = 16, height = 16;
};
ToolbarResource LoadToolbarResource(unsigned id);

} // namespace KELvo::ScenarioEditor
