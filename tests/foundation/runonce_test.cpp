/*
 * Exercises the single-instance guard across real processes. Each Probe starts the RUNONCE_PROBE
 * program, which writes space-separated key=value lines to a log file that the test polls. The
 * first start claims a lock file and a socket in the runtime folder and keeps running. A later
 * start logs already=1, asks the first over the socket to restore its windows and exits with 0;
 * the first then logs a restored line. The fixture gives every test its own runtime folder and
 * guard name through the child environment, and the last test calls RestoreApplicationWindows
 * inside the test process on offscreen windows.
 */
#include "foundation/runonce.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMainWindow>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

constexpr int kWaitMs =
    15000; // generous bound for a loaded machine; never waited out when all is well

// One station stand-in process with its log file.
class Probe {
public:
    // Only stdout is read by QProcess. The probe's stderr goes straight to the test's stderr, so
    // its diagnostics show up next to a failure.
    Probe(const QString& log, const QProcessEnvironment& env) : log_(log) {
        process_.setProcessEnvironment(env);
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    }
    // A probe still running after a failed assertion would keep the guard's lock, so it is killed
    // before the next test starts.
    ~Probe() {
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished(kWaitMs);
        }
    }

    // The log path always comes first, ahead of the options. ASSERT_TRUE only returns from this
    // void method, so a failed start ends this call but not the test.
    void start(const QStringList& options = {}) {
        process_.start(QStringLiteral(RUNONCE_PROBE), QStringList{log_} + options);
        ASSERT_TRUE(process_.waitForStarted(kWaitMs));
    }
    // Rereads the whole log on each call and drops blank lines. A log that does not exist yet
    // reads as no lines, so waiting callers simply try again.
    QStringList lines() const {
        QFile f(log_);
        if (!f.open(QIODevice::ReadOnly | QIODevice::Text))
            return {};
        return QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }
    // The first log line starting with the prefix, waiting for it up to the bound.
    QString waitFor(const QString& prefix) const {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < kWaitMs) {
            for (const QString& line : lines())
                if (line.startsWith(prefix))
                    return line;
            QThread::msleep(5);
        }
        ADD_FAILURE() << "no line " << prefix.toStdString() << " in " << log_.toStdString() << ":\n"
                      << lines().join(QLatin1Char('\n')).toStdString();
        return QString();
    }
    // Waits for exactly count matching lines; a count that stays above the target also ends in
    // false after the bound.
    bool waitForCount(const QString& prefix, int count) const {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < kWaitMs) {
            int n = 0;
            for (const QString& line : lines())
                if (line.startsWith(prefix))
                    ++n;
            if (n == count)
                return true;
            QThread::msleep(5);
        }
        return false;
    }
    // Runs to the end: returns the exit code, -1 for a crash or a hang.
    int finish() {
        // A timeout counts as -1 like a crash, so a probe that never exits fails the exit-code
        // check.
        if (!process_.waitForFinished(kWaitMs))
            return -1;
        return process_.exitStatus() == QProcess::NormalExit ? process_.exitCode() : -1;
    }
    // Asks for an orderly end by creating an empty file next to the log, named like the log with
    // .quit added. The tests expect the probe to exit 0 afterwards.
    void quit() { QFile(log_ + QStringLiteral(".quit")).open(QIODevice::WriteOnly); }
    void killHard() {
        process_.kill(); // SIGKILL: nothing of the guard runs
        process_.waitForFinished(kWaitMs);
    }

private:
    QString log_;
    QProcess process_;
};

// The value of one "key=value" field of a log line.
QString field(const QString& line, const QString& key) {
    const QRegularExpression re(QStringLiteral("(?:^| )%1=(\\S*)").arg(key));
    const QRegularExpressionMatch m = re.match(line);
    return m.hasMatch() ? m.captured(1) : QStringLiteral("<none>");
}

// Each test gets a runtime folder and a guard name of its own, so the probes never meet
// a running station or another test.
class RunOnceProcesses : public testing::Test {
protected:
    // XDG_RUNTIME_DIR places the lock and socket in runtime_. The name variable makes them
    // runonce-test.lock and runonce-test.sock there, as lockPath and socketPath expect. The
    // offscreen platform lets the probes create windows with no display.
    RunOnceProcesses() {
        env_ = QProcessEnvironment::systemEnvironment();
        env_.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime_.path());
        env_.insert(QString::fromLatin1(foundation::kRunOnceNameVariable),
                    QStringLiteral("runonce-test"));
        env_.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    }
    // Each call makes a fresh Probe whose log is named after name in logs_, so names must differ
    // within a test.
    std::unique_ptr<Probe> probe(const QString& name) {
        return std::make_unique<Probe>(logs_.filePath(name + QStringLiteral(".log")), env_);
    }
    QString lockPath() const { return runtime_.filePath(QStringLiteral("runonce-test.lock")); }
    QString socketPath() const { return runtime_.filePath(QStringLiteral("runonce-test.sock")); }

    QTemporaryDir runtime_; // 0700, as a runtime folder must be
    QTemporaryDir logs_;
    QProcessEnvironment env_;
};

} // namespace

