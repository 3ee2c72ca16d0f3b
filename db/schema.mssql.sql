-- SQL Server script of the venue system's tables that the attendance station reads and
-- writes, matching db/schema.sql (for a test server; a venue's database exists already).
-- Row ids of ledgers and lists are assigned by the server (IDENTITY).

-- System parameters (name, value). A name may repeat; the last row read wins.
CREATE TABLE ZR_SYSPARA (
    SP_ID INT IDENTITY(1,1) NOT NULL PRIMARY KEY,
    SP_Name NVARCHAR(100) NOT NULL,
    SP_Value NVARCHAR(100)
);

-- Employees.
CREATE TABLE RS_DangAn (
    DA_ID INT NOT NULL PRIMARY KEY,
    DA_CardID NVARCHAR(100),
    DA_ShenFenZhengHao NVARCHAR(100),
    DA_RenShiZhuangTai INT NOT NULL DEFAULT 0,
    DA_XingMing NVARCHAR(100),
    DA_Photo IMAGE,
    DA_YuanGongBianHao NVARCHAR(100),
    DA_YuanGongFenLei INT NOT NULL DEFAULT 0,
    DA_BuMenBianHao NVARCHAR(100),
    DA_PaiBanFangAnID NVARCHAR(100),
    DA_MoRenBanCi NVARCHAR(100),
    DA_ChuShengRiQi DATETIME,
    DA_ZanZhuZhengRiQi DATETIME,
    DA_TicketBalance INT NOT NULL DEFAULT 0,
    DA_TicketBalancePreMonth INT NOT NULL DEFAULT 0,
    DA_YKT_Balance FLOAT NOT NULL DEFAULT 0,
    DA_YKT_BalanceOfPreMonth FLOAT NOT NULL DEFAULT 0,
    DA_YaJin INT NOT NULL DEFAULT 0,
    DA_KaoQinBiaoZhi INT NOT NULL DEFAULT 0,
    DA_KaoQinShiJian DATETIME,
    GGTMP_ID INT
);

-- Departments.
CREATE TABLE RS_BuMen (
    BM_No VARCHAR(50) NOT NULL PRIMARY KEY,
    BM_Name NVARCHAR(100)
);

-- Schedule rows: one per employee and business date.
CREATE TABLE RS_KaoQinPaiBan (
    YGPB_ID INT IDENTITY(1,1) NOT NULL PRIMARY KEY,
    YGPB_RiQi DATETIME,
    DA_ID INT,
    YGPB_YuanGongBianHao NVARCHAR(100),
    YGPB_PaiBanZhuangTai NVARCHAR(100),
    YGPB_PaiBanBanCi NVARCHAR(100),
    YGPB_KaoQingZhuangTai NVARCHAR(100),
    YGPB_ShangBanShiJian DATETIME,
    YGPB_ShangBanKaiShi DATETIME,
    YGPB_ShangBanJieShu DATETIME,
    YGPB_XiaBanShiJian DATETIME,
    YGPB_XiaBanKaiShi DATETIME,
    YGPB_XiaBanJieShu DATETIME,
    YGPB_KaoQingShangBanShiJian DATETIME,
    YGPB_KaoQingXiaBanShiJian DATETIME,
    YGPB_ChiDaoZaoTuiFenZhong INT NOT NULL DEFAULT 0,
    YGPB_JiXinZhuangTai NVARCHAR(100),
    YGPB_JiXin INT NOT NULL DEFAULT 0
);

-- Punch records.
CREATE TABLE RS_KaoQinMingXi (
    KQMX_ID INT IDENTITY(1,1) NOT NULL PRIMARY KEY,
    DA_ID INT,
    KQMX_Time DATETIME
);

-- Shifts of a schedule plan; times of day as "hh:mm".
CREATE TABLE RS_PaiBanBanCi (
    PBBC_ID INT IDENTITY(1,1) NOT NULL PRIMARY KEY,
    PBFA_ID INT,
    PBBC_BanCiJianChen NVARCHAR(100),
    PBBC_ShangBanShiJian NVARCHAR(100),
    PBBC_ShangBanKaiShi NVARCHAR(100),
    PBBC_ShangBanJieShu NVARCHAR(100),
    PBBC_XiaBanShiJian NVARCHAR(100),
    PBBC_XiaBanKaiShi NVARCHAR(100),
    PBBC_XiaBanJieShu NVARCHAR(100)
);

-- Special-day plans; one flag column per weekday.
CREATE TABLE RS_PaiBanTeShuFangAn (
    PBTSFA_ID INT NOT NULL PRIMARY KEY,
    PBTSFA_IfUsed INT NOT NULL DEFAULT 0,
    PBTSFA_Day1 INT NOT NULL DEFAULT 0,
    PBTSFA_Day2 INT NOT NULL DEFAULT 0,
    PBTSFA_Day3 INT NOT NULL DEFAULT 0,
    PBTSFA_Day4 INT NOT NULL DEFAULT 0,
    PBTSFA_Day5 INT NOT NULL DEFAULT 0,
    PBTSFA_Day6 INT NOT NULL DEFAULT 0,
    PBTSFA_Day7 INT NOT NULL DEFAULT 0,
    PBTSFA_SpecialDay INT NOT NULL DEFAULT 0,
    PBTSFA_SpecialDate DATETIME,
    PBTSFA_Descript NVARCHAR(100),
    PBTSFA_ShangBanShiJian NVARCHAR(100),
    PBTSFA_ShangBanKaiShi NVARCHAR(100),
    PBTSFA_ShangBanJieShu NVARCHAR(100),
    PBTSFA_ChiDaoFaKuanE INT NOT NULL DEFAULT 0
);

-- The shift of a special-day plan per schedule plan.
CREATE TABLE RS_PanBanTeShuFangAnBanCi (
    PBTSFABC_ID INT IDENTITY(1,1) NOT NULL PRIMARY KEY,
    PBTSFA_ID INT,
    PBFA_ID INT,
    PBTSFABC_BanCiJianCheng NVARCHAR(100)
);

-- Table-ticket plans.
CREATE TABLE GongGuanTicketMoneyPlan (
    GGTMP_ID INT NOT NULL PRIMARY KEY,
    GGTMP_JiFeiFangShi INT NOT NULL DEFAULT 0,
    GGTMP_FirstTicketMoney INT NOT NULL DEFAULT 0,
    GGTMP_ShangBanKaoQinMaiTaiPiao INT NOT NULL DEFAULT 0,
    GGTMP_XiaBanKaoQinTuiTaiPiao INT NOT NULL DEFAULT 0,
    GGTMP_FaKuanFangShi INT NOT NULL DEFAULT 0,
    GGTMP_GuanLianKaoQin INT NOT NULL DEFAULT 0
);

-- Attendance windows of a table-ticket plan; times of day as "hh:mm".
CREATE TABLE GongGuanChuQinFangAn (
    GGCQF_ID INT IDENTITY(1,1) NOT NULL PRIMARY KEY,
    GGTMP_ID INT,
    GGCQF_BeginTime NVARCHAR(100),
    GGCQF_EndTime NVARCHAR(100),
    GGCQF_FaKuanJinE INT NOT NULL DEFAULT 0,
    GGCQF_JiXin INT NOT NULL DEFAULT 0,
    GGCQF_JiBanXin INT NOT NULL DEFAULT 0
);

-- Table-ticket ledger.
CREATE TABLE GongGuanDetail (
    GGD_ID INT IDENTITY(1,1) NOT NULL PRIMARY KEY,
    GGD_DangAnID INT,
    GGD_TheDate DATETIME,
    GGD_RegistDateTime DATETIME,
    GGD_RegistClerk NVARCHAR(100),
    GGD_Times INT NOT NULL DEFAULT 0,
    GGD_PayedMoney INT NOT NULL DEFAULT 0,
    GGD_TicketMoney INT NOT NULL DEFAULT 0,
    GGD_Balance FLOAT NOT NULL DEFAULT 0,
    GGD_State INT NOT NULL DEFAULT 0,
    GGD_CancelFlag INT NOT NULL DEFAULT 0,
    GGD_PayBillNo INT,
    GGD_PayFolioID INT,
    GGD_Descript NVARCHAR(100)
);

-- One-card ledger; the database assigns YKTD_ID.
CREATE TABLE RS_YKT_Detail (
    YKTD_ID INT IDENTITY(1,1) NOT NULL PRIMARY KEY,
    YKTD_DangAnID INT,
    YKTD_Flag NVARCHAR(100),
    YKTD_SysDate DATETIME,
    YKTD_ZhangQi NVARCHAR(100),
    YKTD_DateTime DATETIME,
    YKTD_CRMoney FLOAT NOT NULL DEFAULT 0,
    YKTD_DRMoney FLOAT NOT NULL DEFAULT 0,
    YKTD_Balance FLOAT NOT NULL DEFAULT 0,
    YKTD_XiaoFeiFenLei NVARCHAR(100),
    -- A special day's description (PBTSFA_Descript, 100) followed by "迟到".
    YKTD_Descript NVARCHAR(102),
    YKTD_Location NVARCHAR(100),
    YKTD_ClerkName NVARCHAR(100),
    YKTD_GroupID NVARCHAR(100),
    YKTD_IfWriteOff INT NOT NULL DEFAULT 0,
    YKTD_ShiTangBatPay INT NOT NULL DEFAULT 0,
    YKTD_ShiTangFlag INT NOT NULL DEFAULT 0,
    YKTD_FaKuanBillID INT,
    YKTD_FaKuanBillNo INT,
    YKTD_XFBillID INT,
    YKTD_XFBillNo INT,
    YKTD_PayBillNo INT
);

-- Named counters: one row per counter.
CREATE TABLE AutoSerialNo (
    ASN_TYPE VARCHAR(50) NOT NULL PRIMARY KEY,
    ASN_NO INT NOT NULL DEFAULT 0
);

-- Counters per business date.
CREATE TABLE AutoSerialNo_BillNo (
    ASNB_ID INT IDENTITY(1,1) NOT NULL PRIMARY KEY,
    ASN_TYPE NVARCHAR(100) NOT NULL,
    ASN_SysDate DATETIME,
    ASN_NO INT NOT NULL DEFAULT 0
);

-- Report designs.
CREATE TABLE Sys_ReportDesign (
    RD_No VARCHAR(50) NOT NULL PRIMARY KEY,
    RD_Name NVARCHAR(100),
    RD_DesignData IMAGE
);

-- Attendance devices and the station that reads each.
CREATE TABLE BioGateSet (
    BGS_ID INT IDENTITY(1,1) NOT NULL PRIMARY KEY,
    BGS_PcName NVARCHAR(100),
    BGS_FaceSourceFlag INT NOT NULL DEFAULT 0,
    BGS_IP NVARCHAR(100),
    BGS_Port INT NOT NULL DEFAULT 4370
);

CREATE INDEX IX_ZR_SYSPARA_Name ON ZR_SYSPARA (SP_Name);

CREATE INDEX IX_RS_DangAn_CardID ON RS_DangAn (DA_CardID);

CREATE INDEX IX_RS_DangAn_ShenFenZhengHao ON RS_DangAn (DA_ShenFenZhengHao);

CREATE INDEX IX_RS_DangAn_BuMen ON RS_DangAn (DA_BuMenBianHao);

CREATE INDEX IX_RS_KaoQinPaiBan_DA_RiQi ON RS_KaoQinPaiBan (DA_ID, YGPB_RiQi);

-- The arrival and leave windows are found by their end: only the latest rows of an
-- employee end after the clock time, however long the history.
CREATE INDEX IX_RS_KaoQinPaiBan_DA_ShangBanEnd ON RS_KaoQinPaiBan (DA_ID, YGPB_ShangBanJieShu);

CREATE INDEX IX_RS_KaoQinPaiBan_DA_XiaBanEnd ON RS_KaoQinPaiBan (DA_ID, YGPB_XiaBanJieShu);

CREATE INDEX IX_RS_KaoQinMingXi_DA_Time ON RS_KaoQinMingXi (DA_ID, KQMX_Time);

CREATE INDEX IX_RS_PaiBanBanCi_Plan ON RS_PaiBanBanCi (PBFA_ID, PBBC_BanCiJianChen);

CREATE INDEX IX_RS_PanBanTeShuFangAnBanCi_Plan ON RS_PanBanTeShuFangAnBanCi (PBTSFA_ID, PBFA_ID);

CREATE INDEX IX_GongGuanChuQinFangAn_Plan ON GongGuanChuQinFangAn (GGTMP_ID);

CREATE INDEX IX_GongGuanDetail_DA_Date ON GongGuanDetail (GGD_DangAnID, GGD_TheDate);

CREATE INDEX IX_RS_YKT_Detail_DA_Period ON RS_YKT_Detail (YKTD_DangAnID, YKTD_ZhangQi);

CREATE INDEX IX_RS_YKT_Detail_DA_Date ON RS_YKT_Detail (YKTD_DangAnID, YKTD_SysDate);

-- One counter row per key: stations that create a new key at the same moment cannot both
-- insert it.
CREATE UNIQUE INDEX UX_AutoSerialNo_BillNo_Key ON AutoSerialNo_BillNo (ASN_TYPE, ASN_SysDate);

CREATE INDEX IX_BioGateSet_Pc ON BioGateSet (BGS_PcName, BGS_FaceSourceFlag);
