/*
 * Tests PrintTicketSlip and PrintFineSlip, which read a design row from Sys_ReportDesign, set
 * report variables and print copies, here as PDF files in a temporary directory that PdfText reads
 * back through pdftotext. The Slips fixture sends report output to that directory and saves the
 * earlier report settings; its destructor restores them and empties the shared variable store, so
 * every test starts with no variables set. newSlips remembers the files it has already returned,
 * so a test calls it after each print to get just that print's files. A test that sets a printer
 * name sets the directory again before it prints to files.
 */
#include "terminal/slips.h"

#include "platform/db/db.h"
#include "platform/report/report.h"
#include "support/sysset_fixture.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using testsupport::SyssetFixture;

namespace {

// A design that prints every slip variable between markers, so that an empty value shows.
const QString kAllVariables = QStringLiteral("title [rmReportName]\n"
                                             "left rmUserName=<[rmUserName]>\n"
                                             "left rmReportName=<[rmReportName]>\n"
                                             "left rmCurClerkName=<[rmCurClerkName]>\n"
                                             "left rmPayBillNo=<[rmPayBillNo]>\n"
                                             "left rmFolioID=<[rmFolioID]>\n"
                                             "left rmFaKuanBillID=<[rmFaKuanBillID]>\n"
                                             "left rmFaKuanBillNo=<[rmFaKuanBillNo]>\n"
                                             "left rmXiaoFeiFenLei=<[rmXiaoFeiFenLei]>\n"
                                             "left rmDangAnID=<[rmDangAnID]>\n");

// A "-" as output file makes pdftotext write to standard output. A wait past 30 seconds or a
// nonzero exit is a non-fatal failure, and whatever output was read is still returned, so the
// caller's text check fails too.
QString PdfText(const QString& file) {
    QProcess process;
    process.start(QStringLiteral("pdftotext"),
                  {QStringLiteral("-enc"), QStringLiteral("UTF-8"), file, QStringLiteral("-")});
    EXPECT_TRUE(process.waitForFinished(30000));
    EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
    return QString::fromUtf8(process.readAllStandardOutput());
}

class Slips : public ::testing::Test {
protected:
    // The body runs after all members are built, so pdfDir already exists when its path goes to
    // SetReportSettings. An empty printer name with a directory sends output to PDF files there.
    // Both copy counts start at 1, so each slip prints one file unless a test changes them.
    Slips() {
        previous = platform::GetReportSettings();
        platform::SetReportSettings({QString(), pdfDir.path()});
        platform::RMVariables().Clear();
        f.sysset->FineSlipCopies = 1;
        f.sysset->TicketCopies = 1;
    }
    // The variable store outlives the fixture, and printed values stay in it (see
    // VariablesAreSetAndLeftStanding), so it is emptied here as well as in the constructor.
    ~Slips() override {
        platform::SetReportSettings(previous);
        platform::RMVariables().Clear();
    }

    // Deleting first keeps a single row per number when a design is stored twice. The number is
    // placed into the SQL text by arg, so it must not contain a quote.
    void storeDesign(const QString& number, const QVariant& blob) {
        f.db.exec(QStringLiteral("DELETE FROM Sys_ReportDesign WHERE RD_No='%1'").arg(number));
        f.db.insert(QStringLiteral("Sys_ReportDesign"),
                    {{QStringLiteral("RD_No"), number}, {QStringLiteral("RD_DesignData"), blob}});
    }
    // The same stream under both numbers, so either slip prints kAllVariables.
    void storeBoth(const QString& layout) {
        const QByteArray design = platform::BuildDesignStream(layout);
        storeDesign(terminal::kTicketSlipDesign, design);
        storeDesign(terminal::kFineSlipDesign, design);
    }
    // The PDF files printed since the last call, in the order of their runs.
    QStringList newSlips() {
        QStringList all =
            QDir(pdfDir.path()).entryList({QStringLiteral("*.pdf")}, QDir::Files, QDir::Name);
        QStringList fresh;
        for (const QString& name : all)
            if (!seen.contains(name))
                fresh.append(QDir(pdfDir.path()).filePath(name));
        seen = all;
        return fresh;
    }
    // The arguments appear in the output as rmDangAnID=<5>, rmPayBillNo=<12> and
    // rmFolioID=<folio>.
    void ticketSlip(const QString& folio = QStringLiteral("7")) {
        terminal::PrintTicketSlip(&owner, QStringLiteral("5"), QStringLiteral("12"), folio,
                                  QStringLiteral("台票充值单"));
    }
    // "31" appears as both rmPayBillNo and rmFaKuanBillID, billNo as rmFaKuanBillNo, "5" as
    // rmDangAnID and "12" as rmXiaoFeiFenLei.
    void fineSlip(const QString& billNo = QStringLiteral("4")) {
        terminal::PrintFineSlip(&owner, QStringLiteral("31"), billNo, QStringLiteral("5"),
                                QStringLiteral("12"), QStringLiteral("迟到罚款单"));
    }
    // The temporary design query is gone after every call.
    bool ownerHasNoQuery() const { return owner.findChildren<platform::TADOQuery*>().isEmpty(); }

