// The station binary as a process of its own: a copy in a folder of the test's, with its
// Sysconf.ini and database beside it, message boxes and window events written to a log
// (STATION_TEST_LOG), its own single-instance name and runtime folder, and the PC clock
// left alone (SetPcClock=0).
#include "startup_support.h"
#include "support/aes_encrypt_for_tests.h"
#include "support/socat_pty.h"
#include "support/test_database.h"

#include "foundation/aes.h"
#include "foundation/pubs.h"
#include "platform/db/connection.h"
#include "platform/db/query.h"
#include "platform/ini/inifile.h"
#include "platform/text/encoding.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <memory>

#include <unistd.h>

namespace {

// Bounds every wait in this file: for a log line, a process start or a process end.
constexpr int kBoundMs = 20000; // only reached when something is wrong

// A log that does not exist yet reads as no lines, so polling before the station's first line just
// sees an empty list. SkipEmptyParts drops the empty piece after the final newline.
QStringList readLines(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// Sleeps between checks instead of running events, since the awaited work happens in other
// processes.
template <class Pred> bool poll(Pred pred) {
    QElapsedTimer t;
    t.start();
    while (!pred() && t.elapsed() < kBoundMs)
        QThread::msleep(10);
    return pred();
}

// A process that is stopped when the test ends.
struct Child {
    QProcess process;
    // Kills only a process that is still running and waits for it, so an ASSERT that returns early
    // leaves no station or server behind.
    ~Child() {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(kBoundMs);
        }
    }
};

// Each test gets its own folder holding a copy of the station binary and a separate runtime
// folder. Every start() copies env as its base environment.
class StationProcess : public testing::Test {
protected:
    StationProcess() {
        const QString exe = dir.filePath(QStringLiteral("station"));
        EXPECT_TRUE(QFile::copy(QStringLiteral(STATION_EXE), exe));
        // ExeOwner is added so the copy can be started whatever permissions it was given.
        QFile::setPermissions(exe, QFile::permissions(exe) | QFile::ExeOwner);
        env = QProcessEnvironment::systemEnvironment();
        // offscreen lets the station create its window without a display.
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
        // Every station in one test shares this name, which the second start of
        // secondStartRestoresTheFirst relies on to find the first.
        env.insert(QStringLiteral("STATION_RUNONCE_NAME"), QStringLiteral("station-process-test"));
    }

    // Callers pass only their [ZR] and [Server] lines, and the [Station] section is appended after
    // them.
    void writeSysconf(const QString& serverLines) {
        startuptest::writeGbkFile(
            dir.filePath(QStringLiteral("Sysconf.ini")),
            serverLines +
                QStringLiteral("\n[Station]\nBroadcastAddress=127.0.0.1\nSetPcClock=0\n"));
    }

    // The schema plus version 600, the lowest start-up accepts in VersionBelowSixHundredStops, and
    // card type 9.
    void makeDatabase() {
        platform::CreateSqliteDatabase(
            dir.filePath(QStringLiteral("DAZuz.db")),
            testsupport::TestDatabase::readSource(QStringLiteral("db/schema.sql")) +
                QStringLiteral("\nINSERT INTO ZR_SYSPARA (SP_Name, SP_Value) "
                               "VALUES ('收银系统版本号', '600');"
                               // No card reader: a test never opens a real serial port.
                               "\nINSERT INTO ZR_SYSPARA (SP_Name, SP_Value) "
                               "VALUES ('员工卡类型', '9');"));
    }

    // Starts a station with its own log file.
    void start(Child& child, const QString& log) {
        // Copies env, so each child gets its own STATION_TEST_LOG without changing the fixture's
        // environment.
        QProcessEnvironment e = env;
        e.insert(QStringLiteral("STATION_TEST_LOG"), log);
        child.process.setProcessEnvironment(e);
        child.process.setWorkingDirectory(dir.path());
        // Standard error shows in the test's output unless captureErrors redirects it. Appending
        // keeps the output of both stations of a test.
        child.process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        if (captureErrors)
            child.process.setStandardErrorFile(errorsFile(), QIODevice::Append);
        child.process.start(dir.filePath(QStringLiteral("station")), {});
        // This only checks that the process started; readiness is judged later from its log.
        ASSERT_TRUE(child.process.waitForStarted(kBoundMs));
    }

