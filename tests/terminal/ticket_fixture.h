/*
 * TicketFixture builds a TfrmRSKaoQinDaKa window on the SyssetFixture database, after it sets date
 * formats, a server clock fixed at 2018-07-09 20:00:05, PDF slip output, both slip designs and the
 * business date. The destructor destroys the window first and then restores the global settings.
 * Derived tests add rows with the add helpers, run window methods through w, and read the results
 * back with count, value, rows, logLines and newSlips. Text and Num turn values into fixed text,
 * so expected values can be written as plain strings.
 */
#pragma once
// The main window on a fresh database with a business date, a fixed server clock, slips
// going to PDF files, and short ways to set up employees, ticket plans, attendance-plan
// windows and ledger rows and to read back what the window booked.

#include "platform/datetime.h"
#include "platform/db/db.h"
#include "platform/report/report.h"
#include "support/sysset_fixture.h"
#include "terminal/rskaoqindaka.h"
#include "terminal/slips.h"

#include <QDir>
#include <QMap>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace ticketstest {

// A design that prints every slip variable between markers.
inline const QString kSlipLayout = QStringLiteral("title [rmReportName]\n"
                                                  "left rmReportName=<[rmReportName]>\n"
                                                  "left rmPayBillNo=<[rmPayBillNo]>\n"
                                                  "left rmFolioID=<[rmFolioID]>\n"
                                                  "left rmFaKuanBillID=<[rmFaKuanBillID]>\n"
                                                  "left rmFaKuanBillNo=<[rmFaKuanBillNo]>\n"
                                                  "left rmXiaoFeiFenLei=<[rmXiaoFeiFenLei]>\n"
                                                  "left rmDangAnID=<[rmDangAnID]>\n");

inline const QString kBusinessDate = QStringLiteral("2018-07-09");

// A whole-day date plus the time as a fraction of a day. At(2018, 7, 9, 20, 15) is 20:15 on the
// business date.
inline platform::TDateTime At(int y, int mo, int d, int h, int mi, int s = 0) {
    return platform::EncodeDate(y, mo, d) + platform::EncodeTime(h, mi, s, 0);
}

// A value read back from the database as comparable text.
inline QString Text(const QVariant& v) {
    // Null is checked first, so a null shows as <null> and not as an empty string.
    if (v.isNull())
        return QStringLiteral("<null>");
    switch (v.metaType().id()) {
    case QMetaType::QDateTime:
        return v.toDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
    case QMetaType::QDate:
        return v.toDate().toString(QStringLiteral("yyyy-MM-dd"));
    case QMetaType::Double:
        // 17 significant digits round-trip a double exactly: 0.1 prints as 0.10000000000000001,
        // and 77.0 as 77.
        return QString::number(v.toDouble(), 'g', 17);
    default:
        return v.toString();
    }
}
inline QString Num(double v) {
    // The same format as Text uses for doubles, so an expected Num string matches a value read
    // back.
    return QString::number(v, 'g', 17);
}

using Columns = QList<QPair<QString, QString>>;

class TicketFixture : public ::testing::Test {
protected:
    TicketFixture() {
        // All members are built before this body, so the saved formats are copied before they
        // change. The yyyy-MM-dd format with '-' matches the business date text written below.
        previousFormats = platform::FormatSettings();
        platform::FormatSettings().ShortDateFormat = QStringLiteral("yyyy-MM-dd");
        platform::FormatSettings().DateSeparator = QLatin1Char('-');
        platform::FormatSettings().LongTimeFormat = QStringLiteral("hh:mm");
        platform::SetServerClock([] { return QDateTime(QDate(2018, 7, 9), QTime(20, 0, 5)); });
        previousReport = platform::GetReportSettings();
        platform::SetReportSettings({QString(), pdfDir.path()});
        platform::RMVariables().Clear();

        f.sysset->FineSlipCopies = 1;
        f.sysset->TicketCopies = 1;
        storeDesign(terminal::kTicketSlipDesign);
        storeDesign(terminal::kFineSlipDesign);
        setBusinessDate(kBusinessDate);
        // Set before the window is built, as the window is created only after this line.
        f.sysset->AttendInterface = -1; // no reader and no device thread in these tests
        w = std::make_unique<terminal::TfrmRSKaoQinDaKa>();
    }
    ~TicketFixture() override {
        // The window goes first, while the database and the settings it was built with are still
        // in place.
        w.reset();
        platform::SetReportSettings(previousReport);
        platform::RMVariables().Clear();
        // An empty function takes away the fixed clock.
        platform::SetServerClock({});
        platform::FormatSettings() = previousFormats;
    }

