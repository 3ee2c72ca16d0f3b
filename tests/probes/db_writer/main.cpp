// A station-like writer on the SQLite file DAZuz.db in FOLDER, through the database layer:
//
//   db_writer FOLDER WRITER [LOG_COPY_AFTER_MS]
//
// Connects, writes "ready", then waits for commands on standard input:
//   go      write punches one after another, each in a write transaction of its own, with
//           the event loop running between two (as between two swipes): row
//           (Writer, Seq, Started) into Punch, then "ok SEQ T0 T1" once committed or
//           "fail SEQ T0 T1 MESSAGE" (T0, T1: CLOCK_MONOTONIC microseconds around it)
//   pause   stop writing until the next "go"; "paused" once no write is under way
//   stop    end; "done" is the last line
// A second connection of the process reads now and then, and a third one is opened, used
// and closed, as a station's other connections and its counters' do.
#include "platform/db/db.h"
#include "platform/db/transaction.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTimer>

#include <cstdio>
#include <ctime>
#include <string>

#include <unistd.h>

namespace {

long long nowUs() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<long long>(t.tv_sec) * 1000000 + t.tv_nsec / 1000;
}

const QString kConnection =
    QStringLiteral("Provider=SQLOLEDB.1;Password=pw;Persist Security Info=True;User ID=sa;"
                   "Initial Catalog=DAZuz;Data Source=127.0.0.1");

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 3) {
        std::fprintf(stderr, "usage: db_writer FOLDER WRITER [LOG_COPY_AFTER_MS]\n");
        return 2;
    }
    platform::DbSettings settings;
    settings.sqliteFolder = args[1];
    if (args.size() > 3)
        settings.sqliteLogCopyAfterMs = args[3].toInt();
    platform::SetDbSettings(settings);
    const QString writer = args[2];

    platform::TADOConnection main;
    platform::TADOConnection other;
    main.SetConnectionString(kConnection);
    other.SetConnectionString(kConnection);
    try {
        main.Open();
        other.Open();
    } catch (const platform::Exception& e) {
        std::fprintf(stderr, "%s\n", qPrintable(e.message()));
        return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);

    int seq = 0;
    bool running = false;
    auto write = [&] {
        ++seq;
        const long long t0 = nowUs();
        QString error;
        try {
            platform::TWriteTransaction transaction(main);
            platform::TADOCommand cmd;
            cmd.SetConnection(&main);
            cmd.SetCommandText(QStringLiteral(
                "Insert Into Punch (Writer, Seq, Started) Values (:Writer, :Seq, :Started)"));
            cmd.Parameters().ParamByName(QStringLiteral("Writer")).SetValue(writer);
            cmd.Parameters().ParamByName(QStringLiteral("Seq")).SetValue(seq);
            cmd.Parameters().ParamByName(QStringLiteral("Started")).SetValue(t0);
            cmd.Execute();
            transaction.Commit();
        } catch (const platform::Exception& e) {
            error = e.message();
        }
        const long long t1 = nowUs();
        if (error.isEmpty())
            std::printf("ok %d %lld %lld\n", seq, t0, t1);
        else
            std::printf("fail %d %lld %lld %s\n", seq, t0, t1, qPrintable(error.simplified()));
        std::fflush(stdout);
        if (seq % 10 == 0) {
            try {
                platform::TADOConnection counter;
                counter.SetConnectionString(kConnection);
                platform::TADOQuery q;
                q.SetConnection(seq % 20 == 0 ? &other : &counter);
                q.SQL().SetText(QStringLiteral("Select Count(*) From Punch"));
                q.Open();
            } catch (const platform::Exception&) {
            }
        }
    };

    QTimer pace;
    pace.setInterval(2);
    QObject::connect(&pace, &QTimer::timeout, [&] {
        if (running)
            write();
    });
    pace.start();

    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    std::string line;
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char c = 0;
        while (::read(STDIN_FILENO, &c, 1) == 1) {
            if (c != '\n') {
                line += c;
                continue;
            }
            if (line == "go")
                running = true;
            else if (line == "pause") {
                running = false;
                std::printf("paused\n");
                std::fflush(stdout);
            } else if (line == "stop")
                app.quit();
            line.clear();
            return;
        }
        app.quit(); // the test went away
    });
    app.exec();
    main.Close();
    other.Close();
    std::printf("done\n");
    std::fflush(stdout);
    return 0;
}
