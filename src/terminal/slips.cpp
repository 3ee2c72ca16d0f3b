/*
 * Prints slips from report layouts stored in the database. Each public function passes PrintSlip
 * three things: the select for its layout, the report variables to fill, and the settings member
 * that holds its copy count. PrintSlip reads the layout row, loads its design into the shared
 * report object, sets the variables and prints once per copy. If the row or its design is missing,
 * nothing is printed.
 */
#include "terminal/slips.h"

#include "core/modulepubs.h"
#include "core/sysset.h"
#include "foundation/safeobj.h"
#include "platform/db/query.h"
#include "platform/report/report.h"

#include <QPair>

#include <initializer_list>

namespace terminal {

namespace {

// ---- Statements of this unit ----
// clang-format off

// The stored layouts of the ticket slip and of the fine slip.
const QString kTicketSlipSql = QStringLiteral(R"(Select * from Sys_ReportDesign
Where RD_No='00002')");
const QString kFineSlipSql = QStringLiteral(R"(Select * from Sys_ReportDesign
Where RD_No='02115')");

// clang-format on

using Variable = QPair<QString, QString>;

// copiesField points to a member of the settings object, so the count is read when the slip
// prints. A count of 0 or less prints nothing.
void PrintSlip(QObject* owner, const QString& sql, std::initializer_list<Variable> variables,
               int16_t core::TSysset::*copiesField) {
    platform::TADOQuery* query = nullptr;
    foundation::ISafeGuard guard;
    foundation::SafeGuard(new platform::TADOQuery(owner), query, guard);
    query->SetConnection(core::Sysset->acDaZuz);
    query->SQL().Add(sql);
    query->Open();
    if (query->RecordCount() <= 0)
        return;
    platform::TField& design = query->FieldByName(QStringLiteral("RD_DesignData"));
    if (design.IsNull())
        return;

    platform::TRMReport& report = *core::Sysset->rmMyReport;
    // The report object is shared, so it is cleared before loading so that no part of an earlier
    // slip's design remains.
    report.Clear();
    core::LoadReportDesign(report, design);
    for (const Variable& v : variables)
        platform::RMVariables().SetVariable(v.first, v.second);
    // A count of 2 runs PrintReport twice, with the same variables each time.
    const int16_t copies = core::Sysset->*copiesField;
    for (int i = 0; i < copies; ++i)
        report.PrintReport();
}

} // namespace

void PrintTicketSlip(QObject* owner, const QString& DangAnID, const QString& PayBillNo,
                     const QString& FolioID, const QString& ReportName) {
    // The ticket slip takes its copies from the fine-slip key, and the other way round.
    PrintSlip(owner, kTicketSlipSql,
              {{QStringLiteral("rmUserName"), QString()},
               {QStringLiteral("rmReportName"), ReportName},
               {QStringLiteral("rmCurClerkName"), core::Sysset->ClerkName},
               {QStringLiteral("rmPayBillNo"), PayBillNo},
               {QStringLiteral("rmFolioID"), FolioID},
               {QStringLiteral("rmDangAnID"), DangAnID}},
              &core::TSysset::FineSlipCopies);
}

// BillID fills both rmPayBillNo and rmFaKuanBillID, so the layout can use either name.
void PrintFineSlip(QObject* owner, const QString& BillID, const QString& BillNo,
                   const QString& DangAnID, const QString& XiaoFeiFenLei,
                   const QString& ReportName) {
    PrintSlip(owner, kFineSlipSql,
              {{QStringLiteral("rmReportName"), ReportName},
               {QStringLiteral("rmCurClerkName"), core::Sysset->ClerkName},
               {QStringLiteral("rmPayBillNo"), BillID},
               {QStringLiteral("rmFaKuanBillID"), BillID},
               {QStringLiteral("rmFaKuanBillNo"), BillNo},
               {QStringLiteral("rmXiaoFeiFenLei"), XiaoFeiFenLei},
               {QStringLiteral("rmDangAnID"), DangAnID}},
              &core::TSysset::TicketCopies);
}

} // namespace terminal
