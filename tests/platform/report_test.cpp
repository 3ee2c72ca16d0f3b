/*
 * Tests report printing from design streams. A design built by BuildDesignStream from layout text
 * is loaded with TRMReport::LoadFromStream, filled from the global RMVariables and printed to a
 * PDF in the configured folder. The PDF is then read back with the pdftotext and pdfinfo tools.
 * The fixture clears the variables and points the PDF folder into a scratch directory before each
 * test; afterwards it clears the variables, the settings and the clock source. Rejected streams
 * are checked through the message boxes recorded, and the layout parser and substitution are
 * tested directly at the end.
 */
#include "platform/report/report.h"

#include "platform/datetime.h"
#include "platform/report/layout.h"
#include "support/recording_message_box.h"
#include "support/temp_dir.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QPrinterInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSizeF>

#include <gtest/gtest.h>

using platform::BuildDesignStream;
using platform::RMVariables;
using platform::TRMReport;

namespace {

// Waits up to 30 s for the tool, expects exit code 0 (showing its stderr otherwise) and returns
// stdout as UTF-8; the checks do not stop the test, so callers still get whatever output there
// was.
QString Run(const QString& program, const QStringList& args) {
    QProcess process;
    process.start(program, args);
    EXPECT_TRUE(process.waitForFinished(30000)) << program.toStdString();
    EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
    return QString::fromUtf8(process.readAllStandardOutput());
}

// -layout keeps text in its printed positions, and "-" sends the text to stdout.
QString PdfText(const QString& file) {
    return Run(QStringLiteral("pdftotext"), {QStringLiteral("-enc"), QStringLiteral("UTF-8"),
                                             QStringLiteral("-layout"), file, QStringLiteral("-")});
}

// Page sizes in points, as pdfinfo reports them.
QList<QSizeF> PdfPageSizes(const QString& file) {
    // pdfinfo reports sizes only for pages in the -f to -l range; pages 1 to 100 cover every
    // report here.
    const QString info =
        Run(QStringLiteral("pdfinfo"), {QStringLiteral("-f"), QStringLiteral("1"),
                                        QStringLiteral("-l"), QStringLiteral("100"), file});
    QList<QSizeF> sizes;
    // Captures width and height in points from each page line; static so it is compiled once.
    static const QRegularExpression re(
        QStringLiteral(R"(Page\s+\d+\s+size:\s+([\d.]+) x ([\d.]+) pts)"));
    for (auto it = re.globalMatch(info); it.hasNext();) {
        const auto match = it.next();
        sizes.append(QSizeF(match.captured(1).toDouble(), match.captured(2).toDouble()));
    }
    return sizes;
}

// One point is 1/72 inch, 25.4/72 mm; for example 226.77 pt gives 80.0 mm.
double Mm(double points) {
    return points * 25.4 / 72.0;
}

// Drops all whitespace so that layout spacing and wrapped lines in pdftotext's output do not break
// substring checks.
QString NoBlanks(QString text) {
    return text.remove(QRegularExpression(QStringLiteral("\\s")));
}

class ReportTest : public ::testing::Test {
protected:
    void SetUp() override {
        // RMVariables is global, so values from an earlier test would otherwise leak in.
        RMVariables().Clear();
        // An empty printer name with a folder sends prints to PDF files there.
        platform::SetReportSettings({QString(), pdfFolder()});
    }
    void TearDown() override {
        RMVariables().Clear();
        platform::SetReportSettings({});
        // An empty source restores the station's own clock after tests that fix it.
        platform::SetNowSource({});
    }

    QString pdfFolder() const { return work.file(QStringLiteral("pdf")); }

    QStringList PdfFiles() const {
        // Sorted by name; the names begin with a time stamp and sequence, so this order is run
        // order.
        QStringList files = QDir(pdfFolder()).entryList(QDir::Files, QDir::Name);
        for (QString& file : files)
            file = QDir(pdfFolder()).filePath(file);
        return files;
    }

