#pragma once
// The one-card (prepaid) ledger: an employee's balance in the current accounting period,
// opened with a carry-forward row, and the database server's clock.

#include "platform/datetime.h"

#include <QString>

namespace platform {
class TADOConnection;
}

namespace core {

// The database server's current date and time, read on a connection of its own made from
// the main connection's connection string.
platform::TDateTime GetServerNow();

// The employee's one-card balance in the period ("YYYYMM") of the business date SysDate,
// as a single-precision amount. When the employee has no row in that period yet, a
// carry-forward row bringing in the balance of the latest earlier carry-forward period is
// written first (through the shared command on the main connection). The employee is
// DaID (decimal key), or, when DaID is empty, the card number CardID; ShiTang selects
// the canteen rows instead of the ordinary ones. Failures raise, but for the final sum,
// whose failure gives 0.
float GetYKTBalance(platform::TADOConnection& Conn, const QString& SysDate, const QString& CardID,
                    const QString& DaID, bool ShiTang);

} // namespace core
