-- Demo venue on top of schema.sql: system parameters, departments, employees with their
-- cards, shifts and the day's roster, a special-day plan, table-ticket plans and opening
-- one-card balances. tools/demo-venue adds the employees' photos and tools/designpack the
-- slip designs.
--
-- Every time of the day below is written relative to the minute the venue is made (M), so
-- that the README's swipes show the same at whatever hour the demo starts:
--   王芳 (早班)        started at M-1h: late from the first swipe, fined, until M+3h;
--   张伟, 李娜 (晚班)  start at M+3h: on time from M-1h, late after M+3h;
--   the 晚班 ends at M+11h, the 早班 at M+7h.
-- M is the current local time, or the time a tool or test put into the temporary table
-- DemoMade (At = 'yyyy-MM-dd hh:mm') on the same connection before running this script.
CREATE TEMP TABLE IF NOT EXISTS DemoMade (At TEXT NOT NULL);
INSERT INTO DemoMade (At)
SELECT strftime('%Y-%m-%d %H:%M', 'now', 'localtime')
WHERE NOT EXISTS (SELECT 1 FROM DemoMade);
-- M, and the business date B: the day of M-90min, the earliest start of the day (王芳's on
-- Saturdays), so that every shift of the roster starts on B or after it, also around midnight.
CREATE TEMP VIEW IF NOT EXISTS DemoDay AS
SELECT At AS M, date(At, '-90 minutes') AS B FROM DemoMade LIMIT 1;

-- System parameters. Late fines go to the one-card ledger (模特台票运营模式 not 0), which
-- prints a fine slip; the business date 系统日期 is B.
INSERT INTO ZR_SYSPARA (SP_Name, SP_Value) VALUES
    ('收银系统版本号', '600'),
    ('员工卡类型', '0'),
    ('M1读卡器型号', '0'),
    ('员工考勤接口', '0'),
    ('生日提前提醒的天数', '7'),
    ('暂住证提前提醒天数', '15'),
    ('考勤用公安指纹接口', '0'),
    ('公安指纹接口服务器名', ''),
    ('公安指纹接口数据库名', ''),
    ('公安指纹接口数据库登录密码', 'NULL'),
    ('模特台票运营模式', '1'),
    ('公关充值后是否打印台票', '1');
INSERT INTO ZR_SYSPARA (SP_Name, SP_Value) SELECT '系统日期', B FROM DemoDay;

-- Departments.
INSERT INTO RS_BuMen (BM_No, BM_Name) VALUES
    ('01', '前厅部'),
    ('02', '公关部'),
    ('03', '模特部');

-- The shifts, as times of the day: schedule plan 1 has the 晚班, plan 2 the 早班. The
-- station makes a day's schedule row from them when the roster below has none.
INSERT INTO RS_PaiBanBanCi (PBFA_ID, PBBC_BanCiJianChen, PBBC_ShangBanShiJian, PBBC_ShangBanKaiShi,
                            PBBC_ShangBanJieShu, PBBC_XiaBanShiJian, PBBC_XiaBanKaiShi, PBBC_XiaBanJieShu)
SELECT 1, '晚班', strftime('%H:%M', M, '+180 minutes'), strftime('%H:%M', M, '-60 minutes'),
       strftime('%H:%M', M, '+360 minutes'), strftime('%H:%M', M, '+660 minutes'),
       strftime('%H:%M', M, '+480 minutes'), strftime('%H:%M', M, '+900 minutes')
FROM DemoDay
UNION ALL
SELECT 2, '早班', strftime('%H:%M', M, '-60 minutes'), strftime('%H:%M', M, '-180 minutes'),
       strftime('%H:%M', M, '+180 minutes'), strftime('%H:%M', M, '+420 minutes'),
       strftime('%H:%M', M, '+240 minutes'), strftime('%H:%M', M, '+780 minutes')
FROM DemoDay;

-- Saturdays: the 早班 starts half an hour earlier, with a fine of its own.
-- (PBTSFA_Day1 is Monday ... PBTSFA_Day7 Sunday.)
INSERT INTO RS_PaiBanTeShuFangAn (PBTSFA_ID, PBTSFA_IfUsed, PBTSFA_Day6, PBTSFA_Descript,
                                  PBTSFA_ShangBanShiJian, PBTSFA_ShangBanKaiShi,
                                  PBTSFA_ShangBanJieShu, PBTSFA_ChiDaoFaKuanE)
SELECT 1, 1, 1, '周六', strftime('%H:%M', M, '-90 minutes'), strftime('%H:%M', M, '-180 minutes'),
       strftime('%H:%M', M, '+180 minutes'), 50
FROM DemoDay;
INSERT INTO RS_PanBanTeShuFangAnBanCi (PBTSFA_ID, PBFA_ID, PBTSFABC_BanCiJianCheng)
VALUES (1, 2, '早班');

-- Table-ticket plans: 1 buys the day's ticket at arrival and refunds it at departure,
-- with late fines; 2 only fines.
INSERT INTO GongGuanTicketMoneyPlan (GGTMP_ID, GGTMP_JiFeiFangShi, GGTMP_FirstTicketMoney,
                                     GGTMP_ShangBanKaoQinMaiTaiPiao, GGTMP_XiaBanKaoQinTuiTaiPiao,
                                     GGTMP_FaKuanFangShi, GGTMP_GuanLianKaoQin)
