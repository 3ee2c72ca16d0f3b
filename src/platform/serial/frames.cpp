#include "platform/serial/frames.h"

#include <QStringList>

namespace platform {

TSerialCardFrames::TSerialCardFrames(QObject* owner) : QObject(owner) {
    wait_.setSingleShot(true);
    connect(&wait_, &QTimer::timeout, this, [this] { flush(); });
}

QString TSerialCardFrames::DigitsOf(const QByteArray& bytes) {
    QString digits;
    for (const char c : bytes)
        if (c >= '0' && c <= '9')
            digits += QLatin1Char(c);
    return digits;
}

void TSerialCardFrames::Add(const QByteArray& read) {
    pending_ += read;
    QStringList cards;
    for (;;) {
        qsizetype end = -1;
        for (qsizetype i = 0; i < pending_.size(); ++i)
            if (pending_[i] == '\r' || pending_[i] == '\n') {
                end = i;
                break;
            }
        if (end < 0)
            break;
        terminates_ = true;
        const QString digits = DigitsOf(pending_.left(end));
        pending_.remove(0, end + 1);
        if (!digits.isEmpty())
            cards.append(digits);
    }
    if (pending_.isEmpty()) {
        wait_.stop();
    } else if (!terminates_ && DigitsOf(pending_).size() == CardDigits) {
        cards.append(DigitsOf(pending_));
        pending_.clear();
        wait_.stop();
    } else {
        wait_.start(WaitMs);
    }
    // Raised last: a handler may let the next read in.
    for (const QString& card : cards)
        Q_EMIT Card(card);
}

void TSerialCardFrames::Clear() {
    pending_.clear();
    wait_.stop();
}

void TSerialCardFrames::flush() {
    const QByteArray fragment = std::exchange(pending_, QByteArray());
    const QString digits = DigitsOf(fragment);
    if (digits.size() == CardDigits)
        Q_EMIT Card(digits);
    else if (!fragment.isEmpty())
        Q_EMIT Dropped(fragment);
}

} // namespace platform
