#pragma once
#include <QDeadlineTimer>
#include <QTest>

// Processes events until `condition` holds, evaluating it once per step, so a state that
// passes through "true" and back is never read twice with different answers.
template <typename Condition>
bool waitUntil(Condition condition, int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    while (true) {
        if (condition())
            return true;
        if (deadline.hasExpired())
            return false;
        QTest::qWait(20);
    }
}
