#include "Components/Orb/Starter/StarterTexts.h"

namespace KELvo::Starter {

__attribute__((visibility("default"))) Platform::EventLog::ModuleHandle StarterTextsModule()
{
    return Platform::EventLog::ThisModule();
}

} // namespace KELvo::Starter
