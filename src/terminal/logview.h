#pragma once
// A log on the screen that keeps its last lines (the swipe log, the device-thread log).
// Each line is laid out once, when it comes, wrapped at the view's width as a memo wraps
// it. Lines coming into a log that shows its end move what is shown up by a copy of the
// pixels already there and paint only the new rows: a text editor lays out and paints its
// whole view again for every line, which cost more than the rest of a clock-in's screen work.

#include <QAbstractScrollArea>
#include <QStringList>
#include <QTextLayout>

#include <deque>
#include <memory>

namespace terminal {

class TLogView : public QAbstractScrollArea {
    Q_OBJECT
public:
    TLogView(int maxLines, QWidget* parent = nullptr);
    ~TLogView() override;

    // Appends the lines; the oldest go where more than maxLines would be kept. A view that
    // showed its end shows the new end.
    void appendLines(const QStringList& lines);
    void clear();

    int lineCount() const { return static_cast<int>(lines_.size()); }
    QStringList lines() const;
    QString toPlainText() const { return lines().join(QLatin1Char('\n')); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void changeEvent(QEvent* event) override;

private:
    struct Line {
        QString text;
        std::unique_ptr<QTextLayout> layout;
        int top = 0; // from the first line kept
        int height = 0;
    };
    void layOut(Line& line) const;
    void layOutAll();
    // The scroll bar's range for the lines kept; value as given, bounded.
    void setRange(int value);
    int contentHeight() const;

    const int maxLines_;
    bool settingRange_ = false;
    std::deque<Line> lines_;
};

} // namespace terminal
