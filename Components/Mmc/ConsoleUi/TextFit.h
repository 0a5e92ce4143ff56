// Shortening a cell's text to the width it is drawn in, with "..." after what is kept.
#pragma once
#include <QString>

class QFontMetrics;

namespace KELvo::ConsoleUi {

// Leaves text as it is and answers true when it fits width less a margin of 4 pixels. Else
// keeps the longest start that fits with "..." after it (at least one character, even when
// that is still too wide) whose length plus the three dots is at most capacity, and answers
// true; false, the text unchanged, when no such start is left.
bool FitTextWithEllipsis(const QFontMetrics& metrics, QString& text, int capacity, int width);

} // namespace KELvo::ConsoleUi
