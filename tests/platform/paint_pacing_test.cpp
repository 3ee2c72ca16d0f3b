// Window paints paced to one per frame: what is held, when it is painted, and that the
// paint shows what changed while it was held.
#include "platform/system/paint_pacing.h"
#include "platform/system/system.h"

#include "support/wait_until.h"

#include <QPaintEvent>
#include <QWidget>

#include <gtest/gtest.h>

namespace {

class CountingWindow : public QWidget {
public:
    CountingWindow() {
        setGeometry(0, 0, 200, 100);
        show();
    }
    int paints = 0;
    QString shown;   // text as of the last paint
    QString current; // text as set

    void Set(const QString& text) {
        current = text;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        ++paints;
        shown = current;
    }
};

class PaintPacingTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform::PaceWindowPaints(kFrameMs);
        ASSERT_TRUE(testsupport::WaitUntil([&] { return window.paints > 0; }));
        testsupport::RunEventsFor(kFrameMs + 10); // the first frame is over
    }
    void TearDown() override { platform::PaceWindowPaints(platform::kWindowFrameMs); }

    // Wide enough that the steps of a test all fall inside one frame on a loaded machine.
    static constexpr int kFrameMs = 400;
    CountingWindow window;
};

TEST_F(PaintPacingTest, PaintsWithinAFrameAreHeldAndShowTheLatestState) {
    const int before = window.paints;
    window.Set(QStringLiteral("first"));
    platform::ProcessMessages();
    EXPECT_EQ(window.paints, before + 1) << "the first change in a frame is painted at once";
    EXPECT_EQ(window.shown, QStringLiteral("first"));

    // Hints in quick succession: several passes of the message loop, no paint.
    for (const char* text : {"second", "third", "fourth"}) {
        window.Set(QString::fromLatin1(text));
        platform::ProcessMessages();
    }
    EXPECT_EQ(window.paints, before + 1);
    EXPECT_EQ(platform::HeldWindowPaints(), 1);

    // When the frame is over, one paint with the last state.
    ASSERT_TRUE(testsupport::WaitUntil([&] { return window.paints == before + 2; }));
    EXPECT_EQ(window.shown, QStringLiteral("fourth"));
    EXPECT_EQ(platform::HeldWindowPaints(), 0);

    // And changes after that are painted again (the window asks anew).
    testsupport::RunEventsFor(kFrameMs + 10);
    window.Set(QStringLiteral("fifth"));
    platform::ProcessMessages();
    EXPECT_EQ(window.paints, before + 3);
    EXPECT_EQ(window.shown, QStringLiteral("fifth"));
}

TEST_F(PaintPacingTest, OffPaintsEveryPass) {
    platform::PaceWindowPaints(0);
    const int before = window.paints;
    for (int i = 0; i < 4; ++i) {
        window.Set(QString::number(i));
        platform::ProcessMessages();
    }
    EXPECT_EQ(window.paints, before + 4);
    EXPECT_EQ(window.shown, QStringLiteral("3"));
}

TEST_F(PaintPacingTest, AHeldPaintIsDroppedWithItsWindow) {
    auto* other = new CountingWindow;
    ASSERT_TRUE(testsupport::WaitUntil([&] { return other->paints > 0; }));
    other->Set(QStringLiteral("x"));
    platform::ProcessMessages();
    ASSERT_EQ(platform::HeldWindowPaints(), 1);
    delete other;
    testsupport::RunEventsFor(kFrameMs + 50); // the release finds no window and goes on
    EXPECT_EQ(platform::HeldWindowPaints(), 0);
    window.Set(QStringLiteral("after"));
    platform::ProcessMessages();
    EXPECT_EQ(window.shown, QStringLiteral("after")) << "nothing painted since: painted at once";
}

} // namespace
