// The demo as a newcomer meets it: the venue made by tools/demo-venue, the real station with
// the main-server stand-in and a pty reader as scripts/run.sh starts them, the README's
// swipes through scripts/swipe.sh, at several hours of the day. The hour is the venue
// maker's and the station's own, through libfaketime; the machine's clock is never changed.
#include "platform/text/encoding.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <functional>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int kBoundMs = 30000; // only reached when something is wrong

const QString kSource = QStringLiteral(STATION_SOURCE_DIR);

bool poll(const std::function<bool()>& pred) {
    QElapsedTimer t;
    t.start();
    while (!pred() && t.elapsed() < kBoundMs)
        QThread::msleep(20);
    return pred();
}

QString readText(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// A process that is stopped when the test ends.
struct Child {
    QProcess process;
    ~Child() { stop(); }
    void stop() {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(kBoundMs);
        }
    }
};

// The environment that starts a process's clock at a moment ("yyyy-MM-dd hh:mm:ss").
void setClock(QProcessEnvironment& env, const QString& moment) {
    env.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(FAKETIME_LIB));
    env.insert(QStringLiteral("FAKETIME"), QLatin1Char('@') + moment);
    env.insert(QStringLiteral("FAKETIME_DONT_FAKE_MONOTONIC"), QStringLiteral("1"));
    env.insert(QStringLiteral("NO_FAKE_STAT"), QStringLiteral("1"));
    // In an instrumented build the preloaded library comes before the sanitizer's runtime,
    // and the allocator must not read the clock: it would do so holding its lock, and the
    // library's first clock call looks up symbols, which allocates.
    const QString asan = env.value(QStringLiteral("ASAN_OPTIONS"));
    env.insert(
        QStringLiteral("ASAN_OPTIONS"),
        asan + (asan.isEmpty() ? "" : ":") +
            QStringLiteral("verify_asan_link_order=0:allocator_release_to_os_interval_ms=-1"));
}

struct Hour {
    const char* name;
    const char* made; // the minute the venue is made; 2026-01-10 is a Saturday
    int fine;         // 王芳's: 30, or 50 on a Saturday business date (the special-day plan)
};

void PrintTo(const Hour& h, std::ostream* os) {
    *os << h.name;
}

class DemoAtAnyHour : public testing::TestWithParam<Hour> {
protected:
    DemoAtAnyHour() {
        EXPECT_TRUE(QFileInfo::exists(QStringLiteral(FAKETIME_LIB)))
            << "libfaketime is missing: bash scripts/setup.sh installs it (package faketime)";
        env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
        env.insert(QStringLiteral("BUILD_DIR"), dir.path());
    }
    ~DemoAtAnyHour() override {
        QSqlDatabase::removeDatabase(QStringLiteral("demo-run-test"));
        removePortLock();
    }

    // A station killed by the test leaves the serial port's lock file behind.
    void removePortLock() {
        QFile::remove(
            QStringLiteral("/var/lock/LCK..") +
            path(QStringLiteral("reader-station")).replace(QLatin1Char('/'), QLatin1Char('_')));
    }

    QString path(const QString& name) const { return dir.filePath(name); }

    // Runs a program to its end; its standard output, or a failure.
    QString run(const QString& program, const QStringList& args, const QProcessEnvironment& e) {
        QProcess p;
        p.setProcessEnvironment(e);
        p.setWorkingDirectory(kSource);
        p.start(program, args);
        EXPECT_TRUE(p.waitForFinished(kBoundMs)) << program.toStdString();
        EXPECT_EQ(p.exitCode(), 0)
            << program.toStdString() << ": " << p.readAllStandardError().toStdString();
        return QString::fromUtf8(p.readAllStandardOutput());
    }

