-- Demo venue on top of schema.sql: system parameters, departments, employees with their
-- cards, shifts, a special-day plan, table-ticket plans and opening one-card balances.
-- tools/demo-venue adds the employees' photos and tools/designpack the slip designs.

-- System parameters.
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
    ('模特台票运营模式', '0'),
    ('公关充值后是否打印台票', '1');

-- Departments.
INSERT INTO RS_BuMen (BM_No, BM_Name) VALUES
    ('01', '前厅部'),
    ('02', '公关部'),
    ('03', '模特部');

-- Schedule plan 1: a day shift and a night shift that ends after midnight.
INSERT INTO RS_PaiBanBanCi (PBFA_ID, PBBC_BanCiJianChen, PBBC_ShangBanShiJian, PBBC_ShangBanKaiShi,
                            PBBC_ShangBanJieShu, PBBC_XiaBanShiJian, PBBC_XiaBanKaiShi, PBBC_XiaBanJieShu)
VALUES
    (1, '白班', '10:00', '08:00', '13:00', '18:00', '15:00', '23:00'),
    (1, '夜班', '20:00', '18:00', '23:30', '02:00', '00:00', '06:00');

-- Saturdays: the night shift starts half an hour earlier, with a fine of its own.
-- (PBTSFA_Day1 is Monday ... PBTSFA_Day7 Sunday.)
INSERT INTO RS_PaiBanTeShuFangAn (PBTSFA_ID, PBTSFA_IfUsed, PBTSFA_Day6, PBTSFA_Descript,
                                  PBTSFA_ShangBanShiJian, PBTSFA_ShangBanKaiShi,
                                  PBTSFA_ShangBanJieShu, PBTSFA_ChiDaoFaKuanE)
VALUES (1, 1, 1, '周六', '19:30', '17:30', '23:30', 50);
INSERT INTO RS_PanBanTeShuFangAnBanCi (PBTSFA_ID, PBFA_ID, PBTSFABC_BanCiJianCheng)
VALUES (1, 1, '夜班');

-- Table-ticket plans: 1 buys the day's ticket at arrival and refunds it at departure,
-- with late fines; 2 only fines.
INSERT INTO GongGuanTicketMoneyPlan (GGTMP_ID, GGTMP_JiFeiFangShi, GGTMP_FirstTicketMoney,
                                     GGTMP_ShangBanKaoQinMaiTaiPiao, GGTMP_XiaBanKaoQinTuiTaiPiao,
                                     GGTMP_FaKuanFangShi, GGTMP_GuanLianKaoQin)
VALUES
    (1, 2, 100, 1, 1, 1, 1),
    (2, 0, 0, 0, 0, 1, 1);
INSERT INTO GongGuanChuQinFangAn (GGTMP_ID, GGCQF_BeginTime, GGCQF_EndTime, GGCQF_FaKuanJinE,
                                  GGCQF_JiXin, GGCQF_JiBanXin)
VALUES
    (1, '20:01', '20:30', 20, 1, 0),
    (1, '20:31', '23:30', 50, 0, 1),
    (2, '10:01', '10:30', 10, 1, 0),
    (2, '10:31', '13:00', 30, 0, 1);

-- Employees. Serial cards carry the digits of DA_CardID. The ticket ledger fines only staff
-- of class 2 (李娜, 王芳).
INSERT INTO RS_DangAn (DA_ID, DA_CardID, DA_ShenFenZhengHao, DA_RenShiZhuangTai, DA_XingMing,
                       DA_YuanGongBianHao, DA_YuanGongFenLei, DA_BuMenBianHao, DA_PaiBanFangAnID,
                       DA_MoRenBanCi, DA_ChuShengRiQi, DA_ZanZhuZhengRiQi, DA_YaJin, GGTMP_ID)
VALUES
    (1001, '0000012345', '110101199001011234', 0, '张伟', 'QT001', 0, '01', '1', '白班',
     '1990-01-01', '2027-06-30', 0, NULL),
    (1002, '0000023456', '110101199203152345', 0, '李娜', 'GG001', 2, '02', '1', '夜班',
     '1992-03-15', '2027-01-10', 200, 1),
    (1003, '0000034567', '110101199512203456', 0, '王芳', 'MT001', 2, '03', '1', '白班',
     '1995-12-20', '2027-12-31', 100, 2),
    (1004, '0000045678', '110101198807074567', 1, '赵强', 'QT002', 0, '01', '1', '白班',
     '1988-07-07', NULL, 0, NULL);

-- Opening one-card balances, carried into the current period at the first identification.
INSERT INTO RS_YKT_Detail (YKTD_DangAnID, YKTD_Flag, YKTD_SysDate, YKTD_ZhangQi, YKTD_DateTime,
                           YKTD_CRMoney, YKTD_DRMoney, YKTD_Balance, YKTD_XiaoFeiFenLei,
                           YKTD_Descript, YKTD_Location, YKTD_ClerkName, YKTD_GroupID)
VALUES
    (1002, 'B', '2026-01-01', '202601', '2026-01-01 00:00:00', 1500, 0, 1500, '00',
     '上月余额', '充值修正', '', '0'),
    (1003, 'B', '2026-01-01', '202601', '2026-01-01 00:00:00', 300, 0, 300, '00',
     '上月余额', '充值修正', '', '0');