    void storeDesign(const QString& number) {
        f.db.exec(QStringLiteral("DELETE FROM Sys_ReportDesign WHERE RD_No='%1'").arg(number));
        f.db.insert(QStringLiteral("Sys_ReportDesign"),
                    {{QStringLiteral("RD_No"), number},
                     {QStringLiteral("RD_DesignData"), platform::BuildDesignStream(kSlipLayout)}});
    }
    // Replaces any earlier row, so exactly one business date is stored. Tests also pass unreadable
    // text through this to the routines.
    void setBusinessDate(const QString& date) {
        f.db.exec(QStringLiteral("DELETE FROM ZR_SYSPARA WHERE SP_Name='系统日期'"));
        f.db.insert(QStringLiteral("ZR_SYSPARA"),
                    {{QStringLiteral("SP_Name"), QStringLiteral("系统日期")},
                     {QStringLiteral("SP_Value"), date}});
    }

    struct Employee {
        int id = 5;
        QString empNo = QStringLiteral("E005");
        int staffClass = 2;
        // A QVariant, so a test can store a null plan. The default 1 matches Plan's default id.
        QVariant plan = 1;
        int ticketBalance = 0;
        int ticketPreMonth = 0;
        int deposit = 0;
    };
    void addEmployee(const Employee& e) {
        // The one-card balance is always stored as 77.0, whatever the Employee holds.
        f.db.insert(QStringLiteral("RS_DangAn"),
                    {{QStringLiteral("DA_ID"), e.id},
                     {QStringLiteral("DA_YuanGongBianHao"), e.empNo},
                     {QStringLiteral("DA_YuanGongFenLei"), e.staffClass},
                     {QStringLiteral("GGTMP_ID"), e.plan},
                     {QStringLiteral("DA_TicketBalance"), e.ticketBalance},
                     {QStringLiteral("DA_TicketBalancePreMonth"), e.ticketPreMonth},
                     {QStringLiteral("DA_YaJin"), e.deposit},
                     {QStringLiteral("DA_YKT_Balance"), 77.0}});
    }

    struct Plan {
        int id = 1;
        int jiFeiFangShi = 2;
        int ticketMoney = 100;
        int buyFlag = 1;
        int refundFlag = 1;
        int fineMode = 1;
    };
    void addPlan(const Plan& p) {
        f.db.insert(QStringLiteral("GongGuanTicketMoneyPlan"),
                    {{QStringLiteral("GGTMP_ID"), p.id},
                     {QStringLiteral("GGTMP_JiFeiFangShi"), p.jiFeiFangShi},
                     {QStringLiteral("GGTMP_FirstTicketMoney"), p.ticketMoney},
                     {QStringLiteral("GGTMP_ShangBanKaoQinMaiTaiPiao"), p.buyFlag},
                     {QStringLiteral("GGTMP_XiaBanKaoQinTuiTaiPiao"), p.refundFlag},
                     {QStringLiteral("GGTMP_FaKuanFangShi"), p.fineMode}});
    }
    void addWindow(int plan, const QString& begin, const QString& end, int fine, int jiXin = 0) {
        f.db.insert(QStringLiteral("GongGuanChuQinFangAn"),
                    {{QStringLiteral("GGTMP_ID"), plan},
                     {QStringLiteral("GGCQF_BeginTime"), begin},
                     {QStringLiteral("GGCQF_EndTime"), end},
                     {QStringLiteral("GGCQF_FaKuanJinE"), fine},
                     {QStringLiteral("GGCQF_JiXin"), jiXin}});
    }
    void addScheduleRow(int daId, const QString& day) {
        f.db.insert(QStringLiteral("RS_KaoQinPaiBan"), {{QStringLiteral("DA_ID"), daId},
                                                        {QStringLiteral("YGPB_RiQi"), day},
                                                        {QStringLiteral("YGPB_JiXin"), 0}});
    }
    // A carry-forward row that opens the business date's period with this balance.
    void openOneCard(int daId, double balance, const QString& period = QStringLiteral("201807")) {
        // A 'B' row whose credit and balance are equal. The default period 201807 is the business
        // date's month. Movements deletes the other RS_YKT_Detail rows and keeps these.
        f.db.insert(QStringLiteral("RS_YKT_Detail"), {{QStringLiteral("YKTD_DangAnID"), daId},
                                                      {QStringLiteral("YKTD_Flag"), "B"},
                                                      {QStringLiteral("YKTD_ZhangQi"), period},
                                                      {QStringLiteral("YKTD_CRMoney"), balance},
                                                      {QStringLiteral("YKTD_Balance"), balance}});
    }
    void addTicketRow(int daId, const QString& day, int state, int cancel = 0, int payBillNo = 0,
                      int payedMoney = 0) {
        f.db.insert(QStringLiteral("GongGuanDetail"),
                    {{QStringLiteral("GGD_DangAnID"), daId},
                     {QStringLiteral("GGD_TheDate"), day},
                     {QStringLiteral("GGD_State"), state},
                     {QStringLiteral("GGD_CancelFlag"), cancel},
                     {QStringLiteral("GGD_PayBillNo"), payBillNo},
                     {QStringLiteral("GGD_PayedMoney"), payedMoney}});
    }
    // A purchase of the ticket day with its pay bill number and the money it took.
    void addPurchase(int daId, const QString& day, int payBillNo, int money, int cancel = 0) {
        // State 3 is what the tests count as a purchase, as in the GGD_State=3 queries.
        addTicketRow(daId, day, 3, cancel, payBillNo, money);
    }
    void setCounter(const QString& key, int value) {
        // Inserts only, so setting the same key twice leaves two rows.
        f.db.insert(QStringLiteral("AutoSerialNo"),
                    {{QStringLiteral("ASN_TYPE"), key}, {QStringLiteral("ASN_NO"), value}});
    }

