#pragma once
// A venue of realistic size for the benchmarks: a SQLite file made from db/schema.sql in a
// temporary folder, filled with departments, a schedule plan with a day and a night shift,
// employees with cards and photos, a month of schedule rows and punches, table-ticket plans
// and ledgers and one-card ledger rows. Header-only, so that no test main comes along.

#include "foundation/pubs.h"
#include "platform/datetime.h"
#include "platform/db/db.h"

#include <QBuffer>
#include <QColor>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QStringList>
#include <QTemporaryDir>

#include <cstdint>
#include <stdexcept>

namespace bench {

struct VenueSize {
    int employees = 2000;
    int historyDays = 30;
    // Days of history of the employees LongHistory() names (0: historyDays like the rest),
    // to set the work of an identification against the length of a history.
    int longHistoryDays = 0;
    // Every employee's one-card balance at the start of both periods.
    int oneCardOpening = 800;
    // Empty: the journal the station chooses (the write-ahead log on a local disk). "wal"
    // or "delete" (the rollback journal): that one, through the station's own setting.
    QString journalMode;
};

inline void SetJournalMode(platform::TADOConnection& connection, const QString& mode) {
    static const QStringList known{QStringLiteral("delete"), QStringLiteral("truncate"),
                                   QStringLiteral("persist"), QStringLiteral("wal")};
    if (!known.contains(mode.toLower()))
        throw std::runtime_error("unknown journal mode " + mode.toStdString());
    connection.Execute(QStringLiteral("PRAGMA journal_mode=") + mode.toLower());
}

// Business date of the venue; the history lies in the days before it and crosses a month
// end, so that both one-card periods hold rows.
// The first column of the first row a query gives (a count).
inline qint64 Count(platform::TADOConnection& connection, const QString& sql) {
    platform::TADOQuery q;
    q.SetConnection(&connection);
    q.SQL().SetText(sql);
    q.Open();
    return q.Fields(0).AsLargeInt();
}

inline const QString kBusinessDate = QStringLiteral("2024-03-20");
inline const QString kCatalog = QStringLiteral("DAZuz");

// Employee n (0-based) of the venue.
inline int EmployeeId(int n) {
    return 10001 + n;
}
inline QString CardNo(int n) {
    return QStringLiteral("%1").arg(3000001 + n, 10, 10, QLatin1Char('0'));
}
inline bool NightShift(int n) {
    return EmployeeId(n) % 2 == 0;
}
// Employees of ticket plan 1 on the night shift: arriving late they are fined and buy their
// ticket, an identification with every ledger movement. Every twelfth of them, from the
// fourth on, n % 12 == 3; the ones with a long history, n % 12 == 9.
inline bool FinedAndBuying(int n) {
    return n % 6 == 3;
}
inline bool LongHistory(int n) {
    return n % 12 == 9;
}

inline QString ReadSourceFile(const QString& relative) {
    QFile f(QStringLiteral(STATION_SOURCE_DIR "/") + relative);
    if (!f.open(QIODevice::ReadOnly))
        throw std::runtime_error("cannot read " + relative.toStdString());
    return QString::fromUtf8(f.readAll());
}

// A portrait as the venue stores them: 240 x 320 JPEG. Shading and a little grain make it
// about the size of a camera portrait, rather than the few bytes of a flat card.
inline QByteArray PortraitJpeg() {
    QImage image(240, 320, QImage::Format_RGB32);
    uint32_t seed = 12345;
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            seed = seed * 1103515245u + 12345u;
            const int grain = static_cast<int>((seed >> 16) % 17) - 8;
            line[x] = qRgb(qBound(0, 70 + x / 3 + grain, 255), qBound(0, 110 + y / 4 + grain, 255),
                           qBound(0, 160 - y / 5 + grain, 255));
        }
    }
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(QColor(230, 200, 170));
    painter.setPen(Qt::NoPen);
    painter.drawEllipse(QRectF(70, 60, 100, 130));
    painter.drawRoundedRect(QRectF(30, 200, 180, 140), 40, 40);
    painter.end();
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 85);
    return jpeg;
}

