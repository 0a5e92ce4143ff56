// The keys the console host reads of a stand-alone snap-in's class: the class's own keys, its
// Snapin key (the name shown among the snap-ins that can be added, the about class, the root's
// node type and the stand-alone mark) naming the type library that describes the module's
// classes, and that library's key (Platform/Com/TypeLibRegistration.h).
#pragma once

#include "Platform/Com/Module.h"

#include <string>

namespace KELvo {

struct SnapinKeys {
    const Platform::CoClassInfo& snapin;
    Platform::GUID about;
    Platform::GUID rootNodeType;
    std::string nameString;
    Platform::GUID typeLibrary;
    std::string typeLibraryHelp; // the library's help string, "<name> 1.0"
};

// Writes all of them for the module at modulePath, or takes them away again (the category the
// host files its snap-ins under is shared and stays).
Platform::HRESULT UpdateSnapinKeys(const SnapinKeys& keys, const std::string& modulePath, bool doRegister);

} // namespace KELvo