    // A null or non-numeric result becomes 0.
    int count(const QString& sql) { return f.db.scalar(sql).toInt(); }
    QString value(const QString& sql) { return Text(f.db.scalar(sql)); }
    // Numbers drawn by the routines themselves; the carry-forward row's group number is the
    // one-card balance's own.
    int countersDrawn() {
        // The YKTD_GroupID key is left out of the count. With no rows in either table the result
        // is 0.
        return count(QStringLiteral(
                   "Select Count(*) From AutoSerialNo Where ASN_TYPE<>'YKTD_GroupID'")) +
               count(QStringLiteral("Select Count(*) From AutoSerialNo_BillNo"));
    }

    // Every column of the rows that sql returns, as text.
    QList<QMap<QString, QString>> rows(const QString& sql) {
        platform::TADOQuery q;
        q.SetConnection(&f.db.connection());
        q.SQL().Add(sql);
        q.Open();
        QList<QMap<QString, QString>> out;
        // Stops as soon as it has as many rows as RecordCount reports, so it ends at the last
        // record even if Eof has not yet turned true.
        for (q.First(); !q.Eof(); q.Next()) {
            // A QMap keeps columns ordered by name, so joined values, as in Movements::ledgers,
            // come out in column-name order and not in table order.
            QMap<QString, QString> row;
            for (int i = 0; i < q.FieldCount(); ++i)
                row.insert(q.Fields(i).FieldName(), Text(q.Fields(i).Value()));
            out.append(row);
            if (q.RecordCount() == out.size())
                break;
        }
        return out;
    }
    void expectColumns(const QMap<QString, QString>& row, const Columns& expected) {
        // Only the listed columns are checked, and a column missing from the row compares as an
        // empty string.
        for (const auto& [column, text] : expected)
            EXPECT_EQ(row.value(column).toStdString(), text.toStdString()) << column.toStdString();
    }

    QStringList logLines() const {
        // Pending log lines are flushed into mLog before it is read.
        w->FlushLogs();
        const QString text = w->mLog->toPlainText();
        // Splitting an empty text would give one empty line, so an empty log gives an empty list.
        return text.isEmpty() ? QStringList() : text.split(QLatin1Char('\n'));
    }
    void clearLog() {
        // Flushing first keeps pending lines from appearing after the clear.
        w->FlushLogs();
        w->mLog->clear();
    }

    // The PDF files printed since the last call.
    QStringList newSlips() {
        const QStringList all =
            QDir(pdfDir.path()).entryList({QStringLiteral("*.pdf")}, QDir::Files, QDir::Name);
        QStringList fresh;
        for (const QString& name : all)
            if (!seenSlips.contains(name))
                fresh.append(QDir(pdfDir.path()).filePath(name));
        seenSlips = all;
        return fresh;
    }
    // Unlike the slips test's PdfText, this does not check the exit code.
    static QString pdfText(const QString& file) {
        QProcess process;
        process.start(QStringLiteral("pdftotext"),
                      {QStringLiteral("-enc"), QStringLiteral("UTF-8"), file, QStringLiteral("-")});
        EXPECT_TRUE(process.waitForFinished(30000));
        return QString::fromUtf8(process.readAllStandardOutput());
    }

    platform::TFormatSettings previousFormats;
    platform::ReportSettings previousReport;
    testsupport::SyssetFixture f;
    QTemporaryDir pdfDir;
    QStringList seenSlips;
    // Declared last, so even without the explicit reset it would be destroyed before the other
    // members.
    std::unique_ptr<terminal::TfrmRSKaoQinDaKa> w;
};

} // namespace ticketstest
