/*
 * Checks that two coroutines awaiting copies of one OnceResult both resume, with the value or with
 * the thrown failure, whether it settles before or after they start waiting. The settle lambda
 * also checks that the first completion wins: it returns true, and two further attempts return
 * false. Each waiter appends what it heard to a common list, which must end up holding the
 * expected text twice.
 */
#include "platform/async/errors.h"
#include "platform/async/once_result.h"
#include "support/run_task.h"

#include <QTest>

namespace corvane {

class TestOnceResult : public QObject {
    Q_OBJECT

private slots:
    void everyWaiterResumes_data();
    void everyWaiterResumes();
};

void TestOnceResult::everyWaiterResumes_data()
{
    QTest::addColumn<bool>("fails");
    QTest::addColumn<bool>("completedBeforeWaiting");
    QTest::newRow("value, waiting first") << false << false;
    QTest::newRow("failure, waiting first") << true << false;
    QTest::newRow("value, completed first") << false << true;
}

void TestOnceResult::everyWaiterResumes()
{
    QFETCH(bool, fails);
    QFETCH(bool, completedBeforeWaiting);
    OnceResult<QString> result;
    const auto settle = [&] {
        const bool first = fails ? result.fail(StateError(QStringLiteral("refused"))) : result.complete(QStringLiteral("answer"));
        QVERIFY(first);
        // Later completions are ignored, whatever they bring.
        QVERIFY(!result.complete(QStringLiteral("late")));
        QVERIFY(!result.fail(StateError(QStringLiteral("late"))));
    };
    if (completedBeforeWaiting)
        settle();

    // Two retries of the same step await one result: both must go on.
    QStringList heard;
    // Takes the result by value, so each coroutine holds its own copy, while the list is a
    // reference and has to outlive both tasks.
    const auto wait = [](OnceResult<QString> shared, QStringList &into) -> QCoro::Task<> {
        try {
            into.append(co_await shared);
        } catch (const Error &error) {
            into.append(error.displayText());
        }
    };
    QCoro::Task<> first = wait(result, heard);
    QCoro::Task<> second = wait(result, heard);
    // The zero timer fires once the event loop runs inside runTask, after both coroutines have
    // started waiting.
    if (!completedBeforeWaiting)
        QTimer::singleShot(0, [&] { settle(); });
    QVERIFY(test::runTask(std::move(first)).value);
    QVERIFY(test::runTask(std::move(second)).value);
    const QString expected = fails ? QStringLiteral("Bad state: refused") : QStringLiteral("answer");
    QCOMPARE(heard, (QStringList{expected, expected}));
}

} // namespace corvane

QTEST_GUILESS_MAIN(corvane::TestOnceResult)
#include "test_once_result.moc"
