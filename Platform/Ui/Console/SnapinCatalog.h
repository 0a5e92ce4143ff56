// The snap-ins this machine offers: the classes of the category "Kelvo Console Snap-ins",
// with what their registration writes under CLSID\{clsid}\Snapin of the classes root:
//     (default) or NameString   the name the Add dialog shows
//     About                     the class of its about object (not read here)
//     StandAlone (a subkey)     it can be added on its own
//     Extends\{node type}       the node types under which it inserts its root
// A class of the category without a Snapin key is offered by its class id, stand-alone.
#pragma once
#include "Platform/Ui/Console/ConsoleInterfaces.h"

#include <QString>

#include <vector>

namespace Platform::Ui {

struct RegisteredSnapin {
    CLSID clsid = GUID_NULL;
    QString name;
    bool standAlone = false;
    std::vector<GUID> extends;
};

// In class id order; an empty list when the category cannot be read.
std::vector<RegisteredSnapin> RegisteredSnapins();

} // namespace Platform::Ui
