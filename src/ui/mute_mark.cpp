/*
 * Draws a rounded, translucent badge that stays hidden until Update is called with muted set.
 * Update measures Text() to size the badge, and paintEvent lays out icon and text inside that
 * size, so both must share kIconWidth and Text().
 */
#include "ui/mute_mark.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>

namespace {
constexpr int kMargin = 6;
constexpr int kHeight = 22;
constexpr int kIconWidth = 24;
} // namespace

MuteMark::MuteMark(QWidget* area)
    : QWidget(area)
{
    setObjectName(QStringLiteral("MuteMark"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAccessibleName(Text());
    hide();
}

QString MuteMark::Text() const { return tr("消音中 (Ctrl+M で解除)"); }

void MuteMark::Update(bool muted, int indicatorRight)
{
    if (!muted) {
        hide();
        return;
    }
    // For a text 150 wide this gives 184; paintEvent's text box runs from 24 to 180, leaving 6
    // spare.
    const int width = kIconWidth + fontMetrics().horizontalAdvance(Text()) + 10;
    // An indicator ending at 80 puts the left edge at 86.
    setGeometry(indicatorRight > 0 ? indicatorRight + kMargin : kMargin, kMargin, width, kHeight);
    raise();
    show();
}

void MuteMark::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0, 150));
    p.drawRoundedRect(rect(), 5, 5);

    // A loudspeaker, white, crossed out in the recording dot's red.
    const qreal cy = height() / 2.0;
    QPainterPath speaker;
    speaker.moveTo(6, cy - 3);
    speaker.lineTo(9, cy - 3);
    speaker.lineTo(13, cy - 7);
    speaker.lineTo(13, cy + 7);
    speaker.lineTo(9, cy + 3);
    speaker.lineTo(6, cy + 3);
    speaker.closeSubpath();
    p.setBrush(Qt::white);
    p.drawPath(speaker);
    p.setPen(QPen(QColor(230, 0, 0), 2));
    p.drawLine(QPointF(15, cy - 4), QPointF(21, cy + 4));
    p.drawLine(QPointF(15, cy + 4), QPointF(21, cy - 4));

    // Replaces the cross's red pen, which would otherwise colour the text.
    p.setPen(Qt::white);
    p.drawText(rect().adjusted(kIconWidth, 0, -4, 0), Qt::AlignVCenter | Qt::AlignLeft, Text());
}
