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

class QThread;

namespace terminal {

class TfrmRSKaoQinDaKa;

class TIntake : public QObject {
public:
    explicit TIntake(TfrmRSKaoQinDaKa* window);
    ~TIntake() override; // waits for a reconnect attempt that runs

    // Back-off of the retries: the first wait, doubled after each failure up to the last.
    struct BackOff {
        int firstMs;
        int maxMs;
        int tries = 0;
        int next() {
            const int64_t ms = static_cast<int64_t>(firstMs) << std::min(tries, 20);
            ++tries;
            return static_cast<int>(std::min<int64_t>(ms, maxMs));
        }
    };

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

    // --- the main database
    // Found down (closed after a connection-level failure): says so once and tries the
    // connection again with back-off, on a thread of its own.
    void MainLost(const QString& why);
    bool mainDown() const { return outage_; }
    QTimer reconnect; // the next reconnect attempt
    BackOff reconnectBackOff{1000, 60000};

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
    void startProbe();
    void probeDone(bool ok);

    TfrmRSKaoQinDaKa* w_;
    bool outage_ = false;
    QThread* probe_ = nullptr;
};

} // namespace terminal
