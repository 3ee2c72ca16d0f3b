#pragma once
// The serial port of the card reader. It opens a port by its platform name ("COM2", mapped
// to a device by the serial settings) and raises ReceiveData on the main thread once per
// completed read: the bytes that arrived with no gap longer than ReadIntervalTimeout, or
// the first ReadBufferSize of them. Reads run on a thread of their own, so a busy main
// thread neither joins two reads nor splits one.

#include "platform/errors.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <cstdint>
#include <memory>

namespace platform {

// The port cannot be opened: no device for its name, no such device, in use, not a
// serial device, or a setting the device refuses.
class ECommsError : public Exception {
public:
    using Exception::Exception;
};

enum class TParity { None, Odd, Even, Mark, Space };
enum class TStopBits { One, OnePointFive, Two };

class TComm : public QObject {
    Q_OBJECT
public:
    explicit TComm(QObject* owner = nullptr);
    ~TComm() override; // closes the port

    // Settings, taken when the port opens.
    QString CommName = QStringLiteral("COM2");
    int32_t BaudRate = 9600;
    int ByteSize = 8;
    TParity Parity = TParity::None;
    TStopBits StopBits = TStopBits::One;
    bool DtrOn = true;       // ignored by devices without the line (a pty)
    bool RtsOn = true;       // likewise
    bool XonXoffFlow = true; // in both directions, XON 17 and XOFF 19: those bytes never arrive
    int ReadIntervalTimeout = 100; // ms of silence that complete a read
    int ReadBufferSize = 2048;     // bytes that complete a read at once

    // Opens the port; raises ECommsError. Opening an open port does nothing. A port whose
    // device went away (unplugged, hung up) stops reading and is no longer Active.
    void StartComm();
    // Closes the port; a read not yet complete is dropped. Closing a closed port does nothing.
    void StopComm();
    bool Active() const;
    // The device the port opened (or last tried).
    QString DevicePath() const { return device_; }

Q_SIGNALS:
    // One completed read.
    void ReceiveData(const QByteArray& buffer);
    // The open port's device went away (unplugged, hung up): raised once, after the last
    // read it delivered. The port is no longer Active; StartComm tries it again.
    void Lost();

private:
    struct Reader;
    void deliver(quint64 generation, const QByteArray& bytes);
    void deliverLost(quint64 generation);

    QString device_;
    std::unique_ptr<Reader> reader_;
    quint64 generation_ = 0;
};

} // namespace platform
