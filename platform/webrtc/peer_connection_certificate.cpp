#include "platform/webrtc/gst_runtime.h"
#include "platform/webrtc/gst_util.h"
#include "platform/webrtc/peer_connection_private.h"

#include <QFuture>
#include <QPointer>
#include <QPromise>
#include <qcoro/qcorofuture.h>

#include <future>

namespace corvane::webrtc {

namespace {

// The background making of the process's DTLS certificate (see prepareCertificate):
// the thread, for blocking waits, and the news of its end, for coroutines.
std::mutex certificateMutex;
std::shared_future<void> certificateMade;
QFuture<void> certificateNews;

} // namespace

void PeerConnection::prepareCertificate()
{
    // dtlsdec makes the process's certificate when the first one is created, and keeps
    // it for every later one; off the main thread, since it takes a while.
    // GStreamer's own start-up goes there too: whoever else needs it meanwhile waits
    // for it (initialize), and the main thread goes on with its own.
    static std::once_flag once;
    std::call_once(once, [] {
        auto news = std::make_shared<QPromise<void>>();
        news->start();
        std::lock_guard lock(certificateMutex);
        certificateNews = news->future();
        certificateMade = std::async(std::launch::async, [news] {
                              if (!initialize().ok())
                                  return;
                              if (GstElement *dtls = gst_element_factory_make("dtlsdec", nullptr))
                                  gst_object_unref(gst_object_ref_sink(dtls));
                              news->finish();
                          }).share();
    });
}

void PeerConnection::waitForCertificate()
{
    std::shared_future<void> making;
    {
        std::lock_guard lock(certificateMutex);
        making = certificateMade;
    }
    if (making.valid())
        making.wait();
}

QCoro::Task<> PeerConnection::untilCertificateMade()
{
    QFuture<void> news;
    {
        std::lock_guard lock(certificateMutex);
        if (!certificateMade.valid())
            co_return;
        news = certificateNews;
    }
    if (news.isFinished())
        co_return;
    const QPointer<PeerConnection> self(this);
    co_await news;
    if (!self)
        throw closedError();
}

// dtlsdec does not hold the peer's certificate against the description: we do.
QString PeerConnection::Private::remoteCertificateProblem() const
{
    if (remoteFingerprints.isEmpty())
        return QStringLiteral("The remote description has no DTLS fingerprint");
    GArray *transceivers = nullptr;
    g_signal_emit_by_name(webrtc, "get-transceivers", &transceivers);
    QString problem;
    QSet<GstWebRTCDTLSTransport *> checked;
    for (guint index = 0; transceivers && index < transceivers->len && problem.isEmpty(); ++index) {
        auto *transceiver = g_array_index(transceivers, GstWebRTCRTPTransceiver *, index);
        GstWebRTCRTPReceiver *receiver = nullptr;
        g_object_get(transceiver, "receiver", &receiver, nullptr);
        GstWebRTCDTLSTransport *transport = nullptr;
        if (receiver) {
            g_object_get(receiver, "transport", &transport, nullptr);
            gst_object_unref(receiver);
        }
        if (!transport)
            continue;
        if (!checked.contains(transport)) {
            checked.insert(transport);
            if (!matchesAny(stringProperty(transport, "remote-certificate"), remoteFingerprints))
                problem =
                    QStringLiteral("The remote DTLS certificate matches no fingerprint of the remote description");
        }
        gst_object_unref(transport);
    }
    if (transceivers)
        g_array_unref(transceivers);
    if (checked.isEmpty())
        return QStringLiteral("No DTLS transport to check");
    return problem;
}

} // namespace corvane::webrtc
