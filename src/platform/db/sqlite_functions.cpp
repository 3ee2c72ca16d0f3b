// SQL Server functions the station's statements use, made available on a SQLite
// connection so that those texts run unchanged where that is cheap.

#include "platform/db/detail.h"
#include "platform/db/settings.h"
#include "platform/db/sqltext.h"

#include <sqlite3.h>

namespace platform::dbdetail {

namespace {

// SQLITE_TRANSIENT makes SQLite copy the text, since utf8 is freed on return.
void resultText(sqlite3_context* ctx, const QString& text) {
    const QByteArray utf8 = text.toUtf8();
    sqlite3_result_text(ctx, utf8.constData(), static_cast<int>(utf8.size()), SQLITE_TRANSIENT);
}

// Registered without SQLITE_DETERMINISTIC, so each call reads the clock again.
void getDate(sqlite3_context* ctx, int, sqlite3_value**) {
    resultText(ctx, CanonicalDateTime(ServerClockNow()));
}

struct Ymd {
    int year = 0;
    int month = 0;
    int day = 0;
};

// Reads count decimal digits starting at from, for example "1999" gives 1999. It returns false at
// the first non-digit.
bool digits(const unsigned char* s, int from, int count, int& out) {
    out = 0;
    for (int i = from; i < from + count; ++i) {
        if (s[i] < '0' || s[i] > '9')
            return false;
        out = out * 10 + (s[i] - '0');
    }
    return true;
}

bool validDay(int year, int month, int day) {
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (year < 1 || month < 1 || month > 12 || day < 1)
        return false;
    // Gregorian rule: 1900 is not a leap year, while 2000 and 2004 are, so validDay(1900, 2, 29)
    // is false.
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return day <= days[month - 1] + (month == 2 && leap ? 1 : 0);
}

// The canonical forms the layer writes, "yyyy-MM-dd" and "yyyy-MM-dd hh:mm:ss", read
// without leaving C: the functions run once per row scanned.
bool canonicalDate(const unsigned char* s, int length, Ymd& out) {
    // Only the exact lengths 10 and 19 are taken here; any other form goes to the slower parse in
    // argDate.
    if (length != 10 && length != 19)
        return false;
    if (!digits(s, 0, 4, out.year) || s[4] != '-' || !digits(s, 5, 2, out.month) || s[7] != '-' ||
        !digits(s, 8, 2, out.day) || !validDay(out.year, out.month, out.day))
        return false;
    if (length == 10)
        return true;
    int h = 0, m = 0, sec = 0;
    // A fractional second or an out-of-range part such as 24:00:00 fails, and the text falls
    // through to the general parse.
    return s[10] == ' ' && digits(s, 11, 2, h) && s[13] == ':' && digits(s, 14, 2, m) &&
           s[16] == ':' && digits(s, 17, 2, sec) && h < 24 && m < 60 && sec < 60;
}

// Reads the date of a date or date-time argument; false after setting the result
// (NULL for NULL, an error for anything else).
bool argDate(sqlite3_context* ctx, sqlite3_value* arg, Ymd& out) {
    if (sqlite3_value_type(arg) == SQLITE_NULL) {
        sqlite3_result_null(ctx);
        return false;
    }
    if (sqlite3_value_type(arg) == SQLITE_TEXT) {
        // SQLite requires the text to be fetched before the byte count, so that the count is that
        // of the UTF-8 form.
        const unsigned char* text = sqlite3_value_text(arg); // before the byte count
        if (text && canonicalDate(text, sqlite3_value_bytes(arg), out))
            return true;
    }
    // Text in other forms is parsed with ParseDbDateTime. Numbers and blobs are not parsed and
    // reach the error below.
    QDateTime parsed;
    if (sqlite3_value_type(arg) == SQLITE_TEXT &&
        ParseDbDateTime(QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_value_text(arg))),
                        parsed)) {
        out = {parsed.date().year(), parsed.date().month(), parsed.date().day()};
        return true;
    }
    // A length of -1 tells SQLite to read the message up to its terminating NUL.
    sqlite3_result_error(
        ctx, "Conversion failed when converting date and/or time from character string.", -1);
    return false;
}

