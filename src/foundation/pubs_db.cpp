// The guarded opening of queries and the SQL error file.

#include "foundation/pubs.h"

#include "platform/db/query.h"
#include "platform/errors.h"
#include "platform/text/encoding.h"

#include <QFile>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace foundation {

namespace {

const char kSqlErrorLog[] = "SQLError.log";

// Replaces SQLError.log with the statement, in one write. The file is held with an
// exclusive lock while it is written, so a second writer at the same moment writes
// nothing; any failure leaves it at that.
void writeSqlErrorLog(const QString& sql) {
    const int fd = ::open(kSqlErrorLog, O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0)
        return;
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::ftruncate(fd, 0) == 0) {
        const QByteArray bytes = platform::ToGbk(sql);
        ssize_t written = ::write(fd, bytes.constData(), static_cast<size_t>(bytes.size()));
        (void)written;
    }
    ::close(fd);
}

} // namespace

void OpenQueryOrRaise(platform::TADOQuery& query) {
    try {
        query.Open();
    } catch (const platform::EOleException& e) {
        if (e.ErrorCode() == platform::EOleException::E_FAIL_CODE) {
            writeSqlErrorLog(query.SQL().Text());
            if (platform::TADOConnection* connection = query.Connection())
                connection->Close();
        }
        throw;
    }
}

bool OpenQuery(platform::TADOQuery& query) {
    platform::TADOConnection* connection = query.Connection();
    if (connection && !connection->Connected())
        return false;
    try {
        OpenQueryOrRaise(query);
        return true;
    } catch (const platform::EOleException&) {
        return false;
    } catch (const platform::Exception& e) {
        ShowMsg(e.message());
        return false;
    }
}

} // namespace foundation
