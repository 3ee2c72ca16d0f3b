/*
 * Sets up a window test on a fresh main database and a fresh fingerprint-system SQLite file,
 * BioGate.db, built from db/biogate.sql in the database folder. Every hint, log line and box shown
 * goes to told.log. After createWindow, a test calls watch so that each clock-in is recorded in
 * calls and answered with clockInResult. Helpers seed employees, fingerprint persons and gate
 * records through the main database or the fixture's own bio connection, then read back flags and
 * punch counts.
 */
#pragma once
// The window's intake on a fresh main database and fingerprint-system database, its
// clock-ins recorded instead of run.

#include "support/picture.h"
#include "support/socat_pty.h"
#include "support/tds_standin.h"
#include "support/wait_until.h"
#include "terminal/day_shift_venue.h"
#include "terminal/rskaoqindaka_intake.h"
#include "terminal/window_fixture.h"

#include "core/sysset.h"
#include "foundation/pubs.h"
#include "platform/db/db.h"
#include "platform/serial/comm.h"
#include "platform/serial/settings.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QTest>

#include <memory>
#include <stdexcept>

namespace intaketest {

using platform::TDateTime;
using testsupport::TestDatabase;

struct Call {
    QString dangAnId;
    TDateTime clockTime;
    int cursor;
    QStringList readerCalls; // what the reader had been asked when the clock-in ran
};

inline QByteArray Jpeg() {
    return testsupport::Picture(16, 24, Qt::darkGreen, "JPEG");
}

inline const QString kNotRecorded = QStringLiteral("刷卡未能记录,请稍后再刷!");

inline QStringList logLines(terminal::TfrmRSKaoQinDaKa& w) {
    // Flushes pending lines first; otherwise mLog may not yet hold the latest lines. Empty text
    // gives an empty list, because splitting an empty string would give one empty element.
    w.FlushLogs();
    const QString text = w.mLog->toPlainText();
    return text.isEmpty() ? QStringList() : text.split(QLatin1Char('\n'));
}

inline TDateTime At(int y, int mo, int d, int h, int mi, int s = 0) {
    // The seconds default to zero, so At(2016, 11, 28, 18, 2) is 18:02:00.
    return platform::FromQDateTime(QDateTime(QDate(y, mo, d), QTime(h, mi, s)));
}

// The window on a fresh main database and fingerprint-system database, its clock-ins
// recorded instead of run. The server clock stands at 2016-11-28 18:32:45.
class Intake : public testsupport::WindowTest {
protected:
    Intake() {
        // The lambda reads serverTime on each call, so a later venue() call moves the clock to
        // 2024-03-05 08:00 without resetting it.
        platform::SetServerClock([this] { return serverTime; });
        bioFile = QDir(f.db.folder()).filePath(QStringLiteral("BioGate.db"));
        platform::CreateSqliteDatabase(bioFile, TestDatabase::readSource("db/biogate.sql"));
        // The station's conBioGate and the fixture's bio connection get the same string, so rows
        // written through bio are the rows the window reads.
        bioConnectionString =
            foundation::GetConnectionString(QStringLiteral("127.0.0.1"), QStringLiteral("BioGate"),
                                            QStringLiteral("SQL"), QStringLiteral("pw"));
        f.sysset->conBioGate->SetConnectionString(bioConnectionString);
        bio.SetConnectionString(bioConnectionString);
        bio.Open();
        // The destructor clears this with an empty path; told() reads the file back.
        platform::SetTestLog(f.workDir.file(QStringLiteral("told.log")));
    }
    ~Intake() override { platform::SetTestLog(QString()); }

    // Every hint, log line and box shown so far, "hint <text>", "log <text>", "box ..." each
    // (the on-screen log keeps only its last lines).
    QStringList told(const QString& kind = QString()) const {
        QFile file(f.workDir.file(QStringLiteral("told.log")));
        // If nothing has created the file, the result is an empty list.
        if (!file.open(QIODevice::ReadOnly))
            return {};
        QStringList out;
        for (const QString& line :
             QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts))
            if (kind.isEmpty())
                out.append(line);
            else if (line.startsWith(kind + QLatin1Char(' ')))
                out.append(line.mid(kind.size() + 1));
        return out;
    }

