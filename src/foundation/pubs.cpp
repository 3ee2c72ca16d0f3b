/*
 * Helpers shared across the station. GetConnectionString relies on SplitString to take apart the
 * password text, and ShowMsg gives every box the kMsgCaption caption.
 */
#include "foundation/pubs.h"

#include "platform/errors.h"
#include "platform/system/system.h"

#include <cmath>
#include <limits>

namespace foundation {

QString GetConnectionString(const QString& server, const QString& catalog, const QString& kind,
                            const QString& passwordText) {
    // Any kind but "SQL" (case-sensitive) gives the file-database string with catalog as its data
    // source; server and passwordText are then not used.
    if (kind != QLatin1String("SQL"))
        return QStringLiteral("Provider=Microsoft.Jet.OLEDB.4.0;Data Source=") + catalog +
               QStringLiteral(";Persist Security Info=False");
    // passwordText holds the password, then optionally the login after a carriage return:
    // "pw\rsa2" gives password "pw" and login "sa2", while an empty text gives an empty password
    // and login "sa".
    const TSplitArray pieces = SplitString(passwordText, QChar(13));
    const QString password = pieces.isEmpty() ? QString() : pieces[0];
    const QString login = pieces.size() >= 2 ? pieces[1] : QStringLiteral("sa");
    return QStringLiteral("Provider=SQLOLEDB;Password=%1;Persist Security Info=True;User "
                          "ID=%2;Initial Catalog=%3;Data Source=%4")
        .arg(password, login, catalog, server);
}

TSplitArray SplitString(const QString& text, QChar sep) {
    TSplitArray result;
    // An empty text gives an empty list, not one empty token; otherwise n separators give n+1
    // tokens, so "a,,b" split on ',' gives "a", "" and "b".
    if (text.isEmpty())
        return result;
    QString token;
    for (QChar c : text) {
        if (c == sep) {
            result.append(token);
            token.clear();
        } else {
            token.append(c);
        }
    }
    result.append(token);
    return result;
}

int ShowMsg(const QString& text, int style) {
    unsigned flags = static_cast<unsigned>(style);
    // Styles 0 and 4 select preset icon and button pairs; any other value goes to MessageBox
    // unchanged as its flags, and the pressed button comes back.
    if (style == 0)
        flags = platform::MB_ICONINFORMATION | platform::MB_OK;
    else if (style == 4)
        flags = platform::MB_ICONQUESTION | platform::MB_YESNO;
    return platform::MessageBox(text, kMsgCaption, flags);
}

void SetBusyCursor(bool busy) {
    platform::SetScreenCursor(busy ? platform::crHourGlass : platform::crDefault);
}

QString LeftStr(const QString& text, int n) {
    if (n <= 0)
        return QString();
    // A count beyond the length gives the whole text.
    return text.left(n);
}

void Delay(int32_t ms, const std::function<bool()>& done) {
    const uint32_t start = platform::GetTickCount();
    for (;;) {
        // Events run before done is asked, so a zero or negative ms still processes one batch
        // before returning.
        platform::ProcessMessages();
        if (done && done())
            return;
        const uint32_t now = platform::GetTickCount();
        // The difference stays right across the unsigned wrap; the signed test ends the
        // wait early when the counter passes 2^31 during it.
        const int32_t elapsed = static_cast<int32_t>(now - start);
        if (elapsed >= ms || static_cast<int32_t>(now) < static_cast<int32_t>(start))
            return;
        // Sleeps at most the remaining time: with ms 100 and 30 elapsed, at most 70.
        platform::WaitForMessages(ms - elapsed);
    }
}

TDateTime MinutesToTime(int32_t n) {
    if (n < 0 || n > 1439)
        throw platform::EConvertError(QStringLiteral("Invalid argument to time encode"));
    // Minutes of the day, 0 to 1439: 605 gives 10:05:00.
    return platform::EncodeTime(n / 60, n % 60, 0, 0);
}

int64_t RoundHalfUp(double x) {
    // The bound is 2^63, the first magnitude that does not fit int64_t; NaN also fails this test
    // and raises.
    if (!(std::fabs(x) < 9.2233720368547758e18))
        throw platform::EIntOverflow(QStringLiteral("Integer overflow"));
    const int64_t t = static_cast<int64_t>(std::trunc(x));
    // The fraction decides: 2.5 gives t 2 and fraction 0.5, so 3, while 2.4 stays 2.
    if (x - static_cast<double>(t) >= 0.5) {
        if (t == std::numeric_limits<int64_t>::max())
            throw platform::EIntOverflow(QStringLiteral("Integer overflow"));
        return t + 1;
    }
    return t;
}

TDateTime FirstDayOfMonth(TDateTime d) {
    int y, m, day;
    platform::DecodeDate(d, y, m, day);
    // The time of day of d is not passed on.
    return platform::EncodeDate(y, m, 1);
}

} // namespace foundation
