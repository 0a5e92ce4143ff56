// The tray monitor's icon seam as a recorder: every change of icon and tooltip, every
// balloon, and whether a notification area is there to take the icon.
#pragma once
#include "Components/Orb/Starter/Monitor/TrayMonitor.h"

#include <vector>

namespace Testing {

class RecordingTrayIcon final : public KELvo::Starter::Monitor::ITrayIcon {
public:
    using IconRecord = KELvo::Starter::Monitor::IconRecord;
    bool trayPresent = true; // false: Modify fails, as without a notification host
    bool added = false;
    int adds = 0;
    IconRecord shown;
    std::vector<int> icons;              // every icon shown, in turn
    std::vector<IconRecord> balloons;    // every balloon shown

    bool Modify(const IconRecord& record) override
    {
        if (!trayPresent || !added) return false;
        Record(record);
        return true;
    }
    void Add(const IconRecord& record) override
    {
        ++adds;
        added = trayPresent;
        Record(record);
    }
    void ShowBalloon(const IconRecord& record) override
    {
        balloons.push_back(record);
        Record(record);
    }

private:
    void Record(const IconRecord& record)
    {
        if (record.icon != 0 && (icons.empty() || icons.back() != record.icon)) icons.push_back(record.icon);
        shown = record;
    }
};

} // namespace Testing
