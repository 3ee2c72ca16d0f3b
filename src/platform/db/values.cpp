// Field values read back as the platform's field classes read them, and values bound
// to statements in the form each backend stores.

#include "platform/db/detail.h"
#include "platform/db/sqltext.h"
#include "platform/text/encoding.h"

#include <QDate>
#include <QDateTime>
#include <QTime>

#include <cmath>
#include <limits>

namespace platform::dbdetail {

namespace {

int typeOf(const QVariant& v) {
    return v.metaType().id();
}

// Every integer width, signed or unsigned, and the three char types count as integral. AsString
// and AsLargeInt take all of them by the same path.
bool isIntegral(int t) {
    switch (t) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::UChar:
        return true;
    default:
        return false;
    }
}

bool isFloating(int t) {
    return t == QMetaType::Double || t == QMetaType::Float;
}

// The value gets 15 significant digits. Any exponent is rewritten with a capital E and a plain
// integer, with no plus sign and no leading zeros: 1e+20 gives "1E20", 1.5e-07 gives "1.5E-7", and
// 0.1 stays "0.1".
QString floatToStr(double v) {
    QString s = QString::number(v, 'g', 15);
    const qsizetype e = s.indexOf(QLatin1Char('e'));
    if (e >= 0)
        s = s.left(e) + QLatin1Char('E') + QString::number(s.mid(e + 1).toInt());
    return s;
}

// The message names the QVariant's own type name. Because the function is marked noreturn, the
// callers that end their switch with it need no return after it.
[[noreturn]] void cannot(const QVariant& v, const char* what) {
    throw EConvertError(QStringLiteral("Cannot convert a value of type %1 to %2")
                            .arg(QString::fromLatin1(v.typeName()), QLatin1String(what)));
}

// Only leading spaces are skipped, not tabs. An optional sign follows, and then every remaining
// character must be a digit, so "12 " and "1.0" both raise. For example, "-42" sets negative,
// builds 42, and returns -42.
qint64 parseInteger(const QString& text) {
    qsizetype i = 0;
    while (i < text.size() && text[i] == QLatin1Char(' '))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == QLatin1Char('-') || text[i] == QLatin1Char('+'))) {
        negative = text[i] == QLatin1Char('-');
        ++i;
    }
    const qsizetype start = i;
    quint64 value = 0;
    // ok starts false when nothing follows the spaces and sign, so "", "  " and "-" all raise.
    bool ok = i < text.size();
    for (; ok && i < text.size(); ++i) {
        const QChar c = text[i];
        if (c < QLatin1Char('0') || c > QLatin1Char('9') ||
            value > (static_cast<quint64>(std::numeric_limits<qint64>::max()) - 9) / 10) {
            ok = false;
            break;
        }
        value = value * 10 + static_cast<quint64>(c.unicode() - '0');
    }
    if (!ok || i == start)
        throw EConvertError(QStringLiteral("'%1' is not a valid integer value").arg(text));
    return negative ? -static_cast<qint64>(value) : static_cast<qint64>(value);
}

// The message quotes the original value's text, not the 64-bit number.
int narrow(qint64 v, const QVariant& original) {
    if (v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max())
        throw EConvertError(
            QStringLiteral("'%1' is not a valid integer value").arg(AsString(original)));
    return static_cast<int>(v);
}

} // namespace

// Only QString values are examined; every other type passes. `what` names the value in the
// message, and the error code is DB_E_CANTCONVERTVALUE.
void RefuseNul(const QVariant& value, const QString& what) {
    if (value.metaType().id() == QMetaType::QString &&
        static_cast<const QString*>(value.constData())->contains(QChar(0)))
        throw EOleException(
            QStringLiteral("The text of %1 holds a NUL character (U+0000), which a statement "
                           "cannot carry")
                .arg(what),
            DB_E_CANTCONVERTVALUE);
}

// A variant with no type and a typed variant that holds null both count as null.
bool IsNull(const QVariant& v) {
    return !v.isValid() || v.isNull();
}

// A null value gives a null QString. A QDate is taken at midnight, a bool gives "True" or "False",
// and raw bytes are decoded by FromGbk.
QString AsString(const QVariant& v) {
    if (IsNull(v))
        return QString();
    const int t = typeOf(v);
    if (isIntegral(t))
        return v.toString();
    if (isFloating(t))
        return floatToStr(v.toDouble());
    switch (t) {
    case QMetaType::QString:
        return v.toString();
    case QMetaType::QDateTime:
        return DateTimeToStr(FromQDateTime(v.toDateTime()));
    case QMetaType::QDate:
        return DateToStr(FromQDateTime(QDateTime(v.toDate(), QTime(0, 0))));
    case QMetaType::QTime:
        return TimeToStr(v.toTime().msecsSinceStartOfDay() / MSecsPerDay);
    case QMetaType::Bool:
        return v.toBool() ? QStringLiteral("True") : QStringLiteral("False");
    case QMetaType::QByteArray:
        return FromGbk(v.toByteArray());
    default:
        return v.toString();
    }
}

