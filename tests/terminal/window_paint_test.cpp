// A line into a full log leaves its scroll bar as it was, so the bar is not painted again;
// lines that move the bar (a log filling up) still paint it. Paints are counted, not timed.
// A photo shown again is the picture already decoded.

#include "terminal/window_fixture.h"

#include "platform/system/paint_pacing.h"
#include "platform/system/system.h"
#include "support/picture.h"
#include "support/wait_until.h"

#include <QApplication>
#include <QBuffer>
#include <QImage>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextDocument>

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

// A display frame of its own for one test; the usual one again after it.
class FrameFor {
public:
    explicit FrameFor(int ms) { platform::PaceWindowPaints(ms); }
    ~FrameFor() { platform::PaceWindowPaints(platform::kWindowFrameMs); }
    FrameFor(const FrameFor&) = delete;
    FrameFor& operator=(const FrameFor&) = delete;
};

TEST_F(WindowTest, AFullLogsScrollBarIsPaintedOnlyWhenItChanges) {
    // Every pass of the event loop paints here, so that a paint per line would show.
    const FrameFor frame(0);
    auto w = createWindow();
    w->show();
    // Lines go in when the window is painted; the log lays out its bar on the pass after.
    auto settle = [] {
        for (int pass = 0; pass < 3; ++pass)
            QApplication::processEvents();
    };
    const struct {
        const char* name;
        terminal::TLogView* log;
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
        settle();
        ASSERT_TRUE(bar->isVisible());
        EXPECT_GT(counter.paints, 0); // filling the log moved it
        EXPECT_EQ(bar->value(), bar->maximum());

        // The first line into the full log may still be painted with what the filling left.
        c.add(QStringLiteral("满"));
        settle();

        const int filled = counter.paints;
        const int maximum = bar->maximum();
        for (int i = 0; i < 10; ++i) {
            c.add(QStringLiteral("再%1行").arg(i));
            settle();
        }
        EXPECT_EQ(counter.paints, filled);
        EXPECT_EQ(bar->maximum(), maximum);
        EXPECT_EQ(bar->value(), maximum);
    }
}

// Windows other tests of this process left shown would paint within the frames these tests
// count on (the pacing is one for the whole application).
void HideOtherWindows(const QWidget* kept) {
    for (QWidget* other : QApplication::topLevelWidgets())
        if (other != kept)
            other->hide();
}

// Lines logged during one display frame go into the log with its paint, together: one
// paint of the log however many lines came. A window not shown takes them at once.
TEST_F(WindowTest, LinesOfOneFrameGoIntoTheLogTogether) {
    const FrameFor frame(400); // every step below falls inside one frame
    auto w = createWindow();
    HideOtherWindows(w.get());
    w->show();
    testsupport::RunEventsFor(450);
    ASSERT_TRUE(testsupport::WaitUntil([] { return platform::HeldWindowPaints() == 0; }));
    testsupport::RunEventsFor(450); // the frame of the first paint is over

    PaintCounter logPaints(w->mLog->viewport());
    QStringList added;
    for (int i = 1; i <= 6; ++i) {
        added.append(QStringLiteral("第%1行").arg(i));
        w->AddLog(added.last());
        platform::ProcessMessages(); // as each hint does
    }
    // At most the first line's paint went at once; the others wait for the frame's end.
    EXPECT_LE(w->mLog->toPlainText().split(QLatin1Char('\n')).size(), 1);
    ASSERT_TRUE(testsupport::WaitUntil([&] { return w->mLog->lineCount() == 6; }));
    EXPECT_EQ(w->mLog->lines(), added);
    EXPECT_LE(logPaints.paints, 2) << "one paint at once, one at the frame's end";

    // More lines than the log keeps: only the last 30 are laid out.
    for (int i = 0; i < 100; ++i)
        w->AddLog(QStringLiteral("再%1行").arg(i));
    w->FlushLogs();
    EXPECT_EQ(w->mLog->lineCount(), 30);
    EXPECT_EQ(w->mLog->lines().last(), QStringLiteral("再99行"));

    w->hide();
    w->AddLog(QStringLiteral("隐藏时"));
    EXPECT_EQ(w->mLog->lines().last(), QStringLiteral("隐藏时"));
}

QByteArray Jpeg(Qt::GlobalColor colour) {
    return testsupport::Picture(24, 32, colour, "JPEG");
}