    // Returns -1 when the station has not ended within kBoundMs and -2 when it crashed, so neither
    // can be mistaken for a real exit code such as 0 or 1.
    static int exitCode(Child& child) {
        if (!child.process.waitForFinished(kBoundMs))
            return -1;
        return child.process.exitStatus() == QProcess::NormalExit ? child.process.exitCode() : -2;
    }

    void secondStartRestoresTheFirst();
    QString errorsFile() const { return dir.filePath(QStringLiteral("stderr.txt")); }

    QTemporaryDir dir;
    QTemporaryDir runtime;
    QProcessEnvironment env;
    bool captureErrors = false; // the stations' standard error into errorsFile()
};

} // namespace

TEST_F(StationProcess, PortThatIsNoNumberEndsWithAnErrorBoxAndCodeOne) {
    // UDPPORT is no number, and the conversion error ends the station before anything else in the
    // file matters.
    writeSysconf(QStringLiteral("[Server]\nUDPPORT=abc\n"));
    const QString log = dir.filePath(QStringLiteral("station.log"));
    Child station;
    start(station, log);
    EXPECT_EQ(exitCode(station), 1);
    const QStringList lines = readLines(log);
    // Exactly one line, the box, so no window was made.
    ASSERT_EQ(lines.size(), 1) << lines.join(QLatin1Char('\n')).toStdString();
    // MB_ICONHAND, the empty application title as caption, the error's text.
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("box flags=16 caption= text=")))
        << lines[0].toStdString();
    // The box text names the bad value.
    EXPECT_TRUE(lines[0].contains(QStringLiteral("abc"))) << lines[0].toStdString();
}

// Starts a station to its window, then a second one, which must restore the first and end.
void StationProcess::secondStartRestoresTheFirst() {
    // The main server is given port 0 for both sockets, so it picks free ports and reports them on
    // its first output line.
    Child server;
    server.process.setProcessChannelMode(QProcess::SeparateChannels);
    server.process.start(QStringLiteral(MAINSERVER_EXE),
                         {QStringLiteral("--udp-port"), QStringLiteral("0"),
                          QStringLiteral("--tcp-port"), QStringLiteral("0")});
    ASSERT_TRUE(server.process.waitForStarted(kBoundMs));
    QString serverOut;
    // Appends whatever the server wrote within 50 ms. serverOut grows over the whole test, so
    // counts include every earlier line.
    auto readServer = [&] {
        server.process.waitForReadyRead(50);
        serverOut += QString::fromUtf8(server.process.readAll());
        return serverOut;
    };
    // The first newline means the ready line is complete.
    ASSERT_TRUE(poll([&] { return readServer().contains(QLatin1Char('\n')); }));
    // Group 1 is the UDP port and group 2 the TCP port, which is why the arg call below takes
    // group 2 for TCPPORT first.
    const QRegularExpressionMatch ready =
        QRegularExpression(QStringLiteral("ready udp (\\d+) tcp (\\d+)")).match(serverOut);
    ASSERT_TRUE(ready.hasMatch()) << serverOut.toStdString();

    writeSysconf(QStringLiteral("[ZR]\nTCPPORT=%1\n[Server]\nUDPPORT=%2\n数据库登录密码_SA=%3\n")
                     .arg(ready.captured(2), ready.captured(1),
                          testsupport::MakeStoredPasswordForTests("pw", "F3D0C7")));
    makeDatabase();

    const QString firstLog = dir.filePath(QStringLiteral("first.log"));
    Child first;
    start(first, firstLog);
    // The first station is up once its log shows the window.
    ASSERT_TRUE(poll([&] {
        return readLines(firstLog).contains(QStringLiteral("window frmRSKaoQinDaKa"));
    })) << readLines(firstLog).join(QLatin1Char('\n')).toStdString();
    // The server reports the first station's TCP link.
    ASSERT_TRUE(poll([&] { return readServer().contains(QStringLiteral("link ")); }));
    // The discovery count before the second station starts, compared again at the end.
    const int discoveries = serverOut.count(QStringLiteral("recv 901"));
    EXPECT_GE(discoveries, 1);

    const QString secondLog = dir.filePath(QStringLiteral("second.log"));
    Child second;
    start(second, secondLog);
    // Exit code 0 and an empty log: the second station showed no box and made no window.
    EXPECT_EQ(exitCode(second), 0);
    EXPECT_TRUE(readLines(secondLog).isEmpty())
        << readLines(secondLog).join(QLatin1Char('\n')).toStdString();
    // The first station logs that it was restored.
    EXPECT_TRUE(poll([&] { return readLines(firstLog).contains(QStringLiteral("restored")); }));
    // The second start never reached the network.
    readServer();
    // The same count of "recv 901" as before, so the second start sent no discovery.
    EXPECT_EQ(serverOut.count(QStringLiteral("recv 901")), discoveries);
    EXPECT_EQ(first.process.state(), QProcess::Running);
}

