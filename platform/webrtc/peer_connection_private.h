#pragma once

// The private part of PeerConnection, which its files share; each file holds one
// concern, named below where its members are declared. The static members are
// GStreamer's calls, on its threads; the rest runs on the main thread.

#include "platform/async/errors.h"
#include "platform/async/once_result.h"
#include "platform/webrtc/dtls_fingerprint.h"
#include "platform/webrtc/gst_webrtc.h"
#include "platform/webrtc/main_thread_channel.h"
#include "platform/webrtc/peer_connection.h"
#include "platform/webrtc/session_description.h"

#include <QElapsedTimer>
#include <QList>
#include <QSet>
#include <QString>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

namespace corvane::webrtc {

class ReceivedTrack;
class RtpSenderChain;

using StructurePtr = std::shared_ptr<GstStructure>;

// What an operation on a closed (or destroyed) connection fails with.
PlatformError closedError();

class PeerConnection::Private {
public:
    // What GStreamer's threads share with the connection: it outlives the connection
    // for as long as a signal handler, a probe, a promise or the bus can call in.
    struct Core {
        explicit Core(PeerConnection *owner) : owner(owner), channel(owner) {}

        PeerConnection *const owner; // only for calls posted through channel
        MainThreadChannel channel;
        std::mutex mutex;
        QSet<quint32> videoSsrcs; // of remote descriptions, for retransmission requests
        std::atomic<bool> closing{false};
        // Buffers (DTLS, RTP, RTCP) that came in from the remote side so far.
        std::atomic<quint64> received{0};
    };

    struct PromiseTicket {
        std::shared_ptr<Core> core;
        quint64 id;
    };

    struct PendingPromise {
        OnceResult<StructurePtr> result;
        GstPromise *promise; // a reference of our own, to interrupt it when closing
    };

    struct WaitingSender {
        RtpSenderChain *sender;
        OnceResult<bool> ready;
    };

    struct Receiver {
        std::shared_ptr<ReceivedTrack> track;
        quint32 ssrc = 0;
    };

    // Source pads of streams received before any description announced them.
    struct ParkedPad {
        std::shared_ptr<GstPad> pad;
        quint32 ssrc;
        gulong blockProbe;
    };

    Private(PeerConnection *q, Configuration configuration)
        : q(q), configuration(std::move(configuration)), core(std::make_shared<Core>(q))
    {
    }

    void ensureOpen() const
    {
        if (closed)
            throw closedError();
    }

    // ---- The pipeline and the connection's end (peer_connection.cpp)
    void build();
    static void onNewTransceiver(GstElement *, GstWebRTCRTPTransceiver *transceiver, gpointer);
    static GstBusSyncReply onBusMessage(GstBus *, GstMessage *message, gpointer holder);
    // Stops everything (pipeline, senders, tracks, pending operations); the state is
    // the caller's to set.
    void shutdown(const PlatformError &why);

    // ---- The connection's state and the remote side's liveness (peer_connection_state.cpp)
    // Starts the once-a-second look at the remote side's liveness.
    void watchLiveness();
    static void onConnectionState(GObject *webrtc, GParamSpec *, gpointer holder);
    // Counts what comes in from the remote side, on the ICE transport's source.
    static void onDeepElementAdded(GstBin *, GstBin *, GstElement *element, gpointer holder);
    void onWebrtcState(const QString &state);
    // Once a second: whether the remote side still sends what it should.
    void checkLiveness();
    // How long the remote side may stay silent, given what flows; none when nothing
    // has to come from it.
    std::optional<std::chrono::milliseconds> silenceLimit() const;
    void setState(const QString &state);
    void fail(const QString &reason);

    // ---- Negotiation: webrtcbin's replies, descriptions, senders becoming ready to
    // offer (peer_connection_negotiation.cpp)
    static void onNegotiationNeeded(GstElement *, gpointer holder);
    static void onPromiseChanged(GstPromise *promise, gpointer ticket);
    // The reply of a webrtcbin action, resumed on the main thread. Fails with the
    // error webrtcbin replied with, or when the connection closes first.
    OnceResult<StructurePtr> newPromise(GstPromise **promise);
    void settlePromise(quint64 id, const StructurePtr &reply);
    void releaseWaitingSenders();
    // `action` is "create-offer" or "create-answer", `type` what it replies with.
    // Resumes without touching the connection: it may be gone by then.
    QCoro::Task<QString> createDescription(const char *action, const char *type);
    QCoro::Task<> setDescription(bool local, QString type, QString sdp);

    // ---- Routing received streams to their receivers (peer_connection_receiving.cpp)
    static void onPadAdded(GstElement *, GstPad *pad, gpointer holder);
    static GstPadProbeReturn onFirstReceived(GstPad *pad, GstPadProbeInfo *info, gpointer holder);
    static void onNewJitterbuffer(GstElement *, GstElement *jitterbuffer, guint, guint ssrc, gpointer holder);
    // Takes what a remote description announces, before webrtcbin applies it: packets
    // may come right after.
    void takeAnnouncedSsrcs(const std::map<quint32, AnnouncedSsrc> &announced);
    void onSourcePad(const std::shared_ptr<GstPad> &pad, const QString &transceiverMid, quint32 ssrc,
                     gulong blockProbe);
    void attachParkedPads();
    // Frees the RTP session's part of a stream that decoded: its jitter buffer, with
    // the thread that pushed its packets, and its payload demuxer. Packets of it that
    // still come make a new stream, which no receiver takes.
    void forgetStream(quint32 ssrc);

    // ---- The remote certificate against the remote description (peer_connection_certificate.cpp)
    QString remoteCertificateProblem() const;

    PeerConnection *const q;
    const Configuration configuration;
    const std::shared_ptr<Core> core;
    GstElement *pipeline = nullptr;
    GstElement *webrtc = nullptr; // owned by the pipeline
    bool closed = false;
    QString state = QStringLiteral("new");
    // What webrtcbin says; `state` reads "disconnected" instead of "connected" while
    // the remote side is silent.
    QString webrtcState = QStringLiteral("new");
    QTimer liveness;
    quint64 receivedAtLastLook = 0;
    QElapsedTimer sinceReceived;
    QString failure;
    bool certificateChecked = false;
    QList<Fingerprint> remoteFingerprints;
    // Mirrors webrtcbin's own flag: set by on-negotiation-needed, cleared when a
    // description is set (webrtcbin tells again if it is still needed then).
    bool negotiationNeeded = false;

    quint64 nextPromiseId = 1;
    std::map<quint64, PendingPromise> promises;
    QList<WaitingSender> waitingSenders;
    QList<RtpSenderChain *> senders;
    std::map<QString, Receiver> receivers;
    // Every SSRC that remote descriptions announced, with its section's mid.
    std::map<quint32, QString> midOfSsrc;
    QList<ParkedPad> parkedPads;
};

} // namespace corvane::webrtc