// A null value gives 0. A ULongLong above the qint64 maximum raises. Text must be a strict integer
// (see parseInteger), a bool gives 1 or 0, and any other type raises.
qint64 AsLargeInt(const QVariant& v) {
    if (IsNull(v))
        return 0;
    const int t = typeOf(v);
    if (isIntegral(t)) {
        if (t == QMetaType::ULongLong &&
            v.toULongLong() > static_cast<quint64>(std::numeric_limits<qint64>::max()))
            cannot(v, "a 64-bit integer");
        return v.toLongLong();
    }
    if (isFloating(t)) {
        // Rounded to the nearest, halves to even, as the platform's Round does.
        const double r = std::nearbyint(v.toDouble());
        // The bound sits below the qint64 maximum, so the cast is always defined. NaN also raises
        // here, because the comparison is false for it.
        if (!(std::fabs(r) < 9.2e18))
            cannot(v, "an integer");
        return static_cast<qint64>(r);
    }
    if (t == QMetaType::QString)
        return parseInteger(v.toString());
    if (t == QMetaType::Bool)
        return v.toBool() ? 1 : 0;
    cannot(v, "an integer");
}

// "3000000000" parses as a 64-bit value and then fails the narrowing. The error quotes the text
// "3000000000".
int AsInteger(const QVariant& v) {
    return narrow(AsLargeInt(v), v);
}

// Text is trimmed before parsing, and infinite or NaN results raise. QDate and QDateTime take
// AsDateTime's value, while a QTime falls to the default case and raises, unlike in AsDateTime.
double AsFloat(const QVariant& v) {
    if (IsNull(v))
        return 0.0;
    const int t = typeOf(v);
    if (isIntegral(t) || isFloating(t))
        return v.toDouble();
    switch (t) {
    case QMetaType::QString: {
        const QString text = v.toString();
        bool ok = false;
        const double d = text.trimmed().toDouble(&ok);
        if (!ok || !std::isfinite(d))
            throw EConvertError(
                QStringLiteral("'%1' is not a valid floating point value").arg(text));
        return d;
    }
    case QMetaType::QDateTime:
    case QMetaType::QDate:
        return AsDateTime(v);
    case QMetaType::Bool:
        return v.toBool() ? 1.0 : 0.0;
    default:
        cannot(v, "a floating point value");
    }
}

// Text is tried first with ParseDbDateTime on the untrimmed text, then with TryStrToDateTime on
// the trimmed text, and raises only when both fail. A QDate is taken at midnight.
TDateTime AsDateTime(const QVariant& v) {
    if (IsNull(v))
        return 0.0;
    switch (typeOf(v)) {
    case QMetaType::QDateTime:
        return FromQDateTime(v.toDateTime());
    case QMetaType::QDate:
        return FromQDateTime(QDateTime(v.toDate(), QTime(0, 0)));
    case QMetaType::QTime:
        return v.toTime().msecsSinceStartOfDay() / MSecsPerDay;
    case QMetaType::QString: {
        const QString text = v.toString();
        QDateTime parsed;
        if (ParseDbDateTime(text, parsed))
            return FromQDateTime(parsed);
        TDateTime out;
        if (TryStrToDateTime(text.trimmed(), out))
            return out;
        throw EConvertError(QStringLiteral("'%1' is not a valid date and time").arg(text));
    }
    default:
        cannot(v, "a date and time");
    }
}

// A byte array is returned as it is. Any other type goes through AsString and is encoded as UTF-8,
// so a date becomes the bytes of its text.
QByteArray AsBytes(const QVariant& v) {
    if (IsNull(v))
        return QByteArray();
    if (typeOf(v) == QMetaType::QByteArray)
        return v.toByteArray();
    return AsString(v).toUtf8();
}

// "true" and "false" are matched case-insensitively after trimming. Everything else goes through
// AsLargeInt: "1" gives true, 0.4 rounds to 0 and gives false, and "yes" raises.
bool AsBoolean(const QVariant& v) {
    if (IsNull(v))
        return false;
    const int t = typeOf(v);
    if (t == QMetaType::QString) {
        const QString s = v.toString().trimmed();
        if (s.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0)
            return true;
        if (s.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0)
            return false;
    }
    return AsLargeInt(v) != 0;
}

// A value with no type is bound as a typed null QString. A typed null keeps its own type, so the
// driver binds NULL either way.
QVariant ToBindValue(const QVariant& value, SqlDialect dialect) {
    if (!value.isValid())
        return QVariant(QMetaType::fromType<QString>());
    if (value.isNull())
        return QVariant(value.metaType());
    switch (typeOf(value)) {
    case QMetaType::QDateTime:
        if (dialect == SqlDialect::Sqlite)
            return CanonicalDateTime(value.toDateTime());
        return value;
    case QMetaType::QDate:
        if (dialect == SqlDialect::Sqlite)
            return CanonicalDate(value.toDate());
        // Backends other than SQLite receive a date as a QDateTime at midnight.
        return QDateTime(value.toDate(), QTime(0, 0));
    case QMetaType::QTime:
        // On every dialect a time is bound as text and loses its milliseconds.
        return value.toTime().toString(QStringLiteral("hh:mm:ss"));
    case QMetaType::Bool:
        return value.toBool() ? 1 : 0;
    case QMetaType::Float:
        return static_cast<double>(value.toFloat());
    case QMetaType::QString:
        // The drivers bind a null QString as NULL; the station's empty text is ''.
        if (value.toString().isNull())
            return QStringLiteral("");
        return value;
    default:
        return value;
    }
}

} // namespace platform::dbdetail
