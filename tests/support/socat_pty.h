#pragma once
// A pseudo-terminal pair made by socat: the station opens one end (Device()) as its serial
// port, the test writes the card reader's bytes into the other. socat runs while this lives.

#include <QByteArray>
#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

namespace testsupport {

class SocatPty {
public:
    SocatPty() {
        const QString options = QStringLiteral("pty,raw,echo=0,link=");
        process_.start(QStringLiteral("socat"),
                       {options + Device(), options + dir_.filePath(QStringLiteral("reader"))});
        QDeadlineTimer deadline(10000);
        while (!(QFileInfo::exists(Device()) && QFileInfo::exists(readerEnd())) &&
               !deadline.hasExpired() && process_.state() != QProcess::NotRunning)
            QThread::msleep(10);
        fd_ = ::open(QFile::encodeName(readerEnd()).constData(), O_RDWR | O_NOCTTY);
        EXPECT_GE(fd_, 0) << "socat made no pty pair: "
                          << process_.readAllStandardError().toStdString();
    }
    ~SocatPty() { Stop(); }

    // Ends socat: the station's end hangs up, as when a reader is unplugged.
    void Stop() {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
        if (process_.state() == QProcess::NotRunning)
            return;
        process_.terminate();
        if (!process_.waitForFinished(5000)) {
            process_.kill();
            process_.waitForFinished(5000);
        }
    }
    SocatPty(const SocatPty&) = delete;
    SocatPty& operator=(const SocatPty&) = delete;

    // The end the station opens (a symbolic link to the pty).
    QString Device() const { return dir_.filePath(QStringLiteral("station")); }

    // Bytes as the card reader sends them, all of them.
    void Send(const QByteArray& bytes) {
        qsizetype done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::write(fd_, bytes.constData() + done, bytes.size() - done);
            if (n < 0) {
                ADD_FAILURE() << "write to the pty failed";
                return;
            }
            done += n;
        }
    }

private:
    QString readerEnd() const { return dir_.filePath(QStringLiteral("reader")); }

    QTemporaryDir dir_;
    QProcess process_;
    int fd_ = -1;
};

} // namespace testsupport
