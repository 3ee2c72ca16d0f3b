/*
 * Pins the behaviour of the foundation helpers: string splitting, connection-string building,
 * message boxes, small numeric and date conversions, and Delay. Message boxes go to a
 * RecordingMessageBox, which keeps the text, caption and flags and returns a set answer instead of
 * showing anything. The Delay cases replace the platform tick counter with a scripted source
 * through SetTickSource. The DelayTest fixture clears that source after each test so a script
 * never reaches the next one.
 */
#include "foundation/pubs.h"
#include "platform/errors.h"
#include "platform/system/system.h"
#include "support/recording_message_box.h"

#include <QTimer>

#include <ctime>

#include <gtest/gtest.h>

using namespace foundation;
using platform::EncodeDate;
using platform::EncodeTime;

// Every separator splits, so n separators give n+1 parts, empty ones included. "x" then CR gives
// "x" and an empty part, and a lone CR gives two empty parts. Only the empty text gives an empty
// list.
TEST(SplitString, Cases) {
    const QChar cr(13);
    struct {
        QString text;
        QStringList expected;
    } cases[] = {
        {QString(), {}},
        {QStringLiteral("x"), {QStringLiteral("x")}},
        {QStringLiteral("x") + cr + QStringLiteral("y"),
         {QStringLiteral("x"), QStringLiteral("y")}},
        {QStringLiteral("x") + cr, {QStringLiteral("x"), QString()}},
        {QString(cr), {QString(), QString()}},
        {QStringLiteral("x") + cr + cr + QStringLiteral("y"),
         {QStringLiteral("x"), QString(), QStringLiteral("y")}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SplitString(c.text, cr), c.expected) << c.text.toStdString();
    }
    // Any separator character works, and a leading separator makes an empty first part.
    EXPECT_EQ(SplitString(QStringLiteral(";a;;"), QLatin1Char(';')),
              (QStringList{QString(), QStringLiteral("a"), QString(), QString()}));
}

// The password argument can carry a login after a CR: the second part becomes User ID and any
// third part is dropped. Without a CR the login is sa.
TEST(GetConnectionString, PasswordAndLogin) {
    auto cs = [](const QString& pw) {
        return GetConnectionString(QStringLiteral("srv"), QStringLiteral("DAZuz"),
                                   QStringLiteral("SQL"), pw);
    };
    auto expect = [](const QString& pw, const QString& login) {
        return QStringLiteral("Provider=SQLOLEDB;Password=") + pw +
               QStringLiteral(";Persist Security Info=True;User ID=") + login +
               QStringLiteral(";Initial Catalog=DAZuz;Data Source=srv");
    };
    EXPECT_EQ(cs(QStringLiteral("pw")), expect(QStringLiteral("pw"), QStringLiteral("sa")));
    EXPECT_EQ(cs(QStringLiteral("pw\rbob\rignored")),
              expect(QStringLiteral("pw"), QStringLiteral("bob")));
    // A trailing CR gives an empty login, not the default sa.
    EXPECT_EQ(cs(QStringLiteral("pw\r")), expect(QStringLiteral("pw"), QString()));
    // Only CR splits, so the LF of a CRLF stays at the front of the login.
    EXPECT_EQ(cs(QStringLiteral("pw\r\nbob")),
              expect(QStringLiteral("pw"), QStringLiteral("\nbob")));
    EXPECT_EQ(cs(QString()), expect(QString(), QStringLiteral("sa")));
    // A database named a.mdb switches to the Jet provider string, which carries neither password
    // nor login.
    EXPECT_EQ(GetConnectionString(QStringLiteral("srv"), QStringLiteral("a.mdb"),
                                  QStringLiteral("sql"), QStringLiteral("pw")),
              QStringLiteral("Provider=Microsoft.Jet.OLEDB.4.0;Data Source=a.mdb;Persist "
                             "Security Info=False"));
}

// The recording box answers IDOK until answer is set. With no style the box gets flags 0x40, a
// style of 4 arrives as 0x24, and 0x31 arrives unchanged. Every box gets the fixed caption.
TEST(ShowMsg, StylesCaptionAndResult) {
    testsupport::RecordingMessageBox box;
    EXPECT_EQ(ShowMsg(QStringLiteral("你好")), platform::IDOK);
    box.answer = platform::IDYES;
    EXPECT_EQ(ShowMsg(QStringLiteral("q"), 4), platform::IDYES);
    ShowMsg(QStringLiteral("r"), 0x31);
    ASSERT_EQ(box.shown.size(), 3);
    EXPECT_EQ(box.shown[0].caption, QStringLiteral("系统提示"));
    EXPECT_EQ(box.shown[0].text, QStringLiteral("你好"));
    EXPECT_EQ(box.shown[0].flags, 0x40u);
    EXPECT_EQ(box.shown[1].flags, 0x24u);
    EXPECT_EQ(box.shown[2].flags, 0x31u);
}

