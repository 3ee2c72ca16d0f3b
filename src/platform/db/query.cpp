/*
 * Implements the parameters, fields, query and command declared beside it. A query keeps its
 * parameter list in step with its SQL text lazily, through Parameters, while a command rebuilds
 * the list whenever its text is set. Open, ExecSQL and Execute parse the text, bind one value per
 * marker through valuesFor and run the statement on the connection. Open then keeps every row and
 * column name and makes one TField per column. Fields read through CurrentValue, which answers
 * from the edit copy between Edit and Post and from the cached row otherwise.
 */
#include "platform/db/query.h"

#include "platform/db/command.h"
#include "platform/db/detail.h"
#include "platform/db/sqltext.h"

#include <QBuffer>

namespace platform {

namespace {

// A lasting null, so that CurrentValue can return a reference when there are no rows, whether the
// query is open or closed.
const QVariant kNull;

[[noreturn]] void closedDataset() {
    throw EDatabaseError(QStringLiteral("Cannot perform this operation on a closed dataset"));
}

[[noreturn]] void noConnection() {
    throw EDatabaseError(QStringLiteral("Missing Connection or ConnectionString"));
}

// The parameter values in the order of the statement's markers.
QList<QVariant> valuesFor(const ParsedStatement& statement, TParameters& parameters) {
    QList<QVariant> values;
    // Gives one value per entry of occurrences, in statement order, each looked up by name without
    // regard to case. A marker with no parameter of that name raises DB_E_PARAMNOTOPTIONAL before
    // anything runs.
    for (const QString& name : statement.occurrences) {
        TParameter* p = parameters.FindParam(name);
        if (!p)
            throw EOleException(
                QStringLiteral("No value given for one or more required parameters."),
                DB_E_PARAMNOTOPTIONAL);
        dbdetail::RefuseNul(p->Value(), QStringLiteral("parameter :") + p->Name());
        values.append(p->Value());
    }
    return values;
}

} // namespace

// ---- TParameters ----

TParameter& TParameters::operator[](int index) {
    if (index < 0 || index >= Count())
        throw EDatabaseError(QStringLiteral("List index out of bounds (%1)").arg(index));
    return *items_[static_cast<size_t>(index)];
}

TParameter* TParameters::FindParam(const QString& name) {
    for (auto& p : items_)
        if (p->Name().compare(name, Qt::CaseInsensitive) == 0)
            return p.get();
    return nullptr;
}

TParameter& TParameters::ParamByName(const QString& name) {
    if (TParameter* p = FindParam(name))
        return *p;
    throw EDatabaseError(QStringLiteral("Parameter '%1' not found").arg(name));
}

void TParameters::Rebuild(const QStringList& names) {
    // The old list stays in items_ until the end, so FindParam still finds the values to carry
    // over. Names match without regard to case, so changing ":Id" to ":id" keeps the value, while
    // a dropped name loses it.
    std::vector<std::unique_ptr<TParameter>> next;
    for (const QString& name : names) {
        auto p = std::make_unique<TParameter>(name);
        if (TParameter* old = FindParam(name))
            p->SetValue(old->Value());
        next.push_back(std::move(p));
    }
    items_ = std::move(next);
}

// ---- TField ----

QVariant TField::Value() const {
    // Every reader goes through CurrentValue, so between Edit and Post a field shows its assigned
    // value.
    return query_->CurrentValue(index_);
}

bool TField::IsNull() const {
    return dbdetail::IsNull(query_->CurrentValue(index_));
}

QString TField::AsString() const {
    return dbdetail::AsString(query_->CurrentValue(index_));
}

int TField::AsInteger() const {
    return dbdetail::AsInteger(query_->CurrentValue(index_));
}

qint64 TField::AsLargeInt() const {
    return dbdetail::AsLargeInt(query_->CurrentValue(index_));
}

double TField::AsFloat() const {
    return dbdetail::AsFloat(query_->CurrentValue(index_));
}

TDateTime TField::AsDateTime() const {
    return dbdetail::AsDateTime(query_->CurrentValue(index_));
}

bool TField::AsBoolean() const {
    return dbdetail::AsBoolean(query_->CurrentValue(index_));
}

QByteArray TField::AsBytes() const {
    return dbdetail::AsBytes(query_->CurrentValue(index_));
}

void TField::SaveToStream(QIODevice& stream) const {
    const QByteArray bytes = AsBytes();
    // A short write raises EWriteError, and the stream may then hold part of the bytes.
    if (stream.write(bytes) != bytes.size())
        throw EWriteError(QStringLiteral("Stream write error"));
}

void TField::SetValue(const QVariant& value) {
    query_->Assign(index_, value);
}

// ---- TADOQuery ----

TADOQuery::TADOQuery(QObject* owner) : QObject(owner) {}

TADOQuery::~TADOQuery() = default;

void TADOQuery::SetConnection(TADOConnection* connection) {
    connection_ = connection;
}

TParameters& TADOQuery::Parameters() {
    const QString text = sql_.Text();
    // Reparses only when the text has changed since the last call, so values set through
    // Parameters survive repeated calls.
    if (text != parsedText_) {
        parameters_.Rebuild(ParseParameters(text).names);
        parsedText_ = text;
    }
    return parameters_;
}

void TADOQuery::Open() {
    const QString text = sql_.Text();
    if (Active()) {
        // A changed statement closes the query, as changing the SQL of an open one does.
        if (text == openedText_)
            return;
        Close();
    }
    if (!connection_)
        noConnection();
    const ParsedStatement statement = ParseParameters(text);
    // Brings parameters_ in step with the text, so valuesFor sees the current names.
    Parameters();
    dbdetail::ResultSet result =
        connection_->Run(statement.text, valuesFor(statement, parameters_), true);
    // By then the statement has already run, and the query stays closed.
    if (!result.isSelect)
        throw EDatabaseError(QStringLiteral("CommandText does not return a result set"));
    names_ = result.names;
    rows_ = std::move(result.rows);
    fields_.clear();
    for (int i = 0; i < names_.size(); ++i)
        fields_.push_back(std::unique_ptr<TField>(new TField(this, i, names_[i])));
    openedText_ = text;
    current_ = 0;
    // An empty result opens with Eof and Bof both true.
    eof_ = rows_.isEmpty();
    bof_ = true;
    state_ = TDataSetState::dsBrowse;
}

void TADOQuery::Close() {
    state_ = TDataSetState::dsInactive;
    fields_.clear();
    names_.clear();
    rows_.clear();
    editRow_.clear();
    modified_.clear();
    current_ = 0;
    eof_ = bof_ = true;
}

int TADOQuery::ExecSQL() {
    if (!connection_)
        noConnection();
    const ParsedStatement statement = ParseParameters(sql_.Text());
    Parameters();
    // ExecSQL leaves the dataset's state and cached rows as they were.
    return connection_->Run(statement.text, valuesFor(statement, parameters_), false).rowsAffected;
}

int TADOQuery::RecordCount() const {
    if (!Active())
        closedDataset();
    return static_cast<int>(rows_.size());
}

void TADOQuery::CheckBrowseMode() {
    if (!Active())
        closedDataset();
    // A pending edit is posted before the cursor moves, so a refused Post leaves the cursor where
    // it was.
    if (state_ == TDataSetState::dsEdit)
        Post();
}

void TADOQuery::First() {
    CheckBrowseMode();
    current_ = 0;
    eof_ = rows_.isEmpty();
    bof_ = true;
}

void TADOQuery::Next() {
    CheckBrowseMode();
    // At the last row, Next only sets Eof and stays put. With two rows, Next from row 0 reaches
    // row 1, and the following call sets Eof with current_ still 1.
    if (current_ + 1 < rows_.size()) {
        ++current_;
        bof_ = false;
    } else {
        eof_ = true;
    }
}

TField& TADOQuery::Fields(int index) {
    if (index < 0 || index >= FieldCount())
        throw EDatabaseError(QStringLiteral("List index out of bounds (%1)").arg(index));
    return *fields_[static_cast<size_t>(index)];
}

TField* TADOQuery::FindField(const QString& name) {
    for (auto& f : fields_)
        if (f->FieldName().compare(name, Qt::CaseInsensitive) == 0)
            return f.get();
    return nullptr;
}

TField& TADOQuery::FieldByName(const QString& name) {
    if (TField* f = FindField(name))
        return *f;
    throw EDatabaseError(QStringLiteral("Field '%1' not found").arg(name));
}

const QVariant& TADOQuery::CurrentValue(int index) const {
    // The index is not checked here; it comes from a TField, which Open numbers from 0 to one less
    // than the column count.
    if (state_ == TDataSetState::dsEdit)
        return editRow_[index];
    if (rows_.isEmpty())
        return kNull;
    return rows_[current_][index];
}

void TADOQuery::Assign(int index, const QVariant& value) {
    if (state_ != TDataSetState::dsEdit)
        throw EDatabaseError(QStringLiteral("Dataset not in edit or insert mode"));
    editRow_[index] = value;
    modified_[index] = true;
}

void TADOQuery::Edit() {
    if (!Active())
        closedDataset();
    // Calling Edit again while editing keeps the changes made so far.
    if (state_ == TDataSetState::dsEdit)
        return;
    if (rows_.isEmpty())
        throw EDatabaseError(QStringLiteral("Cannot modify an empty dataset"));
    editRow_ = rows_[current_];
    // Every flag starts false, so a Post with nothing assigned writes nothing.
    modified_ = QList<bool>(editRow_.size(), false);
    state_ = TDataSetState::dsEdit;
}

void TADOQuery::Post() {
    if (state_ != TDataSetState::dsEdit)
        throw EDatabaseError(QStringLiteral("Dataset not in edit or insert mode"));
    // Only the columns flagged by Assign are written. With none flagged, Post just leaves edit
    // mode without touching the connection.
    if (modified_.contains(true)) {
        if (!connection_)
            noConnection();
        // The table is taken from the text the query was opened with, and the row as it was read
        // goes along with the edited one.
        connection_->UpdateRow(SingleTableOf(openedText_), names_, rows_[current_], editRow_,
                               modified_);
        // The cache takes the new values only after UpdateRow returns. If UpdateRow raises, the
        // query stays in edit mode with its changes kept.
        rows_[current_] = editRow_;
    }
    state_ = TDataSetState::dsBrowse;
}

void TADOQuery::Cancel() {
    // Leaving edit mode is enough: editRow_ is read only in edit mode, and Edit copies the row
    // afresh.
    if (state_ == TDataSetState::dsEdit)
        state_ = TDataSetState::dsBrowse;
}

std::unique_ptr<QIODevice> TADOQuery::CreateBlobStream(TField& field) {
    auto buffer = std::make_unique<QBuffer>();
    // The buffer holds a copy of the bytes as they are now, so later edits to the field do not
    // reach it.
    buffer->setData(field.AsBytes());
    buffer->open(QIODevice::ReadOnly);
    return buffer;
}

// ---- TADOCommand ----

void TADOCommand::SetCommandText(const QString& text) {
    text_ = text;
    // A command rebuilds its list at once, keeping the values of names that stay; Execute parses
    // the text again to get its markers in order.
    parameters_.Rebuild(ParseParameters(text).names);
}

int TADOCommand::Execute() {
    if (!connection_)
        noConnection();
    const ParsedStatement statement = ParseParameters(text_);
    return connection_->Run(statement.text, valuesFor(statement, parameters_), false).rowsAffected;
}

} // namespace platform
