#pragma once
// Card numbers out of the serial reader's completed reads. A reader that ends its frames
// with CR or LF is split on them, whatever the pauses: two frames in one read are two
// numbers, and a frame whose bytes came in two reads is one. Bytes not yet ended by a
// terminator wait up to WaitMs for the rest; a fragment that never gets its terminator is
// taken only when it holds exactly CardDigits digits, and dropped otherwise. A reader that
// has never sent a terminator is taken at once when a read holds exactly CardDigits digits.

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTimer>

namespace platform {

class TSerialCardFrames : public QObject {
    Q_OBJECT
public:
    explicit TSerialCardFrames(QObject* owner = nullptr);

    int CardDigits = 10; // the card number's length
    int WaitMs = 1000;   // how long an unterminated fragment waits for its terminator

    // One completed read. Frames complete now are raised before Add returns; it may be
    // called again from inside a handler of Card.
    void Add(const QByteArray& read);
    // Whether bytes are waiting for their terminator.
    bool Waiting() const { return !pending_.isEmpty(); }
    // Drops what is waiting (the port closed).
    void Clear();

    // The digits of a frame, in their order; every other byte is dropped.
    static QString DigitsOf(const QByteArray& bytes);

Q_SIGNALS:
    // A card number (never empty).
    void Card(const QString& number);
    // Bytes that never got their terminator and are no card number of the right length.
    void Dropped(const QByteArray& fragment);

private:
    void flush();

    QByteArray pending_;
    bool terminates_ = false; // the reader has sent a terminator
    QTimer wait_;
};

} // namespace platform
