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
        // A paint of the window's first showing may still be held for the frame of the
        // previous test's last one.
        ASSERT_TRUE(testsupport::WaitUntil([] { return platform::HeldWindowPaints() == 0; }));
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

// One identification, one paint: what it shows meanwhile is painted once, at its end, and
// that paint is not held for a frame (none was made in it). One that lasts longer than a
// frame shows what it has by then; a paint after its end is paced as any other.
TEST_F(PaintPacingTest, PaintsOfOneIdentificationGoTogetherAtItsEnd) {
    const int before = window.paints;
    {
        const platform::WindowPaintsTogether together;
        for (const char* text : {"photo", "name", "hint"}) {
            window.Set(QString::fromLatin1(text));
            platform::ProcessMessages();
        }
        EXPECT_EQ(window.paints, before) << "nothing painted in the middle";
        {
            const platform::WindowPaintsTogether nested; // a clock-in inside the swipe
            window.Set(QStringLiteral("fine"));
            platform::ProcessMessages();
        }
        EXPECT_EQ(window.paints, before) << "the inner end is not the end";
    }
    EXPECT_EQ(window.paints, before + 1) << "painted at its end, not a frame later";
    EXPECT_EQ(window.shown, QStringLiteral("fine"));
    EXPECT_EQ(platform::HeldWindowPaints(), 0);

    window.Set(QStringLiteral("after"));
    platform::ProcessMessages();
    EXPECT_EQ(window.paints, before + 1) << "within the frame of that paint: held";
    ASSERT_TRUE(testsupport::WaitUntil([&] { return window.paints == before + 2; }));
    testsupport::RunEventsFor(kFrameMs + 10);

    const platform::WindowPaintsTogether longOne;
    window.Set(QStringLiteral("slow"));
    platform::ProcessMessages();
    EXPECT_EQ(window.paints, before + 2);
    ASSERT_TRUE(testsupport::WaitUntil([&] { return window.paints == before + 3; }))
        << "a frame into it, what it shows is painted";
    EXPECT_EQ(window.shown, QStringLiteral("slow"));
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
