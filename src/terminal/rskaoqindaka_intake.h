#pragma once
// What the main window's intake paths keep between events (rskaoqindaka_intake*.cpp): the
// serial reader's frames and its opening again when it went away or was not there at start,
// the USB reader's failure and the card lying on it, the reconnectors of the databases
// (reconnector.h), and the gate records waiting for a try or a mark.

#include "platform/serial/frames.h"
#include "terminal/reconnector.h"

#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>
#include <QTimer>

#include <cstdint>
#include <exception>

namespace terminal {

class TfrmRSKaoQinDaKa;

class TIntake : public QObject {
public:
    explicit TIntake(TfrmRSKaoQinDaKa* window);

    using BackOff = TBackOff;

    // --- the serial reader
    platform::TSerialCardFrames frames;
    QTimer reopen; // the next try to open a reader that went away or was not there
    BackOff reopenBackOff{1000, 30000};
    bool readerLost = false;
    bool readerNeverOpened = false; // not there at start: it may still come (a late adapter)
    void ReaderLost();
    // The port could not be opened at start; it is tried again until it opens.
    void ReaderNotThereAtStart();
    void TryReopen();

    // --- the USB reader: a library error stops the poll, said once
    bool usbFailed = false;
    // The card lying on the reader: one identification until a read finds no card or
    // another one.
    QString cardOnReader;

    // --- the main database: found down (closed after a connection-level failure), said
    // once and brought back by its reconnector; the log says when it is back.
    void MainLost(const QString& why);
    // A failure on the main connection: a connection-level one closes the connection and
    // hands it to its reconnector, said once (true); any other is the caller's (false).
    bool MainFailed(const std::exception& e);
    TReconnector main;
    // --- the fingerprint system's database: brought back the same way, silently, and its
    // lock time-out set again once it is back.
    void BioGateLost();
    bool BioGateFailed(const std::exception& e); // as MainFailed
    TReconnector bioGate;

    // --- the gate records (rskaoqindaka_intake_gate.cpp)
    // A database failed on the way (busy or locked past its time-out, a write refused, a
    // clock-in not finished): the whole poll waits, with back-off, so that no tick waits
    // out a lock; the records are tried again after it. Said once until a poll goes through.
    BackOff gateBackOff{1000, 30000};
    uint32_t gateResumeTick = 0;
    bool gateWaiting = false;
    // The fingerprint system's connection has its short lock time-out.
    bool bioGateTuned = false;
    // Gate records that failed for their own reasons: id -> what and when again.
    struct FailedRecord {
        QString error;
        uint32_t nextTick = 0;
        BackOff backOff{60000, 3600000};
    };
    QHash<QString, FailedRecord> failedGate;
    // Gate records dealt with whose mark the fingerprint system refused: never clocked in
    // again, the mark tried again after a growing wait.
    struct UnmarkedRecord {
        uint32_t nextTick = 0;
        BackOff backOff{1000, 600000};
    };
    QHash<QString, UnmarkedRecord> unmarkedGate;
    QSet<QString> agedLogged;     // records past the half day, logged once each
    bool gateQueryFailed = false; // the gate query's error is said once

    // The intake of a window, made at its first use.
    static TIntake& Of(TfrmRSKaoQinDaKa& w);

private:
    TfrmRSKaoQinDaKa* w_;
};

} // namespace terminal
