// Start-up to the main window, the real station binary as a process: once with the main
// server found by discovery (the stand-in answering on loopback), once with its address
// configured (主控IP). Runs of the two kinds alternate; the medians and their ratio are
// printed. Run: build/bench/bench_startup [runs per kind, default 15]

#include "platform/db/connection.h"
#include "platform/text/encoding.h"
#include "support/aes_encrypt_for_tests.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <vector>

namespace {

constexpr int kBoundMs = 30000;

// Reads a file below the source tree as UTF-8; a missing file throws, which main catches, printing
// the message and exiting with 1.
QString readSource(const QString& relative) {
    QFile f(QStringLiteral(STATION_SOURCE_DIR "/") + relative);
    if (!f.open(QIODevice::ReadOnly))
        throw std::runtime_error("cannot read " + relative.toStdString());
    return QString::fromUtf8(f.readAll());
}

// Truncates any earlier content, then writes the text encoded by platform::ToGbk; Sysconf.ini is
// written this way.
void writeGbk(const QString& path, const QString& text) {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw std::runtime_error("cannot write " + path.toStdString());
    f.write(platform::ToGbk(text));
}

// The main-server stand-in on loopback, for the whole run.
class MainServer {
public:
    MainServer() {
        process_.setProcessChannelMode(QProcess::SeparateChannels);
        process_.start(QStringLiteral(MAINSERVER_EXE),
                       {QStringLiteral("--udp-port"), QStringLiteral("0"),
                        QStringLiteral("--tcp-port"), QStringLiteral("0")});
        if (!process_.waitForStarted(kBoundMs))
            throw std::runtime_error("main-server stand-in does not start");
        QString out;
        QElapsedTimer t;
        t.start();
        QRegularExpressionMatch ready;
        // The pattern is matched against all output read so far, so a ready line split over two
        // reads still matches once it is complete; each pass waits at most 50 ms for more output.
        while (
            !(ready = QRegularExpression(QStringLiteral("ready udp (\\d+) tcp (\\d+)")).match(out))
                 .hasMatch() &&
            t.elapsed() < kBoundMs) {
            process_.waitForReadyRead(50);
            out += QString::fromUtf8(process_.readAllStandardOutput());
        }
        if (!ready.hasMatch())
            throw std::runtime_error("main-server stand-in gives no ports");
        udpPort = ready.captured(1);
        tcpPort = ready.captured(2);
    }
    ~MainServer() {
        process_.kill();
        process_.waitForFinished(kBoundMs);
    }
    // Its log of datagrams is not needed; keep the pipe from filling.
    void drain() {
        // A zero timeout only polls, pulling what is already in the pipe without blocking; the
        // read then discards it. main calls this once per pair of runs.
        process_.waitForReadyRead(0);
        process_.readAllStandardOutput();
    }

    QString udpPort;
    QString tcpPort;

private:
    QProcess process_;
};

// A program folder with the station, its database and a Sysconf.ini.
class Venue {
public:
    Venue(const MainServer& server, bool configured) {
        const QString exe = dir_.filePath(QStringLiteral("station"));
        if (!QFile::copy(QStringLiteral(STATION_EXE), exe))
            throw std::runtime_error("cannot copy the station");
        QFile::setPermissions(exe, QFile::permissions(exe) | QFile::ExeOwner);
        platform::CreateSqliteDatabase(
            dir_.filePath(QStringLiteral("DAZuz.db")),
            readSource(QStringLiteral("db/schema.sql")) +
                QStringLiteral("\nINSERT INTO ZR_SYSPARA (SP_Name, SP_Value) "
                               "VALUES ('收银系统版本号', '600');"
                               "\nINSERT INTO ZR_SYSPARA (SP_Name, SP_Value) "
                               "VALUES ('员工卡类型', '9');"));
        writeGbk(dir_.filePath(QStringLiteral("Sysconf.ini")),
                 QStringLiteral("[ZR]\nTCPPORT=%1\n[Server]\nUDPPORT=%2\n数据库登录密码_SA=%3\n"
                                "主控IP=%4\n[Station]\nBroadcastAddress=127.0.0.1\nSetPcClock=0\n")
                     .arg(server.tcpPort, server.udpPort,
                          testsupport::MakeStoredPasswordForTests("pw", "F3D0C7"),
                          configured ? QStringLiteral("127.0.0.1") : QString()));
    }

