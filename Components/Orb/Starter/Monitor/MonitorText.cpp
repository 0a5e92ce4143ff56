#include "Components/Orb/Starter/Monitor/MonitorText.h"

// The pictures are compiled into the windows' static library, whose resources a program
// linking it registers only when asked.
static void InitMonitorImages() { Q_INIT_RESOURCE(MonitorImages); }

namespace KELvo::Starter::Monitor {

QString MonitorPicture(int id)
{
    static const bool registered = (InitMonitorImages(), true);
    (void)registered;
    return QStringLiteral(":/TrayMonitor/%1.png").arg(id);
}

} // namespace KELvo::Starter::Monitor
