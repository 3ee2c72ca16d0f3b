// The clock-in of one identification as a whole: one at a time, the order of its stages
// and what became of it. The stages live in rskaoqindaka_clockin_*.cpp.

#include "terminal/rskaoqindaka_clockin_run.h"

#include "foundation/pubs.h"
#include "platform/application.h"
#include "platform/convert.h"

#include <QDate>

#include <exception>

namespace terminal {

namespace clockin {

namespace {

int64_t WallClockMs(TDateTime t) {
    int y, m, d, h, n, sec, ms;
    platform::DecodeDateTime(t, y, m, d, h, n, sec, ms);
    static const QDate epoch(1899, 12, 30);
    return epoch.daysTo(QDate(y, m, d)) * 86400000LL + ((h * 60LL + n) * 60 + sec) * 1000 + ms;
}

} // namespace

int64_t MsBetween(TDateTime from, TDateTime to) {
    return WallClockMs(to) - WallClockMs(from);
}

bool Earlier(TDateTime a, TDateTime b) {
    return MsBetween(a, b) > 0;
}

// Minutes from one date-time to a later one, a remainder of half a minute or more
// counting as a whole minute.
int32_t MinutesBetween(TDateTime from, TDateTime to) {
    const double minuteMs = foundation::MinutesToTime(1) * platform::MSecsPerDay;
    return static_cast<int32_t>(
        foundation::RoundHalfUp(static_cast<double>(MsBetween(from, to)) / minuteMs));
}

TClockInResult ClockInRun::Run() {
    // A key that is no number names no employee; it is never pasted into a statement.
    try {
        id_ = platform::SqlInt(dangAnId_);
        key_ = core::KeyValue(id_);
    } catch (const platform::EConvertError&) {
        return TClockInResult::Refused;
    }

    // Without the business date no row can be keyed: the PC's calendar may stand on
    // another day, so the identification waits for a date that can be read.
    sysDate_ = core::Sysset->GetSysDate();
    if (sysDate_.isEmpty()) {
        w_.AddLog(QStringLiteral("错误:系统日期读取失败,考勤未处理!"));
        return TClockInResult::NotProcessed;
    }
    q_ = std::make_unique<platform::TADOQuery>();
    q_->SetConnection(core::Sysset->acDaZuz);

    if (const std::optional<TClockInResult> stop = EmployeeCheck())
        return *stop;
    if (!MonthFigures())
        return TClockInResult::NotProcessed;
    if (!SameEmployeeGuard())
        return TClockInResult::Processed;
    rowWrites_.emplace(Conn());
    TodaysRow();
    SpecialDayPlan();
    RepeatWarning();
    if (!ArrivalWindow())
        return TClockInResult::NotProcessed;
    if (!DepartureWindow())
        return TClockInResult::NotProcessed;
    CommitRowWrites();
    Closing();
    return TClockInResult::Processed;
}

void ClockInRun::ForgetGuard() {
    if (passedGuard_ && w_.FLastDangAnID == dangAnId_)
        w_.FLastDangAnID.clear();
}

} // namespace clockin

using clockin::ClockInRun;

TClockInResult TfrmRSKaoQinDaKa::ClockIn(const QString& DangAnID, platform::TDateTime ClockTime,
                                         TClockInSource Source) {
    if (FClockInRunning) {
        // A record with a time of its own is safe with its path, which tries it again.
        if (Source != TClockInSource::Card)
            return TClockInResult::NotProcessed;
        FPendingClockIns.push_back({DangAnID, ClockTime, Source});
        return TClockInResult::Processed;
    }

    TClockInResult result = TClockInResult::NotProcessed;
    std::exception_ptr error;
    try {
        result = RunClockIn(DangAnID, ClockTime, Source);
    } catch (...) {
        error = std::current_exception();
    }
    // The swipes that came in meanwhile, in their order. Nobody waits for their outcome, so
    // a swipe that could not be recorded is told here.
    while (!FPendingClockIns.empty()) {
        const TPendingClockIn next = FPendingClockIns.front();
        FPendingClockIns.pop_front();
        QString why;
        try {
            if (RunClockIn(next.DangAnID, next.ClockTime, next.Source) ==
                TClockInResult::NotProcessed)
                why = QStringLiteral("数据库未能完成考勤");
        } catch (const std::exception& e) {
            why = platform::ExceptionText(e);
        } catch (...) {
            why = QStringLiteral("考勤处理出错");
        }
        if (!why.isEmpty()) {
            AddLog(QStringLiteral("员工%1刷卡未能记录: %2").arg(next.DangAnID, why));
            ShowHintText(QStringLiteral("刷卡未能记录,请稍后再刷!"));
        }
    }
    if (error)
        std::rethrow_exception(error);
    return result;
}

TClockInResult TfrmRSKaoQinDaKa::RunClockIn(const QString& DangAnID, platform::TDateTime ClockTime,
                                            TClockInSource Source) {
    FClockInRunning = true;
    struct Release {
        bool& running;
        ~Release() { running = false; }
    } release{FClockInRunning};

    ClockInRun run(*this, DangAnID, ClockTime, Source);
    TClockInResult result = TClockInResult::NotProcessed;
    try {
        result = run.Run();
    } catch (...) {
        run.ForgetGuard();
        throw;
    }
    if (result == TClockInResult::NotProcessed)
        run.ForgetGuard();
    return result;
}

} // namespace terminal