    // The stand-in on ports of its own, written into the demo's Sysconf.ini.
    void startServer() {
        server.process.start(QStringLiteral(MAINSERVER_EXE),
                             {QStringLiteral("--udp-port"), QStringLiteral("0"),
                              QStringLiteral("--tcp-port"), QStringLiteral("0")});
        ASSERT_TRUE(server.process.waitForStarted(kBoundMs));
        QString out;
        ASSERT_TRUE(poll([&] {
            server.process.waitForReadyRead(20);
            out += QString::fromUtf8(server.process.readAllStandardOutput());
            return out.contains(QLatin1Char('\n'));
        }));
        const QRegularExpressionMatch ready =
            QRegularExpression(QStringLiteral("ready udp (\\d+) tcp (\\d+)")).match(out);
        ASSERT_TRUE(ready.hasMatch()) << out.toStdString();
        QFile ini(path(QStringLiteral("Sysconf.ini")));
        ASSERT_TRUE(ini.open(QIODevice::ReadOnly));
        QString text = platform::FromGbk(ini.readAll());
        ini.close();
        text.replace(QStringLiteral("UDPPORT=23456"),
                     QStringLiteral("UDPPORT=") + ready.captured(1));
        text.replace(QStringLiteral("TCPPORT=34567"),
                     QStringLiteral("TCPPORT=") + ready.captured(2));
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ini.write(platform::ToGbk(text));
    }

    // The reader's pty pair, linked where the demo's Sysconf.ini and scripts/swipe.sh look.
    void startReader() {
        const QString options = QStringLiteral("pty,raw,echo=0,link=");
        reader.process.start(QStringLiteral("socat"),
                             {options + path(QStringLiteral("reader-station")),
                              options + path(QStringLiteral("reader"))});
        ASSERT_TRUE(poll([&] {
            return QFileInfo::exists(path(QStringLiteral("reader-station"))) &&
                   QFileInfo::exists(path(QStringLiteral("reader")));
        }));
    }

    // A station beside the demo files, its clock starting at a moment, its own log.
    void startStation(Child& station, const QString& moment, const QString& log) {
        QProcessEnvironment e = env;
        setClock(e, moment);
        e.insert(QStringLiteral("STATION_TEST_LOG"), path(log));
        e.insert(QStringLiteral("STATION_RUNONCE_NAME"),
                 QStringLiteral("demo-run-test-%1-%2").arg(::getpid()).arg(++stations));
        station.process.setProcessEnvironment(e);
        station.process.setWorkingDirectory(dir.path());
        station.process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        station.process.start(path(QStringLiteral("station")), {});
        ASSERT_TRUE(station.process.waitForStarted(kBoundMs));
        ASSERT_TRUE(poll([&] { return readText(path(log)).contains(QStringLiteral("window ")); }))
            << readText(path(log)).toStdString();
    }

    void swipe(const char* card) {
        run(QStringLiteral("bash"),
            {kSource + QStringLiteral("/scripts/swipe.sh"), QString::fromLatin1(card)}, env);
    }

    QStringList slips(const QString& title) const {
        return QDir(path(QStringLiteral("slips")))
            .entryList({QStringLiteral("*-") + title + QStringLiteral(".pdf")}, QDir::Files);
    }

    // First column of the first row, from the station's database.
    QVariant value(const QString& sql) {
        const QString name = QStringLiteral("demo-run-test");
        QSqlDatabase db = QSqlDatabase::contains(name)
                              ? QSqlDatabase::database(name)
                              : QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(path(QStringLiteral("DAZuz.db")));
        EXPECT_TRUE(db.isOpen() || db.open());
        QSqlQuery q(db);
        EXPECT_TRUE(q.exec(sql)) << sql.toStdString();
        const QVariant v = q.next() ? q.value(0) : QVariant();
        q.finish();
        return v;
    }
    int number(const QString& sql) { return value(sql).toInt(); }

    QTemporaryDir dir;
    QTemporaryDir runtime;
    QProcessEnvironment env;
    Child server;
    Child reader;
    int stations = 0;
};

} // namespace

