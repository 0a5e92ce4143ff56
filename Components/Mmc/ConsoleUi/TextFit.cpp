/*
 * Shortens a text from its end until it fits together with three dots; on failure the caller's
 * text is left unchanged.
 */
#include "Components/Mmc/ConsoleUi/TextFit.h"

#include <QFontMetrics>

namespace KELvo::ConsoleUi {

bool FitTextWithEllipsis(const QFontMetrics& metrics, QString& text, int capacity, int width)
{
    const int room = width - 4;
    if (metrics.horizontalAdvance(text) <= room) return true;
    const QString dots = QStringLiteral("...");
    const int dotsWidth = metrics.horizontalAdvance(dots);
    qsizetype kept = text.size();
    while (kept > 0) {
        --kept;
        // A character outside the basic plane goes as a whole.
        if (kept > 0 && text.at(kept).isLowSurrogate() && text.at(kept - 1).isHighSurrogate()) --kept;
        if (kept == 0) break;
        // A single remaining code unit is accepted however wide it is, but capacity still applies:
        // with capacity 8, at most 5 units stay before the dots.
        const bool stops = kept <= 1 || metrics.horizontalAdvance(text.left(kept)) + dotsWidth <= room;
        if (stops && capacity >= kept + 3) {
            text = text.left(kept) + dots;
            return true;
        }
    }
    return false;
}

} // namespace KELvo::ConsoleUi
