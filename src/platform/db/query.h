#pragma once
// The query in place of the platform's ADO query. Opening runs the statement and keeps
// the whole result, so RecordCount, First, Next and Eof behave alike on every backend.

#include "platform/datetime.h"
#include "platform/db/connection.h"
#include "platform/db/params.h"
#include "platform/db/strings.h"

#include <QByteArray>
#include <QIODevice>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <memory>
#include <vector>

namespace platform {

class TADOQuery;

enum class TDataSetState { dsInactive, dsBrowse, dsEdit };

// One column of the open query, read from its current row. Valid until the query closes.
class TField {
public:
    const QString& FieldName() const { return name_; }
    QVariant Value() const;
    bool IsNull() const;
    // NULL reads as "", 0, 0.0 and day 0. Text that is not a number raises
    // EConvertError; AsInteger of a fraction rounds halves to even.
    QString AsString() const;
    int AsInteger() const;
    qint64 AsLargeInt() const;
    double AsFloat() const;
    TDateTime AsDateTime() const; // date-times, and "yyyy-MM-dd[ hh:mm[:ss[.zzz]]]" texts
    bool AsBoolean() const;
    QByteArray AsBytes() const; // a blob's bytes (empty for NULL)
    void SaveToStream(QIODevice& stream) const;

    // Assignment works between Edit and Post (EDatabaseError otherwise).
    void SetValue(const QVariant& value);
    void SetAsString(const QString& value) { SetValue(value); }
    void SetAsInteger(int value) { SetValue(value); }
    void SetAsFloat(double value) { SetValue(value); }
    void SetAsDateTime(TDateTime value) { SetValue(ToQDateTime(value)); }
    void SetAsBytes(const QByteArray& value) { SetValue(value); }
    void LoadFromStream(QIODevice& stream) { SetValue(stream.readAll()); }
    void Clear() { SetValue(QVariant()); }

private:
    friend class TADOQuery;
    TField(TADOQuery* query, int index, const QString& name)
        : query_(query), index_(index), name_(name) {}
    TADOQuery* query_;
    int index_;
    QString name_;
};

class TADOQuery : public QObject {
public:
    explicit TADOQuery(QObject* owner = nullptr);
    ~TADOQuery() override;

    TADOConnection* Connection() const { return connection_; }
    void SetConnection(TADOConnection* connection);

    // The statement, set whole (SQL() = text, SQL().SetText) or line by line.
    TStrings& SQL() { return sql_; }
    const TStrings& SQL() const { return sql_; }
    // Placeholders ":name" of the SQL text; values stay while their names do.
    TParameters& Parameters();

    // Connects a closed connection first. Raises EOleException for what the database
    // refuses, EDatabaseError without a connection or for a statement without rows.
    // Opening an open query does nothing unless its SQL text changed meanwhile.
    void Open();
    void Close(); // drops an unposted edit
    bool Active() const { return state_ != TDataSetState::dsInactive; }
    void SetActive(bool value) { value ? Open() : Close(); }
    TDataSetState State() const { return state_; }
    int ExecSQL(); // rows changed

    int RecordCount() const; // of the whole result; EDatabaseError while closed
    bool IsEmpty() const { return rows_.isEmpty(); }
    void First();
    void Next();
    bool Eof() const { return eof_; }
    bool Bof() const { return bof_; }

    int FieldCount() const { return static_cast<int>(fields_.size()); }
    TField& Fields(int index);
    // Names compare without regard to case; the first of equal names wins. A missing
    // name raises EDatabaseError.
    TField& FieldByName(const QString& name);
    TField* FindField(const QString& name);
    QVariant FieldValues(const QString& name) { return FieldByName(name).Value(); }
    void SetFieldValues(const QString& name, const QVariant& value) {
        FieldByName(name).SetValue(value);
    }

    // Edit, assign fields, Post: writes the changed columns of the current row back to
    // the one table the statement reads, found by its primary key (or by all the values
    // it was read with). First and Next post a pending edit; Cancel and Close drop it.
    void Edit();
    void Post();
    void Cancel();

    // A read-only stream over a blob field's bytes.
    std::unique_ptr<QIODevice> CreateBlobStream(TField& field);

private:
    friend class TField;
    const QVariant& CurrentValue(int index) const;
    void Assign(int index, const QVariant& value);
    void CheckBrowseMode();

    QPointer<TADOConnection> connection_;
    TStrings sql_;
    TParameters parameters_;
    QString parsedText_;
    QString openedText_;
    TDataSetState state_ = TDataSetState::dsInactive;
    QStringList names_;
    QList<QList<QVariant>> rows_;
    std::vector<std::unique_ptr<TField>> fields_;
    int current_ = 0;
    bool eof_ = true;
    bool bof_ = true;
    QList<QVariant> editRow_;
    QList<bool> modified_;
};

} // namespace platform
