/*
 * Builds the shared setup for the clock-in tests: a window under test wired to the SyssetFixture
 * database, with the global format settings and the server clock taken over for the test's life.
 * The constructor installs recording callbacks for the fine, ticket-buy and ticket-refund
 * routines. Tests read the arguments from fines, buys and refunds, and the call sequence from
 * order. Helper methods seed shifts, employees, schedule rows and ticket plans before ClockIn
 * runs, then read rows, punch counts, the log and the hint back as text. The destructor undoes the
 * clock and format changes, so each test starts from the same global state.
 */
#pragma once
// The clock-in on a fresh database: the system formats as start-up fixes them, a fixed
// server clock, business date 2024-03-05 (a Tuesday), one department, schedule plan 1
// with the day shift "白班", the window offscreen, and the ticket routines recorded.

#include "platform/datetime.h"
#include "platform/db/db.h"
#include "support/picture.h"
#include "support/sysset_fixture.h"
#include "terminal/day_shift_venue.h"
#include "terminal/rskaoqindaka.h"

#include <QBuffer>
#include <QDateTime>
#include <QImage>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace clockintest {

using platform::TDateTime;
using testsupport::Row;

// "yyyy-MM-dd hh:mm:ss" or "yyyy-MM-dd hh:mm" as a date-time.
inline TDateTime At(const QString& text) {
    // Tries the seconds form first. Text such as "2024-03-05 07:50" fails it, gives an invalid
    // QDateTime and falls through to the minute form below.
    QDateTime dt = QDateTime::fromString(text, QStringLiteral("yyyy-MM-dd hh:mm:ss"));
    if (!dt.isValid())
        dt = QDateTime::fromString(text, QStringLiteral("yyyy-MM-dd hh:mm"));
    // A string that neither form reads fails the current test with the text in the message. The
    // function still returns, converting the invalid date-time.
    EXPECT_TRUE(dt.isValid()) << text.toStdString();
    return platform::FromQDateTime(dt);
}

// Callback times are stored through this, in the same seconds form At reads, so tests compare them
// as text.
inline QString Stamp(TDateTime t) {
    return platform::ToQDateTime(t).toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
}

// A database value as text: date-times and dates in their canonical forms.
inline QString Text(const QVariant& v) {
    // An invalid variant is kept apart from a null one: the first reads as "<no row>", a null
    // column as "<null>".
    if (!v.isValid())
        return QStringLiteral("<no row>");
    if (v.isNull())
        return QStringLiteral("<null>");
    if (v.typeId() == QMetaType::QDateTime)
        return v.toDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
    if (v.typeId() == QMetaType::QDate)
        return v.toDate().toString(QStringLiteral("yyyy-MM-dd"));
    // Anything else goes through QVariant::toString, so an integer minutes value of 20 reads as
    // "20".
    return v.toString();
}

// A 16 by 24 JPEG filled with darkCyan, which the photo tests look for in the shown pixmap.
inline QByteArray JpegPhoto() {
    return testsupport::Picture(16, 24, Qt::darkCyan, "JPEG");
}

// Arguments of one late-fine call, with the clock kept as Stamp text.
struct FineCall {
    QString id, empNo;
    QString clock;
    bool special;
    int fine;
    QString descr;
};
struct BuyCall {
    QString id, empNo;
    int deposit, money;
    QString sysDate, clock;
};
struct RefundCall {
    QString id, empNo, day, clock;
};

class ClockInFixture {
public:
    ClockInFixture() {
        // The global settings are copied before any change, so the destructor can put them back
        // whole.
        saved_ = platform::FormatSettings();
        platform::TFormatSettings& fs = platform::FormatSettings();
        fs.ShortDateFormat = QStringLiteral("yyyy-MM-dd");
        fs.DateSeparator = QLatin1Char('-');
        fs.LongTimeFormat = QStringLiteral("hh:mm");
        fs.TimeSeparator = QLatin1Char(':');
        // The hook reads serverNow through the captured this on every call, so a test that assigns
        // serverNow later also moves the server clock.
        platform::SetServerClock([this] { return serverNow; });

        testsupport::AddDayShiftVenue(f.db);

        f.sysset->AttendInterface = -1; // no reader and no device thread in these tests
        w = std::make_unique<terminal::TfrmRSKaoQinDaKa>();
        // Stopped right after construction so the window's timer does not act between the steps a
        // test drives.
        w->Timer1->stop();
        w->OnClockInLateFine = [this](const QString& id, const QString& empNo, TDateTime clock,
                                      bool special, int32_t fine, const QString& descr) {
            // The tag goes into order before the record is stored. This gives one sequence across
            // all three callbacks, for example "fine" before "buy".
            order.push_back(QStringLiteral("fine"));
            fines.push_back({id, empNo, Stamp(clock), special, fine, descr});
            // The optional hook runs after the record is stored and while ClockIn is still
            // running, so a test can act in the middle of a clock-in.
            if (onFine)
                onFine();
        };
        w->OnClockInBuyTicket = [this](const QString& id, const QString& empNo, int32_t deposit,
                                       int32_t money, const QString& sysDate, TDateTime clock) {
            order.push_back(QStringLiteral("buy"));
            buys.push_back({id, empNo, deposit, money, sysDate, Stamp(clock)});
            if (onBuy)
                onBuy();
        };
        w->OnClockInRefundTicket = [this](const QString& id, const QString& empNo,
                                          const QString& day, TDateTime clock) {
            order.push_back(QStringLiteral("refund"));
            refunds.push_back({id, empNo, day, Stamp(clock)});
        };
    }
    ~ClockInFixture() {
        // The window goes first, while the test's clock and formats are still installed. Only then
        // is the clock hook cleared and the saved settings restored.
        w.reset();
        platform::SetServerClock({});
        platform::FormatSettings() = saved_;
    }