    // The buffer starts at position 0, so the whole byte array is offered to LoadFromStream.
    bool Load(TRMReport& report, const QByteArray& bytes) {
        QBuffer buffer;
        buffer.setData(bytes);
        buffer.open(QIODevice::ReadOnly);
        return report.LoadFromStream(buffer);
    }

    bool LoadLayout(TRMReport& report, const QString& layout) {
        return Load(report, BuildDesignStream(layout));
    }

    testsupport::ScopedWorkDir work;
    testsupport::RecordingMessageBox boxes;
};

// An 80 mm slip whose last line names a variable that is never set, to check that it prints as
// nothing.
const QString kSlip = QStringLiteral("title [rmReportName]\n"
                                     "page width=80 margin=4\n"
                                     "font \"WenQuanYi Zen Hei\" 12 bold\n"
                                     "center [rmReportName]\n"
                                     "font \"WenQuanYi Zen Hei\" 9\n"
                                     "rule\n"
                                     "left 单号：[rmPayBillNo]\n"
                                     "left 档案：[rmDangAnID]\n"
                                     "right 未知：<[rmNoSuchVariable]>\n");

} // namespace

TEST_F(ReportTest, PrintsTheVariablesOnTheSlipAndNamesTheFileAfterTheTitle) {
    TRMReport report;
    ASSERT_TRUE(LoadLayout(report, kSlip));
    RMVariables()["rmReportName"] = "台票充值单";
    RMVariables().SetVariable(QStringLiteral("rmPayBillNo"), QStringLiteral("12"));
    // Sets the same variable as rmDangAnID with a different case, which the slip must still show.
    RMVariables()["RMDANGANID"] = "4711"; // names are case-insensitive
    report.PrintReport();

    const QStringList files = PdfFiles();
    ASSERT_EQ(files.size(), 1);
    // The file name ends with "-" followed by the report title.
    EXPECT_TRUE(files[0].endsWith(QStringLiteral("-台票充值单.pdf"))) << files[0].toStdString();
    const QString text = PdfText(files[0]);
    EXPECT_TRUE(text.contains(QStringLiteral("台票充值单"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("单号：12"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("档案：4711"))) << text.toStdString();
    // The unknown variable leaves nothing between the angle brackets.
    EXPECT_TRUE(text.contains(QStringLiteral("未知：<>"))) << text.toStdString();
    EXPECT_TRUE(boxes.shown.isEmpty());

    const QList<QSizeF> sizes = PdfPageSizes(files[0]);
    ASSERT_EQ(sizes.size(), 1);
    // One page, 80 mm wide within 0.2 mm.
    EXPECT_NEAR(Mm(sizes[0].width()), 80.0, 0.2);
}

TEST_F(ReportTest, EachCallIsOneSeparateRunInItsOwnFileInRunOrder) {
    TRMReport report;
    ASSERT_TRUE(LoadLayout(report, QStringLiteral("title 台票\nleft 第[run]次\n")));
    // A fixed clock gives every run the same time stamp: only the sequence keeps them apart.
    platform::SetNowSource([] { return QDateTime(QDate(2018, 7, 9), QTime(8, 5, 3, 7)); });
    constexpr int kRuns = 12;
    for (int run = 1; run <= kRuns; ++run) {
        RMVariables()["run"] = QString::number(run);
        report.PrintReport();
    }
    const QStringList files = PdfFiles();
    ASSERT_EQ(files.size(), kRuns);
    for (int i = 0; i < kRuns; ++i) {
        // The stamp has the form date-time-milliseconds: 2018-07-09 08:05:03.007 gives
        // "20180709-080503-007-".
        EXPECT_TRUE(QFileInfo(files[i]).fileName().startsWith(u"20180709-080503-007-"));
        // Name order must match run order, so the i-th file holds run i+1.
        EXPECT_TRUE(PdfText(files[i]).contains(QStringLiteral("第%1次").arg(i + 1)))
            << files[i].toStdString();
    }
}

TEST_F(ReportTest, VariablesOutliveClearAndLoading) {
    RMVariables()["rmFolioID"] = "77";
    RMVariables()["rmUserName"] = "";
    TRMReport report;
    // The design declares its own rmFolioID; since the global already exists, the global keeps its
    // entry.
    ASSERT_TRUE(LoadLayout(report, QStringLiteral("var rmFolioID 自己的\nleft A[rmFolioID]\n")));
    RMVariables()["rmFolioID"] = "78"; // replaced, not added
    // Clear empties the design but leaves the global variables.
    report.Clear();
    EXPECT_TRUE(report.IsEmpty());
    ASSERT_TRUE(LoadLayout(report, QStringLiteral("left B[rmFolioID]\n")));
    // Neither the design's variable nor the loads add names: the two set at the start remain, in
    // this order.
    EXPECT_EQ(RMVariables().Count(), 2);
    EXPECT_EQ(RMVariables().Names(), QStringList({"rmFolioID", "rmUserName"}));
    report.PrintReport();
    ASSERT_EQ(PdfFiles().size(), 1);
    // "B" comes from the second layout and "78" from the value set after the first load.
    EXPECT_TRUE(PdfText(PdfFiles()[0]).contains(QStringLiteral("B78")));
}

TEST_F(ReportTest, ADesignsOwnVariableStandsInOnlyForAMissingGlobalAndGoesWithClear) {
    TRMReport report;
    const QString layout = QStringLiteral("title [rmReportName]\nvar rmReportName 台票单\n"
                                          "left <[rmReportName]>\n");
    ASSERT_TRUE(LoadLayout(report, layout));
    // With no global rmReportName, the design's own value fills the title; once a global exists it
    // wins, and after Clear the title line is gone.
    EXPECT_EQ(report.Title(), QStringLiteral("台票单"));
    RMVariables()["rmReportName"] = "退台票单";
    EXPECT_EQ(report.Title(), QStringLiteral("退台票单"));
    report.Clear();
    EXPECT_EQ(report.Title(), QString());
}

TEST_F(ReportTest, StreamsUnderTenBytesLoadNothingSilently) {
    TRMReport report;
    // A complete one-item design, used to show that shorter prefixes of it are refused.
    const QByteArray design = BuildDesignStream(QStringLiteral("left x\n"));
    ASSERT_TRUE(Load(report, design));
    // Prefixes of 0, 1, 2 and 9 bytes return false with no message box and keep the design already
    // loaded.
    for (int size : {0, 1, 2, 9}) {
        SCOPED_TRACE(size);
        EXPECT_FALSE(Load(report, design.left(size)));
        EXPECT_EQ(report.DesignStream(), design); // the loaded design is untouched
    }
    report.Clear();
    // Nine bytes after Clear load nothing and leave the report empty.
    EXPECT_FALSE(Load(report, QByteArray(9, 'x')));
    EXPECT_TRUE(report.IsEmpty());
    EXPECT_TRUE(boxes.shown.isEmpty());
}

TEST_F(ReportTest, BytesThatAreNoDesignOfOursAreRefusedWithAnErrorBox) {
    // A design with an empty layout; the cases below alter its header or append bodies to it.
    QByteArray header = BuildDesignStream(QString());
    QByteArray longHeader = header;
    // A first byte of 200 claims a header longer than the data.
    longHeader[0] = char(200); // the header runs past the end
    QByteArray otherVersion = header;
    otherVersion.replace("layout 1", "layout 9");
    QByteArray foreign("\x14\x00ReportMachine\x05\x00\x00\x00\x01\x02\x03\x04\x05\x06\x07", 22);
    const struct {
        const char* name;
        QByteArray bytes;
        QString reason;
    } cases[] = {
        {"ten bytes of noise", QByteArray("0123456789"), QStringLiteral("数据不是报表设计")},
        {"a zip file", QByteArray("PK\x03\x04\x14\x00\x00\x00\x08\x00\x10\x20", 12),
         QStringLiteral("数据不是报表设计")},
        {"header past the end", longHeader, QStringLiteral("数据不是报表设计")},
        {"another engine's design", foreign, QStringLiteral("本程序不能打印")},
        {"another layout version", otherVersion, QStringLiteral("本程序不能打印")},
        {"body not UTF-8", header + QByteArray("left \xC3\x28\n"), QStringLiteral("UTF-8")},
        {"body with NUL", header + QByteArray("left a\0b\n", 9), QStringLiteral("UTF-8")},
        {"unknown command", header + QByteArray("left ok\n\nbarcode 123\n"),
         QStringLiteral("第 3 行")},
    };
    // Each case starts from a fresh report holding a kept design; a refused load must show exactly
    // one error box with the expected caption and flags and a text containing the reason, and
    // leave the kept design as it was.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TRMReport report;
        ASSERT_TRUE(LoadLayout(report, QStringLiteral("left kept\n")));
        const QByteArray before = report.DesignStream();
        boxes.shown.clear();
        EXPECT_FALSE(Load(report, c.bytes));
        ASSERT_EQ(boxes.shown.size(), 1);
        EXPECT_EQ(boxes.shown[0].caption, QStringLiteral("报表"));
        EXPECT_EQ(boxes.shown[0].flags, platform::MB_OK | platform::MB_ICONHAND);
        EXPECT_TRUE(boxes.shown[0].text.contains(c.reason)) << boxes.shown[0].text.toStdString();
        EXPECT_EQ(report.DesignStream(), before);
    }
}

TEST_F(ReportTest, ReadsFromTheStreamsCurrentPosition) {
    const QByteArray design = BuildDesignStream(QStringLiteral("left 从这里\n"));
    QBuffer buffer;
    buffer.setData(QByteArray("leading bytes") + design);
    buffer.open(QIODevice::ReadOnly);
    // 13 is the length of "leading bytes", so the load must start at the design, not at the
    // buffer's start.
    buffer.seek(13);
    TRMReport report;
    ASSERT_TRUE(report.LoadFromStream(buffer));
    EXPECT_EQ(report.DesignStream(), design);
    EXPECT_TRUE(boxes.shown.isEmpty());
}

TEST_F(ReportTest, ALeadingByteOrderMarkInTheLayoutTextIsAllowed) {
    TRMReport report;
    QByteArray stream = BuildDesignStream(QString());
    // The UTF-8 byte order mark comes before the first command.
    stream += QByteArray("\xEF\xBB\xBFleft x\n");
    EXPECT_TRUE(Load(report, stream));
    EXPECT_TRUE(boxes.shown.isEmpty());
}

TEST_F(ReportTest, AReportWithoutADesignStillMakesItsPrintRun) {
    TRMReport report;
    // Printing a report that was never loaded must still produce a file.
    report.PrintReport(); // never loaded
    ASSERT_TRUE(LoadLayout(report, kSlip));
    report.Clear(); // as before a design whose packed form failed its check
    QBuffer empty;
    empty.open(QIODevice::ReadOnly);
    // An empty stream loads nothing, and the report stays empty for the print below.
    EXPECT_FALSE(report.LoadFromStream(empty));
    report.PrintReport();

    const QStringList files = PdfFiles();
    // Both runs give a file named "-report.pdf" at the end, with one blank page.
    ASSERT_EQ(files.size(), 2);
    for (const QString& file : files) {
        EXPECT_TRUE(file.endsWith(QStringLiteral("-report.pdf")));
        EXPECT_EQ(PdfPageSizes(file).size(), 1);
        EXPECT_TRUE(NoBlanks(PdfText(file)).isEmpty());
    }
}

TEST_F(ReportTest, AMissingPrinterRaises) {
    // A printer name that does not exist must raise, and the error names it.
    platform::SetReportSettings({QStringLiteral("no-such-printer-9f3c"), QString()});
    TRMReport report;
    ASSERT_TRUE(LoadLayout(report, kSlip));
    try {
        report.PrintReport();
        FAIL() << "printed to a printer that does not exist";
    } catch (const platform::EPrinter& error) {
        EXPECT_TRUE(error.message().contains(QStringLiteral("no-such-printer-9f3c")));
    }
}

TEST_F(ReportTest, NoDefaultPrinterRaises) {
    // Without a configured printer or folder the print goes to the default printer, so this only
    // runs where there is none.
    if (!QPrinterInfo::defaultPrinter().isNull())
        GTEST_SKIP() << "this machine has a default printer; a run would print on paper";
    platform::SetReportSettings({});
    TRMReport report;
    EXPECT_THROW(report.PrintReport(), platform::EPrinter);
}

TEST_F(ReportTest, AnUnwritablePdfFolderRaises) {
    // A plain file named blocker makes the folder blocker/pdf impossible to create.
    QFile blocker(work.file(QStringLiteral("blocker")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    platform::SetReportSettings({QString(), work.file(QStringLiteral("blocker/pdf"))});
    TRMReport report;
    EXPECT_THROW(report.PrintReport(), platform::EPrinter);
}

TEST_F(ReportTest, TheFileNameKeepsVariableTextInsideTheFolder) {
    // A folder that does not exist yet is created, nested levels included.
    platform::SetReportSettings({QString(), work.file(QStringLiteral("new/nested"))});
    TRMReport report;
    ASSERT_TRUE(LoadLayout(report, QStringLiteral("title [rmReportName]\n")));
    // The title holds slashes, a backslash, a colon, a newline, an asterisk and a question mark.
    RMVariables()["rmReportName"] = "../../a/b\\c:d\n*?";
    report.PrintReport();
    const QStringList files = QDir(work.file(QStringLiteral("new/nested"))).entryList(QDir::Files);
    ASSERT_EQ(files.size(), 1);
    // Each of those characters becomes "_" while dots stay: "../../a/b\c:d\n*?" gives
    // ".._.._a_b_c_d___", so no part of the title leaves the folder.
    EXPECT_TRUE(files[0].endsWith(QStringLiteral("-.._.._a_b_c_d___.pdf")))
        << files[0].toStdString();
    // Only "new" appears at the top of the work folder, so nothing was written outside it.
    EXPECT_EQ(QDir(work.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
              QStringList({"new"}));
}

TEST_F(ReportTest, PagesFollowTheDesignsWidthHeightAndContent) {
    TRMReport report;
    // A 58 mm slip: 40 lines on page one, a long wrapped value on page two and one short line on
    // page three.
    QString tall = QStringLiteral("page width=58 margin=2\n");
    for (int i = 0; i < 40; ++i)
        tall += QStringLiteral("left 第%1行\n").arg(i);
    tall += QStringLiteral("newpage\nleft [long]\nnewpage\nleft 短\n");
    ASSERT_TRUE(LoadLayout(report, tall));
    RMVariables()["long"] = QString(600, QLatin1Char('8')); // must wrap, not run off the page
    report.PrintReport();
    ASSERT_TRUE(LoadLayout(report, QStringLiteral("page width=100 height=150\nleft x\n")));
    report.PrintReport();

    const QStringList files = PdfFiles();
    ASSERT_EQ(files.size(), 2);
    // Each page is 58 mm wide and as tall as its content, and 20 mm is the least height.
    const QList<QSizeF> slip = PdfPageSizes(files[0]);
    ASSERT_EQ(slip.size(), 3);
    for (const QSizeF& size : slip)
        EXPECT_NEAR(Mm(size.width()), 58.0, 0.2);
    EXPECT_GT(Mm(slip[0].height()), 100.0);       // 40 lines
    EXPECT_GT(Mm(slip[1].height()), 20.0);        // the wrapped digits
    EXPECT_NEAR(Mm(slip[2].height()), 20.0, 0.2); // short content: the least height
    // With blanks removed, the wrapped pieces join again, so all 600 digits must be printed.
    EXPECT_TRUE(NoBlanks(PdfText(files[0])).contains(QString(600, QLatin1Char('8'))));
    const QList<QSizeF> fixed = PdfPageSizes(files[1]);
    ASSERT_EQ(fixed.size(), 1);
    EXPECT_NEAR(Mm(fixed[0].width()), 100.0, 0.2);
    EXPECT_NEAR(Mm(fixed[0].height()), 150.0, 0.2);
}

TEST_F(ReportTest, BuiltInDateAndTimeComeFromTheStationClock) {
    platform::SetNowSource([] { return QDateTime(QDate(2018, 7, 9), QTime(23, 59, 58)); });
    TRMReport report;
    // Date, time and NOW are built-in names matched without regard to case, and show the date, the
    // time and both together.
    ASSERT_TRUE(LoadLayout(report, QStringLiteral("left [Date]|[time]|[NOW]\n")));
    report.PrintReport();
    ASSERT_EQ(PdfFiles().size(), 1);
    EXPECT_TRUE(
        PdfText(PdfFiles()[0]).contains(QStringLiteral("2018-07-09|23:59:58|2018-07-09 23:59:58")));
}

// The slip designs kept with the demo venue.
TEST_F(ReportTest, TheStoredSlipDesignsPrintTheirVariables) {
    // Variable values for two stored designs; every value must appear on its printed slip.
    const struct {
        const char* file;
        QList<QPair<QString, QString>> variables;
    } slips[] = {
        {"00002.rmd",
         {{"rmUserName", ""},
          {"rmReportName", "退台票单"},
          {"rmCurClerkName", ""},
          {"rmPayBillNo", "20180709001"},
          {"rmFolioID", "5521"},
          {"rmDangAnID", "1024"}}},
        {"02115.rmd",
         {{"rmReportName", "迟到罚款单"},
          {"rmCurClerkName", ""},
          {"rmPayBillNo", "880"},
          {"rmFaKuanBillID", "880"},
          {"rmFaKuanBillNo", "20180709-03"},
          {"rmXiaoFeiFenLei", "12"},
          {"rmDangAnID", "1024"}}},
    };
    platform::SetNowSource([] { return QDateTime(QDate(2018, 7, 9), QTime(8, 5, 3)); });
    for (const auto& slip : slips) {
        SCOPED_TRACE(slip.file);
        // The designs are read from the source tree under db/designs.
        QFile file(QStringLiteral(STATION_SOURCE_DIR "/db/designs/") + slip.file);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        TRMReport report;
        ASSERT_TRUE(report.LoadFromStream(file));
        for (const auto& [name, value] : slip.variables)
            RMVariables()[name] = value;
        // The folder keeps earlier slips, so the test counts files before and after and reads the
        // newest, which sorts last.
        const QStringList before = PdfFiles();
        report.PrintReport();
        const QStringList after = PdfFiles();
        ASSERT_EQ(after.size(), before.size() + 1);
        const QString text = NoBlanks(PdfText(after.last()));
        for (const auto& [name, value] : slip.variables)
            EXPECT_TRUE(text.contains(value)) << name.toStdString() << "\n" << text.toStdString();
        // The print time comes from the fixed clock; NoBlanks has removed the space between date
        // and time.
        EXPECT_TRUE(text.contains(QStringLiteral("打印时间：2018-07-0908:05:03")))
            << text.toStdString();
        const QList<QSizeF> sizes = PdfPageSizes(after.last());
        ASSERT_EQ(sizes.size(), 1);
        // Both stored slips are 76 mm wide.
        EXPECT_NEAR(Mm(sizes[0].width()), 76.0, 0.2);
    }
    EXPECT_TRUE(boxes.shown.isEmpty());
}

TEST(ReportLayout, SubstitutesVariableReferences) {
    // The value of a is itself a reference, to show that values are not scanned again.
    const auto lookup = [](const QString& name) -> std::optional<QString> {
        if (name == u"a")
            return QStringLiteral("[b]");
        if (name == u"b")
            return QStringLiteral("B");
        return std::nullopt;
    };
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"x[a]y", "x[b]y"},   // a value is not scanned again
        {"[b][b]", "BB"},     //
        {"<[zz]>", "<>"},     // unknown: empty text
        {"[[b]", "[b]"},      // "[[" is a literal bracket
        {"[b", "[b"},         // unclosed
        {"[1b]", "[1b]"},     // not a name
        {"[b c]", "[b c]"},   //
        {"[]", "[]"},         //
        {"[中文]", "[中文]"}, //
        {"a]b", "a]b"},       //
    };
    // Substitute replaces each well-formed reference by the lookup's value, or by empty text for
    // unknown names, and keeps malformed brackets as they are.
    for (const auto& c : cases)
        EXPECT_EQ(platform::layout::Substitute(QString::fromUtf8(c.in), lookup),
                  QString::fromUtf8(c.out))
            << c.in;
}

TEST(ReportLayout, ParseErrorsNameTheLine) {
    const struct {
        const char* text;
        int line;
    } cases[] = {
        {"left a\nbarcode 1\n", 2},
        {"# note\n\npage width=abc\n", 3},
        {"page width=5\n", 1},
        {"page depth=5\n", 1},
        {"page width\n", 1},
        {"page width=80 margin=38\n", 1},
        {"page height=20 margin=10\n", 1},
        {"font heading\n", 1},
        {"font \"WenQuanYi Zen Hei 10\n", 1},
        {"font \"WenQuanYi Zen Hei\" 0\n", 1},
        {"font \"WenQuanYi Zen Hei\" 10 heavy\n", 1},
        {"style \"x\" \"Sans\" 10\n", 1},
        {"var 1x y\n", 1},
        {"rule wavy\n", 1},
        {"space -1\n", 1},
        {"space nan\n", 1},
        {"newpage now\n", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        try {
            platform::layout::Parse(QString::fromUtf8(c.text));
            ADD_FAILURE() << "parsed";
        } catch (const platform::layout::LayoutError& error) {
            EXPECT_EQ(error.line, c.line);
            EXPECT_FALSE(error.message.isEmpty());
        }
    }
}

TEST(ReportLayout, ParsesStylesFontsAndPages) {
    // Keywords are matched without regard to case, CRLF line ends are accepted, the style Head is
    // named as head, text is trimmed, a bare left gives empty text, and newpage starts the second
    // page.
    const platform::layout::Design design =
        platform::layout::Parse(QStringLiteral("TITLE 标题\r\n"
                                               "style Head \"WenQuanYi Zen Hei\" 14 bold italic\n"
                                               "font head\n"
                                               "Center  居中  \n"
                                               "font Sans 8\n"
                                               "right 右\n"
                                               "newpage\n"
                                               "rule dashed\n"
                                               "space 2.5\n"
                                               "left\n"));
    EXPECT_EQ(design.title, QStringLiteral("标题"));
    ASSERT_EQ(design.pages.size(), 2);
    ASSERT_EQ(design.pages[0].items.size(), 2);
    const auto& centred = design.pages[0].items[0];
    EXPECT_EQ(centred.text, QStringLiteral("居中"));
    EXPECT_EQ(centred.align, platform::layout::Align::Center);
    EXPECT_EQ(centred.font.family, QStringLiteral("WenQuanYi Zen Hei"));
    // The style sets the font as a whole: the family, 14 points, bold and italic.
    EXPECT_EQ(centred.font.pointSize, 14.0);
    EXPECT_TRUE(centred.font.bold && centred.font.italic);
    EXPECT_EQ(design.pages[0].items[1].font.family, QStringLiteral("Sans"));
    EXPECT_FALSE(design.pages[0].items[1].font.bold);
    // The second page holds the rule, the 2.5 mm space and the empty left line.
    ASSERT_EQ(design.pages[1].items.size(), 3);
    EXPECT_EQ(design.pages[1].items[0].rule, platform::layout::RuleStyle::Dashed);
    EXPECT_EQ(design.pages[1].items[1].mm, 2.5);
    EXPECT_EQ(design.pages[1].items[2].text, QString());
}