// The statements that fill a fresh database, one script.
inline QString VenueScript(const VenueSize& size) {
    const int longDays = size.longHistoryDays > 0 ? size.longHistoryDays : size.historyDays;
    const QString script = QStringLiteral(R"SQL(
BEGIN;
INSERT INTO ZR_SYSPARA (SP_Name, SP_Value) VALUES
    ('收银系统版本号', '600'), ('员工卡类型', '0'), ('M1读卡器型号', '0'),
    ('员工考勤接口', '0'), ('生日提前提醒的天数', '7'), ('暂住证提前提醒天数', '15'),
    ('考勤用公安指纹接口', '0'), ('模特台票运营模式', '0'), ('公关充值后是否打印台票', '0'),
    ('系统日期', {DATE});

INSERT INTO RS_BuMen (BM_No, BM_Name) VALUES
    ('01', '前厅部'), ('02', '公关部'), ('03', '模特部'), ('04', '餐饮部'),
    ('05', '保安部'), ('06', '工程部'), ('07', '财务部'), ('08', '行政部');

INSERT INTO RS_PaiBanBanCi (PBFA_ID, PBBC_BanCiJianChen, PBBC_ShangBanShiJian,
    PBBC_ShangBanKaiShi, PBBC_ShangBanJieShu, PBBC_XiaBanShiJian, PBBC_XiaBanKaiShi,
    PBBC_XiaBanJieShu) VALUES
    (1, '白班', '10:00', '08:00', '13:00', '18:00', '15:00', '23:00'),
    (1, '夜班', '20:00', '18:00', '23:30', '02:00', '00:00', '06:00');

INSERT INTO RS_PaiBanTeShuFangAn (PBTSFA_ID, PBTSFA_IfUsed, PBTSFA_Day7, PBTSFA_Descript,
    PBTSFA_ShangBanShiJian, PBTSFA_ShangBanKaiShi, PBTSFA_ShangBanJieShu, PBTSFA_ChiDaoFaKuanE)
    VALUES (1, 1, 1, '周日', '19:30', '17:30', '23:30', 50);
INSERT INTO RS_PanBanTeShuFangAnBanCi (PBTSFA_ID, PBFA_ID, PBTSFABC_BanCiJianCheng)
    VALUES (1, 1, '夜班');

INSERT INTO GongGuanTicketMoneyPlan (GGTMP_ID, GGTMP_JiFeiFangShi, GGTMP_FirstTicketMoney,
    GGTMP_ShangBanKaoQinMaiTaiPiao, GGTMP_XiaBanKaoQinTuiTaiPiao, GGTMP_FaKuanFangShi,
    GGTMP_GuanLianKaoQin) VALUES (1, 2, 100, 1, 1, 1, 1), (2, 0, 0, 0, 0, 1, 1);
INSERT INTO GongGuanChuQinFangAn (GGTMP_ID, GGCQF_BeginTime, GGCQF_EndTime, GGCQF_FaKuanJinE,
    GGCQF_JiXin, GGCQF_JiBanXin) VALUES
    (1, '20:01', '20:30', 20, 1, 0), (1, '20:31', '23:30', 50, 0, 1),
    (2, '10:01', '10:30', 10, 1, 0), (2, '10:31', '13:00', 30, 0, 1);

INSERT INTO AutoSerialNo (ASN_TYPE, ASN_NO) VALUES
    ('GGD_TaiPiao_FolioID', 40000), ('GGD_PayFolioID', 40000), ('YKTD_GroupID', 4000),
    ('YKTD_PayBillNo', 40000), ('YKTD_CDFaKuanBillID', 900);

-- Employees: every third on ticket plan 1 (buys at arrival), the next on plan 2 (fines
-- only), the rest on none; day and night shift alternate.
WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i + 1 < {EMPLOYEES})
INSERT INTO RS_DangAn (DA_ID, DA_CardID, DA_ShenFenZhengHao, DA_RenShiZhuangTai, DA_XingMing,
    DA_YuanGongBianHao, DA_YuanGongFenLei, DA_BuMenBianHao, DA_PaiBanFangAnID, DA_MoRenBanCi,
    DA_ChuShengRiQi, DA_ZanZhuZhengRiQi, DA_TicketBalance, DA_TicketBalancePreMonth,
    DA_YKT_Balance, DA_YKT_BalanceOfPreMonth, DA_YaJin, GGTMP_ID)
SELECT 10001 + i, printf('%010d', 3000001 + i), printf('1101011990%08d', i), 0,
    '员工' || (10001 + i), printf('E%05d', 10001 + i),
    CASE WHEN i % 3 = 0 THEN 2 ELSE 0 END, printf('%02d', 1 + i % 8), '1',
    CASE WHEN (10001 + i) % 2 = 0 THEN '夜班' ELSE '白班' END,
    date('1980-01-01', '+' || ((i * 37) % 9000) || ' days'),
    date({DATE}, '+' || (i % 400) || ' days'), 0, 0, {OPENING}, {OPENING},
    CASE WHEN i % 3 = 0 THEN 200 ELSE 0 END,
    CASE i % 3 WHEN 0 THEN 1 WHEN 1 THEN 2 ELSE NULL END
FROM n;

-- A month of schedule rows, mostly full days, some late or early.
WITH RECURSIVE d(k) AS (SELECT 1 UNION ALL SELECT k + 1 FROM d WHERE k < {MAXDAYS}),
sched AS (
    SELECT DA.DA_ID AS id, DA.DA_YuanGongBianHao AS empNo, DA.DA_MoRenBanCi AS shift,
        date({DATE}, '-' || d.k || ' days') AS day, (DA.DA_ID * 7 + d.k) % 20 AS mix,
        DA.DA_MoRenBanCi = '夜班' AS night
    FROM RS_DangAn DA, d
    WHERE d.k <= CASE WHEN (DA.DA_ID - 10001) % 12 = 9 THEN {LONGDAYS} ELSE {DAYS} END)
INSERT INTO RS_KaoQinPaiBan (YGPB_RiQi, DA_ID, YGPB_YuanGongBianHao, YGPB_PaiBanZhuangTai,
    YGPB_PaiBanBanCi, YGPB_KaoQingZhuangTai, YGPB_ShangBanShiJian, YGPB_ShangBanKaiShi,
    YGPB_ShangBanJieShu, YGPB_XiaBanShiJian, YGPB_XiaBanKaiShi, YGPB_XiaBanJieShu,
    YGPB_KaoQingShangBanShiJian, YGPB_KaoQingXiaBanShiJian, YGPB_ChiDaoZaoTuiFenZhong,
    YGPB_JiXinZhuangTai, YGPB_JiXin)
SELECT day, id, empNo, '01', shift,
    CASE WHEN mix < 16 THEN '01' WHEN mix < 18 THEN '02' WHEN mix < 19 THEN '03' ELSE '05' END,
    CASE WHEN night THEN day || ' 20:00:00' ELSE day || ' 10:00:00' END,
    CASE WHEN night THEN day || ' 18:00:00' ELSE day || ' 08:00:00' END,
    CASE WHEN night THEN day || ' 23:30:00' ELSE day || ' 13:00:00' END,
    CASE WHEN night THEN date(day, '+1 day') || ' 02:00:00' ELSE day || ' 18:00:00' END,
    CASE WHEN night THEN date(day, '+1 day') || ' 00:00:00' ELSE day || ' 15:00:00' END,
    CASE WHEN night THEN date(day, '+1 day') || ' 06:00:00' ELSE day || ' 23:00:00' END,
    datetime(day || CASE WHEN night THEN ' 20:00:00' ELSE ' 10:00:00' END,
        CASE WHEN mix < 16 OR mix = 18 THEN '-' || (5 + mix) || ' minutes'
             ELSE '+' || (3 + mix) || ' minutes' END),
    datetime(day || CASE WHEN night THEN ' 20:00:00' ELSE ' 10:00:00' END, '+8 hours',
        CASE WHEN mix = 18 OR mix = 19 THEN '-40 minutes' ELSE '+' || mix || ' minutes' END),
    CASE WHEN mix < 16 THEN 0 ELSE 20 + mix END,
    CASE WHEN mix < 16 THEN '全薪' ELSE '半薪' END, 1
FROM sched ORDER BY day, id;

-- Two punches per worked day.
INSERT INTO RS_KaoQinMingXi (DA_ID, KQMX_Time)
SELECT DA_ID, t FROM (
    SELECT DA_ID, YGPB_KaoQingShangBanShiJian AS t FROM RS_KaoQinPaiBan
    UNION ALL SELECT DA_ID, YGPB_KaoQingXiaBanShiJian FROM RS_KaoQinPaiBan)
ORDER BY t, DA_ID;

-- Table tickets of plan 1: bought at arrival, refunded at departure; fines on late days.
INSERT INTO GongGuanDetail (GGD_DangAnID, GGD_TheDate, GGD_RegistDateTime, GGD_RegistClerk,
    GGD_Times, GGD_PayedMoney, GGD_TicketMoney, GGD_Balance, GGD_State, GGD_CancelFlag,
    GGD_PayBillNo, GGD_PayFolioID, GGD_Descript)
SELECT id, day, t, '', 0, money, ticket, balance, state, 0, rowNo, rowNo, descr FROM (
    SELECT PB.DA_ID AS id, PB.YGPB_RiQi AS day, PB.YGPB_KaoQingShangBanShiJian AS t,
        100 AS money, 0 AS ticket, 100 AS balance, 3 AS state, PB.YGPB_ID AS rowNo,
        '台票充值' AS descr
    FROM RS_KaoQinPaiBan PB INNER JOIN RS_DangAn DA ON DA.DA_ID = PB.DA_ID WHERE DA.GGTMP_ID = 1
    UNION ALL
    SELECT PB.DA_ID, PB.YGPB_RiQi, PB.YGPB_KaoQingXiaBanShiJian, -100, 0, 0, -1, PB.YGPB_ID,
        '退台票'
    FROM RS_KaoQinPaiBan PB INNER JOIN RS_DangAn DA ON DA.DA_ID = PB.DA_ID WHERE DA.GGTMP_ID = 1
    UNION ALL
    SELECT PB.DA_ID, PB.YGPB_RiQi, PB.YGPB_KaoQingShangBanShiJian, 0, 20, -20, 8, NULL,
        '迟到罚款'
    FROM RS_KaoQinPaiBan PB INNER JOIN RS_DangAn DA ON DA.DA_ID = PB.DA_ID
    WHERE DA.GGTMP_ID = 1 AND PB.YGPB_KaoQingZhuangTai IN ('02', '05'))
ORDER BY t, id;

-- One-card ledger: the carry-forward rows of both periods, a meal a day, and the ticket
-- purchases and refunds of plan 1.
INSERT INTO RS_YKT_Detail (YKTD_DangAnID, YKTD_Flag, YKTD_SysDate, YKTD_ZhangQi,
    YKTD_DateTime, YKTD_CRMoney, YKTD_DRMoney, YKTD_Balance, YKTD_XiaoFeiFenLei,
    YKTD_Descript, YKTD_Location, YKTD_ClerkName, YKTD_GroupID)
SELECT DA_ID, 'B', p || '-01', replace(p, '-', ''), p || '-01 00:00:00', {OPENING}, 0,
    {OPENING}, '00',
    '上月余额', '充值修正', '', '0'
FROM RS_DangAn, (SELECT strftime('%Y-%m', {DATE}, '-1 month') AS p
                 UNION ALL SELECT strftime('%Y-%m', {DATE}))
ORDER BY 3, 1;
INSERT INTO RS_YKT_Detail (YKTD_DangAnID, YKTD_Flag, YKTD_SysDate, YKTD_ZhangQi,
    YKTD_DateTime, YKTD_CRMoney, YKTD_DRMoney, YKTD_Balance, YKTD_XiaoFeiFenLei,
    YKTD_Descript, YKTD_Location, YKTD_ClerkName, YKTD_XFBillID, YKTD_XFBillNo)
SELECT id, 'D', day, strftime('%Y%m', day), t, 0, money, 0, kind, descr, place, '', rowNo,
    rowNo FROM (
    SELECT DA_ID AS id, YGPB_RiQi AS day, datetime(YGPB_KaoQingShangBanShiJian, '+2 hours') AS t,
        15 AS money, '01' AS kind, '工作餐' AS descr, '餐厅' AS place, YGPB_ID AS rowNo
    FROM RS_KaoQinPaiBan
    UNION ALL
    SELECT GGD_DangAnID, GGD_TheDate, GGD_RegistDateTime, GGD_PayedMoney, '02',
        CASE WHEN GGD_State = 3 THEN '买台票' ELSE '退台票' END, '考勤', GGD_PayBillNo
    FROM GongGuanDetail WHERE GGD_State IN (3, -1))
ORDER BY t, id;
COMMIT;
)SQL");
    return QString(script)
        .replace(QStringLiteral("{EMPLOYEES}"), QString::number(size.employees))
        .replace(QStringLiteral("{DAYS}"), QString::number(size.historyDays))
        .replace(QStringLiteral("{LONGDAYS}"), QString::number(longDays))
        .replace(QStringLiteral("{MAXDAYS}"), QString::number(qMax(size.historyDays, longDays)))
        .replace(QStringLiteral("{OPENING}"), QString::number(size.oneCardOpening))
        .replace(QStringLiteral("{DATE}"), platform::QuotedStr(kBusinessDate));
}