    void setSysDate(const QString& date) { testsupport::SetBusinessDate(f.db, date); }
    void addShift(int plan, const QString& name, const std::vector<const char*>& times) {
        testsupport::AddShift(f.db, plan, name, times);
    }
    void addEmployee(int id, const Row& extra = {}) {
        testsupport::AddDayShiftEmployee(f.db, id, extra);
    }

    // A schedule row as the station writes it for the day shift on date, with a state.
    void addDayRow(int id, const QString& date, const QVariant& state, int minutes = 0,
                   const QVariant& arrival = QVariant()) {
        // Joins the row's date with a time of day: "2024-03-05" and "08:00" give "2024-03-05
        // 08:00".
        auto at = [&date](const char* time) {
            return date + QLatin1Char(' ') + QLatin1String(time);
        };
        // The times match the fixture's day shift: 08:00 inside a 07:00 to 09:00 window, and 17:00
        // inside 16:30 to 20:00. The last column is filled only when state equals "04" and is null
        // otherwise.
        f.db.insert(QStringLiteral("RS_KaoQinPaiBan"),
                    {{QStringLiteral("YGPB_RiQi"), date},
                     {QStringLiteral("DA_ID"), id},
                     {QStringLiteral("YGPB_YuanGongBianHao"), QStringLiteral("E%1").arg(id)},
                     {QStringLiteral("YGPB_PaiBanZhuangTai"), QStringLiteral("01")},
                     {QStringLiteral("YGPB_PaiBanBanCi"), QStringLiteral("白班")},
                     {QStringLiteral("YGPB_KaoQingZhuangTai"), state},
                     {QStringLiteral("YGPB_ShangBanShiJian"), at("08:00")},
                     {QStringLiteral("YGPB_ShangBanKaiShi"), at("07:00")},
                     {QStringLiteral("YGPB_ShangBanJieShu"), at("09:00")},
                     {QStringLiteral("YGPB_XiaBanShiJian"), at("17:00")},
                     {QStringLiteral("YGPB_XiaBanKaiShi"), at("16:30")},
                     {QStringLiteral("YGPB_XiaBanJieShu"), at("20:00")},
                     {QStringLiteral("YGPB_ChiDaoZaoTuiFenZhong"), minutes},
                     {QStringLiteral("YGPB_KaoQingShangBanShiJian"), arrival},
                     {QStringLiteral("YGPB_JiXinZhuangTai"), state == QVariant(QStringLiteral("04"))
                                                                 ? QVariant(QStringLiteral("出勤"))
                                                                 : QVariant()}});
    }

    void addTicketPlan(int plan, const Row& values) {
        // GGTMP_ID is put first, and the given columns are appended after it in their order.
        Row row{{QStringLiteral("GGTMP_ID"), plan}};
        row.append(values);
        f.db.insert(QStringLiteral("GongGuanTicketMoneyPlan"), row);
    }

    bool clockIn(int id, const QString& when) {
        // Refused also counts as true here; only NotProcessed gives false.
        return w->ClockIn(QString::number(id), At(when)) != terminal::TClockInResult::NotProcessed;
    }
    // Another employee's identification passed the same-employee guard.
    void otherEmployeeBetween() { w->FLastDangAnID = QStringLiteral("other"); }

    // Goes through Text, so callers compare plain strings such as "2024-03-05 08:00:00" or
    // "<null>".
    QString rowValue(int id, const QString& date, const QString& column) {
        return Text(f.db.scalar(
            QStringLiteral("Select %1 From RS_KaoQinPaiBan Where DA_ID=%2 And YGPB_RiQi='%3'")
                .arg(column)
                .arg(id)
                .arg(date)));
    }
    int count(const QString& sql) { return f.db.scalar(sql).toInt(); }
    int punches(int id) {
        return count(QStringLiteral("Select Count(*) From RS_KaoQinMingXi Where DA_ID=%1").arg(id));
    }
    QStringList log() const {
        w->FlushLogs();
        const QString text = w->mLog->toPlainText();
        // An empty text gives an empty list, where split would give one empty string, so tests can
        // check isEmpty().
        return text.isEmpty() ? QStringList() : text.split(QLatin1Char('\n'));
    }
    QString hint() const { return w->pnlShowHint->text(); }

    // Starts at 08:00 on the business date 2024-03-05. Tests assign it to move the time the clock
    // hook returns.
    QDateTime serverNow{QDate(2024, 3, 5), QTime(8, 0)};
    testsupport::SyssetFixture f;
    std::unique_ptr<terminal::TfrmRSKaoQinDaKa> w;
    // Filled by the callbacks in call order and read by tests after ClockIn returns.
    std::vector<FineCall> fines;
    std::vector<BuyCall> buys;
    std::vector<RefundCall> refunds;
    QStringList order;
    // Set by a test to run code from inside the fine or buy callback.
    std::function<void()> onFine;
    std::function<void()> onBuy;

private:
    platform::TFormatSettings saved_;
};

} // namespace clockintest
