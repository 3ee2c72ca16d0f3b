// The log on the screen: its last lines kept, long lines wrapped, and lines that come into a
// log showing its end painted as a fresh log with the same lines shows them, while only the
// new rows are painted.

#include "platform/system/paint_pacing.h"
#include "terminal/logview.h"

#include <QApplication>
#include <QPaintEvent>
#include <QScreen>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

using terminal::TLogView;

namespace {

// Paints as they come, each pass of the event loop, for one test.
class PaintEveryPass {
public:
    PaintEveryPass() { platform::PaceWindowPaints(0); }
    ~PaintEveryPass() { platform::PaceWindowPaints(platform::kWindowFrameMs); }
    PaintEveryPass(const PaintEveryPass&) = delete;
    PaintEveryPass& operator=(const PaintEveryPass&) = delete;
};

void Settle() {
    for (int pass = 0; pass < 3; ++pass)
        QApplication::processEvents();
}

// The rows of a widget painted since the last take.
class PaintedRows : public QObject {
public:
    explicit PaintedRows(QWidget* widget) { widget->installEventFilter(this); }
    QRegion take() { return std::exchange(painted_, {}); }

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint)
            painted_ += static_cast<QPaintEvent*>(event)->region();
        return false;
    }

private:
    QRegion painted_;
};

// What the screen holds in the widget's place.
QImage OnScreen(QWidget* widget) {
    QWidget* top = widget->window();
    const QPoint at = widget->mapTo(top, QPoint(0, 0));
    return QGuiApplication::primaryScreen()
        ->grabWindow(top->winId(), at.x(), at.y(), widget->width(), widget->height())
        .toImage()
        .convertToFormat(QImage::Format_RGB32);
}

struct Shown {
    explicit Shown(int keep) : log(keep, &window) {
        QFont font;
        font.setPixelSize(15);
        window.setFont(font);
        window.resize(430, 160);
        log.setGeometry(5, 5, 417, 150);
        window.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
        Settle();
    }
    QWidget window;
    TLogView log;
};

QString LineNo(int i) {
    // Every seventh line is long enough to wrap.
    return i % 7 == 3
               ? QStringLiteral("第%1行 迟到罚款已从一卡通扣除，余额不足时请到前台充值后再刷卡。")
                     .arg(i)
               : QStringLiteral("第%1行 刷卡").arg(i);
}

TEST(LogView, KeepsItsLastLines) {
    TLogView log(3);
    log.appendLines({QStringLiteral("一"), QStringLiteral("二")});
    log.appendLines({QStringLiteral("三"), QStringLiteral("四"), QStringLiteral("五")});
    EXPECT_EQ(log.lines(), QStringList({"三", "四", "五"}));
    EXPECT_EQ(log.toPlainText(), QStringLiteral("三\n四\n五"));
    log.clear();
    EXPECT_EQ(log.lineCount(), 0);
    EXPECT_TRUE(log.toPlainText().isEmpty());
}

TEST(LogView, LinesComingInShowAsAFreshLogShowsThemAndOnlyTheNewRowsArePainted) {
    const PaintEveryPass pacing;
    Shown grown(10);
    PaintedRows painted(grown.log.viewport());
    QScrollBar* bar = grown.log.verticalScrollBar();
    for (int i = 0; i < 40; ++i) {
        grown.log.appendLines(i % 5 == 4 ? QStringList({LineNo(i), LineNo(i + 100)})
                                         : QStringList({LineNo(i)}));
        Settle();
        ASSERT_EQ(bar->value(), bar->maximum()) << "the end stays in view, line " << i;
    }
    ASSERT_EQ(grown.log.lineCount(), 10);
    ASSERT_TRUE(bar->isVisible());

    Shown fresh(10);
    fresh.log.appendLines(grown.log.lines());
    Settle();
    EXPECT_EQ(OnScreen(&grown.log), OnScreen(&fresh.log));

    // A short line into the full log: the rest is moved, not painted again.
    painted.take();
    grown.log.appendLines({QStringLiteral("最后一行")});
    Settle();
    const QRect rows = painted.take().boundingRect();
    EXPECT_GT(rows.height(), 0);
    EXPECT_LE(rows.height(), 2 * grown.log.fontMetrics().lineSpacing());
    EXPECT_GE(rows.bottom(), grown.log.viewport()->height() - 10);
}

TEST(LogView, AWiderOrNarrowerLogWrapsItsLinesAgain) {
    const PaintEveryPass pacing;
    Shown resized(10);
    for (int i = 0; i < 12; ++i)
        resized.log.appendLines({LineNo(i)});
    resized.log.resize(300, 150);
    Settle();
    Shown fresh(10);
    fresh.log.resize(300, 150);
    fresh.log.appendLines(resized.log.lines());
    Settle();
    EXPECT_EQ(OnScreen(&resized.log), OnScreen(&fresh.log));
}

} // namespace