// The first is started with --minimized and --elsewhere. Its ready line must show minimized=1 and
// active=- so that the restore checked later has something to undo.
TEST_F(RunOnceProcesses, SecondStartRestoresTheMinimisedFirstAndEndsWithoutWindow) {
    auto first = probe("first");
    first->start({"--minimized", "--elsewhere"});
    EXPECT_EQ(field(first->waitFor("already="), "already"), "0");
    const QString ready = first->waitFor("ready");
    ASSERT_EQ(field(ready, "minimized"), "1");
    ASSERT_EQ(field(ready, "active"), "-");
    EXPECT_TRUE(QFileInfo::exists(lockPath()));
    EXPECT_TRUE(QFileInfo::exists(socketPath()));

    auto second = probe("second");
    second->start();
    // The second must exit by itself with 0, and it is waited for before its log is read.
    EXPECT_EQ(second->finish(), 0);
    const QString verdict = second->waitFor("already=");
    EXPECT_EQ(field(verdict, "already"), "1");
    EXPECT_EQ(field(verdict, "windows"), "0");
    // The single line is the already=1 verdict with windows=0, so the second created no window.
    EXPECT_EQ(second->lines().size(), 1) << "the second start did more than ask";

    // The first had handled the request before the second ended (a synchronous request).
    const QString restored = first->waitFor("restored");
    EXPECT_EQ(field(restored, "restores"), "1");
    EXPECT_EQ(field(restored, "minimized"), "0");
    EXPECT_EQ(field(restored, "visible"), "1");
    EXPECT_EQ(field(restored, "active"), "main");

    // An orderly end leaves nothing behind, and the next start is a first one again.
    first->quit();
    EXPECT_EQ(first->finish(), 0);
    EXPECT_FALSE(QFileInfo::exists(lockPath()));
    EXPECT_FALSE(QFileInfo::exists(socketPath()));
    auto third = probe("third");
    third->start({"--no-window"});
    EXPECT_EQ(field(third->waitFor("already="), "already"), "0");
    third->quit();
    EXPECT_EQ(third->finish(), 0);
}

TEST_F(RunOnceProcesses, ModalDialogOfTheFirstComesToTheFront) {
    // The loop runs twice, once with the first shown normally and once minimized, each time with
    // an application-modal dialog open. Log names are built from the options, so the two rounds
    // never share a log.
    for (const QStringList& options : {QStringList{"--modal", "--elsewhere"},
                                       QStringList{"--modal", "--minimized", "--elsewhere"}}) {
        SCOPED_TRACE(options.join(' ').toStdString());
        auto first = probe("first-" + options.join(""));
        first->start(options);
        const QString ready = first->waitFor("ready");
        ASSERT_EQ(field(ready, "modal"), "dialog");
        ASSERT_EQ(field(ready, "active"), "-");

        auto second = probe("second-" + options.join(""));
        second->start();
        EXPECT_EQ(second->finish(), 0);
        EXPECT_EQ(field(second->waitFor("already="), "already"), "1");

        // The restore must leave the dialog, not the main window, active and focused.
        const QString restored = first->waitFor("restored");
        EXPECT_EQ(field(restored, "minimized"), "0");
        EXPECT_EQ(field(restored, "active"), "dialog");
        EXPECT_EQ(field(restored, "focus"), "dialogWindow");
        first->quit();
        EXPECT_EQ(first->finish(), 0);
    }
}

// With --no-window the first still answers the request and logs restores=1 with windows=0.
TEST_F(RunOnceProcesses, FirstIsRestorableBeforeItHasAWindow) {
    auto first = probe("first");
    first->start({"--no-window"});
    first->waitFor("ready");
    auto second = probe("second");
    second->start();
    EXPECT_EQ(second->finish(), 0);
    EXPECT_EQ(field(second->waitFor("already="), "already"), "1");
    const QString restored = first->waitFor("restored");
    EXPECT_EQ(field(restored, "restores"), "1");
    EXPECT_EQ(field(restored, "windows"), "0");
    first->quit();
    EXPECT_EQ(first->finish(), 0);
}

