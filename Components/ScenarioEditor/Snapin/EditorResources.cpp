/*
 * Maps resource ids to what they stand for: texts from the module's string table, pictures from a
 * Qt resource collection, and menus and the toolbar from tables written out in code. The loaders
 * share no state except the one-time registration of the pictures. An id that Picture or a menu or
 * toolbar loader does not know gives an empty result, not an error.
 */
#include "Components/ScenarioEditor/Snapin/EditorResources.h"

#include "Components/Common/Module/ModuleStrings.h"
#include "Components/ScenarioEditor/Snapin/ScenarioEditorStrings.h"

// Has to stay outside the namespace: Q_INIT_RESOURCE declares the collection's generated function
// where it is used, and inside a namespace that name would not link.
static void InitScenarioEditorImages() { Q_INIT_RESOURCE(ScenarioEditorImages); }

namespace KELvo::ScenarioEditor {

QString UiText(unsigned id) { return QString::fromStdU16String(UiText16(id)); }

std::u16string UiText16(unsigned id) { return std::u16string(LoadModuleString(id).View()); }

QImage Picture(unsigned id)
{
    // Registers the collection on the first call, before a ":/" path is looked up.
    static const bool loaded = (InitScenarioEditorImages(), true);
    (void)loaded;
    const char* name = nullptr;
    switch (id) {
    case IDB_FOLDER_SMALL: name = "folder101"; break;
    case IDB_FOLDER_LARGE: name = "folder102"; break;
    case IDI_SNAPIN: name = "icon201"; break;
    case IDR_TOOLBAR: name = "toolbar222"; break;
    case IDB_NODES_SMALL: name = "strip216"; break;
    case IDB_NODES_LARGE: name = "strip217"; break;
    case IDB_ACTION_SMALL: name = "action232"; break;
    case IDB_ACTION_LARGE: name = "action233"; break;
    default: return QImage();
    }
    return QImage(QStringLiteral(":/scenarioeditor/res/%1.png").arg(QLatin1String(name)));
}

MenuResource LoadMenuResource(unsigned id)
{
    switch (id) {
    case IDR_ROOT_MENU:
        return {{{ID_NEW_AUTO_ATTENDANT, IDS_MENU_NEW, 0},
                 {ID_SAVE_TO_DATABASE, IDS_MENU_SAVE, 0},
                 {0, 0, 0},
                 {ID_ERROR_LOOKUP, IDS_MENU_ERROR_LOOKUP, 0}},
                {},
                {},
                {}};
    case IDR_SCENARIO_MENU:
        return {{{ID_CHANGE_FIRST_ACTION, IDS_MENU_CHANGE_FIRST, 0}, {ID_PRIMARY_AUTO_ATTENDANT, IDS_MENU_PRIMARY, 0}},
                {},
                {},
                {}};
    // Four empty pop-ups, unlike the default's result, which has no pop-ups to index.
    case IDR_DETACHED_MENU: return {{}, {}, {}, {}};
    case IDR_ACTION_MENU:
        return {{{ID_ADD_TRANSITION, IDS_MENU_ADD_TRANSITION, 0},
                 {ID_ATTACH, IDS_MENU_ATTACH, 0},
                 {ID_GO_TO_SOURCE, IDS_MENU_GO_TO_SOURCE, 0}},
                {},
                {},
                {}};
    case IDR_TRANSITION_MENU: return {{{ID_NEXT_ACTION, IDS_MENU_NEXT_ACTION, 0}}, {}, {}, {}};
    default: return {};
    }
}

ToolbarResource LoadToolbarResource(unsigned id)
{
    if (id != IDR_TOOLBAR) return {};
    return {{static_cast<int>(ID_NEW_AUTO_ATTENDANT), static_cast<int>(ID_SAVE_TO_DATABASE),
             static_cast<int>(ID_ERROR_LOOKUP)},
            16,
            16};
}

} // namespace KELvo::ScenarioEditor
