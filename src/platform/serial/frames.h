#pragma once
// Card numbers out of the serial reader's completed reads.
//
// A read (or a part of it ended by CR or LF) holding exactly CardDigits digits is a card at
// once, whatever came before it. A frame ended by CR or LF is a card with any number of
// digits, also when its bytes came in several reads. Bytes not yet ended wait up to WaitMs
// for their continuation, but only while joining could still give one card: the waiting
// reads never hold CardDigits digits or more than CardDigits + SlackBytes bytes, and a read
// that cannot continue them drops the oldest of them. So a stray byte never swallows the
// cards after it, and noise on the line costs no more than one card frame of memory.
//
// Dropped bytes are said without flooding the log: the first drop of a run at once, the
// rest of the run in one report when a card ends it or when RunGapMs pass without a drop.
// Each report holds the first DropPrefixBytes bytes and the count.

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>

namespace platform {

class TSerialCardFrames : public QObject {
    Q_OBJECT
public:
    explicit TSerialCardFrames(QObject* owner = nullptr);

    int CardDigits = 10;      // the card number's length
    int SlackBytes = 8;       // bytes of a frame besides its digits (start and end codes, ...)
    int WaitMs = 1000;        // how long a fragment waits for its continuation
    int RunGapMs = 5000;      // drops this far apart are separate runs
    int DropPrefixBytes = 32; // bytes of a dropped run shown in its report

    // One completed read, scanned once. Cards and drops found now are raised before Add
    // returns, in their order; it may be called again from inside their handlers. When a
    // handler raises, the rest are still raised and the first error passes on afterwards.
    void Add(const QByteArray& read);
    // Whether bytes wait for their continuation or a run of drops is not yet reported.
    bool Waiting() const;
    // Bytes waiting for their continuation.
    qsizetype PendingBytes() const { return pendingBytes_; }
    // Drops what is waiting, unsaid (the port closed).
    void Clear();

    // The digits of a frame, in their order; every other byte is dropped.
    static QString DigitsOf(const QByteArray& bytes);

Q_SIGNALS:
    // A card number (never empty).
    void Card(const QString& number);
    // Bytes that can be no card: the first of them and how many there were.
    void Dropped(const QByteArray& prefix, qint64 bytes);

private:
    struct Piece {
        QByteArray bytes;
        int digits = 0;
    };
    struct Event {
        bool card = false;
        QString number;
        QByteArray prefix;
        qint64 bytes = 0;
    };
    void frame(const char* data, qsizetype size, int digits, bool terminated, QList<Event>& out);
    void drop(const char* data, qsizetype size);
    void dropOldest();
    void reportRun(QList<Event>& out);
    void raise(const QList<Event>& events);
    void waitedOut();
    void runEnded();
    qsizetype frameLimit() const;

    QList<Piece> pending_;
    qsizetype pendingBytes_ = 0;
    int pendingDigits_ = 0;
    QTimer wait_;

    // The run of drops: said once at its start, the rest in one report at its end.
    bool runOpen_ = false;
    QByteArray runPrefix_;
    qint64 runBytes_ = 0;
    QTimer runGap_;
};

} // namespace platform
