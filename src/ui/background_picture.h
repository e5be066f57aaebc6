#pragma once
// The background picture made ready for one client size, straight from the
// loaded bitmap's rows: no full-size converted copy of the picture is ever
// kept (a 12000 x 12000 photo is 432 MB as a bitmap, and would be 576 MB
// more as a 32-bit pixmap).
#include <QImage>
#include <QSize>

class Bitmap;

// The whole picture stretched to client, smoothly. A picture many times the
// client's size is first averaged down by whole factors, row by row, so the
// smooth scale works on less than twice the client's size each way.
QImage StretchedPicture(const Bitmap& bitmap, QSize client);

// The part of the picture a tiling shows once: its top-left corner, at most
// the client's size (the tiles repeat it from the origin).
QImage FirstTile(const Bitmap& bitmap, QSize client);
