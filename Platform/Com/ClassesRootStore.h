// Class registration kept in the settings store under HKEY_CLASSES_ROOT, so a class
// registered by one process is found by every other. Plug it in with
//
//   Platform::SetRegistrationStore(Platform::MakeClassesRootStore());
#pragma once
#include "Platform/Com/RegistrationStore.h"

#include <memory>

namespace Platform {

std::shared_ptr<Platform::RegistrationStore> MakeClassesRootStore();

} // namespace Platform
