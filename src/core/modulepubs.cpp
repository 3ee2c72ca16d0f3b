#include "core/modulepubs.h"

#include "core/statement.h"
#include "core/sysset.h"
#include "foundation/encode.h"
#include "foundation/pubs.h"
#include "foundation/safeobj.h"
#include "platform/datetime.h"
#include "platform/db/db.h"
#include "platform/db/transaction.h"
#include "platform/report/report.h"
#include "platform/text/encoding.h"

#include <QBuffer>
#include <QDate>
#include <QFile>
#include <QList>

#include <cmath>
#include <limits>
#include <memory>
#include <optional>

namespace core {

using platform::DialectSql;
using platform::TADOConnection;
using platform::TADOQuery;

namespace {

// ---- Statements of this unit ----

// clang-format off

// Bill numbers per type and business date (:type the counter's key).
// The update comes first inside the counter's transaction: on SQL Server its HOLDLOCK keeps
// the key locked, present or absent, until the commit (SQLite holds the write lock from
// BEGIN IMMEDIATE), so only one station inserts a new key and no two read one number.
const DialectSql kBillNoUpdate{
    QStringLiteral(R"(update AutoSerialNo_BillNo with (ROWLOCK, UPDLOCK, HOLDLOCK)
set ASN_NO=ASN_NO+1
where ASN_TYPE=:type And ASN_SysDate=:ASN_SysDate)"),
    QStringLiteral(R"(update AutoSerialNo_BillNo
set ASN_NO=ASN_NO+1
where ASN_TYPE=:type And ASN_SysDate=:ASN_SysDate)")};
const DialectSql kBillNoInsert{
    QStringLiteral(R"(insert into AutoSerialNo_BillNo (ASN_NO,ASN_TYPE,ASN_SysDate)
values (1,:type,:ASN_SysDate))")};
const DialectSql kBillNoReadBack{
    QStringLiteral(R"(select ASN_NO from AutoSerialNo_BillNo with(ROWLOCK)
where ASN_TYPE=:type And ASN_SysDate=:ASN_SysDate)"),
    QStringLiteral(R"(select ASN_NO from AutoSerialNo_BillNo
where ASN_TYPE=:type And ASN_SysDate=:ASN_SysDate)")};

// Named counters. SQL Server runs the batch as one server-side transaction, a statement a
// line; "'%0:s'" stands for the quoted key. It stays the system's own batch rather than a
// TWriteTransaction: one round trip that is its own transaction (nested in a caller's open
// one), where the driver's begin and commit would add round trips to every number.
const QString kAutoNoBatch = QStringLiteral(R"(begin tran
set nocount on
update AutoSerialNo with (serializable) set ASN_NO=ASN_NO+1 where ASN_TYPE='%0:s'
if @@rowcount = 0  begin insert into AutoSerialNo  (ASN_NO,ASN_TYPE) values (1, '%0:s') end
select  ASN_NO from AutoSerialNo where ASN_TYPE='%0:s'
commit tran)");
const QString kAutoNoKey = QStringLiteral("'%0:s'");
// SQLite cannot run the batch: the same three steps run inside one write transaction.
const QString kAutoNoUpdateSqlite = QStringLiteral(R"(update AutoSerialNo
set ASN_NO=ASN_NO+1
where ASN_TYPE=:ASN_TYPE)");
const QString kAutoNoInsertSqlite = QStringLiteral(R"(insert into AutoSerialNo (ASN_NO,ASN_TYPE)
values (1, :ASN_TYPE))");
const QString kAutoNoSelectSqlite = QStringLiteral(R"(select ASN_NO from AutoSerialNo
where ASN_TYPE=:ASN_TYPE)");

// Table-ticket balance. The month's sum takes the month's first day and the first day of
// the next month, a range of dates that bounds the employee's index so that older months
// are never read.
const QString kTicketPreMonth = QStringLiteral(R"(Select DA_TicketBalancePreMonth
from RS_DangAn
Where DA_ID=:DA_ID)");
const QString kTicketMonthSum = QStringLiteral(R"(Select Sum(GGD_PayedMoney) - Sum(GGD_TicketMoney) TicketBalance
From GongGuanDetail
Where (GGD_DangAnID=:GGD_DangAnID) And (GGD_CancelFlag=0) And (GGD_TheDate>=:FirstDay) And (GGD_TheDate<:NextMonth))");
const QString kTicketUpdate = QStringLiteral(R"(Update RS_DangAn Set DA_TicketBalance=DA_TicketBalancePreMonth + :MonthSum Where DA_ID=:DA_ID)");

// Ends a counter batch that stopped halfway.
const QString kRollBackOpenBatch = QStringLiteral(R"(IF @@TRANCOUNT > 0 ROLLBACK TRAN)");
// clang-format on

// ---- The error file of the bill-number counter ----

// Appends one line to "err_<PC date>.txt" in the current directory, keeping the lines
// already there. Lines are GBK and end in CR LF; existing lines are kept byte for byte.
void AppendBillNoError(const QString& message) {
    const platform::TDateTime now = platform::Now();
    const QString fileName = QStringLiteral("err_") +
                             platform::FormatDateTime(QStringLiteral("yyyy-mm-dd"), now) +
                             QStringLiteral(".txt");
    const QString line = platform::FormatDateTime(QStringLiteral("yyyy-mm-dd hh:nn:ss"), now) +
                         QLatin1Char('\t') + QStringLiteral("GetIdentityID Error:") + message;

    QList<QByteArray> lines;
    QFile existing(fileName);
    if (existing.open(QIODevice::ReadOnly)) {
        const QByteArray bytes = existing.readAll();
        existing.close();
        QByteArray current;
        for (qsizetype i = 0; i < bytes.size(); ++i) {
            const char c = bytes[i];
            if (c == '\r' || c == '\n') {
                lines.append(current);
                current.clear();
                if (c == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n')
                    ++i;
            } else {
                current.append(c);
            }
        }
        if (!current.isEmpty())
            lines.append(current);
    }
    lines.append(platform::ToGbk(line));

    QByteArray out;
    for (const QByteArray& l : lines)
        out += l + QByteArrayLiteral("\r\n");
    QFile file(fileName);
    // A file that cannot be written costs the note, never the caller's result.
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(out);
}

void SetBillNoStatement(TADOQuery& query, const QString& sql, const QString& key,
                        const QString& sysDate) {
    SetStatement(query, sql, {{"type", key}, {"ASN_SysDate", sysDate}});
}

// A whole amount that a 32-bit ledger column cannot hold is refused, never wrapped.
int32_t ToLedgerAmount(int64_t value, const char* what) {
    if (!IsLedgerAmount(value))
        throw platform::EIntOverflow(
            QStringLiteral("Integer overflow: %1 %2").arg(QLatin1String(what)).arg(value));
    return static_cast<int32_t>(value);
}

} // namespace

// ---- Counters ----

namespace {

// Draws the next bill number of key on sysDate inside the caller's transaction on
// connection; every failure raises.
int32_t DrawBillNo(TADOConnection& connection, TADOQuery& query, const QString& key,
                   const QString& sysDate) {
    query.SetConnection(&connection);
    SetBillNoStatement(query, kBillNoUpdate.For(connection), key, sysDate);
    if (query.ExecSQL() == 0) {
        SetBillNoStatement(query, kBillNoInsert.For(connection), key, sysDate);
        query.ExecSQL();
    }
    SetBillNoStatement(query, kBillNoReadBack.For(connection), key, sysDate);
    query.Open();
    if (query.RecordCount() != 1)
        throw platform::Exception(QStringLiteral("%1 counter rows of %2 on %3 after the increment")
                                      .arg(query.RecordCount())
                                      .arg(key, sysDate));
    const int32_t result = query.FieldByName(QStringLiteral("ASN_NO")).AsInteger();
    if (result <= 0)
        throw platform::Exception(
            QStringLiteral("counter %1 on %2 stands at %3").arg(key, sysDate).arg(result));
    query.Close();
    return result;
}

} // namespace

int32_t GetBillSerialNo(const QString& BillType, const QString& SysDate) {
    if (BillType.isEmpty())
        return 0;
    const QString key = BillType + QLatin1Char('_') + SysDate;

    // A connection of its own, so that the counter's transaction never mixes with the work
    // on the shared one; released (and so closed) at the end of every call.
    auto connection = std::make_unique<TADOConnection>();
    connection->SetLoginPrompt(false);
    connection->SetConnectionString(Sysset->acDaZuz->ConnectionString());
    auto query = std::make_unique<TADOQuery>();
    query->SetConnection(connection.get());

    // Opening the connection and the transaction raise to the caller.
    std::optional<platform::TWriteTransaction> transaction(std::in_place, *connection);
    int32_t result = 0;
    try {
        result = DrawBillNo(*connection, *query, key, SysDate);
        transaction->Commit();
    } catch (const platform::Exception& e) {
        // A number whose commit failed was never handed out: the result is 0 then too. The
        // transaction is rolled back before the failure is noted.
        result = 0;
        query->Close();
        transaction.reset();
        AppendBillNoError(e.message());
    }
    transaction.reset();
    query.reset();
    connection.reset();
    return result;
}

std::vector<int32_t> GetSerialNos(const std::vector<TSerialKey>& keys) {
    std::vector<int32_t> numbers;
    if (keys.empty())
        return numbers;
    numbers.reserve(keys.size());
    TADOConnection& connection = *Sysset->acDaZuz;
    TADOQuery query;
    // One commit for all: on SQLite the write lock is taken once, on SQL Server each named
    // counter's batch nests in this transaction and the bill counters' locks last until its
    // commit.
    platform::TWriteTransaction transaction(connection);
    for (const TSerialKey& key : keys) {
        if (key.SysDate.isEmpty()) {
            numbers.push_back(GetAutoSerialNo(key.Key));
            continue;
        }
        try {
            numbers.push_back(DrawBillNo(connection, query,
                                         key.Key + QLatin1Char('_') + key.SysDate, key.SysDate));
        } catch (const platform::Exception& e) {
            AppendBillNoError(e.message());
            throw;
        }
    }
    transaction.Commit();
    return numbers;
}

int32_t GetAutoSerialNo(const QString& Key) {
    if (Key.isEmpty())
        return 0;
    TADOQuery* query = nullptr;
    foundation::ISafeGuard guard;
    foundation::SafeGuard(new TADOQuery(), query, guard);
    TADOConnection* connection = Sysset->acDaZuz;
    query->SetConnection(connection);
    if (connection->Dialect() == platform::SqlDialect::MsSql) {
        query->SQL().SetText(QString(kAutoNoBatch).replace(kAutoNoKey, platform::QuotedStr(Key)));
        try {
            query->Open();
        } catch (const platform::Exception&) {
            // A batch stopped halfway (a time-out, say) would leave its transaction open on
            // the shared connection, holding the counter's lock and every later write.
            try {
                if (connection->Connected())
                    connection->Execute(kRollBackOpenBatch);
            } catch (const platform::Exception&) {
            }
            throw;
        }
        return query->FieldByName(QStringLiteral("ASN_No")).AsInteger();
    }

    // BEGIN IMMEDIATE takes the write lock at once: another station's call waits until this
    // one commits, so the update, the insert of a new key and the read-back are one step.
    // Inside a write transaction of the caller (a period opened by a ledger movement) the
    // lock is held already and the number goes with the caller's work.
    platform::TWriteTransaction transaction(*connection);
    SetStatement(*query, kAutoNoUpdateSqlite, {{"ASN_TYPE", Key}});
    if (query->ExecSQL() == 0) {
        SetStatement(*query, kAutoNoInsertSqlite, {{"ASN_TYPE", Key}});
        query->ExecSQL();
    }
    OpenStatement(*query, kAutoNoSelectSqlite, {{"ASN_TYPE", Key}});
    const int32_t result = query->FieldByName(QStringLiteral("ASN_No")).AsInteger();
    query->Close();
    transaction.Commit();
    return result;
}

std::vector<int32_t> GetAutoSerialNos(std::initializer_list<QString> keys) {
    std::vector<TSerialKey> named;
    named.reserve(keys.size());
    for (const QString& key : keys)
        named.push_back({key, QString()});
    return GetSerialNos(named);
}

// ---- Table-ticket balance ----

int32_t RecalcTicketBalance(const QString& DaID, TicketSumFailure onFailure) {
    const QVariant key = KeyValue(DaID);
    auto query = std::make_unique<TADOQuery>();
    query->SetConnection(Sysset->acDaZuz);

    OpenStatement(*query, kTicketPreMonth, {{"DA_ID", key}});
    int64_t pre = 0;
    if (query->RecordCount() > 0)
        pre = query->FieldByName(QStringLiteral("DA_TicketBalancePreMonth")).AsLargeInt();
    query->Close();
    ToLedgerAmount(pre, "carried ticket balance");

    const platform::TDateTime sysDate = platform::StrToDate(Sysset->GetSysDate());
    int year = 0, month = 0, day = 0;
    platform::DecodeDate(sysDate, year, month, day);
    const QDate first(year, month, 1);
    auto dayText = [](const QDate& d) { return d.toString(QStringLiteral("yyyy-MM-dd")); };

    SetStatement(*query, kTicketMonthSum,
                 {{"GGD_DangAnID", key},
                  {"FirstDay", dayText(first)},
                  {"NextMonth", dayText(first.addMonths(1))}});
    if (onFailure == TicketSumFailure::Raises)
        query->Open();
    else if (!foundation::OpenQuery(*query))
        return 0;
    int64_t monthSum = 0;
    if (query->RecordCount() > 0) {
        platform::TField& field = query->FieldByName(QStringLiteral("TicketBalance"));
        if (!field.AsString().isEmpty())
            monthSum = field.AsLargeInt();
    }
    query->Close();
    const int32_t sum = ToLedgerAmount(monthSum, "month's ticket sum");
    const int32_t result = ToLedgerAmount(pre + monthSum, "ticket balance");

    SetCommand(*Sysset->acCmd, kTicketUpdate, {{"MonthSum", sum}, {"DA_ID", key}}).Execute();
    return result;
}

bool IsLedgerAmount(int64_t amount) {
    return amount >= std::numeric_limits<int32_t>::min() &&
           amount <= std::numeric_limits<int32_t>::max();
}

double RoundCents(double amount) {
    // An integer count of cents divided once by 100 is the double nearest that amount.
    // Adding 0.0 turns a rounded -0 into 0.
    return std::round(amount * 100.0) / 100.0 + 0.0;
}

// ---- Report designs ----

void LoadReportDesign(platform::TRMReport& Report, platform::TField& Field) {
    QByteArray bytes;
    QBuffer stream(&bytes);
    stream.open(QIODevice::ReadWrite);
    Field.SaveToStream(stream);
    if (foundation::IsPackedDesign(stream)) {
        stream.seek(0);
        const QByteArray record = stream.readAll();
        uint32_t total = 0;
        for (int i = 0; i < 4; ++i)
            total |= static_cast<uint32_t>(static_cast<uint8_t>(record[1 + i])) << (8 * i);
        foundation::TBytes plain;
        foundation::UnpackDesign(record, static_cast<int32_t>(total), plain);
        stream.close();
        bytes = plain; // empty after a CRC mismatch: the report then loads nothing
        stream.open(QIODevice::ReadWrite);
    }
    stream.seek(0);
    Report.LoadFromStream(stream);
}

} // namespace core
