#pragma once
// Shared ledger routines: the serial-number counters, the table-ticket balance and the
// loading of stored report designs.

#include <QString>

#include <cstdint>
#include <initializer_list>
#include <vector>

namespace platform {
class TField;
class TRMReport;
} // namespace platform

namespace core {

// The next bill number of BillType on the business date SysDate (1 on a new date), drawn
// on a private connection inside a transaction of its own that decides between insert and
// update, so that stations drawing at the same moment never share a number. 0 when
// BillType is empty, and 0 when the work inside the transaction failed (a read-back that
// finds no single counter row included): that failure is rolled back and noted as one line
// in "err_<PC date>.txt" in the current directory. A failure to open the connection or the
// transaction raises.
int32_t GetBillSerialNo(const QString& BillType, const QString& SysDate);

// The next number of the named counter Key (1 for a new key), drawn on the main
// connection in one transaction so that concurrent stations never share a number.
// 0 when Key is empty; failures raise.
int32_t GetAutoSerialNo(const QString& Key);

// The next numbers of several named counters, in the order of keys, drawn in one
// transaction on the main connection (one commit for all of them). A failure draws none.
std::vector<int32_t> GetAutoSerialNos(std::initializer_list<QString> keys);

// A counter to draw from: the named counter Key, or, with a business date SysDate, the
// bill numbers of bill type Key on that date (the counter GetBillSerialNo draws from).
struct TSerialKey {
    QString Key;
    QString SysDate;
    bool operator==(const TSerialKey&) const = default;
};

// The next numbers of several counters, named and bill counters alike, in the order of keys,
// drawn in one transaction on the main connection (one commit for all of them). A failure
// draws none and raises; a bill counter's failure is noted in "err_<PC date>.txt" as
// GetBillSerialNo notes it.
std::vector<int32_t> GetSerialNos(const std::vector<TSerialKey>& keys);

// What RecalcTicketBalance does when the month's sum cannot be opened.
enum class TicketSumFailure {
    GivesZero, // 0, with nothing written (the failure reported as a guarded open does)
    Raises,    // the error raises: inside a ledger movement, so that its booking is undone
};

// Recomputes the employee's table-ticket balance for the month of the business date,
// stores it in RS_DangAn and returns it. DaID is the decimal employee key (anything else
// raises EConvertError). A month's sum that cannot be opened is handled as onFailure says.
// Balances are 32-bit amounts, as the ledger's INT columns: a carried balance, month's sum
// or result outside that range raises EIntOverflow before anything is written. A business
// date that cannot be read raises EConvertError.
int32_t RecalcTicketBalance(const QString& DaID,
                            TicketSumFailure onFailure = TicketSumFailure::GivesZero);

// Whole-yuan amounts of the ticket ledger and the plans are 32-bit, as SQL Server's INT.
bool IsLedgerAmount(int64_t amount);

// An amount as the one-card ledger holds it: whole cents, halves away from zero. Every
// amount written to a money column goes through here, so sums never gather binary noise.
double RoundCents(double amount);

// Loads the design held by a blob field (the engine's own stream, or a packed record that
// is unpacked first) into Report. A packed record that fails its CRC loads nothing,
// silently. A blob under 15 bytes raises EReadError; a payload that does not inflate
// raises EZDecompressionError.
void LoadReportDesign(platform::TRMReport& Report, platform::TField& Field);

} // namespace core
