#include "core/sysset.h"

#include "foundation/pubs.h"
#include "foundation/safeobj.h"

#include <memory>

namespace core {

TSysset* Sysset = nullptr;

TSysset::TSysset(QObject* owner) : QObject(owner) {
    setObjectName(QStringLiteral("Sysset"));
    acDaZuz = new platform::TADOConnection(this);
    acDaZuz->setObjectName(QStringLiteral("acDaZuz"));
    acDaZuz->SetLoginPrompt(false);

    qrySysDate = new platform::TADOQuery(this);
    qrySysDate->setObjectName(QStringLiteral("qrySysDate"));
    qrySysDate->SetConnection(acDaZuz);
    qrySysDate->SQL().Add(QStringLiteral("Select SP_Value from Zr_SysPara "));
    qrySysDate->SQL().Add(QStringLiteral("Where SP_Name='系统日期'"));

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

TSysset::~TSysset() {
    if (Sysset == this)
        Sysset = nullptr;
}

QString TSysset::GetSysDate() {
    QString result = platform::DateToStr(platform::Date());
    if (qrySysDate->Active())
        qrySysDate->Close();
    if (foundation::OpenQuery(*qrySysDate) && qrySysDate->RecordCount() > 0)
        result = qrySysDate->FieldByName(QStringLiteral("SP_Value")).AsString();
    return result;
}

platform::TDateTime GetServerDateTime() {
    std::unique_ptr<platform::TADOQuery> query(new platform::TADOQuery());
    query->SetConnection(Sysset->acDaZuz);
    query->SQL().Add(QStringLiteral("SELECT GetDate() as DataServerDate"));
    query->Open();
    const platform::TDateTime result =
        query->FieldByName(QStringLiteral("DataServerDate")).AsDateTime();
    query->Close();
    return result;
}

// Filled in with the start-up.
int TSysset::GetDbVersion() {
    return 600;
}
void TSysset::SendUdpCommand(const QString&) {}
void TSysset::udpMainUDPRead(const QByteArray&, const QString&) {}
QString GetComputerNameStr() {
    return QString();
}

} // namespace core
