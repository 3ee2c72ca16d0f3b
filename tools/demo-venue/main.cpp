// Prepares the demo venue in a folder (the station's own, so that it finds both files
// beside the executable):
// - DAZuz.db from db/schema.sql and db/demo.sql, made again when it is missing or those
//   files changed since (a checksum is kept in DAZuz.db.source), or with --fresh;
// - Sysconf.ini (GBK) for the main-server stand-in on loopback, written when missing or
//   with --fresh, so that edits to it stay.
// Prints "udp <port> tcp <port>": the ports the stand-in must use, read from Sysconf.ini;
// and on standard error the day's roster, which db/demo.sql builds around the minute the
// database is made (with a word when no shift of it is still to start).
// With --departure it makes nothing and prints the moment a minute after the roster's last
// shift ended ("yyyy-MM-dd hh:mm:ss"), where scripts/run.sh starts the station's clock for
// DEMO_LEAVE=1.
//
//   demo-venue [--source DIR] [--fresh] FOLDER
//   demo-venue --departure FOLDER
#include "platform/application.h"
#include "platform/db/connection.h"
#include "platform/ini/inifile.h"
#include "platform/text/encoding.h"
#include "support/aes_encrypt_for_tests.h"

#include <QBuffer>
#include <QColor>
#include <QCommandLineParser>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QRandomGenerator>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTextStream>

#include <exception>
#include <stdexcept>

namespace {

QByteArray readFile(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        throw std::runtime_error("cannot read " + path.toStdString());
    return f.readAll();
}

void writeFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size())
        throw std::runtime_error("cannot write " + path.toStdString());
}

QString sysconfText(const QString& storedPassword, const QString& readerDevice) {
    return QStringLiteral(
               "; Demo venue of the attendance station; docs/settings.md describes every key.\n"
               "; The main-server stand-in answers on loopback; the database is DAZuz.db here.\n"
               "[ZR]\n"
               "TCPPORT=34567\n"
               "[Server]\n"
               "UDPPORT=23456\n"
               "; Empty: the station finds the server by broadcast.\n"
               "主控IP=\n"
               "数据库登录密码_SA=%1\n"
               "[考勤]\n"
               "读卡器串口号=1\n"
               "罚款单打印次数=1\n"
               "台票打印次数=1\n"
               "[人事]\n"
               "考勤机类型=0\n"
               "[Station]\n"
               "DbBackend=sqlite\n"
               "DbFolder=\n"
               "; Broadcasts stay on this machine, where the stand-in listens.\n"
               "BroadcastAddress=127.0.0.1\n"
               "AesKeyText=F3D0C7\n"
               "; No printer here: slips become PDF files in this folder.\n"
               "ReportPdfFolder=slips\n"
               "; The stand-in's database is this machine: its clock stays as it is.\n"
               "SetPcClock=0\n"
               "; The card reader on COM1: scripts/run.sh links a pseudo-terminal here and\n"
               "; scripts/swipe.sh writes card numbers into its other end.\n"
               "SerialDeviceCOM1=%2\n")
        .arg(storedPassword, readerDevice)
        .replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
}

// A portrait stand-in for each employee without a photo: the name on a coloured card, JPEG.
void addPhotos(const QString& dbFile) {
    const QString name = QStringLiteral("demo-venue-photos");
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(dbFile);
        if (!db.open())
            throw std::runtime_error("cannot open " + dbFile.toStdString());
        QSqlQuery select(db);
        select.exec(
            QStringLiteral("SELECT DA_ID, DA_XingMing FROM RS_DangAn WHERE DA_Photo IS NULL"));
        QList<QPair<qint64, QString>> people;
        while (select.next())
            people.append({select.value(0).toLongLong(), select.value(1).toString()});
        const QColor colours[] = {QColor(70, 110, 160), QColor(160, 80, 110), QColor(90, 140, 90),
                                  QColor(150, 120, 60)};
        int i = 0;
        for (const auto& [id, person] : people) {
            QImage image(240, 320, QImage::Format_RGB32);
            image.fill(colours[i++ % 4]);
            QPainter painter(&image);
            painter.setPen(Qt::white);
            painter.setFont(QFont(QStringLiteral("WenQuanYi Zen Hei"), 36, QFont::Bold));
            painter.drawText(image.rect(), Qt::AlignCenter, person);
            painter.end();
            QByteArray jpeg;
            QBuffer buffer(&jpeg);
            buffer.open(QIODevice::WriteOnly);
            image.save(&buffer, "JPEG", 85);
            QSqlQuery update(db);
            update.prepare(QStringLiteral("UPDATE RS_DangAn SET DA_Photo = ? WHERE DA_ID = ?"));
            update.addBindValue(jpeg);
            update.addBindValue(id);
            if (!update.exec())
                throw std::runtime_error("cannot store a photo");
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
}

// Runs f on a connection of its own to the database file.
template <class F> void withDatabase(const QString& dbFile, F f) {
    const QString name = QStringLiteral("demo-venue-roster");
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(dbFile);
        if (!QFile::exists(dbFile) || !db.open())
            throw std::runtime_error("cannot open " + dbFile.toStdString());
        f(db);
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
}

const QString kRoster = QStringLiteral(
    "SELECT DA_XingMing, YGPB_PaiBanBanCi, YGPB_ShangBanKaiShi, YGPB_ShangBanShiJian, "
    "YGPB_ShangBanJieShu, YGPB_XiaBanShiJian FROM RS_KaoQinPaiBan P "
    "JOIN RS_DangAn D ON D.DA_ID = P.DA_ID "
    "WHERE YGPB_RiQi = (SELECT SP_Value FROM ZR_SYSPARA WHERE SP_Name = '系统日期') "
    "ORDER BY YGPB_ShangBanShiJian, P.DA_ID");

QDateTime moment(const QVariant& v) {
    return QDateTime::fromString(v.toString().left(19), QStringLiteral("yyyy-MM-dd hh:mm:ss"));
}

// The business date's roster, one line a shift, and whether any shift is still to start.
void tellRoster(const QString& dbFile, QTextStream& err) {
    withDatabase(dbFile, [&err](QSqlDatabase& db) {
        QSqlQuery q(db);
        if (!q.exec(kRoster))
            return;
        const QString at = QStringLiteral("MM-dd hh:mm");
        QDateTime lastStart;
        while (q.next()) {
            const QDateTime start = moment(q.value(3));
            if (!lastStart.isValid() || lastStart < start)
                lastStart = start;
            err << "demo-venue: " << q.value(0).toString() << " " << q.value(1).toString()
                << ": arrivals " << moment(q.value(2)).toString(at) << " to "
                << moment(q.value(4)).toString(at) << ", starts " << start.toString(at) << ", ends "
                << moment(q.value(5)).toString(at) << "\n";
        }
        if (lastStart.isValid() && lastStart <= QDateTime::currentDateTime())
            err << "demo-venue: every shift of this roster has started, nobody is on time any "
                   "more: DEMO_FRESH=1 bash scripts/run.sh makes the venue around this hour\n";
    });
}

// A minute after the end of the roster's last shift.
QString departureMoment(const QString& dbFile) {
    QDateTime end;
    withDatabase(dbFile, [&end](QSqlDatabase& db) {
        QSqlQuery q(db);
        if (!q.exec(kRoster))
            throw std::runtime_error("no roster in " + db.databaseName().toStdString());
        while (q.next()) {
            const QDateTime shiftEnd = moment(q.value(5));
            if (!end.isValid() || end < shiftEnd)
                end = shiftEnd;
        }
    });
    if (!end.isValid())
        throw std::runtime_error("no roster in " + dbFile.toStdString());
    return end.addSecs(60).toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
}

} // namespace

