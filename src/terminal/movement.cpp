#include "terminal/movement.h"

#include "core/sysset.h"
#include "foundation/pubs.h"
#include "terminal/rskaoqindaka.h"

#include <exception>

namespace terminal::movement {

ScratchQuery::ScratchQuery(QObject* owner) {
    foundation::SafeGuard(new platform::TADOQuery(owner), query_, guard_);
    query_->SetConnection(core::Sysset->acDaZuz);
}

void ScratchQuery::Reopen(const QString& sql) const {
    query_->Close();
    query_->SQL().Clear();
    query_->SQL().Add(sql);
    query_->Open();
}

bool ScratchQuery::ReopenGuarded(const QString& sql) const {
    query_->Close();
    query_->SQL().Clear();
    query_->SQL().Add(sql);
    return foundation::OpenQuery(*query_);
}

int32_t ScratchQuery::FirstInt(const char* column) const {
    if (query_->RecordCount() <= 0)
        return 0;
    return query_->FieldByName(QString::fromLatin1(column)).AsInteger();
}

platform::TADOCommand& Command(const QString& sql) {
    platform::TADOCommand& cmd = *core::Sysset->acCmd;
    cmd.Parameters().Clear();
    cmd.SetCommandText(sql);
    return cmd;
}

platform::TParameter& Param(platform::TADOCommand& cmd, const char* name) {
    return cmd.Parameters().ParamByName(QString::fromLatin1(name));
}

void Execute(const QString& sql) {
    Command(sql).Execute();
}

platform::TADOConnection& MainConnection() {
    return *core::Sysset->acDaZuz;
}

QString Note(const QString& empNo, const QString& text) {
    return QStringLiteral("提示:") + empNo + text;
}

void PrintBooked(TfrmRSKaoQinDaKa& form, const QString& empNo, const QString& reportName,
                 const QString& bill, const std::function<void()>& print) {
    QString reason;
    try {
        print();
        return;
    } catch (const platform::Exception& e) {
        reason = e.message();
    } catch (const std::exception& e) {
        reason = QString::fromLocal8Bit(e.what());
    }
    form.AddLog(QStringLiteral("错误:") + empNo + QStringLiteral("  ") + reportName +
                QStringLiteral("(") + bill + QStringLiteral(")打印失败: ") + reason);
}

} // namespace terminal::movement