void year(sqlite3_context* ctx, int, sqlite3_value** argv) {
    Ymd d;
    // When argDate returns false it has already set the result, so nothing more is set here.
    if (argDate(ctx, argv[0], d))
        sqlite3_result_int(ctx, d.year);
}

void month(sqlite3_context* ctx, int, sqlite3_value** argv) {
    Ymd d;
    if (argDate(ctx, argv[0], d))
        sqlite3_result_int(ctx, d.month);
}

void day(sqlite3_context* ctx, int, sqlite3_value** argv) {
    Ymd d;
    if (argDate(ctx, argv[0], d))
        sqlite3_result_int(ctx, d.day);
}

// Characters without the trailing blanks, as SQL Server's LEN counts.
void len(sqlite3_context* ctx, int, sqlite3_value** argv) {
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL) {
        sqlite3_result_null(ctx);
        return;
    }
    // Only trailing spaces are removed; leading spaces count. For example, 'ab  ' gives 2. The
    // count is in UTF-16 units.
    QString s = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_value_text(argv[0])));
    while (s.endsWith(QLatin1Char(' ')))
        s.chop(1);
    sqlite3_result_int(ctx, static_cast<int>(s.size()));
}

} // namespace

// Registers the functions on a raw SQLite handle. It returns false for a null handle or at the
// first failed registration; registrations made before that one remain.
bool RegisterSqliteFunctions(void* handle) {
    auto* db = static_cast<sqlite3*>(handle);
    if (!db)
        return false;
    // SQLITE_DETERMINISTIC lets SQLite treat equal arguments as giving equal results, for example
    // when it evaluates a call only once.
    const int pure = SQLITE_UTF8 | SQLITE_DETERMINISTIC;
    return sqlite3_create_function_v2(db, "GetDate", 0, SQLITE_UTF8, nullptr, getDate, nullptr,
                                      nullptr, nullptr) == SQLITE_OK &&
           sqlite3_create_function_v2(db, "Year", 1, pure, nullptr, year, nullptr, nullptr,
                                      nullptr) == SQLITE_OK &&
           sqlite3_create_function_v2(db, "Month", 1, pure, nullptr, month, nullptr, nullptr,
                                      nullptr) == SQLITE_OK &&
           sqlite3_create_function_v2(db, "Day", 1, pure, nullptr, day, nullptr, nullptr,
                                      nullptr) == SQLITE_OK &&
           sqlite3_create_function_v2(db, "Len", 1, pure, nullptr, len, nullptr, nullptr,
                                      nullptr) == SQLITE_OK;
}

bool IsLostSqliteFile(int extendedCode) {
    // Masking keeps the primary code, so every IOERR subcode counts as a lost file.
    switch (extendedCode & 0xff) {
    case SQLITE_CANTOPEN:
    case SQLITE_NOTADB:
    case SQLITE_IOERR:
        return true;
    default:
        // Among read-only errors, only a moved database file counts as lost; the other read-only
        // codes do not.
        return extendedCode == SQLITE_READONLY_DBMOVED;
    }
}

uint32_t OleCodeOfSqlite(int code) {
    // The primary code picks the OLE code. Lock waits map to the abort-limit code, and any code
    // not listed counts as an error in the command.
    switch (code & 0xff) {
    case SQLITE_CANTOPEN:
    case SQLITE_IOERR:
    case SQLITE_NOTADB:
    case SQLITE_CORRUPT:
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_FULL:
    case SQLITE_NOMEM:
    case SQLITE_PROTOCOL:
    case SQLITE_NOLFS:
    case SQLITE_AUTH:
    case SQLITE_INTERNAL:
        return EOleException::E_FAIL_CODE;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        return DB_E_ABORTLIMITREACHED;
    case SQLITE_INTERRUPT:
        return DB_E_CANCELED;
    case SQLITE_CONSTRAINT:
        return DB_E_INTEGRITYVIOLATION;
    default:
        return DB_E_ERRORSINCOMMAND;
    }
}

} // namespace platform::dbdetail
