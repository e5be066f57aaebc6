#pragma once
// The mark that says the instrument is muted, over the bars at the window's
// top left, beside the recording indicator: a crossed-out loudspeaker and how
// to unmute. The pointer goes through it to the bars. Window thread only.
#include <QWidget>

class MuteMark : public QWidget {
    Q_OBJECT
public:
    explicit MuteMark(QWidget* area);

    // Shown while muted; placed right of a recording indicator that ends at
    // indicatorRight (0: none shows).
    void Update(bool muted, int indicatorRight);
    QString Text() const;

protected:
    void paintEvent(QPaintEvent* event) override;
};