    SyssetFixture f;
    QTemporaryDir pdfDir;
    platform::ReportSettings previous;
    QStringList seen;
    // Parent handed to both slip printers; ownerHasNoQuery looks for any query left among its
    // children.
    QObject owner;
};

// The ticket slip prints the fine slip's count of copies and the other way round.
TEST_F(Slips, CopyCountsAreCrossed) {
    storeBoth(kAllVariables);
    const struct {
        int fineSlipCopies, ticketCopies, ticketRuns, fineRuns;
    } cases[] = {{3, 1, 3, 1}, {1, 2, 1, 2}, {0, -1, 0, 0}, {-5, 0, 0, 0}};
    for (const auto& c : cases) {
        // Each case has a different fineSlipCopies, so it names the case.
        SCOPED_TRACE(c.fineSlipCopies);
        f.sysset->FineSlipCopies = static_cast<int16_t>(c.fineSlipCopies);
        f.sysset->TicketCopies = static_cast<int16_t>(c.ticketCopies);
        ticketSlip();
        const QStringList tickets = newSlips();
        EXPECT_EQ(tickets.size(), c.ticketRuns);
        for (const QString& file : tickets)
            EXPECT_TRUE(PdfText(file).contains(QStringLiteral("rmReportName=<台票充值单>")));
        fineSlip();
        const QStringList fines = newSlips();
        EXPECT_EQ(fines.size(), c.fineRuns);
        for (const QString& file : fines)
            EXPECT_TRUE(PdfText(file).contains(QStringLiteral("rmReportName=<迟到罚款单>")));
    }
    EXPECT_TRUE(ownerHasNoQuery());
}

// Each slip sets its own variables; the others keep what the last slip of the other kind
// set.
TEST_F(Slips, VariablesAreSetAndLeftStanding) {
    storeBoth(kAllVariables);
    // An empty clerk name, so rmCurClerkName prints as <> between its markers.
    f.sysset->ClerkName = QString();

    ticketSlip(QStringLiteral("777"));
    QStringList files = newSlips();
    ASSERT_EQ(files.size(), 1);
    QString text = PdfText(files[0]);
    for (const char* line : {"rmUserName=<>", "rmReportName=<台票充值单>", "rmCurClerkName=<>",
                             "rmPayBillNo=<12>", "rmFolioID=<777>", "rmFaKuanBillID=<>",
                             "rmFaKuanBillNo=<>", "rmXiaoFeiFenLei=<>", "rmDangAnID=<5>"})
        EXPECT_TRUE(text.contains(QString::fromUtf8(line))) << line << "\n" << text.toStdString();

    // The fine slip leaves rmFolioID alone, so it still prints 777 from the ticket slip.
    fineSlip(QStringLiteral("4"));
    files = newSlips();
    ASSERT_EQ(files.size(), 1);
    text = PdfText(files[0]);
    for (const char* line : {"rmUserName=<>", "rmReportName=<迟到罚款单>", "rmCurClerkName=<>",
                             "rmPayBillNo=<31>", "rmFolioID=<777>", "rmFaKuanBillID=<31>",
                             "rmFaKuanBillNo=<4>", "rmXiaoFeiFenLei=<12>", "rmDangAnID=<5>"})
        EXPECT_TRUE(text.contains(QString::fromUtf8(line))) << line << "\n" << text.toStdString();

    // The ticket slip sets rmPayBillNo back to 12 and the folio to 778, and the fine values 31, 4
    // and 12 are still in the store.
    ticketSlip(QStringLiteral("778"));
    files = newSlips();
    ASSERT_EQ(files.size(), 1);
    text = PdfText(files[0]);
    for (const char* line : {"rmPayBillNo=<12>", "rmFolioID=<778>", "rmFaKuanBillID=<31>",
                             "rmFaKuanBillNo=<4>", "rmXiaoFeiFenLei=<12>"})
        EXPECT_TRUE(text.contains(QString::fromUtf8(line))) << line << "\n" << text.toStdString();
    EXPECT_EQ(platform::RMVariables().Value(QStringLiteral("rmFaKuanBillNo")), QStringLiteral("4"));
}

TEST_F(Slips, NoDesignPrintsNothingAndSaysNothing) {
    f.sysset->FineSlipCopies = 2;
    f.sysset->TicketCopies = 2;
    // The copy counts are 2, so any print at all would leave files. The ticket slip's row has null
    // design data, and the fine slip has no row at all.
    storeDesign(terminal::kTicketSlipDesign, QVariant(QMetaType::fromType<QByteArray>()));
    // Another design's row is not the fine slip's.
    storeDesign(QStringLiteral("02116"), platform::BuildDesignStream(kAllVariables));
    ticketSlip();
    fineSlip();
    EXPECT_TRUE(newSlips().isEmpty());
    EXPECT_TRUE(f.boxes.shown.isEmpty());
    // rmPayBillNo stays unset, so no variable is written when no design is loaded.
    EXPECT_FALSE(platform::RMVariables().Contains(QStringLiteral("rmPayBillNo")));
    EXPECT_TRUE(ownerHasNoQuery());
}

// A packed design that fails its check prints the emptied report, as many times as
// counted, without a word.
TEST_F(Slips, APackedDesignWithABadCrcPrintsEmptyReports) {
    storeBoth(kAllVariables);
    // The report now has a design loaded, and the empty PDFs below show that a failing design
    // replaces it instead of printing it again. newSlips discards this print's file.
    ticketSlip(); // a design was loaded before
    newSlips();
    QByteArray packed;
    {
        const QString in = f.workDir.file(QStringLiteral("in.rmd"));
        const QString out = f.workDir.file(QStringLiteral("out.bin"));
        QFile file(in);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(platform::BuildDesignStream(kAllVariables));
        file.close();
        // The external tool packs the plain design file into out.bin and must exit with 0.
        ASSERT_EQ(
            QProcess::execute(QStringLiteral(DESIGNPACK_TOOL), {QStringLiteral("pack"), in, out}),
            0);
        QFile record(out);
        ASSERT_TRUE(record.open(QIODevice::ReadOnly));
        packed = record.readAll();
    }
    // Flipping the lowest bit of the packed record's last byte makes its check fail.
    packed[packed.size() - 1] = static_cast<char>(packed[packed.size() - 1] ^ 0x01);
    storeDesign(terminal::kFineSlipDesign, packed);
    // The fine slip takes its count from TicketCopies, so two empty files are expected.
    f.sysset->TicketCopies = 2;
    fineSlip();
    const QStringList files = newSlips();
    ASSERT_EQ(files.size(), 2);
    for (const QString& file : files)
        EXPECT_TRUE(PdfText(file).trimmed().isEmpty()) << file.toStdString();
    EXPECT_TRUE(f.sysset->rmMyReport->IsEmpty());
    EXPECT_TRUE(f.boxes.shown.isEmpty());
}

TEST_F(Slips, DatabaseAndPrinterErrorsRaiseToTheCaller) {
    storeBoth(kAllVariables);
    // With a printer name that does not exist, the ticket slip throws EPrinter, and the temporary
    // query is still gone afterwards.
    platform::SetReportSettings({QStringLiteral("NoSuchPrinter-4711"), QString()});
    EXPECT_THROW(ticketSlip(), platform::EPrinter);
    EXPECT_TRUE(ownerHasNoQuery());

    // PDF output is set again before the design table is dropped, so the EOleException comes from
    // reading the design, and no file is written.
    platform::SetReportSettings({QString(), pdfDir.path()});
    f.db.exec(QStringLiteral("DROP TABLE Sys_ReportDesign"));
    EXPECT_THROW(fineSlip(), platform::EOleException);
    EXPECT_TRUE(ownerHasNoQuery());
    EXPECT_TRUE(newSlips().isEmpty());
}

// The demo venue's two slips, stored by the design tool (the fine slip packed).
TEST_F(Slips, TheDemoDesignsPrintTheirSlips) {
    ASSERT_EQ(QProcess::execute(QStringLiteral(DESIGNPACK_TOOL),
                                {QStringLiteral("demo"), f.db.file(),
                                 QStringLiteral(STATION_SOURCE_DIR "/db/designs")}),
              0);
    // substr counts from 1, so bytes 3 to 15 of row 02115 are compared, and they are not a plain
    // design stream's text.
    EXPECT_NE(f.db.scalar(QStringLiteral("select substr(RD_DesignData, 3, 13) from "
                                         "Sys_ReportDesign where RD_No='02115'"))
                  .toByteArray(),
              QByteArray("ReportMachine"));

    ticketSlip(QStringLiteral("7"));
    QStringList files = newSlips();
    ASSERT_EQ(files.size(), 1);
    EXPECT_TRUE(files[0].contains(QStringLiteral("台票充值单")));
    // Spaces are removed before matching, so spacing in the extracted layout does not matter.
    QString text = PdfText(files[0]).remove(QLatin1Char(' '));
    for (const char* part : {"台票充值单", "单据编号：12", "账单编号：7", "员工档案：5"})
        EXPECT_TRUE(text.contains(QString::fromUtf8(part))) << part << "\n" << text.toStdString();

    fineSlip(QStringLiteral("4"));
    files = newSlips();
    ASSERT_EQ(files.size(), 1);
    text = PdfText(files[0]).remove(QLatin1Char(' '));
    for (const char* part : {"迟到罚款单", "罚款单据：31", "罚款单号：4", "消费分类：12"})
        EXPECT_TRUE(text.contains(QString::fromUtf8(part))) << part << "\n" << text.toStdString();
    EXPECT_TRUE(f.boxes.shown.isEmpty());
}

} // namespace
