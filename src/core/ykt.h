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
// the main connection's connection string, opened at the first call and kept (a child of
// the main connection, made anew when that one's connection string changes).
platform::TDateTime GetServerNow();

// The employee's one-card balance in the period ("YYYYMM") of the business date SysDate,
// in whole cents. When the employee has no row in that period yet, a carry-forward row
// bringing in the balance of the latest earlier carry-forward period (rounded to cents) is
// written first (through the shared command on the main connection). The employee is DaID
// (decimal key), or, when DaID is empty, the card number CardID; ShiTang selects the
// canteen rows instead of the ordinary ones. Every failure raises, the final sum's too.
double GetYKTBalance(platform::TADOConnection& Conn, const QString& SysDate, const QString& CardID,
                     const QString& DaID, bool ShiTang);

// The balance GetYKTBalance would give now, read without writing anything: a period not yet
// opened gives the balance its carry-forward row would bring in.
double PeekYKTBalance(platform::TADOConnection& Conn, const QString& SysDate, const QString& CardID,
                      const QString& DaID, bool ShiTang);

} // namespace core
