// One QApplication per test binary, offscreen.
#include <QApplication>

#include <gtest/gtest.h>

#ifdef STATION_SANITIZE
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>

namespace {

// The stations, probes and tools a test starts are instrumented like the test itself, but a
// report of theirs would end up only in their own exit code or output, which not every test
// reads. They write their reports into files of a folder of this process instead, and each
// test fails with the reports its children left behind.
class ChildSanitizerReports : public testing::EmptyTestEventListener {
public:
    ChildSanitizerReports() {
        for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
            QByteArray options = qgetenv(name);
            if (!options.isEmpty())
                options += ':';
            options += "log_path=" + QFile::encodeName(dir_.filePath(QStringLiteral("report")));
            qputenv(name, options);
        }
    }

    // Reports found since the last call, each with its file name (which holds the pid).
    QString collect() {
        QString text;
        const QDir dir(dir_.path());
        for (const QString& name : dir.entryList(QDir::Files, QDir::Name)) {
            QFile file(dir.filePath(name));
            if (file.open(QIODevice::ReadOnly))
                text += name + QLatin1Char('\n') + QString::fromLocal8Bit(file.readAll());
            file.remove();
        }
        return text;
    }

    void OnTestEnd(const testing::TestInfo&) override {
        const QString reports = collect();
        if (!reports.isEmpty())
            ADD_FAILURE() << "a process started by this test reported:\n" << reports.toStdString();
    }

private:
    QTemporaryDir dir_;
};

} // namespace
#endif

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    testing::InitGoogleTest(&argc, argv);
#ifdef STATION_SANITIZE
    // Appended last, so that its end of a test comes before the printer's.
    auto* reports = new ChildSanitizerReports;
    testing::UnitTest::GetInstance()->listeners().Append(reports);
#endif
    QApplication app(argc, argv);
    int result = RUN_ALL_TESTS();
#ifdef STATION_SANITIZE
    // Children that outlived their test.
    const QString late = reports->collect();
    if (!late.isEmpty()) {
        fprintf(stderr, "a process started by the tests reported:\n%s", qPrintable(late));
        result = 1;
    }
#endif
    return result;
}
