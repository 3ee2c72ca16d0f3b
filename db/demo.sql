-- Demo venue: the rows the station needs to start, on top of schema.sql. More demo data
-- (employees, departments, shifts, plans, designs) follows in this file.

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
