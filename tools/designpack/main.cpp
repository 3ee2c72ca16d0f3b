// Writes report designs for the station: packs a design stream into the packed record
// (zlib and CRC-16) and stores designs in Sys_ReportDesign of a SQLite database file.
//
//   designpack pack DESIGN PACKED
//       writes the packed record of the plain design stream DESIGN to PACKED
//   designpack store [--packed] [--name NAME] DB_FILE RD_NO DESIGN
//       stores the bytes of DESIGN (packed first with --packed) as design RD_NO (five
//       digits), replacing the row of that number
//   designpack demo DB_FILE DESIGNS_DIR
//       stores the demo venue's slips: 00002 (table-ticket slip) as it is and 02115
//       (late-fine slip) packed, from DESIGNS_DIR/00002.rmd and DESIGNS_DIR/02115.rmd
//
// Plain design streams are made from layout text by report-print --build. The database
// file must exist with its tables (db/schema.sql).

#include "foundation/crc16.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QStringList>

#include <sqlite3.h>
#include <zlib.h>

#include <cstdio>
#include <stdexcept>
#include <string>

namespace {

class Failure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

std::string Str(const QString& text) {
    return text.toLocal8Bit().toStdString();
}

int Usage() {
    std::fprintf(stderr, "usage: designpack pack DESIGN PACKED\n"
                         "       designpack store [--packed] [--name NAME] DB_FILE RD_NO DESIGN\n"
                         "       designpack demo DB_FILE DESIGNS_DIR\n");
    return 2;
}

QByteArray ReadFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw Failure("cannot read " + Str(path) + ": " + Str(file.errorString()));
    return file.readAll();
}

void WriteFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        file.write(bytes) != bytes.size() || !file.flush())
        throw Failure("cannot write " + Str(path));
}

bool IsPlainDesign(const QByteArray& bytes) {
    return bytes.size() >= 15 && bytes.mid(2, 13) == "ReportMachine";
}

// The packed record: byte 0 (1, free), Total (LE, 4 bytes), five free bytes (0), the zlib
// stream, and the CRC-16/ARC (LE) over the first (Total - 2) mod 65536 bytes, which is what
// the reader checks.
QByteArray Pack(const QByteArray& plain) {
    if (!IsPlainDesign(plain))
        throw Failure("not a plain design stream (no \"ReportMachine\" at bytes 2 to 14)");
    uLongf size = compressBound(static_cast<uLong>(plain.size()));
    QByteArray payload(static_cast<qsizetype>(size), '\0');
    if (compress2(reinterpret_cast<Bytef*>(payload.data()), &size,
                  reinterpret_cast<const Bytef*>(plain.constData()),
                  static_cast<uLong>(plain.size()), Z_BEST_COMPRESSION) != Z_OK)
        throw Failure("zlib cannot compress the design");
    payload.resize(static_cast<qsizetype>(size));
    if (payload.size() > 0x7FFFFFFF - 12)
        throw Failure("design too large");

    const auto total = static_cast<uint32_t>(payload.size() + 12);
    QByteArray record;
    record.append('\x01');
    for (int i = 0; i < 4; ++i)
        record.append(static_cast<char>((total >> (8 * i)) & 0xFF));
    record.append(5, '\0');
    record.append(payload);
    uint16_t crc = 0;
    foundation::Crc16Update(reinterpret_cast<const uint8_t*>(record.constData()),
                            static_cast<uint16_t>((total - 2) & 0xFFFF), crc);
    record.append(static_cast<char>(crc & 0xFF));
    record.append(static_cast<char>(crc >> 8));
    return record;
}

class Database {
public:
    explicit Database(const QString& file) {
        // The file must exist: a mistyped path never becomes a new empty database.
        if (sqlite3_open_v2(QFile::encodeName(file).constData(), &db_, SQLITE_OPEN_READWRITE,
                            nullptr) != SQLITE_OK) {
            const std::string message = db_ ? sqlite3_errmsg(db_) : "out of memory";
            sqlite3_close(db_);
            db_ = nullptr;
            throw Failure("cannot open " + Str(file) + ": " + message);
        }
        sqlite3_busy_timeout(db_, 5000);
    }
    ~Database() { sqlite3_close(db_); }
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    void Exec(const char* sql) {
        char* error = nullptr;
        if (sqlite3_exec(db_, sql, nullptr, nullptr, &error) != SQLITE_OK) {
            const std::string message = error ? error : sqlite3_errmsg(db_);
            sqlite3_free(error);
            throw Failure(message);
        }
    }

