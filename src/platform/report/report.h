#pragma once
// The report engine: a component that loads a design from a stream, fills it from the
// process-wide report variables and prints it without preview, one print run per call, to the
// system printer or to PDF files. docs/report.md describes the design format and the settings.

#include "platform/errors.h"

#include <QByteArray>
#include <QIODevice>
#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>

namespace platform {

namespace layout {
struct Design;
}

// A print run that cannot be made: no such printer, no default printer, an unwritable PDF file.
class EPrinter : public Exception {
public:
    using Exception::Exception;
};

// Where print runs go. Empty pdfFolder: to the printer named by printer, or to the system's
// default printer when printer is empty. Non-empty pdfFolder: every print run becomes a PDF file
// of its own in that folder (created when missing; relative to the current directory), and
// printer is not used.
struct ReportSettings {
    QString printer;
    QString pdfFolder;
};
void SetReportSettings(const ReportSettings& settings);
ReportSettings GetReportSettings();

// The engine's global variable list, shared by every report of the process. Names are
// case-insensitive; values are text. Main thread only.
class TRMVariables {
public:
    // Creates the variable with empty text on first use.
    QString& operator[](const QString& name);
    void SetVariable(const QString& name, const QString& value);
    bool Contains(const QString& name) const;
    QString Value(const QString& name) const; // empty text when not set
    QStringList Names() const;                // sorted, case-insensitively
    int Count() const { return int(entries_.size()); }
    // Loading a design never calls this; it exists for tools and tests.
    void Clear() { entries_.clear(); }

private:
    struct Entry {
        QString name;
        QString value;
    };
    QMap<QString, Entry> entries_; // key: lower-case name
};
TRMVariables& RMVariables();

// The first bytes of every design stream: a 16-bit little-endian length and this header text.
inline constexpr char kDesignHeader[] = "ReportMachine layout 1\n";

// A design stream carrying layoutText (written as UTF-8).
QByteArray BuildDesignStream(const QString& layoutText);

class TRMReport : public QObject {
    Q_OBJECT
public:
    explicit TRMReport(QObject* parent = nullptr);
    ~TRMReport() override;

    // Empties the loaded design: its pages, styles, own variables and title. The global
    // variables stay.
    void Clear();

    // Reads a design from the stream's current position to its end. Fewer than 10 bytes: loads
    // nothing, says nothing. Bytes that are not a design in this engine's form: shows an error
    // box (caption "报表") and loads nothing. Neither case raises; the result says whether a
    // design was loaded. A design that is not loaded leaves the component as it was.
    bool LoadFromStream(QIODevice& stream);

    // Prepares the report from the loaded design and the variables as they are now and prints
    // it as one print run, without any dialog. Without a design one empty page is printed.
    // Raises EPrinter when the run cannot be made.
    void PrintReport();

    bool IsEmpty() const;
    // The bytes of the loaded design stream, as they were read; empty when none is loaded.
    QByteArray DesignStream() const { return stream_; }
    // The design's title with the variables substituted as they are now.
    QString Title() const;

private:
    std::unique_ptr<layout::Design> design_;
    QByteArray stream_;
};

} // namespace platform