TEST_P(DemoAtAnyHour, TheReadmesSwipesShowWhatItPromises) {
    const Hour& h = GetParam();
    const QString made = QString::fromLatin1(h.made) + QStringLiteral(":00");
    ASSERT_TRUE(QFile::copy(QStringLiteral(STATION_EXE), path(QStringLiteral("station"))));

    // As scripts/run.sh prepares the folder, at the hour of the case.
    QProcessEnvironment maker = env;
    setClock(maker, made);
    EXPECT_EQ(run(QStringLiteral(DEMO_VENUE_EXE), {dir.path()}, maker).trimmed(),
              QStringLiteral("udp 23456 tcp 34567"));
    run(QStringLiteral(DESIGNPACK_TOOL),
        {QStringLiteral("demo"), path(QStringLiteral("DAZuz.db")), kSource + "/db/designs"}, env);
    startServer();
    startReader();
    const QString date =
        value(QStringLiteral("Select SP_Value From ZR_SYSPARA Where SP_Name='系统日期'"))
            .toString();
    ASSERT_FALSE(date.isEmpty());
    const auto row = [&](int employee) {
        return QStringLiteral("From RS_KaoQinPaiBan Where DA_ID=%1 And YGPB_RiQi='%2'")
            .arg(employee)
            .arg(date);
    };

    {
        // A minute after the venue was made.
        Child station;
        const QString log = QStringLiteral("station.log");
        startStation(station,
                     QDateTime::fromString(made, QStringLiteral("yyyy-MM-dd hh:mm:ss"))
                         .addSecs(60)
                         .toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")),
                     log);

        swipe("0000023456"); // 李娜
        EXPECT_TRUE(poll([&] { return slips(QStringLiteral("台票充值单")).size() == 1; }))
            << readText(path(log)).toStdString();
        swipe("0000012345"); // 张伟
        EXPECT_TRUE(poll([&] { return readText(path(log)).contains("log QT001 上班考勤正常!"); }))
            << readText(path(log)).toStdString();
        swipe("0000034567"); // 王芳
        EXPECT_TRUE(poll([&] { return slips(QStringLiteral("迟到罚款单")).size() == 1; }))
            << readText(path(log)).toStdString();
        swipe("0000045678"); // 赵强
        EXPECT_TRUE(poll([&] { return readText(path(log)).contains("hint 赵强,人事状态非在职!"); }))
            << readText(path(log)).toStdString();

        const QString said = readText(path(log));
        EXPECT_FALSE(said.contains(QStringLiteral("考勤无效"))) << said.toStdString();
        EXPECT_FALSE(said.contains(QStringLiteral("\nbox "))) << said.toStdString();
        EXPECT_EQ(said.count(QStringLiteral("hint 上班考勤正常")), 2) << said.toStdString();
        EXPECT_TRUE(said.contains(QStringLiteral("hint 上班迟到"))) << said.toStdString();

        EXPECT_EQ(value("Select YGPB_KaoQingZhuangTai " + row(1002)).toString(), "04");
        EXPECT_EQ(value("Select YGPB_KaoQingZhuangTai " + row(1001)).toString(), "04");
        EXPECT_EQ(value("Select YGPB_KaoQingZhuangTai " + row(1003)).toString(), "08");
        EXPECT_EQ(number("Select Count(*) From RS_KaoQinMingXi Where DA_ID=1004"), 0);
        // 李娜's ticket out of her one-card balance, 王芳's fine in the one-card ledger.
        EXPECT_EQ(number(QStringLiteral("Select Sum(GGD_PayedMoney) From GongGuanDetail Where "
                                        "GGD_DangAnID=1002 And GGD_State=3 And GGD_TheDate='%1'")
                             .arg(date)),
                  100);
        EXPECT_EQ(number("Select DA_YKT_Balance From RS_DangAn Where DA_ID=1002"), 1400);
        EXPECT_EQ(number("Select Sum(YKTD_DRMoney) From RS_YKT_Detail Where YKTD_DangAnID=1003 "
                         "And YKTD_XiaoFeiFenLei='12'"),
                  h.fine);
        EXPECT_EQ(number("Select DA_YKT_Balance From RS_DangAn Where DA_ID=1003"), 300 - h.fine);
        // Both opening balances were carried into the business date's period.
        EXPECT_EQ(number(QStringLiteral("Select Count(*) From RS_YKT_Detail Where YKTD_Flag='B' "
                                        "And YKTD_ZhangQi='%1'")
                             .arg(QString(date).remove(QLatin1Char('-')).left(6))),
                  2);
        station.stop();
        removePortLock();
    }

    {
        // DEMO_LEAVE=1: a minute after the roster's last shift ended, 李娜 leaves.
        const QString leave =
            run(QStringLiteral(DEMO_VENUE_EXE), {QStringLiteral("--departure"), dir.path()}, env)
                .trimmed();
        Child station;
        const QString log = QStringLiteral("leave.log");
        startStation(station, leave, log);
        swipe("0000023456");
        EXPECT_TRUE(poll([&] { return slips(QStringLiteral("退台票单")).size() == 1; }))
            << readText(path(log)).toStdString();
        EXPECT_TRUE(readText(path(log)).contains(QStringLiteral("hint 正常下班--全天出勤")))
            << readText(path(log)).toStdString();
        EXPECT_EQ(value("Select YGPB_KaoQingZhuangTai " + row(1002)).toString(), "01");
        EXPECT_EQ(number(QStringLiteral("Select Sum(GGD_PayedMoney) From GongGuanDetail Where "
                                        "GGD_DangAnID=1002 And GGD_State=-1 And GGD_TheDate='%1'")
                             .arg(date)),
                  -100);
        EXPECT_EQ(number("Select DA_YKT_Balance From RS_DangAn Where DA_ID=1002"), 1500);
    }
}