TEST_F(StationProcess, SecondStartRestoresTheFirstAndEndsWithoutAWindow) {
    secondStartRestoresTheFirst();
}

// What the employee and the operator were told, read from outside: a serial card reader on
// a pty, a swipe refused by the clock-in, a fragment dropped, the reader unplugged.
TEST_F(StationProcess, TheTestLogShowsWhatTheStationSaid) {
    Child server;
    server.process.setProcessChannelMode(QProcess::SeparateChannels);
    server.process.start(QStringLiteral(MAINSERVER_EXE),
                         {QStringLiteral("--udp-port"), QStringLiteral("0"),
                          QStringLiteral("--tcp-port"), QStringLiteral("0")});
    ASSERT_TRUE(server.process.waitForStarted(kBoundMs));
    QString serverOut;
    ASSERT_TRUE(poll([&] {
        server.process.waitForReadyRead(50);
        serverOut += QString::fromUtf8(server.process.readAll());
        return serverOut.contains(QLatin1Char('\n'));
    }));
    const QRegularExpressionMatch ready =
        QRegularExpression(QStringLiteral("ready udp (\\d+) tcp (\\d+)")).match(serverOut);
    ASSERT_TRUE(ready.hasMatch()) << serverOut.toStdString();

    // The station opens reader.Device() as COM1, while Send writes card data into the pty and Stop
    // ends it.
    testsupport::SocatPty reader;
    startuptest::writeGbkFile(
        dir.filePath(QStringLiteral("Sysconf.ini")),
        QStringLiteral("[ZR]\nTCPPORT=%1\n[Server]\nUDPPORT=%2\n数据库登录密码_SA=%3\n"
                       "[Station]\nBroadcastAddress=127.0.0.1\nSetPcClock=0\n"
                       "SerialDeviceCOM1=%4\n")
            .arg(ready.captured(2), ready.captured(1),
                 testsupport::MakeStoredPasswordForTests("pw", "F3D0C7"), reader.Device()));
    // Card type 0, unlike makeDatabase's 9, so the serial reader is used. One employee, ID 42,
    // holds the card number swiped below.
    platform::CreateSqliteDatabase(
        dir.filePath(QStringLiteral("DAZuz.db")),
        testsupport::TestDatabase::readSource(QStringLiteral("db/schema.sql")) +
            QStringLiteral("\nINSERT INTO ZR_SYSPARA (SP_Name, SP_Value) VALUES "
                           "('收银系统版本号', '600'), ('员工卡类型', '0'), ('员工考勤接口', '0');"
                           "\nINSERT INTO RS_DangAn (DA_ID, DA_CardID, DA_RenShiZhuangTai, "
                           "DA_XingMing) VALUES (42, '0000045678', 1, '赵强');"));

    const QString log = dir.filePath(QStringLiteral("station.log"));
    Child station;
    start(station, log);
    ASSERT_TRUE(poll([&] {
        return readLines(log).contains(QStringLiteral("window frmRSKaoQinDaKa"));
    })) << readLines(log).join(QLatin1Char('\n')).toStdString();

    // A full card number with CR LF. Any hint line passes, since the test checks only that the
    // employee was told something.
    reader.Send("0000045678\r\n");
    ASSERT_TRUE(poll([&] { return !readLines(log).filter(QStringLiteral("hint ")).isEmpty(); }))
        << readLines(log).join(QLatin1Char('\n')).toStdString();
    // Four digits without a line end are dropped and logged as hex bytes: "0045" is 30 30 34 35.
    reader.Send("0045");
    ASSERT_TRUE(poll([&] {
        return readLines(log).contains(
            QStringLiteral("log 串口读卡数据不完整,已丢弃: 30 30 34 35"));
    })) << readLines(log).join(QLatin1Char('\n')).toStdString();
    // Ending the pty is what the station sees as the reader being unplugged.
    reader.Stop();
    ASSERT_TRUE(poll([&] {
        return readLines(log).contains(QStringLiteral("log 读卡器(COM1)已断开,正在重新连接"));
    })) << readLines(log).join(QLatin1Char('\n')).toStdString();
    // The hint follows the log line.
    EXPECT_TRUE(poll([&] {
        return readLines(log).contains(QStringLiteral("hint 读卡器已断开,请检查读卡器!"));
    })) << readLines(log).join(QLatin1Char('\n')).toStdString();
    // No box: nothing stopped the operator.
    EXPECT_TRUE(readLines(log).filter(QStringLiteral("box ")).isEmpty())
        << readLines(log).join(QLatin1Char('\n')).toStdString();
}

