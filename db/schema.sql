-- SQLite schema of the venue system's tables that the attendance station reads and writes.
-- Date-times are stored as text "yyyy-MM-dd hh:mm:ss", dates as "yyyy-MM-dd"; the
-- triggers at the end bring any other accepted form of a date-time ("yyyy-MM-dd hh:mm")
-- and of the dates the venue system writes to that form, so that comparisons of text work.
-- The business-date columns (YGPB_RiQi, GGD_TheDate, YKTD_SysDate, ASN_SysDate) keep the
-- text the station wrote: it writes them as "yyyy-MM-dd" only, and its keys and literals
-- must find that same text again.
-- Flags and codes are integer columns. Whole-yuan money columns hold what SQL Server's INT
-- holds: 32-bit integers, never a fraction (their CHECKs refuse 22.5 where INT would);
-- the descriptions the station writes carry their NVARCHAR bound.

PRAGMA foreign_keys = OFF;

-- System parameters (name, value). A name may repeat; the last row read wins.
CREATE TABLE ZR_SYSPARA (
    SP_ID    INTEGER PRIMARY KEY,
    SP_Name  TEXT NOT NULL,
    SP_Value TEXT
);
CREATE INDEX IX_ZR_SYSPARA_Name ON ZR_SYSPARA (SP_Name);

-- Employees.
CREATE TABLE RS_DangAn (
    DA_ID                    INTEGER PRIMARY KEY,
    DA_CardID                TEXT,
    DA_ShenFenZhengHao       TEXT,
    DA_RenShiZhuangTai       INTEGER NOT NULL DEFAULT 0,
    DA_XingMing              TEXT,
    DA_Photo                 BLOB,
    DA_YuanGongBianHao       TEXT,
    DA_YuanGongFenLei        INTEGER NOT NULL DEFAULT 0,
    DA_BuMenBianHao          TEXT,
    DA_PaiBanFangAnID        TEXT,
    DA_MoRenBanCi            TEXT,
    DA_ChuShengRiQi          DATE,
    DA_ZanZhuZhengRiQi       DATE,
    DA_TicketBalance         INTEGER NOT NULL DEFAULT 0
        CHECK (typeof(DA_TicketBalance) = 'integer' AND DA_TicketBalance BETWEEN -2147483648 AND 2147483647),
    DA_TicketBalancePreMonth INTEGER NOT NULL DEFAULT 0
        CHECK (typeof(DA_TicketBalancePreMonth) = 'integer' AND DA_TicketBalancePreMonth BETWEEN -2147483648 AND 2147483647),
    DA_YKT_Balance           REAL NOT NULL DEFAULT 0,
    DA_YKT_BalanceOfPreMonth REAL NOT NULL DEFAULT 0,
    DA_YaJin                 INTEGER NOT NULL DEFAULT 0
        CHECK (typeof(DA_YaJin) = 'integer' AND DA_YaJin BETWEEN -2147483648 AND 2147483647),
    DA_KaoQinBiaoZhi         INTEGER NOT NULL DEFAULT 0,
    DA_KaoQinShiJian         DATETIME,
    GGTMP_ID                 INTEGER
);
CREATE INDEX IX_RS_DangAn_CardID ON RS_DangAn (DA_CardID);
CREATE INDEX IX_RS_DangAn_ShenFenZhengHao ON RS_DangAn (DA_ShenFenZhengHao);
CREATE INDEX IX_RS_DangAn_BuMen ON RS_DangAn (DA_BuMenBianHao);

-- Departments.
CREATE TABLE RS_BuMen (
    BM_No   TEXT PRIMARY KEY,
    BM_Name TEXT
);

