/*
 * Builds the station's data module and answers the queries that read from its main connection. The
 * constructor creates every component as a child of the module, so they are released with it, and
 * ties the date query and the shared command to acDaZuz; the UDP and TCP ports are left at 0
 * there. The global Sysset points at the one instance and is cleared when that instance is
 * destroyed. The UDP listener passes each datagram to udpMainUDPRead, which records the server's
 * address and reconnects the database when the server sends its notice.
 */
#include "core/sysset.h"

#include "foundation/pubs.h"
#include "foundation/safeobj.h"
#include "platform/convert.h"
#include "platform/system/system.h"
#include "platform/text/encoding.h"

#include <QDate>
#include <QRegularExpression>

#include <exception>
#include <memory>

namespace core {

namespace {

// ---- Statements of this unit ----
// clang-format off

// The business date the back office sets.
const QString kSysDate = QStringLiteral(R"(Select SP_Value from ZR_SYSPARA
Where SP_Name='系统日期')");

// The server's clock is read through the alias DataServerDate.
const QString kServerNow = QStringLiteral(R"(SELECT GetDate() as DataServerDate)");

const QString kDbVersion = QStringLiteral(R"(Select SP_Value from ZR_SYSPARA
Where SP_Name='收银系统版本号')");

// clang-format on

} // namespace

TSysset* Sysset = nullptr;

TSysset::TSysset(QObject* owner) : QObject(owner) {
    setObjectName(QStringLiteral("Sysset"));
    acDaZuz = new platform::TADOConnection(this);
    acDaZuz->setObjectName(QStringLiteral("acDaZuz"));
    acDaZuz->SetLoginPrompt(false);

    qrySysDate = new platform::TADOQuery(this);
    qrySysDate->setObjectName(QStringLiteral("qrySysDate"));
    qrySysDate->SetConnection(acDaZuz);
    // The text is set only here; GetSysDate just closes the query and opens it again.
    qrySysDate->SQL().SetText(kSysDate);

    acCmd = new platform::TADOCommand(this);
    acCmd->setObjectName(QStringLiteral("acCmd"));
    acCmd->SetConnection(acDaZuz);

    udpMain = new platform::TIdUDPServer(this);
    udpMain->setObjectName(QStringLiteral("udpMain"));
    udpMain->DefaultPort = 0;
    udpMain->OnUDPRead = [this](const QByteArray& data, const QString& peerIp, quint16) {
        udpMainUDPRead(data, peerIp);
    };

    rmMyReport = new platform::TRMReport(this);
    rmMyReport->setObjectName(QStringLiteral("rmMyReport"));

    conBioGate = new platform::TADOConnection(this);
    conBioGate->setObjectName(QStringLiteral("conBioGate"));
    conBioGate->SetLoginPrompt(false);

    tcpMyClient = new platform::TIdTCPClient(this);
    tcpMyClient->setObjectName(QStringLiteral("tcpMyClient"));
    tcpMyClient->Port = 0;
}

// Destroying an instance other than the global one leaves Sysset as it is.
TSysset::~TSysset() {
    if (Sysset == this)
        Sysset = nullptr;
}

namespace {

// Exactly "yyyy-MM-dd" and a day of the calendar.
bool IsBusinessDate(const QString& text) {
    // The pattern rejects 2024-1-5 and any text around the date. QDate then rejects dates such as
    // 2024-02-30 that fit the pattern.
    static const QRegularExpression form(QStringLiteral("^[0-9]{4}-[0-9]{2}-[0-9]{2}$"));
    return form.match(text).hasMatch() &&
           QDate::fromString(text, QStringLiteral("yyyy-MM-dd")).isValid();
}

} // namespace

QString TSysset::GetSysDate() {
    // Closing first makes the open below read the row again rather than keep an earlier result.
    if (qrySysDate->Active())
        qrySysDate->Close();
    // A date that cannot be read is no date: the PC's calendar may stand on another day.
    if (!foundation::OpenQuery(*qrySysDate))
        return QString();
    // A missing row is not an error: the PC's date is used, in the same form.
    if (qrySysDate->RecordCount() == 0)
        return platform::FormatDateTime(QStringLiteral("yyyy-mm-dd"), platform::Date());
    // Keys, literals and parameters of the day all use this text, so it takes one form.
    const QString value = qrySysDate->FieldByName(QStringLiteral("SP_Value")).AsString().trimmed();
    return IsBusinessDate(value) ? value : QString();
}

platform::TDateTime ReadServerClock(platform::TADOConnection& connection) {
    // The query belongs to this call, so any connection may be passed. If Open raises, the query
    // is released as it leaves scope.
    platform::TADOQuery query;
    query.SetConnection(&connection);
    query.SQL().Add(kServerNow);
    query.Open();
    const platform::TDateTime result =
        query.FieldByName(QStringLiteral("DataServerDate")).AsDateTime();
    query.Close();
    return result;
}

platform::TDateTime GetServerDateTime() {
    return ReadServerClock(*Sysset->acDaZuz);
}

int TSysset::GetDbVersion() {
    std::unique_ptr<platform::TADOQuery> query(new platform::TADOQuery());
    query->SetConnection(acDaZuz);
    query->SQL().SetText(kDbVersion);
    query->Open();
    // An SP_Value of 612 gives 612, that is 6.12. Text that is no number raises from StrToInt.
    int result = 600;
    if (query->RecordCount() > 0)
        result = platform::StrToInt(query->FieldByName(QStringLiteral("SP_Value")).AsString());
    query->Close();
    return result;
}

void TSysset::SendUdpCommand(const QString& text) {
    udpMain->Send(BroadcastAddress, platform::LowUInt16(UdpPort), platform::ToGbk(text));
}

void TSysset::udpMainUDPRead(const QByteArray& data, const QString& peerIp) {
    // Only the first three bytes form the code; the rest of the datagram is ignored.
    const QByteArray code = data.left(3);
    if (code == "910")
        ServerIP = peerIp;
    // A reconnect is tried only while the connection is down, so a 202 notice that arrives while
    // connected does nothing.
    if (code == "202" && !acDaZuz->Connected()) {
        try {
            acDaZuz->SetConnected(true);
        } catch (const std::exception&) {
            // Still unreachable: the next notice tries again.
            acDaZuz->SetConnected(false);
            return;
        }
        // The message appears only once Connected reports true after the attempt.
        if (acDaZuz->Connected())
            foundation::ShowMsg(QStringLiteral("网络数据已恢复连接!"));
    }
}

QString GetComputerNameStr() {
    QString name;
    // A name longer than 15 characters is treated like a name that could not be read.
    if (!platform::GetComputerName(name) || name.size() > 15)
        return QString();
    return name;
}

} // namespace core
