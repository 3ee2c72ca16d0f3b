#pragma once
// The network attendance-device stand-in (tools/attdevice), run as a child process and
// scripted through its standard input. Header-only: the binaries that use it get its path
// as ATTDEVICE_SIM.

#include <QProcess>
#include <QString>

namespace testsupport {

class AttDeviceSim {
public:
    AttDeviceSim() {
        process_.start(QStringLiteral(ATTDEVICE_SIM),
                       {QStringLiteral("--port"), QStringLiteral("0")});
        const QString first = line();
        if (first.startsWith(QLatin1String("listening ")))
            port_ = first.mid(10).toInt();
    }
    ~AttDeviceSim() { kill(); }
    AttDeviceSim(const AttDeviceSim&) = delete;
    AttDeviceSim& operator=(const AttDeviceSim&) = delete;

    int port() const { return port_; }
    // Sends one command line and returns the stand-in's answer.
    QString command(const QString& text) {
        process_.write(text.toUtf8() + '\n');
        return line();
    }
    void kill() {
        process_.kill();
        process_.waitForFinished(5000);
    }

private:
    QString line() {
        while (!process_.canReadLine())
            if (!process_.waitForReadyRead(5000))
                return QString();
        return QString::fromUtf8(process_.readLine()).trimmed();
    }
    QProcess process_;
    int port_ = 0;
};

} // namespace testsupport
