// The snap-in's pictures: two strips of twelve images, 16 and 32 pixels square, on green
// (0x00FF00) as their mask colour. By index: 0 settings, 1 the agents folder, 2 an agent,
// 3 the queues folder, 4 an inbound queue, 5 an outbound queue, 6 an outbound predictive
// queue, 10 the call center, 11 a knowledge worker; 7 to 9 are blank.
#pragma once
#include <QImage>
#include <QPixmap>

namespace KELvo::QueueConsole {

inline constexpr unsigned kImageMask = 0x00FF00;

// The strip of `size` (16 or 32) pixels as stored; a null image for another size.
QImage ConsoleImageStrip(int size);
// One image of that strip with the mask colour transparent; a null pixmap outside the strip.
QPixmap ConsoleImage(int index, int size);

} // namespace KELvo::QueueConsole