// After SIGKILL the socket file stays behind. The next start must still become the first and serve
// on a new socket rather than be held back by the stale file.
TEST_F(RunOnceProcesses, KilledFirstInstanceLeavesNoClaim) {
    auto first = probe("first");
    first->start();
    first->waitFor("ready");
    first->killHard();
    // The socket file is left behind; the lock went with the process.
    EXPECT_TRUE(QFileInfo::exists(socketPath()));

    auto next = probe("next");
    next->start({"--minimized"});
    EXPECT_EQ(field(next->waitFor("already="), "already"), "0");
    next->waitFor("ready");

    // ... and the new first instance is reachable on its own socket.
    auto later = probe("later");
    later->start();
    EXPECT_EQ(later->finish(), 0);
    EXPECT_EQ(field(later->waitFor("already="), "already"), "1");
    EXPECT_EQ(field(next->waitFor("restored"), "minimized"), "0");
    next->quit();
    EXPECT_EQ(next->finish(), 0);
}

// Five starts run at once. Exactly one may log already=0, the four others must each end with 0,
// and the first must log exactly four restored lines, one per request.
TEST_F(RunOnceProcesses, SimultaneousStartsMakeExactlyOneFirst) {
    std::vector<std::unique_ptr<Probe>> probes;
    for (int i = 0; i < 5; ++i) {
        probes.push_back(probe(QStringLiteral("p%1").arg(i)));
        probes.back()->start({"--no-window"});
    }
    int firsts = 0;
    Probe* first = nullptr;
    for (auto& p : probes)
        if (field(p->waitFor("already="), "already") == "0") {
            ++firsts;
            first = p.get();
        }
    ASSERT_EQ(firsts, 1);
    for (auto& p : probes) {
        if (p.get() != first) {
            EXPECT_EQ(p->finish(), 0);
        }
    }
    // Every later one was answered.
    EXPECT_TRUE(first->waitForCount("restored", 4));
    first->quit();
    EXPECT_EQ(first->finish(), 0);
}

// With the lock path taken by a folder the guard cannot be set up, and both starts run as first
// instead of either being refused. The folder is still there afterwards.
TEST_F(RunOnceProcesses, GuardThatCannotBeSetUpLetsEveryStartRun) {
    // A folder where the lock file belongs: the lock cannot be opened.
    ASSERT_TRUE(QDir().mkdir(lockPath()));
    auto one = probe("one");
    auto two = probe("two");
    one->start({"--no-window"});
    EXPECT_EQ(field(one->waitFor("already="), "already"), "0");
    two->start({"--no-window"});
    EXPECT_EQ(field(two->waitFor("already="), "already"), "0");
    one->waitFor("ready");
    two->waitFor("ready");
    one->quit();
    two->quit();
    EXPECT_EQ(one->finish(), 0);
    EXPECT_EQ(two->finish(), 0);
    EXPECT_TRUE(QFileInfo(lockPath()).isDir());
}

// The restore action inside one process, with real (offscreen) windows.
TEST(RestoreApplicationWindows, UnminimisesShownWindowsAndFrontsTheModalDialog) {
    QMainWindow main;
    main.setObjectName("main");
    main.show();
    // Shown and then minimized, so a visible minimized window exists to restore.
    main.showMinimized();
    QWidget hidden; // never shown: stays hidden
    hidden.setObjectName("hidden");
    // Setting a window state alone does not show the widget, and the restore must not show it
    // either.
    hidden.setWindowState(Qt::WindowMaximized);

    foundation::RestoreApplicationWindows();
    EXPECT_FALSE(main.isMinimized());
    EXPECT_TRUE(main.isVisible());
    EXPECT_FALSE(hidden.isVisible());
    // Activation arrives asynchronously, so it is polled up to the bound.
    EXPECT_TRUE(QTest::qWaitFor([&] { return QApplication::activeWindow() == &main; }, kWaitMs));

    QDialog dialog(&main);
    dialog.setObjectName("dialog");
    dialog.setWindowModality(Qt::ApplicationModal);
    dialog.show();
    ASSERT_EQ(QApplication::activeModalWidget(), &dialog);
    // Maximized and then minimized, the main window keeps its maximized state underneath; the
    // restore must clear only the minimized part.
    main.showMaximized();
    main.showMinimized();
    dialog.showMinimized();
    foundation::RestoreApplicationWindows();
    EXPECT_FALSE(dialog.isMinimized());
    EXPECT_FALSE(main.isMinimized());
    EXPECT_TRUE(main.isMaximized()) << "restoring must not undo a maximised window";
    // With an application-modal dialog open, the dialog rather than the main window ends up
    // active.
    EXPECT_TRUE(QTest::qWaitFor([&] { return QApplication::activeWindow() == &dialog; }, kWaitMs));
}
