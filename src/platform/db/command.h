#pragma once
// The command in place of the platform's ADO command: a statement text whose ":name"
// placeholders become parameters, executed without a result.

#include "platform/db/connection.h"
#include "platform/db/params.h"

#include <QObject>
#include <QPointer>
#include <QString>

namespace platform {

class TADOCommand : public QObject {
public:
    explicit TADOCommand(QObject* owner = nullptr) : QObject(owner) {}

    TADOConnection* Connection() const { return connection_; }
    void SetConnection(TADOConnection* connection) { connection_ = connection; }

    const QString& CommandText() const { return text_; }
    // Rebuilds the parameters from the placeholders, keeping the values of names that
    // stay (clear them first to start afresh).
    void SetCommandText(const QString& text);
    TParameters& Parameters() { return parameters_; }

    // Connects a closed connection first; returns the rows changed. A placeholder
    // without parameter raises EOleException.
    int Execute();

private:
    QPointer<TADOConnection> connection_;
    QString text_;
    TParameters parameters_;
};

} // namespace platform
