#pragma once
// The program's colours (0x00BBGGRR, red in the low byte) as Qt colours.
#include "engine/bars.h"

#include <QColor>

inline QColor ToQColor(TColor c) { return QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF); }

inline TColor FromQColor(const QColor& c) { return static_cast<TColor>(c.red() | (c.green() << 8) | (c.blue() << 16)); }
