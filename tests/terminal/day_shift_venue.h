#pragma once
// The small venue the clock-in and device tests book into: a business date, department 01
// "前厅" and plan 1's day shift "白班" (08:00, late after 09:00, off from 16:30 to 20:00),
// with its employees.

#include "support/test_database.h"

#include <QString>

#include <vector>

namespace testsupport {

inline void SetBusinessDate(TestDatabase& db, const QString& date) {
    db.exec(QStringLiteral("Delete From ZR_SYSPARA Where SP_Name='系统日期'"));
    db.insert(QStringLiteral("ZR_SYSPARA"),
              {{QStringLiteral("SP_Name"), QStringLiteral("系统日期")},
               {QStringLiteral("SP_Value"), date}});
}

// Times: start, arrival opening and closing, end, departure opening and closing.
inline void AddShift(TestDatabase& db, int plan, const QString& name,
                     const std::vector<const char*>& times) {
    db.insert(QStringLiteral("RS_PaiBanBanCi"),
              {{QStringLiteral("PBFA_ID"), plan},
               {QStringLiteral("PBBC_BanCiJianChen"), name},
               {QStringLiteral("PBBC_ShangBanShiJian"), QString::fromLatin1(times[0])},
               {QStringLiteral("PBBC_ShangBanKaiShi"), QString::fromLatin1(times[1])},
               {QStringLiteral("PBBC_ShangBanJieShu"), QString::fromLatin1(times[2])},
               {QStringLiteral("PBBC_XiaBanShiJian"), QString::fromLatin1(times[3])},
               {QStringLiteral("PBBC_XiaBanKaiShi"), QString::fromLatin1(times[4])},
               {QStringLiteral("PBBC_XiaBanJieShu"), QString::fromLatin1(times[5])}});
}

// Business date 2024-03-05, the department, the day shift.
inline void AddDayShiftVenue(TestDatabase& db) {
    SetBusinessDate(db, QStringLiteral("2024-03-05"));
    db.insert(QStringLiteral("RS_BuMen"), {{QStringLiteral("BM_No"), QStringLiteral("01")},
                                           {QStringLiteral("BM_Name"), QStringLiteral("前厅")}});
    AddShift(db, 1, QStringLiteral("白班"), {"08:00", "07:00", "09:00", "17:00", "16:30", "20:00"});
}

// Employee id: name "员工<id>", number "E<id>", department "01", plan 1, shift "白班";
// extra columns replace or add to these.
inline void AddDayShiftEmployee(TestDatabase& db, int id, const Row& extra = {}) {
    Row row{{QStringLiteral("DA_ID"), id},
            {QStringLiteral("DA_XingMing"), QStringLiteral("员工%1").arg(id)},
            {QStringLiteral("DA_YuanGongBianHao"), QStringLiteral("E%1").arg(id)},
            {QStringLiteral("DA_BuMenBianHao"), QStringLiteral("01")},
            {QStringLiteral("DA_PaiBanFangAnID"), QStringLiteral("1")},
            {QStringLiteral("DA_MoRenBanCi"), QStringLiteral("白班")}};
    for (const auto& value : extra) {
        bool replaced = false;
        for (auto& have : row)
            if (have.first == value.first) {
                have.second = value.second;
                replaced = true;
            }
        if (!replaced)
            row.append(value);
    }
    db.insert(QStringLiteral("RS_DangAn"), row);
}

} // namespace testsupport