INSTANTIATE_TEST_SUITE_P(Demo, DemoAtAnyHour,
                         testing::Values(Hour{"AtTenPastThree", "2026-03-10 03:10", 30},
                                         Hour{"SaturdayAtTwentyToTwelve", "2026-01-10 11:40", 50},
                                         Hour{"AtFiveToTen", "2026-03-10 21:55", 30},
                                         Hour{"AfterMidnight", "2026-03-11 00:20", 30}),
                         [](const testing::TestParamInfo<Hour>& info) {
                             return std::string(info.param.name);
                         });

// A second scripts/run.sh while a demo runs ends at once and leaves the demo's files alone.
TEST(DemoRunScript, SecondRunEndsAtOnceTouchingNothing) {
    QTemporaryDir dir;
    const QString log = dir.filePath(QStringLiteral("mainserver.log"));
    const QString input = dir.filePath(QStringLiteral("mainserver.in"));
    {
        QFile f(log);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("ready udp 23456 tcp 34567\nrecv 901 127.0.0.1:40000\n");
    }
    ASSERT_EQ(::mkfifo(QFile::encodeName(input).constData(), 0600), 0);
    // The running demo's lock, as its run.sh holds it.
    const int lock =
        ::open(QFile::encodeName(dir.filePath(QStringLiteral("demo.lock"))).constData(),
               O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(lock, 0);
    ASSERT_EQ(::flock(lock, LOCK_EX | LOCK_NB), 0);
    ASSERT_EQ(::write(lock, "4242\n", 5), 5);

    QProcess second;
    QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
    e.insert(QStringLiteral("BUILD_DIR"), dir.path());
    second.setProcessEnvironment(e);
    second.start(QStringLiteral("bash"), {kSource + QStringLiteral("/scripts/run.sh")});
    const bool ended = second.waitForFinished(kBoundMs);
    if (!ended)
        second.kill();
    ASSERT_TRUE(ended);
    EXPECT_EQ(second.exitCode(), 1);
    const QString said = QString::fromUtf8(second.readAllStandardError());
    EXPECT_TRUE(said.contains(QStringLiteral("already running"))) << said.toStdString();
    EXPECT_TRUE(said.contains(QStringLiteral("4242"))) << said.toStdString();

    EXPECT_EQ(readText(log),
              QStringLiteral("ready udp 23456 tcp 34567\nrecv 901 127.0.0.1:40000\n"));
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(input).constData(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::System | QDir::NoDotAndDotDot),
              (QStringList{QStringLiteral("demo.lock"), QStringLiteral("mainserver.in"),
                           QStringLiteral("mainserver.log")}));
    ::close(lock);
}
