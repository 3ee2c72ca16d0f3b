#pragma once
// Statement parameters: one per distinct ":name" placeholder, in order of appearance.

#include "platform/datetime.h"

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <memory>
#include <vector>

namespace platform {

class TParameter {
public:
    explicit TParameter(const QString& name) : name_(name) {}
    const QString& Name() const { return name_; }
    const QVariant& Value() const { return value_; }
    // Strings, integers, doubles, QDateTime, QDate and QByteArray (blobs) are bound as
    // such; an unset or null value binds NULL. A TDateTime is a double: give it through
    // SetAsDateTime, or it is stored as a number.
    void SetValue(const QVariant& value) { value_ = value; }
    void SetAsString(const QString& value) { value_ = value; }
    void SetAsInteger(int value) { value_ = value; }
    void SetAsFloat(double value) { value_ = value; }
    void SetAsDateTime(TDateTime value) { value_ = ToQDateTime(value); }
    void Clear() { value_ = QVariant(); }

private:
    QString name_;
    QVariant value_;
};

class TParameters {
public:
    int Count() const { return static_cast<int>(items_.size()); }
    // Raises EDatabaseError when out of range.
    TParameter& operator[](int index);
    TParameter& Items(int index) { return (*this)[index]; }
    // Names compare without regard to case; raises EDatabaseError when missing.
    TParameter& ParamByName(const QString& name);
    TParameter* FindParam(const QString& name);
    void Clear() { items_.clear(); }

    // Rebuilds the list for these names, keeping the values of the names that stay.
    void Rebuild(const QStringList& names);

private:
    std::vector<std::unique_ptr<TParameter>> items_;
};

} // namespace platform