// Without a desktop login: no warning about the runtime folder, a folder of the station's
// own (closed to others), and the single-instance guard still works.
TEST_F(StationProcess, WithoutARuntimeFolderTheStationStartsQuietlyInOneOfItsOwn) {
    // With no XDG_RUNTIME_DIR and TMPDIR pointing at runtime, the folder the station makes for
    // itself lands where the test can inspect it.
    env.remove(QStringLiteral("XDG_RUNTIME_DIR"));
    env.insert(QStringLiteral("TMPDIR"), runtime.path());
    // Both stations' standard error goes to errorsFile(), which is read below.
    captureErrors = true;
    secondStartRestoresTheFirst();
    const QString errors = readLines(errorsFile()).join(QLatin1Char('\n'));
    EXPECT_FALSE(errors.contains(QStringLiteral("XDG_RUNTIME_DIR"))) << errors.toStdString();
    // The folder name is station-runtime- followed by the user id.
    const QFileInfo own(
        QDir(runtime.path()).filePath(QStringLiteral("station-runtime-%1").arg(::getuid())));
    EXPECT_TRUE(own.isDir());
    // Owner (and so user) only: nothing for the group or others.
    EXPECT_EQ(own.permissions() & (QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup |
                                   QFile::ReadOther | QFile::WriteOther | QFile::ExeOther),
              QFile::Permissions());
    EXPECT_TRUE(
        own.permissions().testFlags(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
}

namespace {

// Runs a tool to its end; returns its standard output.
QString runTool(const QString& program, const QStringList& args, int* code = nullptr) {
    QProcess p;
    p.setProcessChannelMode(QProcess::SeparateChannels);
    p.start(program, args);
    // A tool that does not end in time fails this expectation, yet whatever output it gave is
    // still returned.
    EXPECT_TRUE(p.waitForFinished(kBoundMs));
    if (code)
        *code = p.exitCode();
    return QString::fromUtf8(p.readAllStandardOutput());
}

} // namespace

TEST(Encpass, StoredTextDecryptsToPasswordAndLogin) {
    struct Case {
        QStringList args;
        QByteArray key;
        QByteArray plain;
    };
    // A plain password; a --login case whose plain text is the GBK password, then \r, then the
    // login; and a --key case encrypted with another key.
    const Case cases[] = {
        {{QStringLiteral("Secret-pw")}, "F3D0C7", "Secret-pw"},
        {{QStringLiteral("--login"), QStringLiteral("station"),
          QStringLiteral("密码16个字节以上的口令")},
         "F3D0C7",
         platform::ToGbk(QStringLiteral("密码16个字节以上的口令")) + "\rstation"},
        {{QStringLiteral("--key"), QStringLiteral("Another key"), QStringLiteral("x")},
         "Another key",
         "x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.join(QLatin1Char(' ')).toStdString());
        // trimmed() removes the newline after the printed text.
        const QString stored = runTool(QStringLiteral(ENCPASS_EXE), c.args).trimmed();
        // The stored text is 16 header characters followed by whole 32-digit groups, one per
        // 16-byte block.
        EXPECT_EQ((stored.size() - 16) % 32, 0);
        QByteArray plain = foundation::AesDecryptHex(stored, c.key, foundation::kAesKey128);
        // The plain text is padded with zero bytes to the block size, and the padding is stripped
        // before comparing.
        while (!plain.isEmpty() && plain.back() == '\0')
            plain.chop(1);
        EXPECT_EQ(plain, c.plain);
    }
    // Each run takes another header.
    EXPECT_NE(runTool(QStringLiteral(ENCPASS_EXE), {QStringLiteral("a")}),
              runTool(QStringLiteral(ENCPASS_EXE), {QStringLiteral("a")}));
    int code = 0;
    // A password ending in a space is refused with a non-zero exit code.
    runTool(QStringLiteral(ENCPASS_EXE), {QStringLiteral("trailing ")}, &code);
    EXPECT_NE(code, 0); // would be cut off by the station's trimming
}

TEST(DemoVenue, DatabaseAndSysconfTheStationCanUse) {
    QTemporaryDir dir;
    // The tool writes a database and a Sysconf.ini into dir and prints the ports the file holds.
    const QString out = runTool(QStringLiteral(DEMO_VENUE_EXE), {dir.path()});
    EXPECT_EQ(out.trimmed(), QStringLiteral("udp 23456 tcp 34567"));

    const platform::TIniFile ini(dir.filePath(QStringLiteral("Sysconf.ini")));
    // The default "x" would come back for a missing key, so empty here means the key is present
    // and empty.
    EXPECT_TRUE(
        ini.ReadString(QStringLiteral("Server"), QStringLiteral("主控IP"), QStringLiteral("x"))
            .isEmpty());
    EXPECT_EQ(ini.ReadString(QStringLiteral("Station"), QStringLiteral("BroadcastAddress"), {}),
              QStringLiteral("127.0.0.1"));
    EXPECT_EQ(ini.ReadString(QStringLiteral("Station"), QStringLiteral("SetPcClock"), {}),
              QStringLiteral("0"));
    const QByteArray plain = foundation::AesDecryptHex(
        ini.ReadString(QStringLiteral("Server"), QStringLiteral("数据库登录密码_SA"), {}), "F3D0C7",
        foundation::kAesKey128);
    // Only the first four bytes are checked.
    EXPECT_EQ(plain.left(4), QByteArrayLiteral("demo"));

    platform::DbSettings settings;
    settings.sqliteFolder = dir.path();
    // The SQLite folder setting is process-wide: it points at dir for this query and is put back
    // afterwards.
    const platform::DbSettings previous = platform::GetDbSettings();
    platform::SetDbSettings(settings);
    {
        // The braces end the connection and query before the settings are restored.
        platform::TADOConnection c;
        c.SetConnectionString(foundation::GetConnectionString(
            QStringLiteral("127.0.0.1"), QStringLiteral("DAZuz"), QStringLiteral("SQL"), {}));
        platform::TADOQuery q;
        q.SetConnection(&c);
        q.SQL().SetText(
            QStringLiteral("Select SP_Value from ZR_SYSPARA Where SP_Name='收银系统版本号'"));
        q.Open();
        ASSERT_EQ(q.RecordCount(), 1);
        EXPECT_EQ(q.FieldByName(QStringLiteral("SP_Value")).AsString(), QStringLiteral("600"));
    }
    platform::SetDbSettings(previous);

    // An edited Sysconf.ini stays; the database is made again only when asked or changed.
    startuptest::writeGbkFile(dir.filePath(QStringLiteral("Sysconf.ini")),
                              QStringLiteral("[Server]\nUDPPORT=4000\n"));
    // The edited UDPPORT is kept, while TCP stays at the tool's default.
    EXPECT_EQ(runTool(QStringLiteral(DEMO_VENUE_EXE), {dir.path()}).trimmed(),
              QStringLiteral("udp 4000 tcp 34567"));
    // --fresh writes the default ports again.
    EXPECT_EQ(
        runTool(QStringLiteral(DEMO_VENUE_EXE), {QStringLiteral("--fresh"), dir.path()}).trimmed(),
        QStringLiteral("udp 23456 tcp 34567"));
}
