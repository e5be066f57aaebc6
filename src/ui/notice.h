#pragma once
// A notice over the bars. One line along the bottom of its area, as wide as the
// area allows, with a path in it shortened in the middle when it does not fit;
// or, wrapped, a few lines along the top. A click runs its action when it has
// one; otherwise the pointer goes through it to the bars. Window thread only.
#include <QLabel>
#include <QString>

#include <functional>

class QTimer;

class Notice : public QLabel {
    Q_OBJECT
public:
    enum class Place {
        Bottom, // one line, shortened to fit
        Top, // wrapped to the area's width
    };
    static constexpr int kShowMs = 6000;

    Notice(QWidget* area, Place place);

    // text: "%1" stands for path, when there is one. action: what a click
    // does; empty: the click goes to the bars. ms: how long it stays, 0 until
    // Hide() or the next Show().
    void Show(const QString& text, const QString& path = {}, std::function<void()> action = {}, int ms = kShowMs);
    void Hide();
    // The whole text, path in full; "" when none shows.
    QString FullText() const;
    bool HasAction() const { return static_cast<bool>(action_); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void Fit();

    QWidget* area_;
    Place place_;
    QTimer* timer_;
    QString text_;
    QString path_;
    std::function<void()> action_;
    bool pressed_ = false;
};
