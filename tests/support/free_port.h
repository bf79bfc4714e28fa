#pragma once

#include <QHostAddress>
#include <QTcpServer>

namespace corvane::test {

// A loopback port nothing listens on (bound once, then let go): a connection to it is
// refused, and a server of the test's own may take it.
inline quint16 freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost);
    return probe.serverPort();
}

} // namespace corvane::test
