#include "ui/notice.h"

#include <QEvent>
#include <QFontMetrics>
#include <QMouseEvent>
#include <QTimer>

#include <algorithm>

namespace {

constexpr int kMargin = 6;
// Left and right padding of the style sheet below, and the border's rounding.
constexpr int kPadding = 8;

} // namespace

Notice::Notice(QWidget* area, Place place)
    : QLabel(area)
    , area_(area)
    , place_(place)
    , timer_(new QTimer(this))
{
    setStyleSheet(QStringLiteral(
        "QLabel { background: rgba(0, 0, 0, 170); color: white; padding: 4px 8px; border-radius: 4px; }"));
    setWordWrap(place == Place::Top);
    setTextFormat(Qt::PlainText);
    // Moves reach the bars below as if the notice were not there (a move the
    // label ignores goes on to its parent, which tracks the pointer).
    setMouseTracking(true);
    hide();
    timer_->setObjectName(QStringLiteral("noticeTimer"));
    timer_->setSingleShot(true);
    connect(timer_, &QTimer::timeout, this, &Notice::Hide);
    area_->installEventFilter(this);
}

void Notice::Show(const QString& text, const QString& path, std::function<void()> action, int ms)
{
    text_ = text;
    path_ = path;
    action_ = std::move(action);
    setCursor(action_ ? Qt::PointingHandCursor : Qt::ArrowCursor);
    Fit();
    raise();
    show();
    if (ms > 0)
        timer_->start(ms);
    else
        timer_->stop();
}

void Notice::Hide()
{
    timer_->stop();
    hide();
    text_.clear();
    path_.clear();
    action_ = {};
}

QString Notice::FullText() const
{
    if (!isVisibleTo(area_))
        return {};
    return text_.contains(QLatin1String("%1")) ? text_.arg(path_) : text_;
}

void Notice::Fit()
{
    const int room = std::max(40, area_->width() - 2 * kMargin);
    if (place_ == Place::Top) {
        setText(text_.contains(QLatin1String("%1")) ? text_.arg(path_) : text_);
        setFixedWidth(room);
        setFixedHeight(heightForWidth(room));
        move(kMargin, kMargin);
        return;
    }
    // One line: the path gives way in the middle, where it says least (the
    // folder's start and the file's name stay); a text without one at its end.
    const QFontMetrics metrics(font());
    const int textRoom = room - 2 * kPadding - 2;
    QString shown;
    if (text_.contains(QLatin1String("%1"))) {
        const int rest = metrics.horizontalAdvance(QString(text_).remove(QLatin1String("%1")));
        shown = text_.arg(metrics.elidedText(path_, Qt::ElideMiddle, std::max(0, textRoom - rest)));
    } else {
        shown =
            metrics.elidedText(QString(text_).replace(QLatin1Char('\n'), QLatin1Char(' ')), Qt::ElideRight, textRoom);
    }
    setText(shown);
    // A text shortened to fit takes the whole room, a short one only its own.
    const QSize wanted = sizeHint();
    const bool shortened = shown != (text_.contains(QLatin1String("%1")) ? text_.arg(path_) : text_);
    resize(shortened ? room : std::min(wanted.width(), room), wanted.height());
    move(kMargin, std::max(0, area_->height() - height() - kMargin));
}

bool Notice::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == area_ && event->type() == QEvent::Resize && isVisibleTo(area_))
        Fit();
    return QLabel::eventFilter(watched, event);
}

void Notice::mouseMoveEvent(QMouseEvent* event) { event->ignore(); }

void Notice::mousePressEvent(QMouseEvent* event)
{
    if (!action_ || event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    pressed_ = true;
    event->accept();
}

void Notice::mouseReleaseEvent(QMouseEvent* event)
{
    if (!pressed_ || event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    pressed_ = false;
    event->accept();
    if (action_ && rect().contains(event->position().toPoint())) {
        const std::function<void()> action = action_;
        action();
    }
}
