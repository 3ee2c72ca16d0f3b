#include "core/ykt.h"

#include "core/modulepubs.h"
#include "core/statement.h"
#include "core/sysset.h"
#include "platform/db/db.h"
#include "platform/db/transaction.h"

#include <memory>
#include <optional>

namespace core {

using platform::DialectSql;
using platform::TADOConnection;
using platform::TADOQuery;

namespace {

// ---- Statements of this unit ----
// %1: the canteen-flag and employee conditions below. Bound: the period (:YKTD_ZhangQi) and
// the employee (:Employee, a card number or a key).

// clang-format off
const QString kCountPeriod = QStringLiteral(R"(Select Count(YKTD_ID) HasRec
From RS_DangAn DA INNER JOIN RS_YKT_Detail YKTD ON DA.DA_ID=YKTD.YKTD_DangAnID
Where (YKTD_ZhangQi=:YKTD_ZhangQi)%1)");
// The same count inside the write transaction that may open the period: on SQL Server the
// lock stays on the period's rows, present or absent, until the carry-forward row is in.
const DialectSql kCountPeriodLocked{QStringLiteral(R"(Select Count(YKTD_ID) HasRec
From RS_DangAn DA INNER JOIN RS_YKT_Detail YKTD with (UPDLOCK, HOLDLOCK) ON DA.DA_ID=YKTD.YKTD_DangAnID
Where (YKTD_ZhangQi=:YKTD_ZhangQi)%1)"),
    kCountPeriod};
const DialectSql kLatestCarryForward{
    QStringLiteral(R"(Select Top 1 YKTD_ID,YKTD_ZhangQi
From RS_DangAn DA INNER JOIN RS_YKT_Detail YKTD ON DA.DA_ID=YKTD.YKTD_DangAnID
Where (YKTD_Flag='B')%1
Order By YKTD_ID DESC)"),
    QStringLiteral(R"(Select YKTD_ID,YKTD_ZhangQi
From RS_DangAn DA INNER JOIN RS_YKT_Detail YKTD ON DA.DA_ID=YKTD.YKTD_DangAnID
Where (YKTD_Flag='B')%1
Order By YKTD_ID DESC
Limit 1)")};
const QString kSumPeriod = QStringLiteral(R"(Select Sum(YKTD_CRMoney-YKTD_DRMoney) YKT_Balance
From RS_DangAn DA INNER JOIN RS_YKT_Detail YKTD ON DA.DA_ID=YKTD.YKTD_DangAnID
Where (YKTD_ZhangQi=:YKTD_ZhangQi)%1)");
const QString kSumAllPeriods = QStringLiteral(R"(Select Sum(YKTD_CRMoney-YKTD_DRMoney) YKT_Balance
From RS_DangAn DA INNER JOIN RS_YKT_Detail YKTD ON DA.DA_ID=YKTD.YKTD_DangAnID
Where (YKTD_ZhangQi<>'')%1)");
const QString kInsertCarryForward = QStringLiteral(R"(Insert Into RS_YKT_Detail
(YKTD_DangAnID,YKTD_Flag,YKTD_SysDate,YKTD_ZhangQi,YKTD_DateTime,YKTD_CRMoney,YKTD_DRMoney,
 YKTD_Balance,YKTD_GroupID, YKTD_IfWriteOff,YKTD_XiaoFeiFenLei,YKTD_Descript,YKTD_Location,
 YKTD_ClerkName,YKTD_ShiTangFlag,YKTD_ShiTangBatPay)
Values
(:YKTD_DangAnID,:YKTD_Flag,:YKTD_SysDate,:YKTD_ZhangQi,:YKTD_DateTime,:YKTD_CRMoney,:YKTD_DRMoney,
 :YKTD_Balance,:YKTD_GroupID, :YKTD_IfWriteOff,:YKTD_XiaoFeiFenLei,:YKTD_Descript,:YKTD_Location,
 :YKTD_ClerkName,:YKTD_ShiTangFlag,:YKTD_ShiTangBatPay))");
// The card form's employee key, so that its carry-forward row belongs to the employee.
const QString kKeyOfCard = QStringLiteral(R"(Select DA_ID From RS_DangAn
Where DA_CardID=:DA_CardID)");
// The conditions the statements above take: canteen rows or the others, then the employee
// by card or by key.
const QString kCanteenRows = QStringLiteral(R"( And (YKTD_ShiTangFlag=1))");
const QString kOtherRows = QStringLiteral(R"( And (YKTD_ShiTangFlag=0))");
const QString kByCard = QStringLiteral(R"( And (DA.DA_CardID=:Employee))");
const QString kByKey = QStringLiteral(R"( And (DA.DA_ID=:Employee))");
// clang-format on

} // namespace

platform::TDateTime GetServerNow() {
    // A connection of its own, opened once and kept with the main one: opening the
    // database at every call cost more than the rest of a balance.
    TADOConnection& main = *Sysset->acDaZuz;
    const QString name = QStringLiteral("serverClock");
    auto* connection = main.findChild<TADOConnection*>(name, Qt::FindDirectChildrenOnly);
    if (connection && connection->ConnectionString() != main.ConnectionString()) {
        delete connection;
        connection = nullptr;
    }
    if (!connection) {
        connection = new TADOConnection(&main);
        connection->setObjectName(name);
        connection->SetLoginPrompt(false);
        connection->SetConnectionString(main.ConnectionString());
    }
    for (int attempt = 0;; ++attempt) {
        try {
            return ReadServerClock(*connection);
        } catch (const platform::EOleException&) {
            // A database file replaced under the kept connection drops it: the file at its
            // path is opened once more at once. Any other failure waits for the next call.
            const bool dropped = !connection->Connected();
            connection->Close();
            if (!dropped || attempt > 0)
                throw;
        }
    }
}

namespace {

// The statements' conditions and values for one employee's balance of one period.
struct BalanceOf {
    QString period;
    QString conditions;
    QVariant employee;