// LeftStr clamps: a count past the length gives the whole text, and zero or a negative count gives
// an empty one.
TEST(SmallHelpers, LeftStrCursorRounding) {
    EXPECT_EQ(LeftStr(QStringLiteral("9101"), 3), QStringLiteral("910"));
    EXPECT_EQ(LeftStr(QStringLiteral("91"), 3), QStringLiteral("91"));
    EXPECT_EQ(LeftStr(QStringLiteral("91"), 0), QString());
    EXPECT_EQ(LeftStr(QStringLiteral("91"), -2), QString());

    // Two busy calls are undone by a single false, so the busy state is not counted. The platform
    // cursor reads -11 while busy and 0 afterwards.
    SetBusyCursor(true);
    SetBusyCursor(true);
    EXPECT_EQ(platform::ScreenCursor(), -11);
    SetBusyCursor(false);
    EXPECT_EQ(platform::ScreenCursor(), 0);

    struct {
        double x;
        int64_t r;
    } rounds[] = {{2.5, 3}, {2.4999, 2}, {-2.5, -2}, {-2.7, -2}, {0.5, 1}, {-0.5, 0}, {1.49, 1}};
    for (auto c : rounds)
        EXPECT_EQ(RoundHalfUp(c.x), c.r) << c.x;
    EXPECT_THROW(RoundHalfUp(1e300), platform::EIntOverflow);
}

TEST(SmallHelpers, MinutesAndMonths) {
    // Minutes become a day fraction, so 90 gives 1:30. Only 0 to 1439 is accepted; 1440 and -1
    // throw EConvertError rather than wrapping into another day.
    EXPECT_DOUBLE_EQ(MinutesToTime(90), EncodeTime(1, 30, 0, 0));
    EXPECT_DOUBLE_EQ(MinutesToTime(1), EncodeTime(0, 1, 0, 0));
    EXPECT_DOUBLE_EQ(MinutesToTime(1439), EncodeTime(23, 59, 0, 0));
    EXPECT_THROW(MinutesToTime(1440), platform::EConvertError);
    EXPECT_THROW(MinutesToTime(-1), platform::EConvertError);
    // FirstDayOfMonth drops both the day of the month and the time of day.
    EXPECT_DOUBLE_EQ(FirstDayOfMonth(EncodeDate(2018, 3, 31) + EncodeTime(15, 20, 0, 0)),
                     EncodeDate(2018, 3, 1));
}

class DelayTest : public ::testing::Test {
protected:
    // Clears the scripted tick source after each test so that no script reaches the next test.
    void TearDown() override { platform::SetTickSource({}); }
};

TEST_F(DelayTest, RunsEventsWhileWaiting) {
    bool fired = false;
    // The timer can only fire if Delay keeps handling events while it waits.
    QTimer::singleShot(10, [&] { fired = true; });
    Delay(60);
    EXPECT_TRUE(fired);
}

// The wait sleeps in the event loop: the thread's processor time stays far below the time
// waited (a spinning wait burns all of it).
TEST_F(DelayTest, SleepsWhileWaiting) {
    // Processor time of this thread alone, in milliseconds, so work on other threads does not
    // count.
    auto cpuMs = [] {
        timespec ts{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
        return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
    };
    const double before = cpuMs();
    Delay(400);
    // Under 100 ms of processor time is allowed for a 400 ms wait.
    EXPECT_LT(cpuMs() - before, 100.0);
}

// An event that settles what was waited for ends the wait at once, even with the tick
// counter standing still.
TEST_F(DelayTest, EndsWhenDoneAnswersTrue) {
    // The frozen counter means the time never runs out, so only the predicate returning true can
    // end the wait. An asked count of at least 2 shows the predicate is polled again after events,
    // not just once.
    platform::SetTickSource([] { return 5000u; });
    bool answered = false;
    int asked = 0;
    QTimer::singleShot(20, [&] { answered = true; });
    Delay(150, [&] {
        ++asked;
        return answered;
    });
    EXPECT_TRUE(answered);
    EXPECT_GE(asked, 2);
}

TEST_F(DelayTest, TickCounterWrapAndSignBoundary) {
    // Each read advances a scripted counter by 10 ms.
    uint32_t tick = 0;
    int reads = 0;
    platform::SetTickSource([&] {
        ++reads;
        uint32_t t = tick;
        tick += 10;
        return t;
    });

    // Eleven reads happen: the start at 0xFFFFFFF0 and ten checks 10 ms apart, with the counter
    // wrapping to 4 on the second check, until 100 ms have passed.
    tick = 0xFFFFFFF0u; // unsigned wrap during the wait: keeps waiting the whole time
    reads = 0;
    Delay(100);
    EXPECT_EQ(reads, 11);

    // Three reads happen: the start at 0x7FFFFFF0 and checks at 0x80000000 and 0x80000010, far
    // short of 1000 ms.
    tick = 0x7FFFFFF0u; // passing 2^31 ends the wait early
    reads = 0;
    Delay(1000);
    EXPECT_EQ(reads, 3);

    tick = 500;
    reads = 0;
    // Two reads happen: the start and a single check after the one pass.
    Delay(0); // one pass of message processing
    EXPECT_EQ(reads, 2);
}