int main(int argc, char* argv[]) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Quiet on a machine without a desktop login, like the station it prepares.
    platform::PrepareRuntimeFolder();
    QGuiApplication app(argc, argv);
    QCommandLineParser p;
    p.setApplicationDescription(QStringLiteral("Prepares the demo venue of the station."));
    p.addHelpOption();
    p.addOption({QStringLiteral("source"), QStringLiteral("Source tree (for db/)."),
                 QStringLiteral("dir"), QStringLiteral(STATION_SOURCE_DIR)});
    p.addOption({QStringLiteral("fresh"), QStringLiteral("Make both files again.")});
    p.addOption({QStringLiteral("departure"),
                 QStringLiteral("Print when the roster's last shift has ended; make nothing.")});
    p.addPositionalArgument(QStringLiteral("folder"), QStringLiteral("The station's folder."));
    p.process(app);
    QTextStream out(stdout);
    QTextStream err(stderr);
    if (p.positionalArguments().size() != 1) {
        err << "usage: demo-venue [--source DIR] [--fresh] FOLDER\n"
               "       demo-venue --departure FOLDER\n";
        return 2;
    }
    const QDir folder(p.positionalArguments().at(0));
    const QDir source(p.value(QStringLiteral("source")));
    const bool fresh = p.isSet(QStringLiteral("fresh"));

    try {
        if (p.isSet(QStringLiteral("departure"))) {
            out << departureMoment(folder.filePath(QStringLiteral("DAZuz.db"))) << Qt::endl;
            return 0;
        }
        const QByteArray schema = readFile(source.filePath(QStringLiteral("db/schema.sql")));
        const QByteArray demo = readFile(source.filePath(QStringLiteral("db/demo.sql")));
        const QByteArray checksum =
            QCryptographicHash::hash(schema + '\n' + demo, QCryptographicHash::Sha256).toHex();

        const QString dbFile = folder.filePath(QStringLiteral("DAZuz.db"));
        const QString stampFile = dbFile + QStringLiteral(".source");
        const bool current = QFile::exists(dbFile) && QFile::exists(stampFile) &&
                             readFile(stampFile).trimmed() == checksum;
        if (fresh || !current) {
            QFile::remove(dbFile);
            platform::CreateSqliteDatabase(dbFile, QString::fromUtf8(schema) + QLatin1Char('\n') +
                                                       QString::fromUtf8(demo));
            addPhotos(dbFile);
            writeFile(stampFile, checksum + '\n');
            err << "demo-venue: made " << dbFile << "\n";
        }

        const QString ini = folder.filePath(QStringLiteral("Sysconf.ini"));
        if (fresh || !QFile::exists(ini)) {
            QByteArray header(8, '\0');
            for (char& c : header)
                c = static_cast<char>(QRandomGenerator::system()->bounded(256));
            // The SQLite backend asks for no password; the stored one still has to decrypt.
            const QString stored =
                testsupport::MakeStoredPasswordForTests("demo", "F3D0C7", 0, header);
            writeFile(ini,
                      platform::ToGbk(sysconfText(
                          stored,
                          QDir(folder.absolutePath()).filePath(QStringLiteral("reader-station")))));
            err << "demo-venue: made " << ini << "\n";
        }
        tellRoster(dbFile, err);

        const platform::TIniFile conf(ini);
        out << "udp "
            << conf.ReadInteger(QStringLiteral("Server"), QStringLiteral("UDPPORT"), 23456)
            << " tcp " << conf.ReadInteger(QStringLiteral("ZR"), QStringLiteral("TCPPORT"), 34567)
            << Qt::endl;
    } catch (const std::exception& e) {
        err << "demo-venue: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