    BalanceOf(const QString& sysDate, const QString& cardId, const QString& daId, bool shiTang)
        : period(platform::FormatDateTime(QStringLiteral("yyyymm"), platform::StrToDate(sysDate))),
          conditions((shiTang ? kCanteenRows : kOtherRows) + (daId.isEmpty() ? kByCard : kByKey)),
          employee(daId.isEmpty() ? QVariant(cardId) : KeyValue(daId)) {}
};

// The balance a carry-forward row brings into a period not yet opened: the latest
// carry-forward period's sum, or every period's without one, in whole cents.
double CarriedBalance(TADOQuery& query, TADOConnection& conn, const BalanceOf& of) {
    OpenStatement(query, kLatestCarryForward.For(conn).arg(of.conditions),
                  {{"Employee", of.employee}});
    QString lastPeriod;
    if (query.RecordCount() > 0)
        lastPeriod = query.FieldByName(QStringLiteral("YKTD_ZhangQi")).AsString();
    query.Close();
    if (!lastPeriod.isEmpty())
        OpenStatement(query, kSumPeriod.arg(of.conditions),
                      {{"YKTD_ZhangQi", lastPeriod}, {"Employee", of.employee}});
    else
        OpenStatement(query, kSumAllPeriods.arg(of.conditions), {{"Employee", of.employee}});
    if (query.RecordCount() == 0)
        return 0.0;
    return RoundCents(query.FieldByName(QStringLiteral("YKT_Balance")).AsFloat());
}

double PeriodSum(TADOQuery& query, const BalanceOf& of) {
    OpenStatement(query, kSumPeriod.arg(of.conditions),
                  {{"YKTD_ZhangQi", of.period}, {"Employee", of.employee}});
    if (query.RecordCount() > 0)
        return RoundCents(query.FieldByName(QStringLiteral("YKT_Balance")).AsFloat());
    return 0.0;
}

} // namespace

double GetYKTBalance(TADOConnection& Conn, const QString& SysDate, const QString& CardID,
                     const QString& DaID, bool ShiTang) {
    const BalanceOf of(SysDate, CardID, DaID, ShiTang);
    const platform::TDateTime now = GetServerNow();

    auto query = std::make_unique<TADOQuery>();
    query->SetConnection(&Conn);

    OpenStatement(*query, kCountPeriod.arg(of.conditions),
                  {{"YKTD_ZhangQi", of.period}, {"Employee", of.employee}});
    bool opened = query->FieldByName(QStringLiteral("HasRec")).AsInteger() != 0;
    // Two stations opening one period at once would both carry the balance forward: the
    // count is taken again inside the write transaction that writes the row (the caller's,
    // when it holds one), so the second station finds the first one's row.
    std::optional<platform::TWriteTransaction> opening;
    if (!opened) {
        opening.emplace(*Sysset->acDaZuz);
        OpenStatement(*query, kCountPeriodLocked.For(Conn).arg(of.conditions),
                      {{"YKTD_ZhangQi", of.period}, {"Employee", of.employee}});
        opened = query->FieldByName(QStringLiteral("HasRec")).AsInteger() != 0;
    }
    if (!opened) {
        // The row belongs to the employee and to the canteen flag that the statements
        // select, or the next call would not see it and write another one.
        QString owner = DaID;
        if (DaID.isEmpty()) {
            OpenStatement(*query, kKeyOfCard, {{"DA_CardID", CardID}});
            if (query->RecordCount() > 0)
                owner = query->FieldByName(QStringLiteral("DA_ID")).AsString();
        }
        const double carried = CarriedBalance(*query, Conn, of);

        if (!owner.isEmpty()) {
            const int32_t groupId = GetAutoSerialNo(QStringLiteral("YKTD_GroupID"));

            SetCommand(
                *Sysset->acCmd, kInsertCarryForward,
                {{"YKTD_DangAnID", owner},
                 {"YKTD_Flag", QStringLiteral("B")},
                 {"YKTD_SysDate", platform::FormatDateTime(QStringLiteral("yyyy-mm-dd"), now)},
                 {"YKTD_ZhangQi", of.period},
                 {"YKTD_DateTime", DateTimeValue(now)},
                 {"YKTD_CRMoney", carried},
                 {"YKTD_DRMoney", 0},
                 {"YKTD_Balance", carried},
                 {"YKTD_GroupID", QString::number(groupId)},
                 {"YKTD_IfWriteOff", 0},
                 {"YKTD_XiaoFeiFenLei", QStringLiteral("00")},
                 {"YKTD_Descript", QStringLiteral("上月余额")},
                 {"YKTD_Location", QStringLiteral("充值修正")},
                 {"YKTD_ClerkName", Sysset->ClerkName},
                 {"YKTD_ShiTangFlag", ShiTang ? 1 : 0},
                 {"YKTD_ShiTangBatPay", 0}})
                .Execute();
        }
    }
    if (opening)
        opening->Commit();

    // The balance as it stands now. A failure here raises: the caller must not book a
    // movement on a balance it could not read.
    return PeriodSum(*query, of);
}

double PeekYKTBalance(TADOConnection& Conn, const QString& SysDate, const QString& CardID,
                      const QString& DaID, bool ShiTang) {
    const BalanceOf of(SysDate, CardID, DaID, ShiTang);
    TADOQuery query;
    query.SetConnection(&Conn);
    OpenStatement(query, kCountPeriod.arg(of.conditions),
                  {{"YKTD_ZhangQi", of.period}, {"Employee", of.employee}});
    if (query.FieldByName(QStringLiteral("HasRec")).AsInteger() != 0)
        return PeriodSum(query, of);
    return CarriedBalance(query, Conn, of);
}

} // namespace core
