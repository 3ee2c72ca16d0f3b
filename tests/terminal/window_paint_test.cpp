// A line into a full log leaves its scroll bar as it was, so the bar is not painted again;
// lines that move the bar (a log filling up) still paint it. Paints are counted, not timed.

#include "terminal/window_fixture.h"

#include <QApplication>
#include <QScrollBar>

#include <functional>

using testsupport::WindowTest;

namespace {

// Counts the paint events a widget receives while it lives.
class PaintCounter : public QObject {
public:
    explicit PaintCounter(QWidget* widget) { widget->installEventFilter(this); }
    int paints = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint)
            ++paints;
        return false;
    }
};

TEST_F(WindowTest, AFullLogsScrollBarIsPaintedOnlyWhenItChanges) {
    auto w = createWindow();
    w->show();
    const struct {
        const char* name;
        QPlainTextEdit* log;
        std::function<void(const QString&)> add;
        int lines;
    } cases[] = {
        {"swipe log", w->mLog, [&](const QString& text) { w->AddLog(text); }, 30},
        {"thread log", w->memThread, [&](const QString& text) { w->AddThreadLog(text); }, 51},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QScrollBar* bar = c.log->verticalScrollBar();
        PaintCounter counter(bar);
        // Full, and one line beyond, so the first line has been dropped once.
        for (int i = 0; i <= c.lines; ++i)
            c.add(QStringLiteral("第%1行").arg(i));
        QApplication::processEvents();
        ASSERT_TRUE(bar->isVisible());
        EXPECT_GT(counter.paints, 0); // filling the log moved it
        EXPECT_EQ(bar->value(), bar->maximum());

        // The first line into the full log may still be painted with what the filling left.
        c.add(QStringLiteral("满"));
        QApplication::processEvents();

        const int filled = counter.paints;
        const int maximum = bar->maximum();
        for (int i = 0; i < 10; ++i) {
            c.add(QStringLiteral("再%1行").arg(i));
            QApplication::processEvents();
        }
        EXPECT_EQ(counter.paints, filled);
        EXPECT_EQ(bar->maximum(), maximum);
        EXPECT_EQ(bar->value(), maximum);
    }
}

} // namespace
