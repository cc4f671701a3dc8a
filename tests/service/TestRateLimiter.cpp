// The counters behind the lockouts: a flood of other keys makes room by dropping what matters
// least, never a key that is locked, so no flood reopens an account or an address.
#include "Guards.h"

#include <QtTest>

#include <string>

class TestRateLimiter : public QObject {
    Q_OBJECT
private slots:
    void lockoutSurvivesAFloodOfOtherKeys();
    void partialCountsOutliveSingleGuesses();
    void windowEndReopens();
    void fullOfLockoutsRefusesNewcomers();
};

void TestRateLimiter::lockoutSurvivesAFloodOfOtherKeys()
{
    RateLimiter limiter(10, 900 * 1000, 1000);
    for (int i = 0; i < 10; ++i)
        QVERIFY(limiter.take("demo", 1000));
    QVERIFY(!limiter.take("demo", 1000));
    // Many times the room in one-off keys (unknown IDs from rotating addresses).
    for (int i = 0; i < 10050; ++i)
        limiter.take("ghost" + std::to_string(i), 2000);
    QVERIFY(limiter.keys() <= 1000);
    QVERIFY(limiter.exhausted("demo", 3000));
    QVERIFY(!limiter.take("demo", 3000));
}

void TestRateLimiter::partialCountsOutliveSingleGuesses()
{
    RateLimiter limiter(10, 900 * 1000, 1000);
    for (int i = 0; i < 9; ++i)
        QVERIFY(limiter.take("target", 1000));
    for (int i = 0; i < 5000; ++i)
        limiter.take("ghost" + std::to_string(i), 2000);
    // Its nine guesses are still counted: one more locks it.
    QVERIFY(limiter.take("target", 3000));
    QVERIFY(!limiter.take("target", 3000));
}

void TestRateLimiter::windowEndReopens()
{
    RateLimiter limiter(2, 1000, 100);
    QVERIFY(limiter.take("a", 0));
    QVERIFY(limiter.take("a", 10));
    QVERIFY(!limiter.take("a", 999));
    QVERIFY(limiter.take("a", 1000));
    // A success gives its guess back: two more before the limit, not one.
    limiter.giveBack("a");
    QVERIFY(limiter.take("a", 1001));
    QVERIFY(limiter.take("a", 1002));
    QVERIFY(!limiter.take("a", 1003));
}

void TestRateLimiter::fullOfLockoutsRefusesNewcomers()
{
    RateLimiter limiter(1, 1000, 10);
    for (int i = 0; i < 10; ++i)
        QVERIFY(limiter.take("locked" + std::to_string(i), 0));
    // Every kept counter is a lockout: none is dropped for a newcomer, which is refused instead.
    QVERIFY(!limiter.take("newcomer", 10));
    for (int i = 0; i < 10; ++i)
        QVERIFY(limiter.exhausted("locked" + std::to_string(i), 10));
    // Once their window ends they make room again.
    QVERIFY(limiter.take("newcomer", 1000));
}

QTEST_GUILESS_MAIN(TestRateLimiter)
#include "TestRateLimiter.moc"