    // The serial reader on COM3, the station's end of a socat pty (or a path for it).
    std::unique_ptr<testsupport::SocatPty> serialReader(const QString& device = QString()) {
        // A pty is made only when no device path is given. With a path the function returns
        // nullptr. A returned pty must be kept alive while the reader uses COM3.
        auto pty = device.isEmpty() ? std::make_unique<testsupport::SocatPty>() : nullptr;
        platform::SerialSettings serial;
        serial.devices.insert(QStringLiteral("COM3"), pty ? pty->Device() : device);
        platform::SetSerialSettings(serial);
        f.sysset->AttendInterface = 0;
        f.sysset->EmpCardType = 0;
        // "3" points the reader at the COM3 key inserted above.
        f.sysset->ReaderComPort = QStringLiteral("3");
        return pty;
    }

    // The day-shift venue for the real clock-in, its server clock at the shift's start.
    void venue() {
        testsupport::AddDayShiftVenue(f.db);
        serverTime = QDateTime(QDate(2024, 3, 5), QTime(8, 0));
    }
    // An employee of the venue with a card.
    void staff(int id, const QString& cardId) {
        testsupport::AddDayShiftEmployee(f.db, id, {{QStringLiteral("DA_CardID"), cardId}});
    }
    int punches(int id = 0) {
        // With an id of zero, punches of every employee are counted.
        return f.db
            .scalar(
                id ? QStringLiteral("Select Count(*) From RS_KaoQinMingXi Where DA_ID=%1").arg(id)
                   : QStringLiteral("Select Count(*) From RS_KaoQinMingXi"))
            .toInt();
    }

    void watch(terminal::TfrmRSKaoQinDaKa& w) {
        w.ClockInHook = [this](const QString& id, TDateTime t) {
            // The cursor and reader calls are taken before onClockIn runs, so a throwing onClockIn
            // still leaves its call in calls, as the back-off tests count.
            calls.append(
                {id, t, platform::ScreenCursor(), fake.symif.calls() + fake.mwrf32.calls()});
            if (onClockIn)
                onClockIn(id);
            return clockInResult;
        };
    }

    void employee(int id, const QString& cardId, const QString& identity = QString(),
                  int status = 0, const QVariant& photo = QVariant()) {
        // For id 42 the name becomes 员工42.
        f.db.insert(QStringLiteral("RS_DangAn"),
                    {{QStringLiteral("DA_ID"), id},
                     {QStringLiteral("DA_CardID"), cardId},
                     {QStringLiteral("DA_ShenFenZhengHao"), identity},
                     {QStringLiteral("DA_RenShiZhuangTai"), status},
                     {QStringLiteral("DA_XingMing"), QStringLiteral("员工%1").arg(id)},
                     {QStringLiteral("DA_Photo"), photo}});
    }

    void person(int userId, const QString& identity) {
        bio.Execute(
            QStringLiteral("INSERT INTO User_Table (UserID,UserName,IDNum) VALUES (%1,'p',%2)")
                .arg(userId)
                .arg(platform::QuotedStr(identity)));
    }
    // A flag of 0 leaves the record unmarked, so the window's poll picks it up. A flag of 1 makes
    // it count as already handled.
    void gateRecord(int id, int userId, const QString& inTime, int flag = 0) {
        bio.Execute(QStringLiteral("INSERT INTO GateRecord_Table (id,UserID,intime,KaoQinFlag) "
                                   "VALUES (%1,%2,'%3',%4)")
                        .arg(id)
                        .arg(userId)
                        .arg(inTime)
                        .arg(flag));
    }
    int flagOf(int id) {
        platform::TADOQuery q;
        // Reads through bio, not the window's connection, so the check does not depend on the
        // window's state.
        q.SetConnection(&bio);
        q.SQL().SetText(
            QStringLiteral("Select KaoQinFlag From GateRecord_Table Where id=%1").arg(id));
        q.Open();
        return q.FieldByName(QStringLiteral("KaoQinFlag")).AsInteger();
    }

    QStringList ids() const {
        QStringList out;
        for (const Call& c : calls)
            out.append(c.dangAnId);
        return out;
    }

    QDateTime serverTime = QDateTime(QDate(2016, 11, 28), QTime(18, 32, 45));
    QString bioFile;
    QString bioConnectionString;
    platform::TADOConnection bio;
    QList<Call> calls;
    // With Processed, the window treats every recorded clock-in as done and marks the record.
    terminal::TClockInResult clockInResult = terminal::TClockInResult::Processed;
    std::function<void(const QString&)> onClockIn;
};

} // namespace intaketest