-- Schedule rows: one per employee and business date.
CREATE TABLE RS_KaoQinPaiBan (
    YGPB_ID                     INTEGER PRIMARY KEY,
    YGPB_RiQi                   DATE,
    DA_ID                       INTEGER,
    YGPB_YuanGongBianHao        TEXT,
    YGPB_PaiBanZhuangTai        TEXT,
    YGPB_PaiBanBanCi            TEXT,
    YGPB_KaoQingZhuangTai       TEXT,
    YGPB_ShangBanShiJian        DATETIME,
    YGPB_ShangBanKaiShi         DATETIME,
    YGPB_ShangBanJieShu         DATETIME,
    YGPB_XiaBanShiJian          DATETIME,
    YGPB_XiaBanKaiShi           DATETIME,
    YGPB_XiaBanJieShu           DATETIME,
    YGPB_KaoQingShangBanShiJian DATETIME,
    YGPB_KaoQingXiaBanShiJian   DATETIME,
    YGPB_ChiDaoZaoTuiFenZhong   INTEGER NOT NULL DEFAULT 0,
    YGPB_JiXinZhuangTai         TEXT,
    YGPB_JiXin                  INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX IX_RS_KaoQinPaiBan_DA_RiQi ON RS_KaoQinPaiBan (DA_ID, YGPB_RiQi);
-- The arrival and leave windows are found by their end: only the latest rows of an
-- employee end after the clock time, however long the history.
CREATE INDEX IX_RS_KaoQinPaiBan_DA_ShangBanEnd ON RS_KaoQinPaiBan (DA_ID, YGPB_ShangBanJieShu);
CREATE INDEX IX_RS_KaoQinPaiBan_DA_XiaBanEnd ON RS_KaoQinPaiBan (DA_ID, YGPB_XiaBanJieShu);

-- Punch records.
CREATE TABLE RS_KaoQinMingXi (
    KQMX_ID   INTEGER PRIMARY KEY,
    DA_ID     INTEGER,
    KQMX_Time DATETIME
);
CREATE INDEX IX_RS_KaoQinMingXi_DA_Time ON RS_KaoQinMingXi (DA_ID, KQMX_Time);

-- Shifts of a schedule plan; times of day as "hh:mm".
CREATE TABLE RS_PaiBanBanCi (
    PBBC_ID              INTEGER PRIMARY KEY,
    PBFA_ID              INTEGER,
    PBBC_BanCiJianChen   TEXT,
    PBBC_ShangBanShiJian TEXT,
    PBBC_ShangBanKaiShi  TEXT,
    PBBC_ShangBanJieShu  TEXT,
    PBBC_XiaBanShiJian   TEXT,
    PBBC_XiaBanKaiShi    TEXT,
    PBBC_XiaBanJieShu    TEXT
);
CREATE INDEX IX_RS_PaiBanBanCi_Plan ON RS_PaiBanBanCi (PBFA_ID, PBBC_BanCiJianChen);

-- Special-day plans; one flag column per weekday.
CREATE TABLE RS_PaiBanTeShuFangAn (
    PBTSFA_ID              INTEGER PRIMARY KEY,
    PBTSFA_IfUsed          INTEGER NOT NULL DEFAULT 0,
    PBTSFA_Day1            INTEGER NOT NULL DEFAULT 0,
    PBTSFA_Day2            INTEGER NOT NULL DEFAULT 0,
    PBTSFA_Day3            INTEGER NOT NULL DEFAULT 0,
    PBTSFA_Day4            INTEGER NOT NULL DEFAULT 0,
    PBTSFA_Day5            INTEGER NOT NULL DEFAULT 0,
    PBTSFA_Day6            INTEGER NOT NULL DEFAULT 0,
    PBTSFA_Day7            INTEGER NOT NULL DEFAULT 0,
    PBTSFA_SpecialDay      INTEGER NOT NULL DEFAULT 0,
    PBTSFA_SpecialDate     DATE,
    PBTSFA_Descript        TEXT CHECK (length(PBTSFA_Descript) <= 100),
    PBTSFA_ShangBanShiJian TEXT,
    PBTSFA_ShangBanKaiShi  TEXT,
    PBTSFA_ShangBanJieShu  TEXT,
    PBTSFA_ChiDaoFaKuanE   INTEGER NOT NULL DEFAULT 0
        CHECK (typeof(PBTSFA_ChiDaoFaKuanE) = 'integer' AND PBTSFA_ChiDaoFaKuanE BETWEEN -2147483648 AND 2147483647)
);

-- The shift of a special-day plan per schedule plan.
CREATE TABLE RS_PanBanTeShuFangAnBanCi (
    PBTSFABC_ID             INTEGER PRIMARY KEY,
    PBTSFA_ID               INTEGER,
    PBFA_ID                 INTEGER,
    PBTSFABC_BanCiJianCheng TEXT
);
CREATE INDEX IX_RS_PanBanTeShuFangAnBanCi_Plan ON RS_PanBanTeShuFangAnBanCi (PBTSFA_ID, PBFA_ID);

-- Table-ticket plans.
CREATE TABLE GongGuanTicketMoneyPlan (
    GGTMP_ID                       INTEGER PRIMARY KEY,
    GGTMP_JiFeiFangShi             INTEGER NOT NULL DEFAULT 0,
    GGTMP_FirstTicketMoney         INTEGER NOT NULL DEFAULT 0
        CHECK (typeof(GGTMP_FirstTicketMoney) = 'integer' AND GGTMP_FirstTicketMoney BETWEEN -2147483648 AND 2147483647),
    GGTMP_ShangBanKaoQinMaiTaiPiao INTEGER NOT NULL DEFAULT 0,
    GGTMP_XiaBanKaoQinTuiTaiPiao   INTEGER NOT NULL DEFAULT 0,
    GGTMP_FaKuanFangShi            INTEGER NOT NULL DEFAULT 0,
    GGTMP_GuanLianKaoQin           INTEGER NOT NULL DEFAULT 0
);

-- Attendance windows of a table-ticket plan; times of day as "hh:mm".
CREATE TABLE GongGuanChuQinFangAn (
    GGCQF_ID         INTEGER PRIMARY KEY,
    GGTMP_ID         INTEGER,
    GGCQF_BeginTime  TEXT,
    GGCQF_EndTime    TEXT,
    GGCQF_FaKuanJinE INTEGER NOT NULL DEFAULT 0
        CHECK (typeof(GGCQF_FaKuanJinE) = 'integer' AND GGCQF_FaKuanJinE BETWEEN -2147483648 AND 2147483647),
    GGCQF_JiXin      INTEGER NOT NULL DEFAULT 0,
    GGCQF_JiBanXin   INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX IX_GongGuanChuQinFangAn_Plan ON GongGuanChuQinFangAn (GGTMP_ID);

-- Table-ticket ledger.
CREATE TABLE GongGuanDetail (
    GGD_ID             INTEGER PRIMARY KEY,
    GGD_DangAnID       INTEGER,
    GGD_TheDate        DATE,
    GGD_RegistDateTime DATETIME,
    GGD_RegistClerk    TEXT,
    GGD_Times          INTEGER NOT NULL DEFAULT 0,
    GGD_PayedMoney     INTEGER NOT NULL DEFAULT 0
        CHECK (typeof(GGD_PayedMoney) = 'integer' AND GGD_PayedMoney BETWEEN -2147483648 AND 2147483647),
    GGD_TicketMoney    INTEGER NOT NULL DEFAULT 0
        CHECK (typeof(GGD_TicketMoney) = 'integer' AND GGD_TicketMoney BETWEEN -2147483648 AND 2147483647),
    GGD_Balance        REAL NOT NULL DEFAULT 0,
    GGD_State          INTEGER NOT NULL DEFAULT 0,
    GGD_CancelFlag     INTEGER NOT NULL DEFAULT 0,
    GGD_PayBillNo      INTEGER,
    GGD_PayFolioID     INTEGER,
    GGD_Descript       TEXT
);
CREATE INDEX IX_GongGuanDetail_DA_Date ON GongGuanDetail (GGD_DangAnID, GGD_TheDate);

-- One-card ledger; the database assigns YKTD_ID.
CREATE TABLE RS_YKT_Detail (
    YKTD_ID            INTEGER PRIMARY KEY,
    YKTD_DangAnID      INTEGER,
    YKTD_Flag          TEXT,
    YKTD_SysDate       DATE,
    YKTD_ZhangQi       TEXT,
    YKTD_DateTime      DATETIME,
    YKTD_CRMoney       REAL NOT NULL DEFAULT 0,
    YKTD_DRMoney       REAL NOT NULL DEFAULT 0,
    YKTD_Balance       REAL NOT NULL DEFAULT 0,
    YKTD_XiaoFeiFenLei TEXT,
    YKTD_Descript      TEXT CHECK (length(YKTD_Descript) <= 102),
    YKTD_Location      TEXT,
    YKTD_ClerkName     TEXT,
    YKTD_GroupID       TEXT,
    YKTD_IfWriteOff    INTEGER NOT NULL DEFAULT 0,
    YKTD_ShiTangBatPay INTEGER NOT NULL DEFAULT 0,
    YKTD_ShiTangFlag   INTEGER NOT NULL DEFAULT 0,
    YKTD_FaKuanBillID  INTEGER,
    YKTD_FaKuanBillNo  INTEGER,
    YKTD_XFBillID      INTEGER,
    YKTD_XFBillNo      INTEGER,
    YKTD_PayBillNo     INTEGER
);
CREATE INDEX IX_RS_YKT_Detail_DA_Period ON RS_YKT_Detail (YKTD_DangAnID, YKTD_ZhangQi);
CREATE INDEX IX_RS_YKT_Detail_DA_Date ON RS_YKT_Detail (YKTD_DangAnID, YKTD_SysDate);

-- Named counters: one row per counter.
CREATE TABLE AutoSerialNo (
    ASN_TYPE TEXT PRIMARY KEY,
    ASN_NO   INTEGER NOT NULL DEFAULT 0
);

-- Counters per business date.
CREATE TABLE AutoSerialNo_BillNo (
    ASNB_ID     INTEGER PRIMARY KEY,
    ASN_TYPE    TEXT NOT NULL,
    ASN_SysDate DATE,
    ASN_NO      INTEGER NOT NULL DEFAULT 0
);
-- One counter row per key: stations that create a new key at the same moment cannot both
-- insert it.
CREATE UNIQUE INDEX UX_AutoSerialNo_BillNo_Key ON AutoSerialNo_BillNo (ASN_TYPE, ASN_SysDate);

-- Report designs.
CREATE TABLE Sys_ReportDesign (
    RD_No         TEXT PRIMARY KEY,
    RD_Name       TEXT,
    RD_DesignData BLOB
);

-- Attendance devices and the station that reads each.
CREATE TABLE BioGateSet (
    BGS_ID             INTEGER PRIMARY KEY,
    BGS_PcName         TEXT,
    BGS_FaceSourceFlag INTEGER NOT NULL DEFAULT 0,
    BGS_IP             TEXT,
    BGS_Port           INTEGER NOT NULL DEFAULT 4370
);
CREATE INDEX IX_BioGateSet_Pc ON BioGateSet (BGS_PcName, BGS_FaceSourceFlag);

-- Date and date-time columns in canonical form, whatever accepted form was written.
CREATE TRIGGER TR_RS_DangAn_canon_ins AFTER INSERT ON RS_DangAn
BEGIN
    UPDATE RS_DangAn SET
        DA_ChuShengRiQi = CASE WHEN typeof(DA_ChuShengRiQi) = 'text' THEN coalesce(date(DA_ChuShengRiQi), DA_ChuShengRiQi) ELSE DA_ChuShengRiQi END,
        DA_ZanZhuZhengRiQi = CASE WHEN typeof(DA_ZanZhuZhengRiQi) = 'text' THEN coalesce(date(DA_ZanZhuZhengRiQi), DA_ZanZhuZhengRiQi) ELSE DA_ZanZhuZhengRiQi END,
        DA_KaoQinShiJian = CASE WHEN typeof(DA_KaoQinShiJian) = 'text' THEN coalesce(datetime(DA_KaoQinShiJian), DA_KaoQinShiJian) ELSE DA_KaoQinShiJian END
    WHERE rowid = NEW.rowid;
END;

CREATE TRIGGER TR_RS_DangAn_canon_upd AFTER UPDATE OF DA_ChuShengRiQi, DA_ZanZhuZhengRiQi, DA_KaoQinShiJian ON RS_DangAn
BEGIN
    UPDATE RS_DangAn SET
        DA_ChuShengRiQi = CASE WHEN typeof(DA_ChuShengRiQi) = 'text' THEN coalesce(date(DA_ChuShengRiQi), DA_ChuShengRiQi) ELSE DA_ChuShengRiQi END,
        DA_ZanZhuZhengRiQi = CASE WHEN typeof(DA_ZanZhuZhengRiQi) = 'text' THEN coalesce(date(DA_ZanZhuZhengRiQi), DA_ZanZhuZhengRiQi) ELSE DA_ZanZhuZhengRiQi END,
        DA_KaoQinShiJian = CASE WHEN typeof(DA_KaoQinShiJian) = 'text' THEN coalesce(datetime(DA_KaoQinShiJian), DA_KaoQinShiJian) ELSE DA_KaoQinShiJian END
    WHERE rowid = NEW.rowid;
END;

CREATE TRIGGER TR_RS_KaoQinPaiBan_canon_ins AFTER INSERT ON RS_KaoQinPaiBan
BEGIN
    UPDATE RS_KaoQinPaiBan SET
        YGPB_ShangBanShiJian = CASE WHEN typeof(YGPB_ShangBanShiJian) = 'text' THEN coalesce(datetime(YGPB_ShangBanShiJian), YGPB_ShangBanShiJian) ELSE YGPB_ShangBanShiJian END,
        YGPB_ShangBanKaiShi = CASE WHEN typeof(YGPB_ShangBanKaiShi) = 'text' THEN coalesce(datetime(YGPB_ShangBanKaiShi), YGPB_ShangBanKaiShi) ELSE YGPB_ShangBanKaiShi END,
        YGPB_ShangBanJieShu = CASE WHEN typeof(YGPB_ShangBanJieShu) = 'text' THEN coalesce(datetime(YGPB_ShangBanJieShu), YGPB_ShangBanJieShu) ELSE YGPB_ShangBanJieShu END,
        YGPB_XiaBanShiJian = CASE WHEN typeof(YGPB_XiaBanShiJian) = 'text' THEN coalesce(datetime(YGPB_XiaBanShiJian), YGPB_XiaBanShiJian) ELSE YGPB_XiaBanShiJian END,
        YGPB_XiaBanKaiShi = CASE WHEN typeof(YGPB_XiaBanKaiShi) = 'text' THEN coalesce(datetime(YGPB_XiaBanKaiShi), YGPB_XiaBanKaiShi) ELSE YGPB_XiaBanKaiShi END,
        YGPB_XiaBanJieShu = CASE WHEN typeof(YGPB_XiaBanJieShu) = 'text' THEN coalesce(datetime(YGPB_XiaBanJieShu), YGPB_XiaBanJieShu) ELSE YGPB_XiaBanJieShu END,
        YGPB_KaoQingShangBanShiJian = CASE WHEN typeof(YGPB_KaoQingShangBanShiJian) = 'text' THEN coalesce(datetime(YGPB_KaoQingShangBanShiJian), YGPB_KaoQingShangBanShiJian) ELSE YGPB_KaoQingShangBanShiJian END,
        YGPB_KaoQingXiaBanShiJian = CASE WHEN typeof(YGPB_KaoQingXiaBanShiJian) = 'text' THEN coalesce(datetime(YGPB_KaoQingXiaBanShiJian), YGPB_KaoQingXiaBanShiJian) ELSE YGPB_KaoQingXiaBanShiJian END
    WHERE rowid = NEW.rowid;
END;

CREATE TRIGGER TR_RS_KaoQinPaiBan_canon_upd AFTER UPDATE OF YGPB_ShangBanShiJian, YGPB_ShangBanKaiShi, YGPB_ShangBanJieShu, YGPB_XiaBanShiJian, YGPB_XiaBanKaiShi, YGPB_XiaBanJieShu, YGPB_KaoQingShangBanShiJian, YGPB_KaoQingXiaBanShiJian ON RS_KaoQinPaiBan
BEGIN
    UPDATE RS_KaoQinPaiBan SET
        YGPB_ShangBanShiJian = CASE WHEN typeof(YGPB_ShangBanShiJian) = 'text' THEN coalesce(datetime(YGPB_ShangBanShiJian), YGPB_ShangBanShiJian) ELSE YGPB_ShangBanShiJian END,
        YGPB_ShangBanKaiShi = CASE WHEN typeof(YGPB_ShangBanKaiShi) = 'text' THEN coalesce(datetime(YGPB_ShangBanKaiShi), YGPB_ShangBanKaiShi) ELSE YGPB_ShangBanKaiShi END,
        YGPB_ShangBanJieShu = CASE WHEN typeof(YGPB_ShangBanJieShu) = 'text' THEN coalesce(datetime(YGPB_ShangBanJieShu), YGPB_ShangBanJieShu) ELSE YGPB_ShangBanJieShu END,
        YGPB_XiaBanShiJian = CASE WHEN typeof(YGPB_XiaBanShiJian) = 'text' THEN coalesce(datetime(YGPB_XiaBanShiJian), YGPB_XiaBanShiJian) ELSE YGPB_XiaBanShiJian END,
        YGPB_XiaBanKaiShi = CASE WHEN typeof(YGPB_XiaBanKaiShi) = 'text' THEN coalesce(datetime(YGPB_XiaBanKaiShi), YGPB_XiaBanKaiShi) ELSE YGPB_XiaBanKaiShi END,
        YGPB_XiaBanJieShu = CASE WHEN typeof(YGPB_XiaBanJieShu) = 'text' THEN coalesce(datetime(YGPB_XiaBanJieShu), YGPB_XiaBanJieShu) ELSE YGPB_XiaBanJieShu END,
        YGPB_KaoQingShangBanShiJian = CASE WHEN typeof(YGPB_KaoQingShangBanShiJian) = 'text' THEN coalesce(datetime(YGPB_KaoQingShangBanShiJian), YGPB_KaoQingShangBanShiJian) ELSE YGPB_KaoQingShangBanShiJian END,
        YGPB_KaoQingXiaBanShiJian = CASE WHEN typeof(YGPB_KaoQingXiaBanShiJian) = 'text' THEN coalesce(datetime(YGPB_KaoQingXiaBanShiJian), YGPB_KaoQingXiaBanShiJian) ELSE YGPB_KaoQingXiaBanShiJian END
    WHERE rowid = NEW.rowid;
END;

CREATE TRIGGER TR_RS_KaoQinMingXi_canon_ins AFTER INSERT ON RS_KaoQinMingXi
BEGIN
    UPDATE RS_KaoQinMingXi SET
        KQMX_Time = CASE WHEN typeof(KQMX_Time) = 'text' THEN coalesce(datetime(KQMX_Time), KQMX_Time) ELSE KQMX_Time END
    WHERE rowid = NEW.rowid;
END;

CREATE TRIGGER TR_RS_KaoQinMingXi_canon_upd AFTER UPDATE OF KQMX_Time ON RS_KaoQinMingXi
BEGIN
    UPDATE RS_KaoQinMingXi SET
        KQMX_Time = CASE WHEN typeof(KQMX_Time) = 'text' THEN coalesce(datetime(KQMX_Time), KQMX_Time) ELSE KQMX_Time END
    WHERE rowid = NEW.rowid;
END;

CREATE TRIGGER TR_RS_PaiBanTeShuFangAn_canon_ins AFTER INSERT ON RS_PaiBanTeShuFangAn
BEGIN
    UPDATE RS_PaiBanTeShuFangAn SET
        PBTSFA_SpecialDate = CASE WHEN typeof(PBTSFA_SpecialDate) = 'text' THEN coalesce(date(PBTSFA_SpecialDate), PBTSFA_SpecialDate) ELSE PBTSFA_SpecialDate END
    WHERE rowid = NEW.rowid;
END;

CREATE TRIGGER TR_RS_PaiBanTeShuFangAn_canon_upd AFTER UPDATE OF PBTSFA_SpecialDate ON RS_PaiBanTeShuFangAn
BEGIN
    UPDATE RS_PaiBanTeShuFangAn SET
        PBTSFA_SpecialDate = CASE WHEN typeof(PBTSFA_SpecialDate) = 'text' THEN coalesce(date(PBTSFA_SpecialDate), PBTSFA_SpecialDate) ELSE PBTSFA_SpecialDate END
    WHERE rowid = NEW.rowid;
END;

CREATE TRIGGER TR_GongGuanDetail_canon_ins AFTER INSERT ON GongGuanDetail
BEGIN
    UPDATE GongGuanDetail SET
        GGD_RegistDateTime = CASE WHEN typeof(GGD_RegistDateTime) = 'text' THEN coalesce(datetime(GGD_RegistDateTime), GGD_RegistDateTime) ELSE GGD_RegistDateTime END
    WHERE rowid = NEW.rowid;
END;

CREATE TRIGGER TR_GongGuanDetail_canon_upd AFTER UPDATE OF GGD_RegistDateTime ON GongGuanDetail
BEGIN
    UPDATE GongGuanDetail SET
        GGD_RegistDateTime = CASE WHEN typeof(GGD_RegistDateTime) = 'text' THEN coalesce(datetime(GGD_RegistDateTime), GGD_RegistDateTime) ELSE GGD_RegistDateTime END
    WHERE rowid = NEW.rowid;
END;

CREATE TRIGGER TR_RS_YKT_Detail_canon_ins AFTER INSERT ON RS_YKT_Detail
BEGIN
    UPDATE RS_YKT_Detail SET
        YKTD_DateTime = CASE WHEN typeof(YKTD_DateTime) = 'text' THEN coalesce(datetime(YKTD_DateTime), YKTD_DateTime) ELSE YKTD_DateTime END
    WHERE rowid = NEW.rowid;
END;

CREATE TRIGGER TR_RS_YKT_Detail_canon_upd AFTER UPDATE OF YKTD_DateTime ON RS_YKT_Detail
BEGIN
    UPDATE RS_YKT_Detail SET
        YKTD_DateTime = CASE WHEN typeof(YKTD_DateTime) = 'text' THEN coalesce(datetime(YKTD_DateTime), YKTD_DateTime) ELSE YKTD_DateTime END
    WHERE rowid = NEW.rowid;
END;
