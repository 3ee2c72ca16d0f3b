#pragma once
// The station's receipts: the table-ticket slip and the late-fine slip, printed without
// preview from the report designs stored in Sys_ReportDesign, on the data module's report
// component. The main window calls these with itself as owner.

#include <QObject>
#include <QString>

namespace terminal {

// Design numbers of the two slips.
inline const QString kTicketSlipDesign = QStringLiteral("00002");
inline const QString kFineSlipDesign = QStringLiteral("02115");

// The slip of a ticket purchase or refund, printed FineSlipCopies times.
void PrintTicketSlip(QObject* owner, const QString& DangAnID, const QString& PayBillNo,
                     const QString& FolioID, const QString& ReportName);

// The slip of a late fine booked in the one-card ledger, printed TicketCopies times.
void PrintFineSlip(QObject* owner, const QString& BillID, const QString& BillNo,
                   const QString& DangAnID, const QString& XiaoFeiFenLei,
                   const QString& ReportName);

// Both: no design row, or a NULL design, prints nothing and says nothing. Database errors
// and the report component's errors (no printer, for one) raise to the caller. The report
// variables stay set after a call; neither routine clears those it does not set.

} // namespace terminal
