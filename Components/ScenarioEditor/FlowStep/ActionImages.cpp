#include "Components/ScenarioEditor/FlowStep/ActionImages.h"

#include <QString>

// Resources of a static library are registered by name, once, before the first use.
static void InitFlowStepImages() { Q_INIT_RESOURCE(FlowStepImages); }

namespace KELvo::FlowStep {

QImage ActionImage(const char* name, int size)
{
    static const bool registered = (InitFlowStepImages(), true);
    (void)registered;
    return QImage(QStringLiteral(":/flowstep/res/%1%2.png").arg(QLatin1String(name)).arg(size));
}

} // namespace KELvo::FlowStep
