#include "terminal/movement.h"

#include "core/sysset.h"
#include "foundation/pubs.h"
#include "terminal/rskaoqindaka.h"

#include <exception>

namespace terminal::movement {

namespace {

// ---- Statements every ledger movement shares ----
// clang-format off

const QString kTicketBalanceOfEmployee = QStringLiteral(R"(Select DA_TicketBalance
From RS_DangAn
Where DA_ID=:DA_ID)");

const QString kStoreOneCardBalance = QStringLiteral(R"(Update RS_DangAn
Set DA_YKT_Balance=:DA_YKT_Balance
Where DA_ID=:DA_ID)");

// clang-format on

} // namespace

ScratchQuery::ScratchQuery(QObject* owner) {
    foundation::SafeGuard(new platform::TADOQuery(owner), query_, guard_);
    query_->SetConnection(core::Sysset->acDaZuz);
}

void ScratchQuery::Reopen(const QString& sql, core::BoundValues values) const {
    core::OpenStatement(*query_, sql, values);
}

bool ScratchQuery::ReopenGuarded(const QString& sql, core::BoundValues values) const {
    core::SetStatement(*query_, sql, values);
    return foundation::OpenQuery(*query_);
}

int32_t ScratchQuery::FirstInt(const char* column) const {
    if (query_->RecordCount() <= 0)
        return 0;
    return query_->FieldByName(QString::fromLatin1(column)).AsInteger();
}

platform::TADOCommand& Command(const QString& sql) {
    platform::TADOCommand& cmd = *core::Sysset->acCmd;
    cmd.Parameters().Clear();
    cmd.SetCommandText(sql);
    return cmd;
}

platform::TParameter& Param(platform::TADOCommand& cmd, const char* name) {
    return cmd.Parameters().ParamByName(QString::fromLatin1(name));
}

platform::TADOConnection& MainConnection() {
    return *core::Sysset->acDaZuz;
}

QString PeriodOf(const QString& sysDate) {
    return platform::FormatDateTime(QStringLiteral("yyyymm"), platform::StrToDate(sysDate));
}

int64_t TicketBalanceOf(const ScratchQuery& query, const QVariant& key) {
    query.Reopen(kTicketBalanceOfEmployee, {{"DA_ID", key}});
    if (query->RecordCount() <= 0)
        return 0;
    return query->FieldByName(QStringLiteral("DA_TicketBalance")).AsLargeInt();
}

void BookOneCard(const QString& insertSql, const QString& dangAnId, const QVariant& key,
                 const OneCardRow& row) {
    platform::TADOCommand& cmd = Command(insertSql);
    Param(cmd, "YKTD_DangAnID").SetAsString(dangAnId);
    Param(cmd, "YKTD_Flag").SetAsString(QStringLiteral("D"));
    Param(cmd, "YKTD_SysDate").SetAsString(row.sysDate);
    Param(cmd, "YKTD_ZhangQi").SetAsString(row.period);
    Param(cmd, "YKTD_DateTime").SetAsDateTime(row.clockTime);
    Param(cmd, "YKTD_CRMoney").SetAsInteger(0);
    Param(cmd, "YKTD_DRMoney").SetAsInteger(row.debit);
    Param(cmd, "YKTD_Balance").SetAsFloat(row.balance);
    Param(cmd, "YKTD_XiaoFeiFenLei").SetAsString(row.kind);
    for (const auto& [column, number] : row.bills)
        Param(cmd, column).SetAsInteger(number);
    Param(cmd, "YKTD_Descript").SetAsString(row.descript);
    Param(cmd, "YKTD_Location").SetAsString(row.location);
    Param(cmd, "YKTD_ClerkName").SetAsString(row.clerk);
    cmd.Execute();

    // The cached balance goes with the row that changes it.
    core::SetCommand(*core::Sysset->acCmd, kStoreOneCardBalance,
                     {{"DA_YKT_Balance", row.balance}, {"DA_ID", key}})
        .Execute();
}

QString Note(const QString& empNo, const QString& text) {
    return QStringLiteral("提示:") + empNo + text;
}

void PrintBooked(TfrmRSKaoQinDaKa& form, const QString& empNo, const QString& reportName,
                 const QString& bill, const std::function<void()>& print) {
    QString reason;
    try {
        print();
        return;
    } catch (const platform::Exception& e) {
        reason = e.message();
    } catch (const std::exception& e) {
        reason = QString::fromLocal8Bit(e.what());
    }
    form.AddLog(QStringLiteral("错误:") + empNo + QStringLiteral("  ") + reportName +
                QStringLiteral("(") + bill + QStringLiteral(")打印失败: ") + reason);
}

} // namespace terminal::movement