    // Binds text and blob values in order and runs the statement to its end.
    void Run(const char* sql, const QList<QByteArray>& texts, const QByteArray* blob) {
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(db_, sql, -1, &stmt, nullptr) != SQLITE_OK)
            throw Failure(sqlite3_errmsg(db_));
        int index = 1;
        for (const QByteArray& text : texts)
            sqlite3_bind_text(stmt, index++, text.constData(), static_cast<int>(text.size()),
                              SQLITE_TRANSIENT);
        if (blob)
            sqlite3_bind_blob(stmt, index, blob->constData(), static_cast<int>(blob->size()),
                              SQLITE_TRANSIENT);
        const int rc = sqlite3_step(stmt);
        sqlite3_finalize(stmt);
        if (rc != SQLITE_DONE)
            throw Failure(sqlite3_errmsg(db_));
    }

    void StoreDesign(const QString& number, const QString& name, const QByteArray& design) {
        Exec("BEGIN IMMEDIATE");
        try {
            Run("DELETE FROM Sys_ReportDesign WHERE RD_No = ?", {number.toUtf8()}, nullptr);
            Run("INSERT INTO Sys_ReportDesign (RD_No, RD_Name, RD_DesignData) VALUES (?, ?, ?)",
                {number.toUtf8(), name.toUtf8()}, &design);
            Exec("COMMIT");
        } catch (...) {
            sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
            throw;
        }
    }

private:
    sqlite3* db_ = nullptr;
};

void CheckDesignNumber(const QString& number) {
    bool digits = number.size() == 5;
    for (QChar c : number)
        digits = digits && c >= QLatin1Char('0') && c <= QLatin1Char('9');
    if (!digits)
        throw Failure("a design number is five digits: " + Str(number));
}

int Main(QStringList args) {
    if (args.isEmpty())
        return Usage();
    const QString command = args.takeFirst();

    if (command == u"pack") {
        if (args.size() != 2)
            return Usage();
        WriteFile(args[1], Pack(ReadFile(args[0])));
        return 0;
    }

    if (command == u"store") {
        bool packed = false;
        QString name;
        while (!args.isEmpty() && args[0].startsWith(u"--")) {
            const QString option = args.takeFirst();
            if (option == u"--packed")
                packed = true;
            else if (option == u"--name" && !args.isEmpty())
                name = args.takeFirst();
            else
                return Usage();
        }
        if (args.size() != 3)
            return Usage();
        CheckDesignNumber(args[1]);
        QByteArray design = ReadFile(args[2]);
        if (packed)
            design = Pack(design);
        Database(args[0]).StoreDesign(args[1], name, design);
        return 0;
    }

    if (command == u"demo") {
        if (args.size() != 2)
            return Usage();
        const QDir designs(args[1]);
        const QByteArray ticket = ReadFile(designs.filePath(QStringLiteral("00002.rmd")));
        const QByteArray fine = ReadFile(designs.filePath(QStringLiteral("02115.rmd")));
        if (!IsPlainDesign(ticket))
            throw Failure("00002.rmd is not a plain design stream");
        Database db(args[0]);
        db.StoreDesign(QStringLiteral("00002"), QStringLiteral("台票单"), ticket);
        db.StoreDesign(QStringLiteral("02115"), QStringLiteral("迟到罚款单"), Pack(fine));
        return 0;
    }

    return Usage();
}

} // namespace

int main(int argc, char** argv) {
    QStringList args;
    for (int i = 1; i < argc; ++i)
        args.append(QString::fromLocal8Bit(argv[i]));
    try {
        return Main(args);
    } catch (const Failure& e) {
        std::fprintf(stderr, "designpack: %s\n", e.what());
        return 1;
    }
}
