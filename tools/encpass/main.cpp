// Prints the stored form of a database password, for the key "数据库登录密码_SA" of
// Sysconf.ini: hexadecimal text of an 8-byte random header and the AES-128-ECB cipher text
// of the password (with "\r" and the login when one is given), zero-filled to whole blocks.
//
//   encpass [--key TEXT] [--login NAME] PASSWORD
//
// The key text is the station's AesKeyText setting (default F3D0C7). The password is
// taken as GBK bytes.
#include "platform/text/encoding.h"
#include "support/aes_encrypt_for_tests.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QRandomGenerator>
#include <QTextStream>

namespace {

bool trimmable(char c) {
    return static_cast<unsigned char>(c) <= 32;
}

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    QCommandLineParser p;
    p.setApplicationDescription(QStringLiteral("Stored form of a database password."));
    p.addHelpOption();
    p.addOption({QStringLiteral("key"), QStringLiteral("Key text (default F3D0C7)."),
                 QStringLiteral("text"), QStringLiteral("F3D0C7")});
    p.addOption({QStringLiteral("login"), QStringLiteral("SQL Server login (default sa)."),
                 QStringLiteral("name")});
    p.addPositionalArgument(QStringLiteral("password"), QStringLiteral("The password."));
    p.process(app);

    QTextStream err(stderr);
    if (p.positionalArguments().size() != 1) {
        err << "usage: encpass [--key TEXT] [--login NAME] PASSWORD\n";
        return 2;
    }
    const QByteArray password = platform::ToGbk(p.positionalArguments().at(0));
    // The station trims blanks and control characters from both ends after decrypting.
    if (!password.isEmpty() && (trimmable(password.front()) || trimmable(password.back()))) {
        err << "encpass: a password may not begin or end with a blank or control character\n";
        return 2;
    }
    QByteArray plain = password;
    if (p.isSet(QStringLiteral("login")))
        plain += '\r' + platform::ToGbk(p.value(QStringLiteral("login")));

    QByteArray header(8, '\0');
    for (char& c : header)
        c = static_cast<char>(QRandomGenerator::system()->bounded(256));
    QTextStream(stdout) << testsupport::MakeStoredPasswordForTests(
                               plain, platform::ToGbk(p.value(QStringLiteral("key"))), 0, header)
                        << '\n';
    return 0;
}
