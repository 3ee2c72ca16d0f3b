// The runtime folder a station takes when the session gives it none.
#include "platform/application.h"

#include "platform/errors.h"
#include "support/recording_message_box.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// The variables the folder depends on, put back afterwards.
class RuntimeFolderTest : public testing::Test {
protected:
    // Saves both variables, including whether they were set at all. It then points TMPDIR at a
    // private temporary folder and unsets XDG_RUNTIME_DIR, so PrepareRuntimeFolder has to make its
    // own folder under TMPDIR.
    RuntimeFolderTest()
        : hadRuntime_(qEnvironmentVariableIsSet("XDG_RUNTIME_DIR")),
          runtime_(qgetenv("XDG_RUNTIME_DIR")), hadTmp_(qEnvironmentVariableIsSet("TMPDIR")),
          tmp_(qgetenv("TMPDIR")) {
        qputenv("TMPDIR", QFile::encodeName(temp.path()));
        qunsetenv("XDG_RUNTIME_DIR");
    }
    ~RuntimeFolderTest() override {
        restore("XDG_RUNTIME_DIR", hadRuntime_, runtime_);
        restore("TMPDIR", hadTmp_, tmp_);
    }

    // The path is TMPDIR, then station-runtime-, then the user id; uid 1000 under /tmp/x gives
    // /tmp/x/station-runtime-1000.
    QString expected() const {
        return temp.path() + QStringLiteral("/station-runtime-") + QString::number(::getuid());
    }
    // lstat reports a symbolic link itself rather than its target. Only the permission bits are
    // kept, and -1 means nothing is there.
    static int mode(const QString& path) {
        struct stat st {};
        if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
            return -1;
        return static_cast<int>(st.st_mode & 0777);
    }

    QTemporaryDir temp;

private:
    // A variable that was unset before is unset again, instead of being left set to an empty
    // value.
    static void restore(const char* name, bool had, const QByteArray& value) {
        if (had)
            qputenv(name, value);
        else
            qunsetenv(name);
    }
    bool hadRuntime_;
    QByteArray runtime_;
    bool hadTmp_;
    QByteArray tmp_;
};

} // namespace

TEST_F(RuntimeFolderTest, AFolderOfItsOwnWhenTheSessionHasNone) {
    // The chosen folder is also exported as XDG_RUNTIME_DIR for the rest of the process.
    EXPECT_EQ(platform::PrepareRuntimeFolder(), expected());
    EXPECT_EQ(qEnvironmentVariable("XDG_RUNTIME_DIR"), expected());
    EXPECT_TRUE(QFileInfo(expected()).isDir());
    EXPECT_EQ(mode(expected()), 0700);
    // A second start finds it and takes it again.
    EXPECT_EQ(platform::PrepareRuntimeFolder(), expected());
}

TEST_F(RuntimeFolderTest, AFolderOthersCouldReadIsClosedFirst) {
    // The mode given to mkdir is narrowed by the umask, so chmod makes the folder really 0755. The
    // call must then close it to 0700.
    ASSERT_EQ(::mkdir(QFile::encodeName(expected()).constData(), 0755), 0);
    ::chmod(QFile::encodeName(expected()).constData(), 0755);
    EXPECT_EQ(platform::PrepareRuntimeFolder(), expected());
    EXPECT_EQ(mode(expected()), 0700);
}

TEST_F(RuntimeFolderTest, ALinkInItsPlaceIsNotFollowed) {
    QTemporaryDir elsewhere;
    ASSERT_TRUE(QFile::link(elsewhere.path(), expected()));
    // An empty result together with an unset variable means no runtime folder at all.
    EXPECT_EQ(platform::PrepareRuntimeFolder(), QString());
    EXPECT_FALSE(qEnvironmentVariableIsSet("XDG_RUNTIME_DIR"));
}

TEST_F(RuntimeFolderTest, TheSessionsFolderIsKept) {
    // A folder already given by the session is returned as it is, and nothing is made under
    // TMPDIR.
    qputenv("XDG_RUNTIME_DIR", "/run/user/4242");
    EXPECT_EQ(platform::PrepareRuntimeFolder(), QStringLiteral("/run/user/4242"));
    EXPECT_FALSE(QFileInfo::exists(expected()));
}

namespace {

// Collects the text of every Qt log message while keepMessage is installed.
QStringList g_logged;

void keepMessage(QtMsgType, const QMessageLogContext&, const QString& text) {
    g_logged.append(text);
}

} // namespace

// SQLite's English texts reach the employee in the station's words under the system
// caption; the technical text goes to the log. Other errors keep their own text and the
// application's caption.
TEST(ErrorBox, DatabaseTextsInTheStationsWords) {
    struct Case {
        const char* technical;
        bool database;
        const char* shown; // empty: the technical text itself
    };
    const Case cases[] = {
        {"database is locked", true, "数据库正忙，请稍后再试！"},
        {"database or disk is full", true, "数据库所在磁盘已满，请联系管理员！"},
        {"unable to open database file", true, "无法打开数据库文件，请检查数据库设置！"},
        {"near \"Selct\": syntax error", true, ""},
        {"database is locked", false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.technical);
        testsupport::RecordingMessageBox boxes;
        g_logged.clear();
        // The previous handler is put back before any assertion, since a failing ASSERT would
        // return and leave keepMessage installed.
        const QtMessageHandler previous = qInstallMessageHandler(keepMessage);
        const QString technical = QString::fromUtf8(c.technical);
        if (c.database)
            platform::ShowErrorBox(
                platform::EOleException(technical, platform::EOleException::E_FAIL_CODE),
                QStringLiteral("title"));
        else
            platform::ShowErrorBox(platform::Exception(technical), QStringLiteral("title"));
        qInstallMessageHandler(previous);

        ASSERT_EQ(boxes.shown.size(), 1);
        // A case with no replacement text expects the technical text under the caller's caption
        // and nothing logged. A replaced one expects the station's text under the system caption,
        // with the technical text in the log.
        const bool own = *c.shown != '\0';
        EXPECT_EQ(boxes.shown[0].text, own ? QString::fromUtf8(c.shown) : technical);
        EXPECT_EQ(boxes.shown[0].caption,
                  own ? QStringLiteral("系统提示") : QStringLiteral("title"));
        EXPECT_EQ(g_logged.join(QLatin1Char('\n')).contains(technical), own);
    }
}