    // Milliseconds from the start of the process to its main window.
    double startToWindow(int run) {
        // A separate log per run keeps the window line of an earlier run from ending this wait;
        // run -1 is the warm-up.
        const QString log = dir_.filePath(QStringLiteral("station-%1.log").arg(run));
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime_.path());
        // The name carries this benchmark's pid, so two benchmarks running at once use different
        // names.
        env.insert(QStringLiteral("STATION_RUNONCE_NAME"),
                   QStringLiteral("bench-startup-%1").arg(QCoreApplication::applicationPid()));
        env.insert(QStringLiteral("STATION_TEST_LOG"), log);
        QProcess station;
        station.setProcessEnvironment(env);
        station.setWorkingDirectory(dir_.path());
        station.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        station.setStandardOutputFile(QProcess::nullDevice());
        // The timer starts before start(), so the figure includes creating the process.
        QElapsedTimer t;
        t.start();
        station.start(dir_.filePath(QStringLiteral("station")), {});
        if (!station.waitForStarted(kBoundMs))
            throw std::runtime_error("the station does not start");
        double ms = -1;
        // Rereads the whole log every 0.5 ms; the window line ends the wait, a line containing
        // "box " throws with the log's text, and when kBoundMs passes ms is still -1.
        while (t.elapsed() < kBoundMs) {
            QFile f(log);
            if (f.open(QIODevice::ReadOnly)) {
                const QByteArray text = f.readAll();
                if (text.contains("window frmRSKaoQinDaKa")) {
                    ms = static_cast<double>(t.nsecsElapsed()) / 1e6;
                    break;
                }
                if (text.contains("box "))
                    throw std::runtime_error("the station showed a message: " + text.toStdString());
            }
            QThread::usleep(500);
        }
        // The time is already taken, so the kill does not count; the next run begins with this
        // instance finished.
        station.kill();
        station.waitForFinished(kBoundMs);
        if (ms < 0)
            throw std::runtime_error("no window within the bound");
        return ms;
    }

private:
    QTemporaryDir dir_;
    QTemporaryDir runtime_;
};

// Takes v by value so sorting leaves the caller's vector in run order; an even count averages the
// middle pair, e.g. {40, 10, 30, 20} sorts to 10, 20, 30, 40 and gives 25. runs is at least 1, so
// v is never empty.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // A non-numeric or non-positive argument gives toInt 0 or less, which becomes 1.
    const int runs = argc > 1 ? std::max(1, QString::fromLocal8Bit(argv[1]).toInt()) : 15;
    try {
        MainServer server;
        Venue discovered(server, false);
        Venue configured(server, true);
        // One of each first, to load the binary and the libraries into the page cache.
        discovered.startToWindow(-1);
        configured.startToWindow(-1);
        std::vector<double> d;
        std::vector<double> c;
        for (int i = 0; i < runs; ++i) {
            // Alternating order, so that drift in the machine's load hits both kinds alike.
            if (i % 2 == 0) {
                d.push_back(discovered.startToWindow(i));
                c.push_back(configured.startToWindow(i));
            } else {
                c.push_back(configured.startToWindow(i));
                d.push_back(discovered.startToWindow(i));
            }
            server.drain();
        }
        const double md = median(d);
        const double mc = median(c);
        std::printf("start-up to window, median of %d runs each\n", runs);
        std::printf("  server address configured: %8.1f ms\n", mc);
        std::printf("  server found by discovery:  %8.1f ms\n", md);
        // Above 1 means discovery is slower, e.g. 900 ms over 600 ms prints 1.50.
        std::printf("  ratio discovery/configured: %8.2f\n", md / mc);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_startup: %s\n", e.what());
        return 1;
    }
    return 0;
}
