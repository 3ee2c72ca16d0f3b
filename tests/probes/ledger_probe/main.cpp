// Another station on the same database: books one kind of ledger movement for a run of
// employees, as identifications at that station would.
//
//   ledger_probe SQLITE_FOLDER CATALOG ACTION FIRST_ID COUNT
//
// ACTION is "balance" (the one-card balance, which opens the period), "buy" (a ticket of
// 100, no deposit), "refund" (the business date's ticket), "fine-ticket" or "fine-card" (a
// special day's fine of 30 in the ticket ledger or the one-card ledger). The probe
// connects, writes "ready", and starts when a line arrives on standard input, so that
// several probes start at the same moment.
#include "core/sysset.h"
#include "core/ykt.h"
#include "foundation/pubs.h"
#include "platform/datetime.h"
#include "platform/db/settings.h"
#include "terminal/rskaoqindaka.h"

#include <QApplication>

#include <cstdio>
#include <iostream>
#include <string>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 6) {
        std::fprintf(stderr, "usage: ledger_probe SQLITE_FOLDER CATALOG ACTION FIRST_ID COUNT\n");
        return 2;
    }
    platform::DbSettings settings;
    settings.sqliteFolder = args[1];
    platform::SetDbSettings(settings);
    platform::FormatSettings().ShortDateFormat = QStringLiteral("yyyy-MM-dd");
    platform::FormatSettings().DateSeparator = QLatin1Char('-');
    platform::FormatSettings().LongTimeFormat = QStringLiteral("hh:mm");
    const QString action = args[3];
    const int first = args[4].toInt();
    const int count = args[5].toInt();

    try {
        core::TSysset sysset;
        core::Sysset = &sysset;
        sysset.acDaZuz->SetConnectionString(foundation::GetConnectionString(
            QStringLiteral("127.0.0.1"), args[2], QStringLiteral("SQL"), QStringLiteral("pw")));
        sysset.acDaZuz->SetConnected(true);
        sysset.AttendInterface = -1;
        sysset.PrintTicketAfterTopUp = false;
        sysset.ModelTicketMode = action == u"fine-ticket" ? 0 : 1;
        terminal::TfrmRSKaoQinDaKa window;

        std::printf("ready\n");
        std::fflush(stdout);
        std::string go;
        std::getline(std::cin, go);

        const QString day = sysset.GetSysDate();
        const platform::TDateTime clock =
            platform::StrToDate(day) + platform::EncodeTime(20, 15, 0, 0);
        for (int i = 0; i < count; ++i) {
            const QString id = QString::number(first + i);
            const QString empNo = QStringLiteral("E") + id;
            if (action == u"balance")
                core::GetYKTBalance(*sysset.acDaZuz, day, QString(), id, false);
            else if (action == u"buy")
                window.BuyTableTicket(id, empNo, 0, 100, day, clock);
            else if (action == u"refund")
                window.RefundTableTicket(id, empNo, day, clock + 0.25);
            else
                window.ApplyLateFine(id, empNo, clock, true, 30, QStringLiteral("节日"));
        }
        std::printf("done\n");
        std::fflush(stdout);
    } catch (const platform::Exception& e) {
        std::fprintf(stderr, "%s\n", qPrintable(e.message()));
        return 1;
    }
    return 0;
}
