#pragma once
// The station's one data module: the database connections, the shared command, the UDP
// listener, the TCP link, the report component and the configuration read at start-up.

#include "foundation/aes_key_default.h"
#include "platform/datetime.h"
#include "platform/db/command.h"
#include "platform/db/connection.h"
#include "platform/db/query.h"
#include "platform/net/tcp.h"
#include "platform/net/udp.h"
#include "platform/report/report.h"

#include <QObject>
#include <QString>

#include <cstdint>

namespace core {

class TSysset : public QObject {
    Q_OBJECT
public:
    explicit TSysset(QObject* owner = nullptr);
    ~TSysset() override;

    // Components, in creation order.
    platform::TADOConnection* acDaZuz;
    platform::TADOQuery* qrySysDate;
    platform::TADOCommand* acCmd;
    platform::TIdUDPServer* udpMain;
    platform::TRMReport* rmMyReport;
    platform::TADOConnection* conBioGate;
    platform::TIdTCPClient* tcpMyClient;

    // Configuration, filled at start-up.
    int32_t UdpPort = 0;
    QString ComputerName;
    QString DbPasswordCipher;
    QString DbPassword;
    QString ServerIP;
    QString ExePath;
    QString ClerkName; // never assigned at this station: always empty
    QString ReaderComPort;
    int32_t EmpCardType = 0;
    int16_t M1ReaderModel = 0;
    int16_t AttendInterface = 0;
    int16_t BirthdayRemindDays = 0;
    int16_t PermitRemindDays = 0;
    int16_t ModelTicketMode = 0;
    bool PrintTicketAfterTopUp = false;
    int16_t FineSlipCopies = 0;
    int16_t TicketCopies = 0;
    bool UsePoliceFingerprint = false;
    QString PoliceFpServer;
    QString PoliceFpDbName;
    QString PoliceFpDbPassword;

    // Settings of this machine's layers (section [Station] of Sysconf.ini).
    // Where the broadcasts go; a test or a single-machine venue points it at loopback.
    QString BroadcastAddress = QStringLiteral("255.255.255.255");
    // Key text of the stored database password.
    QString AesKeyText = QString::fromLatin1(foundation::kDefaultAesKeyText);
    // Whether start-up sets the PC clock to the server's; off, it still reads the server time.
    bool SetPcClock = true;
    // How long a second swipe of the same card is taken for the first one and ignored; 0: never.
    int RepeatSwipeSeconds = 60;

    // The database version with two implied decimals (600 = 6.00); 600 without the row.
    // Database and conversion errors reach the caller.
    int GetDbVersion();
    // One datagram with the bytes of text (GBK) to BroadcastAddress, port UdpPort.
    void SendUdpCommand(const QString& text);
    // The business date "yyyy-MM-dd": the parameter 系统日期 without surrounding blanks, or
    // the PC's date when the venue has no such row. Empty text when the parameter cannot be
    // read (the connection is down, the query fails) or is not exactly such a date: the
    // caller then has no business date and books nothing. Never raises.
    QString GetSysDate();
    // The main server's notices: "910" names the server, "202" says the database is back.
    void udpMainUDPRead(const QByteArray& data, const QString& peerIp);
};

// The one instance, created by the program block before anything else.
extern TSysset* Sysset;

// The computer's name, or empty text when it is longer than 15 characters or unknown.
QString GetComputerNameStr();
// The database server's clock, read on the main connection.
platform::TDateTime GetServerDateTime();
// The same clock read on the given connection; errors raise.
platform::TDateTime ReadServerClock(platform::TADOConnection& connection);

} // namespace core