// A photo shown again is the picture decoded before (the label keeps it as it is); another
// photo of the same employee, or the same photo of another, is decoded and shown at once.
TEST_F(WindowTest, APhotoShownAgainIsNotDecodedAgain) {
    auto w = createWindow();
    const QByteArray red = Jpeg(Qt::red), blue = Jpeg(Qt::blue);
    auto shown = [&] { return w->imgPhoto->pixmap(); };
    auto centre = [&] { return QColor(shown().toImage().pixel(12, 16)); };

    ASSERT_TRUE(w->ShowPhoto(QStringLiteral("5"), red));
    const qint64 first = shown().cacheKey();
    EXPECT_GT(centre().red(), 200);

    w->imgPhoto->clear(); // the hint timer's end
    ASSERT_TRUE(w->ShowPhoto(QStringLiteral("5"), red));
    EXPECT_EQ(shown().cacheKey(), first);

    ASSERT_TRUE(w->ShowPhoto(QStringLiteral("5"), blue)); // a new photo stored since
    EXPECT_NE(shown().cacheKey(), first);
    EXPECT_GT(centre().blue(), 200);

    ASSERT_TRUE(w->ShowPhoto(QStringLiteral("6"), red));
    EXPECT_NE(shown().cacheKey(), first);
    EXPECT_GT(centre().red(), 200);

    EXPECT_FALSE(w->ShowPhoto(QStringLiteral("5"), QByteArray("no picture")));
    EXPECT_TRUE(shown().isNull());
}

// A PNG whose header reads (its size is known) but whose picture data is broken.
QByteArray BrokenPng() {
    QByteArray bytes = testsupport::Picture(24, 32, Qt::green, "PNG");
    const qsizetype data = bytes.indexOf("IDAT");
    for (qsizetype i = data + 4; i < data + 24 && i < bytes.size(); ++i)
        bytes[i] = static_cast<char>(0x5a);
    return bytes;
}

// On a shown window a photo is decoded beside the clock-in and put up, at the label's size,
// by the paint that shows it: one replaced within a display frame is never put up (a broken
// one then says nothing), the last one is.
TEST_F(WindowTest, APhotoComesUpWithThePaintThatShowsIt) {
    const FrameFor frame(400);
    auto w = createWindow();
    HideOtherWindows(w.get());
    w->show();
    const QByteArray red = Jpeg(Qt::red), blue = Jpeg(Qt::blue), broken = BrokenPng();
    auto shown = [&] { return w->imgPhoto->pixmap(); };
    auto centre = [&] { return QColor(shown().toImage().pixel(12, 16)); };
    auto logged = [&] {
        w->FlushLogs();
        return w->mLog->toPlainText();
    };
    // No paint held and none for a whole frame since.
    auto frameOver = [] {
        testsupport::RunEventsFor(450);
        ASSERT_TRUE(testsupport::WaitUntil([] { return platform::HeldWindowPaints() == 0; }));
        testsupport::RunEventsFor(450);
    };
    frameOver();

    ASSERT_TRUE(w->ShowPhoto(QStringLiteral("5"), red));
    EXPECT_TRUE(shown().isNull()) << "put up with the paint, not before";
    platform::ProcessMessages();
    EXPECT_GT(centre().red(), 200);
    EXPECT_EQ(shown().size(), w->imgPhoto->contentsRect().size()) << "scaled once, not per paint";

    // Within the frame: a broken photo, then another employee's; only the last is decoded.
    ASSERT_TRUE(w->ShowPhoto(QStringLiteral("6"), broken, QStringLiteral("照片坏了")));
    platform::ProcessMessages();
    ASSERT_TRUE(w->ShowPhoto(QStringLiteral("7"), blue));
    platform::ProcessMessages();
    EXPECT_GT(centre().red(), 200) << "the screen keeps its picture until the frame is over";
    frameOver();
    EXPECT_GT(centre().blue(), 200);
    EXPECT_FALSE(logged().contains(QStringLiteral("照片坏了")));

    // A broken photo that is shown: cleared with its paint, its line in the log.
    ASSERT_TRUE(w->ShowPhoto(QStringLiteral("6"), broken, QStringLiteral("照片坏了")));
    platform::ProcessMessages();
    EXPECT_TRUE(shown().isNull());
    EXPECT_TRUE(logged().contains(QStringLiteral("照片坏了")));

    // Cleared before its paint (the hint's end): nothing comes back.
    frameOver();
    ASSERT_TRUE(w->ShowPhoto(QStringLiteral("5"), Jpeg(Qt::yellow)));
    w->ClearPhoto();
    frameOver();
    EXPECT_TRUE(shown().isNull());

    // Not a picture at all: known at once.
    EXPECT_FALSE(w->ShowPhoto(QStringLiteral("8"), QByteArray("no picture")));
}

} // namespace
