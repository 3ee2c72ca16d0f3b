/*
 * Checks the attendance window through the WindowTest fixture: its layout, the hint panel and its
 * reset timer, the two capped logs, the one-line-per-message test log, and the start-up choices
 * made from f.sysset and a written Sysconf.ini. Each test sets those inputs first and then calls
 * createWindow, because the assertions read the machine type, the device log thread, the reader
 * handle and the serial port right after creation. Message boxes are read back from f.boxes.shown
 * and library calls from the fake readers' call lists, so a case checks both what was shown and
 * what was touched. Globals such as AttMachineType and ReaderHandle are preset per case so that a
 * value left unset by the window shows up.
 */
#include "support/socat_pty.h"
#include "terminal/window_fixture.h"

#include "platform/serial/comm.h"

#include <QFontInfo>
#include <QTest>

namespace {

using terminal::TfrmRSKaoQinDaKa;
using testsupport::WindowTest;

// The idle prompt the hint panel shows at start and returns to after each hint period.
const QString kPrompt = QStringLiteral("请刷卡......");
// The message box text expected when the card reader's serial port cannot be opened.
const QString kNoSerial = QStringLiteral("找不到可用的串口设备，读卡功能不能使用!");

// The lines of one of the window's logs, those still waiting for a paint included.
QStringList lines(terminal::TLogView* memo) {
    // Logs may hold lines not yet painted, so the owning window flushes them before the text is
    // read. A memo inside any other window type is read as it stands.
    if (auto* w = qobject_cast<terminal::TfrmRSKaoQinDaKa*>(memo->window()))
        w->FlushLogs();
    const QString text = memo->toPlainText();
    // Empty text gives no lines rather than one empty line, which is what splitting an empty
    // string would give.
    return text.isEmpty() ? QStringList() : text.split(QLatin1Char('\n'));
}

// Expected text colours are set through the palette, so they are read back from it for the given
// role.
QColor colourOf(const QWidget* w, QPalette::ColorRole role) {
    return w->palette().color(role);
}

TEST_F(WindowTest, LooksAsLaidOut) {
    auto w = createWindow();
    EXPECT_EQ(w->windowTitle(), QStringLiteral("考勤打卡"));
    EXPECT_EQ(w->geometry(), QRect(0, 0, 1048, 757));
    const Qt::WindowFlags flags = w->windowFlags();
    EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
    EXPECT_FALSE(flags & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);
    // The base font is sized in pixels, so every font check here compares pixelSize rather than
    // point size.
    EXPECT_EQ(w->font().pixelSize(), 15);
    // 宋体 is not installed here: the CJK font stands in, and it has the glyphs.
    EXPECT_TRUE(w->font().families().contains(QStringLiteral("WenQuanYi Zen Hei")));
    // The hint font must have a glyph for U+8BF7, the first character of the prompt, so the prompt
    // renders.
    EXPECT_TRUE(QFontMetrics(w->pnlShowHint->font()).inFont(QChar(0x8BF7))); // 请

    EXPECT_EQ(w->pnlShowHint->text(), kPrompt);
    EXPECT_EQ(w->pnlShowHint->geometry(), QRect(8, 74, 1009, 65));
    EXPECT_EQ(w->pnlShowHint->font().pixelSize(), 56);
    EXPECT_EQ(colourOf(w->pnlShowHint, QPalette::WindowText), QColor(245, 81, 10));
    EXPECT_EQ(w->lblCurTime->text(), QStringLiteral("当前时间:2016-11-28 18:32"));
    EXPECT_EQ(w->lblCurTime->font().pixelSize(), 37);
    EXPECT_EQ(colourOf(w->lblCurTime, QPalette::WindowText), QColor(Qt::red));
    EXPECT_EQ(w->pnlTop->height(), 68);
    EXPECT_EQ(w->imgTop->pixmap().size(), QSize(64, 64));
    EXPECT_EQ(w->Panel2->geometry(), QRect(8, 199, 249, 395));
    EXPECT_EQ(w->cxGroupBox1->title(), QStringLiteral("考勤统计"));
    EXPECT_EQ(w->cxGroupBox1->geometry(), QRect(276, 192, 295, 465));
    EXPECT_EQ(w->mLog->geometry(), QRect(592, 192, 417, 465));
    EXPECT_EQ(w->memThread->height(), 46);
    // bottom() is inclusive, so a value of height - 1 means the thread log sits flush with the
    // window's lower edge.
    EXPECT_EQ(w->memThread->geometry().bottom(), w->height() - 1);

    // Both 3000 ms timers must start stopped; only a hint or a later action starts them.
    EXPECT_EQ(w->Timer1->interval(), 800);
    EXPECT_EQ(w->tmShowHint->interval(), 3000);
    EXPECT_FALSE(w->tmShowHint->isActive());
    EXPECT_EQ(w->tmKQ->interval(), 3000);
    EXPECT_FALSE(w->tmKQ->isActive());
    // The serial component keeps its default port name and stays closed unless the reader settings
    // open it (see the serial tests at the end).
    EXPECT_EQ(w->Comm1->CommName, QStringLiteral("COM2"));
    EXPECT_FALSE(w->Comm1->Active());

    // figure is the text colour of the three monthly counts, whose captions stay navy.
    const QColor navy(0, 0, 128), red(Qt::red), figure(248, 78, 58);
    // One row per caption and field of the card panel, listed top to bottom; bold marks the three
    // fields that are not centred.
    const struct {
        QLineEdit* edit;
        const char* label;
        const char16_t* caption;
        QColor captionColour;
        QColor textColour;
        bool bold;
    } card[] = {
        {w->edtXingMing, "cxLabel1", u"姓名:", navy, navy, true},
        {w->edtBuMen, "cxLabel2", u"部门:", navy, navy, true},
        {w->edtKaoQinShiJian, "cxLabel11", u"考勤时间:", navy, navy, true},
        {w->edtYKTBalance, "cxLabel12", u"一卡通余额:", red, red, false},
        {w->edtTicketBalance, "cxLabel8", u"台票余额:", red, red, false},
        {w->edtChuPinTianShu, "cxLabel3", u"本月出勤天数:", navy, figure, false},
        {w->edtChiDaoCiShu, "cxLabel4", u"本月迟到次数:", navy, figure, false},
        {w->edtZaoTuiCiShu, "cxLabel5", u"本月早退次数:", navy, figure, false},
        {w->edtShengRiTianShu, "cxLabel9", u"离你的生日天数:", red, red, false},
        {w->edtZanZhuZhengTianShu, "cxLabel10", u"离更换暂住证天数:", red, red, false},
    };
    // Each field's y must be greater than the previous one's; the start value of -1 lets a first
    // row at y 0 pass.
    int lastTop = -1;
    for (const auto& row : card) {
        // Captions are found by object name inside the group box, so renaming a label breaks this
        // lookup.
        const auto* label = w->cxGroupBox1->findChild<QLabel*>(QString::fromLatin1(row.label));
        ASSERT_NE(label, nullptr) << row.label;
        EXPECT_EQ(label->text(), QString::fromUtf16(row.caption));
        // right() is inclusive, so every caption ends at x 144, just left of the fields that start
        // at x 148.
        EXPECT_EQ(label->geometry().right() + 1, 145) << row.label;
        EXPECT_TRUE(label->alignment() & Qt::AlignRight);
        EXPECT_TRUE(label->font().bold());
        EXPECT_EQ(label->font().pixelSize(), 16);
        EXPECT_EQ(colourOf(label, QPalette::WindowText), row.captionColour) << row.label;
        EXPECT_EQ(row.edit->parentWidget(), w->cxGroupBox1);
        EXPECT_EQ(row.edit->x(), 148);
        EXPECT_EQ(row.edit->width(), 114);
        EXPECT_EQ(row.edit->font().pixelSize(), 20);
        EXPECT_EQ(row.edit->font().bold(), row.bold) << row.label;
        // Name, department and time are bold and not centred; every other field is centred and not
        // bold.
        EXPECT_EQ(bool(row.edit->alignment() & Qt::AlignHCenter), !row.bold) << row.label;
        EXPECT_EQ(colourOf(row.edit, QPalette::Text), row.textColour) << row.label;
        EXPECT_GT(row.edit->y(), lastTop);
        // Each field must fit inside the group box's height.
        EXPECT_LE(row.edit->geometry().bottom(), w->cxGroupBox1->height());
        lastTop = row.edit->y();
    }
}

// ShowHintText starts the 3000 ms timer only when it is idle; a later hint replaces the text but
// shares the period already running.
TEST_F(WindowTest, AHintStandsUntilThePeriodThatRunsEnds) {
    auto w = createWindow();
    w->ShowHintText(QStringLiteral("第一条"));
    EXPECT_EQ(w->pnlShowHint->text(), QStringLiteral("第一条"));
    ASSERT_TRUE(w->tmShowHint->isActive());
    const int first = w->tmShowHint->remainingTime();
    // Right after it starts, more than 2500 of the 3000 ms remain.
    EXPECT_GT(first, 2500);

    QTest::qWait(400);
    // The second hint does not restart the period: it goes back with the first one's.
    w->ShowHintText(QStringLiteral("第二条"));
    EXPECT_EQ(w->pnlShowHint->text(), QStringLiteral("第二条"));
    // After a 400 ms wait, the remaining time must have dropped by at least 350 ms, with slack for
    // scheduling. That holds only if the second hint did not restart the timer.
    EXPECT_LE(w->tmShowHint->remainingTime(), first - 350);

    // When the period ends: the prompt, no photo, the timer off; the card stays.
    QPixmap photo(10, 10);
    photo.fill(Qt::blue);
    w->imgPhoto->setPixmap(photo);
    w->edtXingMing->setText(QStringLiteral("张三"));
    // The timeout slot is called directly instead of waiting out the period.
    w->tmShowHintTimer();
    EXPECT_EQ(w->pnlShowHint->text(), kPrompt);
    EXPECT_TRUE(w->imgPhoto->pixmap().isNull());
    EXPECT_FALSE(w->tmShowHint->isActive());
    EXPECT_EQ(w->edtXingMing->text(), QStringLiteral("张三"));

    // After the reset the next hint gets a whole period again.
    w->ShowHintText(QStringLiteral("第三条"));
    // The reset stopped the timer, so the next hint starts it afresh with more than 2500 ms left.
    EXPECT_GT(w->tmShowHint->remainingTime(), 2500);
}

TEST_F(WindowTest, TheHintTimerPutsThePromptBack) {
    auto w = createWindow();
    // A short interval tests the real timeout connection within a bounded wait.
    w->tmShowHint->setInterval(150); // the wiring, without waiting three seconds
    w->ShowHintText(QStringLiteral("迟到"));
    // Polls at most 200 times 10 ms, which is 2 s, and stops as soon as the timer goes idle.
    for (int i = 0; i < 200 && w->tmShowHint->isActive(); ++i)
        QTest::qWait(10);
    EXPECT_FALSE(w->tmShowHint->isActive());
    EXPECT_EQ(w->pnlShowHint->text(), kPrompt);
}

TEST_F(WindowTest, ShowHintTextLetsPendingEventsRun) {
    auto w = createWindow();
    bool ran = false;
    // A zero-delay single shot runs only when events are processed, so ran becomes true only if
    // ShowHintText processes pending events before it returns.
    QTimer::singleShot(0, w.get(), [&ran] { ran = true; });
    w->ShowHintText(QStringLiteral("请稍候"));
    EXPECT_TRUE(ran);
}

TEST_F(WindowTest, TheSwipeLogKeeps30Lines) {
    auto w = createWindow();
    QStringList added;
    for (int i = 1; i <= 30; ++i) {
        added.append(QStringLiteral("第%1行").arg(i));
        w->AddLog(added.last());
    }
    EXPECT_EQ(lines(w->mLog), added);
    w->AddLog(QStringLiteral("第31行"));
    added.removeFirst();
    added.append(QStringLiteral("第31行"));
    EXPECT_EQ(lines(w->mLog), added);
}

TEST_F(WindowTest, TheThreadLogKeeps51TimeStampedLines) {
    auto w = createWindow();
    // A fixed clock makes the stamp predictable: 2016-11-28 at 18:32:05 gives the prefix
    // "2016-11-28 18:32:05: ".
    platform::SetNowSource([] { return QDateTime(QDate(2016, 11, 28), QTime(18, 32, 5)); });
    w->AddThreadLog(QStringLiteral("设备已连接"));
    EXPECT_EQ(lines(w->memThread),
              QStringList({QStringLiteral("2016-11-28 18:32:05: 设备已连接")}));

    platform::SetNowSource([] { return QDateTime(QDate(2024, 3, 5), QTime(7, 8, 9)); });
    for (int i = 2; i <= 51; ++i)
        w->AddThreadLog(QString::number(i));
    QStringList all = lines(w->memThread);
    ASSERT_EQ(all.size(), 51);
    EXPECT_EQ(all.first(), QStringLiteral("2016-11-28 18:32:05: 设备已连接"));
    EXPECT_EQ(all.last(), QStringLiteral("2024-03-05 07:08:09: 51"));

    w->AddThreadLog(QStringLiteral("52"));
    all = lines(w->memThread);
    ASSERT_EQ(all.size(), 51);
    EXPECT_EQ(all.first(), QStringLiteral("2024-03-05 07:08:09: 2"));
    EXPECT_EQ(all.last(), QStringLiteral("2024-03-05 07:08:09: 52"));
}

// A station runs for months: the logs keep their last lines and nothing of those trimmed.
TEST_F(WindowTest, TheLogsKeepNothingOfTheLinesTheyTrim) {
    // 500 lines into each log, flushed every third line, check that trimming holds across partial
    // flushes and not only in one batch.
    auto w = createWindow();
    for (int i = 0; i < 500; ++i) {
        w->AddLog(QStringLiteral("刷卡 %1").arg(i));
        w->AddThreadLog(QStringLiteral("记录 %1").arg(i));
        if (i % 3 == 0)
            w->FlushLogs(); // as paints would, a few lines at a time
    }
    EXPECT_EQ(lines(w->mLog).size(), 30);
    EXPECT_EQ(lines(w->memThread).size(), 51);
}

// A run from outside reads what the employee and the operator were told, one line each.
TEST_F(WindowTest, TheTestLogRecordsEveryHintAndLogLine) {
    // The test log is set before the window exists and is cleared before the last AddLog, which
    // must then not be written.
    const QString file = f.workDir.file(QStringLiteral("told.log"));
    platform::SetTestLog(file);
    auto w = createWindow();
    platform::SetNowSource([] { return QDateTime(QDate(2016, 11, 28), QTime(18, 32, 5)); });
    w->ShowHintText(QStringLiteral("迟到!"));
    w->AddLog(QStringLiteral("张三 上班"));
    w->AddThreadLog(QStringLiteral("连接考勤机成功"));
    // CR and LF are written as the escapes \r and \n, so each record stays on one line of the
    // file.
    w->ShowHintText(QStringLiteral("two\r\nlines"));
    platform::SetTestLog(QString());
    w->AddLog(QStringLiteral("not recorded"));

    QFile log(file);
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    // Each record is "hint ", "log " or "thread " followed by the text as shown; the thread record
    // includes its time stamp.
    EXPECT_EQ(QString::fromUtf8(log.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts),
              QStringList({QStringLiteral("hint 迟到!"), QStringLiteral("log 张三 上班"),
                           QStringLiteral("thread 2016-11-28 18:32:05: 连接考勤机成功"),
                           QStringLiteral("hint two\\r\\nlines")}));
}

// Once the file's own blanks and quotes are stripped, only the exact texts 0, 1 and 2 under the
// [人事] section set the type. Any other text, an empty value, a missing file or a key in another
// section gives 0.
TEST_F(WindowTest, TheAttendanceMachineTypeIsExactly012) {
    f.sysset->AttendInterface = 0; // no device log thread, whatever the type
    f.sysset->EmpCardType = 5;     // and no card reader
    const struct {
        const char* file; // nullptr: no Sysconf.ini
        uint8_t type;
    } cases[] = {
        {nullptr, 0},
        {"[人事]\n", 0},
        {"[人事]\n考勤机类型=0\n", 0},
        {"[人事]\n考勤机类型=1\n", 1},
        {"[人事]\n考勤机类型=2\n", 2},
        {"[人事]\n考勤机类型= \"2\" \n", 2}, // the file's own blanks and quotes go
        {"[人事]\n考勤机类型=01\n", 0},
        {"[人事]\n考勤机类型=1.0\n", 0},
        {"[人事]\n考勤机类型=3\n", 0},
        {"[人事]\n考勤机类型=0x1\n", 0},
        {"[人事]\n考勤机类型=\n", 0},
        {"[考勤]\n考勤机类型=1\n", 0},
    };
    for (const auto& c : cases) {
        // Each case starts without a Sysconf.ini, so a file from the previous case cannot leak in.
        QFile::remove(f.workDir.file(QStringLiteral("Sysconf.ini")));
        if (c.file)
            writeSysconf(QString::fromUtf8(c.file));
        // 7 is outside 0 to 2, so a type the window failed to set would show up here.
        terminal::AttMachineType = 7;
        auto w = createWindow();
        EXPECT_EQ(terminal::AttMachineType, c.type) << (c.file ? c.file : "no file");
        // With no log thread and no reader configured, no message box may appear, so only the type
        // is under test.
        EXPECT_EQ(terminal::LogThread, nullptr);
        EXPECT_TRUE(f.boxes.shown.isEmpty());
    }
}

TEST_F(WindowTest, NoDeviceLogThreadForATypeThatIsNotExactly) {
    f.sysset->AttendInterface = 1;
    // Each of these texts would read as 1 or 2 under a lenient number parse; the thread must start
    // for none of them.
    for (const char* type : {"01", "1.0", " 2x"}) {
        writeSysconf(QStringLiteral("[人事]\n考勤机类型=%1\n").arg(QString::fromLatin1(type)));
        auto w = createWindow();
        EXPECT_EQ(terminal::AttMachineType, 0) << type;
        EXPECT_EQ(terminal::LogThread, nullptr) << type;
    }
}

// From the table: interfaces 1 and 3 start the thread for type 1 and interface 2 for type 2.
// Interface 0 or -1, type 0 and type 3 start nothing.
TEST_F(WindowTest, TheDeviceLogThreadStartsByInterfaceAndMachineType) {
    f.sysset->EmpCardType = 5; // no card reader
    const struct {
        int16_t attendInterface;
        const char* type;
        bool started;
    } cases[] = {
        {0, "1", false},  {1, "1", true},  {2, "2", true},  {3, "1", true},
        {-1, "1", false}, {1, "0", false}, {2, "3", false},
    };
    for (const auto& c : cases) {
        f.sysset->AttendInterface = c.attendInterface;
        writeSysconf(QStringLiteral("[人事]\n考勤机类型=%1\n").arg(QString::fromLatin1(c.type)));
        {
            auto w = createWindow();
            EXPECT_EQ(terminal::LogThread != nullptr, c.started)
                << c.attendInterface << " / " << c.type;
        }
        // The thread goes with its window.
        EXPECT_EQ(terminal::LogThread, nullptr);
    }
}

// Interfaces 0 and 2 set up the USB reader; 1, 3 and -1 do not.
TEST_F(WindowTest, TheUsbReaderIsSetUpWhenCardReadersAreInUse) {
    f.sysset->EmpCardType = 1;
    f.sysset->M1ReaderModel = 0;
    // With port text 3 and reader model 0, the expected open call is open_reader(2,57600).
    f.sysset->ReaderComPort = QStringLiteral("3");
    const struct {
        int16_t attendInterface;
        bool readers;
    } cases[] = {{0, true}, {1, false}, {2, true}, {3, false}, {-1, false}};
    for (const auto& c : cases) {
        // The call list and handle are reset per case, so each expectation covers only that case's
        // window.
        fake.symif.clearCalls();
        terminal::ReaderHandle = 0;
        f.sysset->AttendInterface = c.attendInterface;
        {
            auto w = createWindow();
            // 7 is the handle the fake library hands back for an opened reader.
            EXPECT_EQ(terminal::ReaderHandle, c.readers ? 7 : 0) << c.attendInterface;
        }
        // The window closes what it opened; a reader never opened is not touched.
        EXPECT_EQ(fake.symif.calls(), c.readers
                                          ? QStringList({"open_reader(2,57600)", "close_reader(7)"})
                                          : QStringList())
            << c.attendInterface;
        EXPECT_TRUE(f.boxes.shown.isEmpty());
    }
}

// A port text that is not an integer is reported with a conversion error and the reader is never
// opened, yet the window stays enabled.
TEST_F(WindowTest, APortTextThatIsNoNumberShowsTheConversionError) {
    f.sysset->AttendInterface = 0;
    f.sysset->EmpCardType = 1;
    f.sysset->ReaderComPort = QStringLiteral("COM3");
    auto w = createWindow();
    ASSERT_EQ(f.boxes.shown.size(), 1);
    EXPECT_EQ(f.boxes.shown[0].text, QStringLiteral("'COM3' is not a valid integer value"));
    EXPECT_EQ(f.boxes.shown[0].caption, QStringLiteral("系统提示"));
    EXPECT_EQ(f.boxes.shown[0].flags, platform::MB_ICONINFORMATION);
    EXPECT_EQ(terminal::ReaderHandle, 0);
    EXPECT_TRUE(fake.symif.calls().isEmpty());
    EXPECT_TRUE(w->isEnabled());
}

TEST_F(WindowTest, AReaderThatDoesNotOpenShowsNothing) {
    f.sysset->AttendInterface = 0;
    f.sysset->EmpCardType = 1;
    f.sysset->M1ReaderModel = 1;
    // The fake library is set to give handle 0, so the open fails without a message box.
    fake.mwrf32.setHandle(0, 0);
    {
        auto w = createWindow();
        EXPECT_TRUE(f.boxes.shown.isEmpty());
        EXPECT_EQ(terminal::ReaderHandle, 0);
    }
    // Only rf_init appears: a handle of 0 is treated as never opened, so no close call follows.
    EXPECT_EQ(fake.mwrf32.calls(), QStringList({"rf_init(0,115200)"}));
}

TEST_F(WindowTest, AReaderLibraryThatIsMissingShowsItsError) {
    f.sysset->AttendInterface = 2;
    f.sysset->EmpCardType = 1;
    // After unloading, the only search path is an empty directory, so the library is not found and
    // the message names the missing file.
    QTemporaryDir empty;
    platform::UnloadM1ReaderLibraries();
    platform::SetM1ReaderSettings({empty.path()});
    auto w = createWindow();
    ASSERT_EQ(f.boxes.shown.size(), 1);
    EXPECT_TRUE(f.boxes.shown[0].text.contains(QStringLiteral("libsymif.so")))
        << f.boxes.shown[0].text.toStdString();
    EXPECT_EQ(terminal::ReaderHandle, 0);
}

// A reader library that lacks one of its functions is no reader: one message when the
// window opens, never one at each tick.
TEST_F(WindowTest, AReaderLibraryWithoutOneFunctionIsNoReaderAndSaidOnce) {
    f.sysset->AttendInterface = 0;
    f.sysset->EmpCardType = 1;
    f.sysset->M1ReaderModel = 0;
    platform::UnloadM1ReaderLibraries();
    // This directory holds a library without check_card, loaded when the window is created.
    platform::SetM1ReaderSettings({QStringLiteral(FAKE_M1READER_PARTIAL_DIR)});
    auto w = createWindow();
    // Eight poll ticks must add no further message box to the one shown at start-up.
    for (int i = 0; i < 8; ++i)
        w->Timer1Timer();
    ASSERT_EQ(f.boxes.shown.size(), 1);
    EXPECT_TRUE(f.boxes.shown[0].text.contains(QStringLiteral("check_card")))
        << f.boxes.shown[0].text.toStdString();
    EXPECT_EQ(terminal::ReaderHandle, 0);
    EXPECT_TRUE(fake.symif.calls().isEmpty());
}

// A library that fails after the reader opened stops the poll with one log line.
TEST_F(WindowTest, AReaderLibraryThatFailsLaterStopsThePollWithOneLine) {
    f.sysset->AttendInterface = 0;
    f.sysset->EmpCardType = 1;
    f.sysset->M1ReaderModel = 0;
    auto w = createWindow();
    ASSERT_EQ(terminal::ReaderHandle, 7);
    // Swapping the library after the reader has opened makes the poll fail at the next tick rather
    // than at start-up.
    platform::UnloadM1ReaderLibraries();
    platform::SetM1ReaderSettings({QStringLiteral(FAKE_M1READER_PARTIAL_DIR)});
    // Eight ticks must neither throw nor show a box, and together they must add exactly one log
    // line.
    for (int i = 0; i < 8; ++i)
        EXPECT_NO_THROW(w->Timer1Timer());
    EXPECT_TRUE(f.boxes.shown.isEmpty());
    const QStringList logged = lines(w->mLog);
    ASSERT_EQ(logged.size(), 1);
    EXPECT_TRUE(logged[0].startsWith(QStringLiteral("USB读卡器不能使用: ")))
        << logged[0].toStdString();
}

TEST_F(WindowTest, TheSerialReaderOpensItsComPort) {
    // A pseudo-terminal gives COM4 a real device to open.
    testsupport::SocatPty pty;
    platform::SerialSettings serial;
    serial.devices.insert(QStringLiteral("COM4"), pty.Device());
    platform::SetSerialSettings(serial);
    f.sysset->AttendInterface = 0;
    f.sysset->EmpCardType = 0;
    // Port text 4 gives the port name COM4, which the settings above map to the pseudo-terminal.
    f.sysset->ReaderComPort = QStringLiteral("4");

    auto w = createWindow();
    EXPECT_TRUE(f.boxes.shown.isEmpty());
    EXPECT_EQ(w->Comm1->CommName, QStringLiteral("COM4"));
    EXPECT_TRUE(w->Comm1->Active());
    // FormDestroy closes the port it opened.
    w->FormDestroy();
    EXPECT_FALSE(w->Comm1->Active());
}

TEST_F(WindowTest, ASerialPortThatCannotOpenIsReportedAndTheWindowGoesOn) {
    f.sysset->AttendInterface = 2;
    f.sysset->EmpCardType = 0;
    // "COM" + the text unchanged: COMCOM3 names no port; COM5 has no device here.
    for (const char* port : {"COM3", "5"}) {
        platform::SerialSettings serial;
        // The device path points into the work dir at a file that does not exist, so no port name
        // maps to a device.
        serial.deviceFormat = f.workDir.file(QStringLiteral("no-such-tty{n}"));
        platform::SetSerialSettings(serial);
        f.boxes.shown.clear();
        f.sysset->ReaderComPort = QString::fromLatin1(port);
        auto w = createWindow();
        ASSERT_EQ(f.boxes.shown.size(), 1) << port;
        EXPECT_EQ(f.boxes.shown[0].text, kNoSerial);
        EXPECT_EQ(f.boxes.shown[0].flags, platform::MB_ICONINFORMATION);
        EXPECT_FALSE(w->Comm1->Active());
        EXPECT_EQ(w->pnlShowHint->text(), kPrompt);
    }
}

TEST_F(WindowTest, NoSerialPortWithoutTheCardReaders) {
    testsupport::SocatPty pty;
    platform::SerialSettings serial;
    serial.devices.insert(QStringLiteral("COM1"), pty.Device());
    platform::SetSerialSettings(serial);
    // Interface 1 sets up no card reader, so the serial port stays closed even though COM1 has a
    // device.
    f.sysset->AttendInterface = 1;
    f.sysset->EmpCardType = 0;
    auto w = createWindow();
    EXPECT_FALSE(w->Comm1->Active());
    w->FormDestroy(); // closes a port that never opened: nothing happens
    EXPECT_FALSE(w->Comm1->Active());
    EXPECT_TRUE(f.boxes.shown.isEmpty());
}

} // namespace
