#pragma once
// Inside the database layer: materialised results and value conversions.

#include "platform/datetime.h"
#include "platform/db/connection.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>

namespace platform::dbdetail {

struct ResultSet {
    bool isSelect = false;
    int rowsAffected = -1;
    QStringList names;
    QList<QList<QVariant>> rows;
};

// A value as the backend is given it: date-times as canonical text on SQLite, NULL
// kept typed.
QVariant ToBindValue(const QVariant& value, SqlDialect dialect);

// Text holding U+0000 cannot go into a statement: SQL Server's text (and a national
// literal made of a parameter) would end at it, SQLite would store what its text functions
// cut. Raises EOleException DB_E_CANTCONVERTVALUE naming what (never the value itself).
void RefuseNul(const QVariant& value, const QString& what);

bool IsNull(const QVariant& v);
QString AsString(const QVariant& v);
int AsInteger(const QVariant& v);
qint64 AsLargeInt(const QVariant& v);
double AsFloat(const QVariant& v);
TDateTime AsDateTime(const QVariant& v);
QByteArray AsBytes(const QVariant& v);
bool AsBoolean(const QVariant& v);

// Registers GetDate(), Year(), Month(), Day() and Len() on a SQLite connection.
bool RegisterSqliteFunctions(void* sqliteHandle);

// SQLite result code to OLE code.
uint32_t OleCodeOfSqlite(int code);

// An extended SQLite result code that says the database file is gone or unusable as
// opened (moved or deleted, cannot be opened, not a database, an I/O error): the
// connection is lost, not the statement wrong.
bool IsLostSqliteFile(int extendedCode);

} // namespace platform::dbdetail
