/*
 * Turns the classes of the console snap-in category into catalogue entries, reading each class's
 * own Snapin key for its name, stand-alone mark and extended node types. A class is not dropped
 * for an incomplete registration: what is missing falls back to a default.
 */
#include "Platform/Ui/Console/SnapinCatalog.h"

#include "Platform/Com/Categories.h"
#include "Platform/Registry/Key.h"

namespace Platform::Ui {

std::vector<RegisteredSnapin> RegisteredSnapins()
{
    std::vector<RegisteredSnapin> out;
    std::vector<CLSID> classes;
    if (FAILED(EnumClassesOfCategory(CATID_KelvoConsoleSnapins, &classes))) return out;
    const Registry::Key root = Registry::Key::Root(Registry::RootKey::ClassesRoot);
    for (const CLSID& clsid : classes) {
        RegisteredSnapin snapin;
        snapin.clsid = clsid;
        const std::string clsidText = GuidToString(clsid);
        Registry::Key key;
        // Covers a key that is there but cannot be opened as well as a missing one.
        if (root.Open("CLSID\\" + clsidText + "\\Snapin", key, Registry::KEY_READ) != ERROR_SUCCESS) {
            snapin.name = QString::fromStdString(clsidText);
            snapin.standAlone = true;
            out.push_back(std::move(snapin));
            continue;
        }
        std::string name;
        // NameString wins, then the key's default value, then the class id, so the entry's name is
        // not left empty.
        if (key.QueryString("NameString", name) != ERROR_SUCCESS || name.empty()) key.QueryString("", name);
        snapin.name = QString::fromStdString(name.empty() ? clsidText : name);
        Registry::Key standAlone, extends;
        // The subkey's presence is the whole mark; its values are not read.
        snapin.standAlone = key.Open("StandAlone", standAlone, Registry::KEY_READ) == ERROR_SUCCESS;
        std::vector<std::string> nodeTypes;
        if (key.Open("Extends", extends, Registry::KEY_READ) == ERROR_SUCCESS && extends.SubKeyNames(nodeTypes) == ERROR_SUCCESS)
            for (const std::string& text : nodeTypes) {
                GUID nodeType;
                // A key that names no node type is a damaged registration: left out.
                if (SUCCEEDED(GuidFromString(text, &nodeType))) snapin.extends.push_back(nodeType);
            }
        out.push_back(std::move(snapin));
    }
    return out;
}

} // namespace Platform::Ui
