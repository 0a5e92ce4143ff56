// The monitor's strings as the windows show them.
#pragma once
#include "Components/Orb/Starter/Monitor/MonitorStrings.h"

#include <QString>

namespace KELvo::Starter::Monitor {

inline QString MonitorText(int id, int language)
{
    return QString::fromStdString(MonitorString(id, language));
}

// The pictures by resource id: icons 201 to 204 and 213, menu pictures 205, 207, 209 and 212,
// the about box's logo 211.
QString MonitorPicture(int id);

} // namespace KELvo::Starter::Monitor
