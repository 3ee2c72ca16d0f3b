#pragma once
// What the main window's intake paths keep between events (rskaoqindaka_intake.cpp): the
// serial reader's frames and its reopening after it went away, the USB reader's failure,
// the main database's reconnect off the window's thread, and the gate records that failed
// for their own reasons.

#include "platform/serial/frames.h"

#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>
#include <QTimer>

#include <algorithm>
#include <cstdint>
#include <functional>

class QThread;

namespace platform {
class TADOConnection;
}

namespace terminal {

class TfrmRSKaoQinDaKa;

// Back-off of retries: the first wait, doubled after each failure up to the last.
struct TBackOff {
    int firstMs;
    int maxMs;
    int tries = 0;
    int next() {
        const int64_t ms = static_cast<int64_t>(firstMs) << std::min(tries, 20);
        ++tries;
        return static_cast<int>(std::min<int64_t>(ms, maxMs));
    }
};

// Brings a database connection that was found down back up without holding the window: a
// login can take seconds (an ODBC login time-out), so it is tried with back-off on a
// connection of its own on a thread of its own, and the connection itself is opened (on
// the window's thread) only once that login worked.
class TReconnector : public QObject {
public:
    TReconnector(std::function<platform::TADOConnection*()> connection, QObject* owner);
    ~TReconnector() override; // waits for a login that runs

    // Found down: a try is scheduled unless one is due or runs.
    void Lost();
    // Found up again (someone else opened it): the tries stop.
    void Found();
    bool Down() const { return down_; }
    // Raised when the connection is open again after Lost.
    std::function<void()> OnRestored;
    TBackOff backOff{1000, 60000};

private:
    void startProbe();
    void probeDone(bool ok);

    std::function<platform::TADOConnection*()> connection_;
    QTimer timer_;
    QThread* probe_ = nullptr;
    bool down_ = false;
};

class TIntake : public QObject {
public:
    explicit TIntake(TfrmRSKaoQinDaKa* window);

    using BackOff = TBackOff;

    // --- the serial reader
    platform::TSerialCardFrames frames;
    QTimer reopen; // the next try to open a reader that went away
    BackOff reopenBackOff{1000, 30000};
    bool readerLost = false;
    void ReaderLost();
    void TryReopen();

    // --- the USB reader: a library error stops the poll, said once
    bool usbFailed = false;
    // A card that could not be recorded, said once while it lies on the reader.
    QString lastUnrecordedCard;
    uint32_t lastUnrecordedTick = 0;

    // --- the main database: found down (closed after a connection-level failure), said
    // once and brought back by its reconnector; the log says when it is back.
    void MainLost(const QString& why);
    TReconnector main;
    // --- the fingerprint system's database: brought back the same way, silently.
    TReconnector bioGate;

    // --- gate records that failed for their own reasons: id -> what and when again
    struct FailedRecord {
        QString error;
        uint32_t nextTick = 0;
        BackOff backOff{60000, 3600000};
    };
    QHash<QString, FailedRecord> failedGate;
    QSet<QString> agedLogged;     // records past the half day, logged once each
    bool gateQueryFailed = false; // the gate query's error is said once

private:
    TfrmRSKaoQinDaKa* w_;
};

} // namespace terminal
