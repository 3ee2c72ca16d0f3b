/*
 * Checks SafeGuard, which sets its reference argument to the new object and hands ownership to the
 * ISafeGuard. The object is deleted when the last guard copy ends or is reset, on normal exit and
 * through an exception alike. A guard given a second object deletes the first at once. Tracked
 * counts deletions through its destructor.
 */
#include "foundation/safeobj.h"

#include <QObject>
#include <QPointer>

#include <gtest/gtest.h>

#include <stdexcept>

using foundation::ISafeGuard;
using foundation::SafeGuard;

namespace {
struct Tracked {
    explicit Tracked(int* counter) : counter(counter) {}
    ~Tracked() { ++*counter; }
    int* counter;
};
} // namespace

TEST(SafeGuard, FreesOnScopeExitAndThroughException) {
    int freed = 0;
    {
        Tracked* t;
        ISafeGuard g;
        SafeGuard(new Tracked(&freed), t, g);
        EXPECT_EQ(freed, 0);
    }
    EXPECT_EQ(freed, 1);

    auto user = [&] {
        Tracked* t;
        ISafeGuard g;
        SafeGuard(new Tracked(&freed), t, g);
        throw std::runtime_error("boom");
    };
    EXPECT_THROW(user(), std::runtime_error);
    EXPECT_EQ(freed, 2);
}

TEST(SafeGuard, ReassignFreesFirstAndCopiesExtendLife) {
    int freed = 0;
    ISafeGuard outer;
    {
        Tracked* t;
        ISafeGuard g;
        SafeGuard(new Tracked(&freed), t, g);
        SafeGuard(new Tracked(&freed), t, g);
        EXPECT_EQ(freed, 1);
        outer = g;
    }
    EXPECT_EQ(freed, 1);
    outer.reset();
    EXPECT_EQ(freed, 2);

    Tracked* none = nullptr;
    ISafeGuard empty;
    SafeGuard(static_cast<Tracked*>(nullptr), none, empty);
    empty.reset();
    EXPECT_EQ(freed, 2);
}

TEST(SafeGuard, OwnedQObjectLeavesItsOwner) {
    QObject owner;
    QPointer<QObject> child;
    {
        QObject* ref;
        ISafeGuard g;
        // Deleting a QObject removes it from its parent, so the owner ends with no children and
        // the QPointer reads null.
        SafeGuard(new QObject(&owner), ref, g);
        child = ref;
        EXPECT_EQ(owner.children().size(), 1);
    }
    EXPECT_TRUE(child.isNull());
    EXPECT_TRUE(owner.children().isEmpty());
}
