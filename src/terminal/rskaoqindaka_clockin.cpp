// The clock-in of one identification as a whole: one at a time, the order of its stages
// and what became of it. The stages live in rskaoqindaka_clockin_*.cpp.

#include "terminal/rskaoqindaka_clockin_run.h"

#include "foundation/pubs.h"
#include "platform/application.h"
#include "platform/convert.h"
#include "platform/db/connection.h"
#include "platform/system/paint_pacing.h"
#include "platform/system/system.h"

#include <QDate>

#include <exception>
#include <typeinfo>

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

namespace {

// A database error of any kind (lost link, busy or locked past the time-out, a deadlock
// victim, a full disk, a missing table): the identification is tried again later.
bool IsDatabaseError(const platform::Exception& e) {
    return dynamic_cast<const platform::EOleException*>(&e) ||
           dynamic_cast<const platform::EDatabaseError*>(&e) ||
           typeid(e) == typeid(platform::Exception);
}

// The reason of a database error in the station's words.
QString FailureReason(const platform::Exception& e) {
    if (const auto* ole = dynamic_cast<const platform::EOleException*>(&e)) {
        if (ole->ErrorCode() == platform::DB_E_ABORTLIMITREACHED)
            return QStringLiteral("数据库正忙");
        if (ole->ErrorCode() == platform::EOleException::E_FAIL_CODE)
            return QStringLiteral("数据库连接中断");
    }
    return e.message();
}

} // namespace

TClockInResult ClockInRun::Run() {
    // A key that is no number names no employee; it is never pasted into a statement.
    try {
        id_ = platform::SqlInt(dangAnId_);
        key_ = core::KeyValue(id_);
    } catch (const platform::EConvertError&) {
        return TClockInResult::Refused;
    }
    // The reconnector brings a lost connection back; no login is tried here.
    if (!Conn().Connected()) {
        failure_ = QStringLiteral("数据库未连接");
        return TClockInResult::NotProcessed;
    }

    // Without the business date no row can be keyed: the PC's calendar may stand on
    // another day, so the identification waits for a date that can be read.
    sysDate_ = core::Sysset->GetSysDate();
    if (sysDate_.isEmpty()) {
        w_.AddLog(QStringLiteral("错误:系统日期读取失败,考勤未处理!"));
        failure_ = QStringLiteral("系统日期读取失败");
        return TClockInResult::NotProcessed;
    }
    q_ = std::make_unique<platform::TADOQuery>();
    q_->SetConnection(core::Sysset->acDaZuz);

    // Read and decided without the lock.
    if (const std::optional<TClockInResult> stop = EmployeeCheck()) {
        Finish(false);
        return *stop;
    }
    MonthFigures();
    if (!SameEmployeeGuard()) {
        Finish(false);
        return TClockInResult::Processed;
    }
    // A record with its own time whose punch is there was clocked in before.
    if (source_ != TClockInSource::Card && PunchExists()) {
        alreadyPunched_ = true;
        Finish(false);
        return TClockInResult::Processed;
    }
    numbers_.Draw(NumbersToDraw());

    // Written whole or not at all; nothing of it is shown before the commit.
    movement::UnderLock(numbers_, feedback_, [this] { Identify(); });
    Finish(!alreadyPunched_);
    return TClockInResult::Processed;
}

void ClockInRun::Identify() {
    handled_ = false;
    alreadyPunched_ = false;
    specialDay_ = false;
    specialFine_ = 0;
    specialDescr_.clear();
    if (source_ != TClockInSource::Card && PunchExists()) {
        alreadyPunched_ = true;
        return;
    }
    if (const std::optional<NewRow> row = PlanTodaysRow())
        InsertRow(*row);
    if (const std::optional<SpecialTimes> special = PlanSpecialDay())
        ApplySpecialDay(*special);
    RepeatWarning();
    ArrivalWindow();
    DepartureWindow();
}

void ClockInRun::Finish(bool closing) {
    feedback_.Show(w_);
    if (closing) {
        // The identification stands; a balance that cannot be read only stays as shown.
        try {
            Closing();
        } catch (const platform::Exception&) {
        }
    }
    if (photoShown_) {
        platform::ProcessMessages();
        if (!w_.tmShowHint->isActive())
            w_.tmShowHint->start();
    }
}

void ClockInRun::Open(const QString& text, core::BoundValues values) {
    SetStatement(*q_, text, values);
    foundation::OpenQueryOrRaise(*q_);
}

void ClockInRun::ForgetGuard() {
    if (passedGuard_ && w_.FLastDangAnID == dangAnId_)
        w_.FLastDangAnID.clear();
}

} // namespace clockin

using clockin::ClockInRun;

QString TfrmRSKaoQinDaKa::NotProcessedReason() const {
    return FClockInFailure.isEmpty() ? QStringLiteral("数据库未能完成考勤") : FClockInFailure;
}

TClockInResult TfrmRSKaoQinDaKa::ClockIn(const QString& DangAnID, platform::TDateTime ClockTime,
                                         TClockInSource Source) {
    if (FClockInRunning) {
        // A record with a time of its own is safe with its path, which tries it again.
        if (Source != TClockInSource::Card) {
            FClockInFailure = QStringLiteral("另一考勤正在处理");
            return TClockInResult::NotProcessed;
        }
        FPendingClockIns.push_back({DangAnID, ClockTime, Source});
        return TClockInResult::Processed;
    }
    const platform::WindowPaintsTogether together;

    TClockInResult result = TClockInResult::NotProcessed;
    std::exception_ptr error;
    try {
        result = RunClockIn(DangAnID, ClockTime, Source);
    } catch (...) {
        error = std::current_exception();
    }
    const QString failure = FClockInFailure;
    // The swipes that came in meanwhile, in their order. Nobody waits for their outcome, so
    // a swipe that could not be recorded is told here.
    while (!FPendingClockIns.empty()) {
        const TPendingClockIn next = FPendingClockIns.front();
        FPendingClockIns.pop_front();
        QString why;
        try {
            if (RunClockIn(next.DangAnID, next.ClockTime, next.Source) ==
                TClockInResult::NotProcessed)
                why = NotProcessedReason();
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
    FClockInFailure = failure;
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

    // Set when the run ends: a record handed back meanwhile says its own reason until then.
    ClockInRun run(*this, DangAnID, ClockTime, Source);
    TClockInResult result = TClockInResult::NotProcessed;
    try {
        result = run.Run();
    } catch (const platform::Exception& e) {
        run.ForgetGuard();
        if (!clockin::IsDatabaseError(e)) {
            FClockInFailure.clear();
            throw;
        }
        // Rolled back: nothing of the identification was written, and its path tries it
        // again. A lost link is closed, so that the reconnector brings it back.
        const auto* ole = dynamic_cast<const platform::EOleException*>(&e);
        if (ole && ole->ErrorCode() == platform::EOleException::E_FAIL_CODE)
            core::Sysset->acDaZuz->Close();
        FClockInFailure = clockin::FailureReason(e);
        return TClockInResult::NotProcessed;
    } catch (...) {
        run.ForgetGuard();
        FClockInFailure.clear();
        throw;
    }
    FClockInFailure.clear();
    if (result == TClockInResult::NotProcessed) {
        run.ForgetGuard();
        FClockInFailure = run.Failure();
    }
    return result;
}

} // namespace terminal
