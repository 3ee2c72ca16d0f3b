// Prints a report design, or turns layout text into a design stream, from the command line.
//
//   report-print [--pdf FOLDER | --printer NAME] [--layout] DESIGN [NAME=VALUE ...]
//   report-print --build LAYOUT_TEXT_FILE DESIGN_FILE
//
// DESIGN is a design stream (.rmd) or, with --layout, a file of layout text. Each NAME=VALUE sets
// a report variable. Without --pdf or --printer the slip goes to the system's default printer.

#include "platform/report/report.h"
#include "platform/system/system.h"

#include <QBuffer>
#include <QFile>
#include <QGuiApplication>
#include <QStringList>

#include <cstdio>
#include <cstdlib>

namespace {

// Sends message-box text to standard error and answers IDOK whatever the style flags ask for, so a
// run without a screen never waits on a dialog.
class StderrBox : public platform::MessageBoxBackend {
public:
    int Show(const QString& text, const QString& caption, unsigned) override {
        std::fprintf(stderr, "%s: %s\n", qPrintable(caption), qPrintable(text));
        return platform::IDOK;
    }
};

// Callers return this value directly, so every usage error ends the program with status 2.
int Usage() {
    std::fprintf(stderr, "usage: report-print [--pdf FOLDER | --printer NAME] [--layout] DESIGN "
                         "[NAME=VALUE ...]\n"
                         "       report-print --build LAYOUT_TEXT_FILE DESIGN_FILE\n");
    return 2;
}

// On an open failure this exits the process with status 1 and never returns, so callers need no
// error check.
QByteArray ReadFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "cannot read %s: %s\n", qPrintable(path),
                     qPrintable(file.errorString()));
        std::exit(1);
    }
    return file.readAll();
}

} // namespace

int main(int argc, char** argv) {
    // This must happen before QGuiApplication is constructed. Without a display the offscreen
    // platform lets the application start at all.
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    StderrBox box;
    // The backend is installed before any report call, so messages raised while loading or
    // printing reach standard error.
    platform::SetMessageBoxBackend(&box);

    QStringList args = app.arguments().mid(1);
    // The build form is recognised only with exactly three arguments. "--build a b c" falls
    // through to the option loop, where "--build" is unknown and gives the usage text.
    if (args.size() == 3 && args[0] == u"--build") {
        QFile out(args[2]);
        const QByteArray stream = platform::BuildDesignStream(QString::fromUtf8(ReadFile(args[1])));
        if (!out.open(QIODevice::WriteOnly) || out.write(stream) != stream.size()) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(args[2]));
            return 1;
        }
        return 0;
    }

    platform::ReportSettings settings;
    bool layoutText = false;
    // Options are taken in order up to the first argument not starting with "--". A "--pdf" or
    // "--printer" with nothing after it gives the usage text.
    while (!args.isEmpty() && args[0].startsWith(u"--")) {
        const QString option = args.takeFirst();
        if (option == u"--layout")
            layoutText = true;
        else if (option == u"--pdf" && !args.isEmpty())
            settings.pdfFolder = args.takeFirst();
        else if (option == u"--printer" && !args.isEmpty())
            settings.printer = args.takeFirst();
        else
            return Usage();
    }
    if (args.isEmpty())
        return Usage();
    platform::SetReportSettings(settings);

    QByteArray stream = ReadFile(args.takeFirst());
    if (layoutText)
        stream = platform::BuildDesignStream(QString::fromUtf8(stream));
    for (const QString& assignment : args) {
        const qsizetype eq = assignment.indexOf(QLatin1Char('='));
        // An index of -1 (no '=') or 0 (empty name) is rejected. The value keeps everything after
        // the first '=', so "A=b=c" sets A to "b=c" and "A=" sets it empty.
        if (eq <= 0)
            return Usage();
        platform::RMVariables().SetVariable(assignment.left(eq), assignment.mid(eq + 1));
    }

    platform::TRMReport report;
    // The buffer reads the stream in place, so stream must stay alive until loading is done.
    QBuffer buffer(&stream);
    buffer.open(QIODevice::ReadOnly);
    if (!report.LoadFromStream(buffer)) {
        std::fprintf(stderr, "no design loaded\n");
        return 1;
    }
    // Failures while printing arrive as platform::Exception; their message goes to standard error
    // and the exit status is 1.
    try {
        report.PrintReport();
    } catch (const platform::Exception& error) {
        std::fprintf(stderr, "%s\n", qPrintable(error.message()));
        return 1;
    }
    return 0;
}
