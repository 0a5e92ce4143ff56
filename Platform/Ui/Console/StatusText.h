// The status bar's text as snap-ins set it: "text", or "text|%N|right", which shows the
// text, a progress bar at N percent and a second text at the right-hand end. A bar field
// that is not "%N" with N from 0 to 100 shows no progress.
#pragma once
#include <QString>

namespace Platform::Ui {

struct StatusText {
    QString text;
    int percent = -1; // -1: no progress bar
    QString right;
};

StatusText ParseStatusText(const QString& status);

// The break request of a long operation: Esc pressed in a console window, or Cancel beside
// the progress, since the last call. Here rather than in the window, so that a snap-in's
// model polls it without linking widgets. GUI thread only.
bool TakeEscapePressed();
void PressEscape();

} // namespace Platform::Ui
