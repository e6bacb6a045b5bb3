/*
 * Runs a settings download against a pseudo-terminal whose line is held, with no shortened
 * deadline, and checks that it fails after about three seconds with the port already closed when
 * the message is recorded.
 */
#include "link/protocol.h"
#include "link/serialport.h"
#include "tests/link/linkfixture.h"
#include "tests/link/operations.h"

#include <QElapsedTimer>
#include <QTest>

using namespace kvl;
using namespace kvl::test;

// The other tests of a held line run with a short deadline; this one waits
// out the real one.
class TestDeadline : public QObject
{
    Q_OBJECT

private slots:
    void heldLineWaitsTheRealDeadline();
};

void TestDeadline::heldLineWaitsTheRealDeadline()
{
    // Guards against a shortened deadline still being in force, which would make the timing below
    // meaningless.
    QCOMPARE(PortDeadline(), WriteDeadline);
    QCOMPARE(WriteDeadline.count(), 3000);
    Terminal terminal;
    terminal.pty.holdLine();
    QElapsedTimer timer;
    timer.start();

    Run(Operation::Settings, Terminal::PortIndex, 0);

    const qint64 took = timer.elapsed();
    QVERIFY2(took >= 3000 && took < 4000,
             qPrintable(QStringLiteral("ended after %1 ms").arg(took)));
    QCOMPARE(terminal.log.messages, Messages(WriteFailedMessage));
    QVERIFY(!terminal.openAtMessage);
    terminal.pty.releaseLine();
    // Empty also means no pause was asked for, since Terminal marks pauses among the received
    // bytes.
    QCOMPARE(terminal.pty.received(), QByteArray());
}

QTEST_APPLESS_MAIN(TestDeadline)
#include "tst_deadline.moc"
