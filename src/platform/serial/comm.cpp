/*
 * Opens a serial port on a thread of its own and hands its completed reads to the main thread.
 * StartComm builds a Reader whose context object, port and gap timer live on that thread, sets the
 * port up there through blocking calls, and keeps the Reader only when the port opened and took
 * every setting. On the reader thread bytes gather in pending until ReadBufferSize of them are
 * there or ReadIntervalTimeout ms pass without more; each chunk is queued to deliver on the main
 * thread with the generation of its start. StartComm and StopComm both raise generation_, so
 * deliver and deliverLost ignore whatever an earlier reader queued.
 */
#include "platform/serial/comm.h"

#include "platform/serial/settings.h"

#include <QSerialPort>
#include <QThread>
#include <QTimer>

#include <atomic>

namespace platform {

// Lives on its own thread from StartComm to StopComm; port and timer belong to that thread.
struct TComm::Reader {
    QThread thread;
    QObject* context = nullptr; // the thread's own object, for calls into it
    QSerialPort* port = nullptr;
    QTimer* gap = nullptr;
    QByteArray pending;
    // Atomic because the reader thread sets it and Active reads it on the main thread; it turns
    // false when the device goes away, while reader_ still exists.
    std::atomic<bool> open{false};

    // Runs fn on the reader's thread and waits for it.
    template <typename Fn> void call(Fn&& fn) {
        // Blocks until fn has run, so fn may capture locals by reference; the caller must not be
        // the reader thread itself, or this waits on itself.
        QMetaObject::invokeMethod(context, std::forward<Fn>(fn), Qt::BlockingQueuedConnection);
    }
};

namespace {

// Every value other than the four named ones becomes NoParity.
QSerialPort::Parity qtParity(TParity p) {
    switch (p) {
    case TParity::Odd:
        return QSerialPort::OddParity;
    case TParity::Even:
        return QSerialPort::EvenParity;
    case TParity::Mark:
        return QSerialPort::MarkParity;
    case TParity::Space:
        return QSerialPort::SpaceParity;
    case TParity::None:
        break;
    }
    return QSerialPort::NoParity;
}

// Every value other than the two named ones becomes OneStop.
QSerialPort::StopBits qtStopBits(TStopBits s) {
    switch (s) {
    case TStopBits::OnePointFive:
        return QSerialPort::OneAndHalfStop;
    case TStopBits::Two:
        return QSerialPort::TwoStop;
    case TStopBits::One:
        break;
    }
    return QSerialPort::OneStop;
}

} // namespace

TComm::TComm(QObject* owner) : QObject(owner) {}

TComm::~TComm() {
    StopComm();
}

bool TComm::Active() const {
    return reader_ && reader_->open.load();
}

void TComm::StartComm() {
    // A Reader that lost its device is torn down before a fresh one opens; an open one is left
    // alone.
    if (reader_) {
        if (Active())
            return;
        StopComm(); // the device went away: start afresh
    }
    // The device is looked up on every start, so new serial settings take effect at the next
    // StartComm, and DevicePath names it even when opening fails.
    device_ = SerialDeviceFor(GetSerialSettings(), CommName);
    if (device_.isEmpty())
        throw ECommsError(
            QStringLiteral("%1: no serial device is configured for this port").arg(CommName));

    auto reader = std::make_unique<Reader>();
    // No parent, so it can move to the thread; it is deleted by hand once that thread has stopped.
    reader->context = new QObject();
    reader->context->moveToThread(&reader->thread);
    reader->thread.setObjectName(QStringLiteral("serial ") + CommName);
    reader->thread.start();

    Reader* r = reader.get();
    QString error;
    const quint64 generation = ++generation_;
    TComm* self = this;
    // Zero or negative settings become 1 ms and 1 byte; a limit of 1 makes every byte a read of
    // its own.
    const int interval = ReadIntervalTimeout > 0 ? ReadIntervalTimeout : 1;
    const qsizetype limit = ReadBufferSize > 0 ? ReadBufferSize : 1;

    // The by-reference captures (error, device_ and the settings) are valid because call waits for
    // the lambda to finish.
    r->call([&, r, generation, self, interval, limit] {
        r->port = new QSerialPort(r->context);
        r->port->setPortName(device_);
        if (!r->port->open(QIODevice::ReadWrite)) {
            error = r->port->errorString();
            return;
        }
        // The chain stops at the first setting the device refuses, so errorString describes that
        // one; ByteSize 5 to 8 match Qt's DataBits values.
        const bool settled = r->port->setBaudRate(BaudRate) &&
                             r->port->setDataBits(static_cast<QSerialPort::DataBits>(ByteSize)) &&
                             r->port->setParity(qtParity(Parity)) &&
                             r->port->setStopBits(qtStopBits(StopBits)) &&
                             r->port->setFlowControl(XonXoffFlow ? QSerialPort::SoftwareControl
                                                                 : QSerialPort::NoFlowControl);
        if (!settled) {
            error = r->port->errorString();
            r->port->close();
            return;
        }
        // A pty or an adapter without modem lines refuses these; the reader works without.
        r->port->setDataTerminalReady(DtrOn);
        r->port->setRequestToSend(RtsOn);
        // Drops any error left by the refused modem lines before errorOccurred is connected below.
        r->port->clearError();

        r->gap = new QTimer(r->context);
        r->gap->setSingleShot(true);
        r->gap->setTimerType(Qt::PreciseTimer);
        r->gap->setInterval(interval);

        // TComm outlives every send: StopComm waits on this thread before it goes.
        auto send = [generation, self](const QByteArray& bytes) {
            QMetaObject::invokeMethod(
                self, [self, generation, bytes] { self->deliver(generation, bytes); },
                Qt::QueuedConnection);
        };
        // Fires after interval ms with no new bytes and sends what is left below the limit as one
        // read.
        QObject::connect(r->gap, &QTimer::timeout, r->context, [r, send] {
            if (!r->pending.isEmpty())
                send(std::exchange(r->pending, QByteArray()));
        });
        // Example with limit 2048: 5000 bytes arrive, two reads of 2048 go at once and 904 wait;
        // every readyRead restarts the gap, so those 904 go only after a full silence.
        QObject::connect(r->port, &QSerialPort::readyRead, r->context, [r, send, limit] {
            r->pending += r->port->readAll();
            while (r->pending.size() >= limit) {
                send(r->pending.left(limit));
                r->pending.remove(0, limit);
            }
            if (r->pending.isEmpty())
                r->gap->stop();
            else
                r->gap->start();
        });
        QObject::connect(r->port, &QSerialPort::errorOccurred, r->context,
                         [r, send, generation, self](QSerialPort::SerialPortError e) {
                             // The device is gone (unplugged, the pty's other end closed; a hung-up
                             // tty fails every read): hand over what arrived, stop reading instead
                             // of failing again at once, and say so.
                             if (e != QSerialPort::ResourceError && e != QSerialPort::ReadError)
                                 return;
                             // After the first loss the port is closed; any further errors from it
                             // are ignored.
                             if (!r->open)
                                 return;
                             r->gap->stop();
                             if (!r->pending.isEmpty())
                                 send(std::exchange(r->pending, QByteArray()));
                             r->port->close();
                             r->open = false;
                             // Queued after the last flush, so the main thread gets Lost after the
                             // final ReceiveData.
                             QMetaObject::invokeMethod(
                                 self, [self, generation] { self->deliverLost(generation); },
                                 Qt::QueuedConnection);
                         });
        r->open = true;
    });

    // The port failed to open or refused a setting: the thread and context go, the Reader is
    // destroyed as the exception leaves, and reader_ stays as it was.
    if (!r->open) {
        r->call([r] {
            delete r->port;
            r->port = nullptr;
        });
        r->thread.quit();
        r->thread.wait();
        delete r->context;
        throw ECommsError(QStringLiteral("%1 (%2): %3").arg(CommName, device_, error));
    }
    reader_ = std::move(reader);
}

void TComm::StopComm() {
    if (!reader_)
        return;
    // Raised before the teardown, so reads and losses still queued for the main thread are
    // dropped.
    ++generation_; // reads already queued for the main thread are dropped
    Reader* r = reader_.get();
    // Timer and port belong to the reader thread and are deleted there.
    r->call([r] {
        delete r->gap;
        r->gap = nullptr;
        if (r->port)
            r->port->close();
        delete r->port;
        r->port = nullptr;
        r->open = false;
    });
    // The thread must have finished before its context is deleted on this thread.
    r->thread.quit();
    r->thread.wait();
    delete r->context;
    reader_.reset();
}

// Runs on the main thread; a generation from an earlier start means a stopped or replaced reader.
void TComm::deliver(quint64 generation, const QByteArray& bytes) {
    if (generation != generation_)
        return;
    Q_EMIT ReceiveData(bytes);
}

void TComm::deliverLost(quint64 generation) {
    if (generation != generation_)
        return;
    Q_EMIT Lost();
}

} // namespace platform
