#pragma once

#include <QByteArray>
#include <QColor>

namespace velmorix::test {

// A short Motion-JPEG AVI made in memory: `frames` pictures of
// `width` × `height` at `fps`, each a different shade of `colour` with a
// moving bar, so a player has real frames and a real duration.
QByteArray mjpegAvi(int width = 160, int height = 120, int frames = 10, int fps = 5,
                    QColor colour = QColor(0x45, 0x8a, 0xd6));

} // namespace velmorix::test
