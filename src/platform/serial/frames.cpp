#include "platform/serial/frames.h"

#include <exception>

namespace platform {

namespace {

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

bool isTerminator(char c) {
    return c == '\r' || c == '\n';
}

} // namespace

TSerialCardFrames::TSerialCardFrames(QObject* owner) : QObject(owner) {
    wait_.setSingleShot(true);
    connect(&wait_, &QTimer::timeout, this, [this] { waitedOut(); });
    runGap_.setSingleShot(true);
    connect(&runGap_, &QTimer::timeout, this, [this] { runEnded(); });
}

QString TSerialCardFrames::DigitsOf(const QByteArray& bytes) {
    QString digits;
    for (const char c : bytes)
        if (isDigit(c))
            digits += QLatin1Char(c);
    return digits;
}

bool TSerialCardFrames::Waiting() const {
    return !pending_.isEmpty() || runOpen_ || runBytes_ > 0;
}

qsizetype TSerialCardFrames::frameLimit() const {
    return qsizetype{CardDigits} + (SlackBytes > 0 ? SlackBytes : 0);
}

void TSerialCardFrames::Add(const QByteArray& read) {
    QList<Event> events;
    const char* data = read.constData();
    qsizetype start = 0;
    int digits = 0;
    for (qsizetype i = 0; i < read.size(); ++i) {
        const char c = data[i];
        if (isDigit(c)) {
            ++digits;
        } else if (isTerminator(c)) {
            frame(data + start, i - start, digits, true, events);
            start = i + 1;
            digits = 0;
        }
    }
    if (start < read.size())
        frame(data + start, read.size() - start, digits, false, events);

    if (pending_.isEmpty())
        wait_.stop();
    else
        wait_.start(WaitMs);
    // The first drop of a run is said at once, the rest when the run ends.
    if (runBytes_ > 0 && !runOpen_)
        reportRun(events);
    if (runOpen_)
        runGap_.start(RunGapMs);
    else
        runGap_.stop();
    raise(events);
}

// One frame: the bytes up to a terminator (terminated) or the read's last bytes.
void TSerialCardFrames::frame(const char* data, qsizetype size, int digits, bool terminated,
                              QList<Event>& out) {
    const qsizetype limit = frameLimit();
    // The waiting reads this one can still continue into one card; the older ones go.
    while (!pending_.isEmpty() &&
           (pendingDigits_ + digits > CardDigits || pendingBytes_ + size > limit))
        dropOldest();
    const int joinedDigits = pendingDigits_ + digits;
    const qsizetype joinedBytes = pendingBytes_ + size;

    auto takeCard = [&] {
        QString number;
        for (const Piece& p : pending_)
            number += DigitsOf(p.bytes);
        number += DigitsOf(QByteArray::fromRawData(data, size));
        pending_.clear();
        pendingBytes_ = 0;
        pendingDigits_ = 0;
        // A card ends the run of drops before it: said first.
        reportRun(out);
        runOpen_ = false;
        out.append({true, number, {}, 0});
    };

    if (joinedDigits == CardDigits) {
        takeCard();
        return;
    }
    if (joinedBytes > limit || digits > CardDigits) {
        // Too long for a card frame, and nothing waiting joins it (the loop above let it go).
        if (terminated && joinedBytes <= limit) {
            takeCard(); // a terminated frame of a longer number: the lookup decides
            return;
        }
        drop(data, size);
        return;
    }
    if (terminated) {
        if (joinedDigits > 0) {
            takeCard();
        } else {
            // Only codes and line ends: no card and nothing worth saying.
            pending_.clear();
            pendingBytes_ = 0;
        }
        return;
    }
    pending_.append({QByteArray(data, size), digits});
    pendingBytes_ += size;
    pendingDigits_ += digits;
}

void TSerialCardFrames::drop(const char* data, qsizetype size) {
    if (size <= 0)
        return;
    const qsizetype room = qMax<qsizetype>(0, DropPrefixBytes - runPrefix_.size());
    runPrefix_.append(data, qMin(room, size));
    runBytes_ += size;
}

void TSerialCardFrames::dropOldest() {
    const Piece oldest = pending_.takeFirst();
    pendingBytes_ -= oldest.bytes.size();
    pendingDigits_ -= oldest.digits;
    drop(oldest.bytes.constData(), oldest.bytes.size());
}

void TSerialCardFrames::reportRun(QList<Event>& out) {
    if (runBytes_ <= 0)
        return;
    out.append(
        {false, QString(), std::exchange(runPrefix_, QByteArray()), std::exchange(runBytes_, 0)});
    runOpen_ = true;
}

void TSerialCardFrames::raise(const QList<Event>& events) {
    std::exception_ptr error;
    for (const Event& e : events) {
        try {
            if (e.card)
                Q_EMIT Card(e.number);
            else
                Q_EMIT Dropped(e.prefix, e.bytes);
        } catch (...) {
            if (!error)
                error = std::current_exception();
        }
    }
    if (error)
        std::rethrow_exception(error);
}

void TSerialCardFrames::waitedOut() {
    QList<Event> events;
    while (!pending_.isEmpty())
        dropOldest();
    if (!runOpen_)
        reportRun(events);
    runGap_.start(RunGapMs);
    raise(events);
}

void TSerialCardFrames::runEnded() {
    QList<Event> events;
    reportRun(events);
    runOpen_ = false;
    raise(events);
}

void TSerialCardFrames::Clear() {
    pending_.clear();
    pendingBytes_ = 0;
    pendingDigits_ = 0;
    wait_.stop();
    runPrefix_.clear();
    runBytes_ = 0;
    runOpen_ = false;
    runGap_.stop();
}

} // namespace platform