// The database file, made and filled; the layer's settings point at its folder while this
// lives.
class VenueDatabase {
public:
    // folder: where the file goes (made afresh, and left there for a look afterwards);
    // empty = a temporary folder that goes with this object.
    explicit VenueDatabase(const VenueSize& size, const QString& folder = QString())
        : previous_(platform::GetDbSettings()) {
        if (!dir_.isValid())
            throw std::runtime_error("no temporary folder");
        folder_ = folder.isEmpty() ? dir_.path() : folder;
        settings_.sqliteFolder = folder_;
        if (!size.journalMode.isEmpty())
            settings_.sqliteJournal =
                size.journalMode.compare(QLatin1String("wal"), Qt::CaseInsensitive) == 0
                    ? QStringLiteral("wal")
                    : QStringLiteral("delete");
        platform::SetDbSettings(settings_);
        file_ = platform::SqliteFileFor(settings_, kCatalog);
        QFile::remove(file_);
        platform::CreateSqliteDatabase(file_, ReadSourceFile(QStringLiteral("db/schema.sql")));

        platform::TADOConnection connection;
        connection.SetLoginPrompt(false);
        connection.SetConnectionString(ConnectionString());
        connection.Open();
        connection.ExecuteScript(VenueScript(size));
        platform::TADOCommand photos;
        photos.SetConnection(&connection);
        photos.SetCommandText(QStringLiteral("UPDATE RS_DangAn SET DA_Photo=:photo"));
        photos.Parameters().ParamByName(QStringLiteral("photo")).SetValue(PortraitJpeg());
        photos.Execute();
        if (!size.journalMode.isEmpty())
            SetJournalMode(connection, size.journalMode);
    }
    ~VenueDatabase() { platform::SetDbSettings(previous_); }
    VenueDatabase(const VenueDatabase&) = delete;
    VenueDatabase& operator=(const VenueDatabase&) = delete;

    // As the station builds it from its configuration.
    static QString ConnectionString() {
        return foundation::GetConnectionString(QStringLiteral("127.0.0.1"), kCatalog,
                                               QStringLiteral("SQL"), QStringLiteral("bench"));
    }
    QString file() const { return file_; }
    QString folder() const { return folder_; }

private:
    QTemporaryDir dir_;
    platform::DbSettings previous_;
    platform::DbSettings settings_;
    QString folder_;
    QString file_;
};

} // namespace bench
