#pragma once
// A background picture for the window's benchmarks.
#include <QImage>
#include <QSize>
#include <QString>

// A picture with detail everywhere, so no scaler can take a shortcut; written
// as PNG into the folder, its path returned.
inline QString WritePicture(const QString& folder, QSize size)
{
    QImage image(size, QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x)
            row[x] = qRgb((x * 7) & 0xFF, (y * 5) & 0xFF, ((x ^ y) * 3) & 0xFF);
    }
    const QString path = folder + "/picture.png";
    image.save(path, "PNG");
    return path;
}
