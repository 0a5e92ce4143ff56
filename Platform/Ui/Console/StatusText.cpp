/*
 * Splits a snap-in's status string at its bars and keeps the pending Esc request as one flag.
 */
#include "Platform/Ui/Console/StatusText.h"

#include <QStringList>

#include <utility>

namespace Platform::Ui {

namespace {
bool g_escape = false;
} // namespace

// Reading clears the flag, so several presses between two polls count as one.
bool TakeEscapePressed() { return std::exchange(g_escape, false); }
void PressEscape() { g_escape = true; }

StatusText ParseStatusText(const QString& status)
{
    StatusText out;
    const QStringList fields = status.split(QLatin1Char('|'));
    out.text = fields.value(0);
    if (fields.size() < 2) return out;
    const QString bar = fields[1];
    if (bar.startsWith(QLatin1Char('%'))) {
        bool ok = false;
        const int n = bar.mid(1).toInt(&ok);
        // %33 gives 33, while %101 and %x leave percent at -1.
        if (ok && n >= 0 && n <= 100) out.percent = n;
    }
    // A right-hand text holding a bar keeps it.
    out.right = fields.mid(2).join(QLatin1Char('|'));
    return out;
}

} // namespace Platform::Ui