VALUES
    (1, 2, 100, 1, 1, 1, 1),
    (2, 0, 0, 0, 0, 1, 1);
-- Their fine windows (bounds excluded): plan 1 for the 晚班 (20 in the first half hour after
-- its start, 50 after it), plan 2 for the 早班 (10, then 30).
INSERT INTO GongGuanChuQinFangAn (GGTMP_ID, GGCQF_BeginTime, GGCQF_EndTime, GGCQF_FaKuanJinE,
                                  GGCQF_JiXin, GGCQF_JiBanXin)
SELECT 1, strftime('%H:%M', M, '+180 minutes'), strftime('%H:%M', M, '+210 minutes'), 20, 1, 0
FROM DemoDay
UNION ALL
SELECT 1, strftime('%H:%M', M, '+210 minutes'), strftime('%H:%M', M, '+360 minutes'), 50, 0, 1
FROM DemoDay
UNION ALL
SELECT 2, strftime('%H:%M', M, '-60 minutes'), strftime('%H:%M', M, '-30 minutes'), 10, 1, 0
FROM DemoDay
UNION ALL
SELECT 2, strftime('%H:%M', M, '-30 minutes'), strftime('%H:%M', M, '+180 minutes'), 30, 0, 1
FROM DemoDay;

-- Employees. Serial cards carry the digits of DA_CardID; DA_YKT_Balance caches the one-card
-- balances (the opening ones below).
INSERT INTO RS_DangAn (DA_ID, DA_CardID, DA_ShenFenZhengHao, DA_RenShiZhuangTai, DA_XingMing,
                       DA_YuanGongBianHao, DA_YuanGongFenLei, DA_BuMenBianHao, DA_PaiBanFangAnID,
                       DA_MoRenBanCi, DA_ChuShengRiQi, DA_ZanZhuZhengRiQi, DA_YaJin, GGTMP_ID,
                       DA_YKT_Balance)
VALUES
    (1001, '0000012345', '110101199001011234', 0, '张伟', 'QT001', 0, '01', '1', '晚班',
     '1990-01-01', '2027-06-30', 0, NULL, 0),
    (1002, '0000023456', '110101199203152345', 0, '李娜', 'GG001', 2, '02', '1', '晚班',
     '1992-03-15', '2027-01-10', 200, 1, 1500),
    (1003, '0000034567', '110101199512203456', 0, '王芳', 'MT001', 2, '03', '2', '早班',
     '1995-12-20', '2027-12-31', 100, 2, 300),
    (1004, '0000045678', '110101198807074567', 1, '赵强', 'QT002', 0, '01', '1', '晚班',
     '1988-07-07', NULL, 0, NULL, 0);

-- The roster of the business date, as the office writes it ahead: each time with its own
-- date, so that a shift that crosses midnight stands where it is meant to.
INSERT INTO RS_KaoQinPaiBan (YGPB_RiQi, DA_ID, YGPB_YuanGongBianHao, YGPB_PaiBanZhuangTai,
                             YGPB_PaiBanBanCi, YGPB_KaoQingZhuangTai, YGPB_ShangBanShiJian,
                             YGPB_ShangBanKaiShi, YGPB_ShangBanJieShu, YGPB_XiaBanShiJian,
                             YGPB_XiaBanKaiShi, YGPB_XiaBanJieShu)
SELECT B, DA_ID, DA_YuanGongBianHao, '01', '晚班', '06', datetime(M, '+180 minutes'),
       datetime(M, '-60 minutes'), datetime(M, '+360 minutes'), datetime(M, '+660 minutes'),
       datetime(M, '+480 minutes'), datetime(M, '+900 minutes')
FROM DemoDay, RS_DangAn WHERE DA_ID IN (1001, 1002)
UNION ALL
SELECT B, DA_ID, DA_YuanGongBianHao, '01', '早班', '06', datetime(M, '-60 minutes'),
       datetime(M, '-180 minutes'), datetime(M, '+180 minutes'), datetime(M, '+420 minutes'),
       datetime(M, '+240 minutes'), datetime(M, '+780 minutes')
FROM DemoDay, RS_DangAn WHERE DA_ID = 1003;

-- Opening one-card balances of the month before the business date's. The first arrival of
-- 李娜 (ticket purchase) and of 王芳 (one-card fine check) carries them into the period of
-- the business date with a row of kind B.
INSERT INTO RS_YKT_Detail (YKTD_DangAnID, YKTD_Flag, YKTD_SysDate, YKTD_ZhangQi, YKTD_DateTime,
                           YKTD_CRMoney, YKTD_DRMoney, YKTD_Balance, YKTD_XiaoFeiFenLei,
                           YKTD_Descript, YKTD_Location, YKTD_ClerkName, YKTD_GroupID)
SELECT DA_ID, 'B', date(B, 'start of month', '-1 month'),
       strftime('%Y%m', B, 'start of month', '-1 month'),
       datetime(B, 'start of month', '-1 month'), Amount, 0, Amount, '00', '上月余额', '充值修正',
       '', '0'
FROM DemoDay, (SELECT 1002 AS DA_ID, 1500 AS Amount UNION ALL SELECT 1003, 300);
