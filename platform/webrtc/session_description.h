#pragma once

// What the peer connection reads in session descriptions.

#include "platform/webrtc/dtls_fingerprint.h"
#include "platform/webrtc/gst_webrtc.h"

#include <gst/sdp/sdp.h>

#include <QList>
#include <QString>

#include <map>
#include <memory>

namespace corvane::webrtc {

struct SdpMessageFree {
    void operator()(GstSDPMessage *message) const { gst_sdp_message_free(message); }
};
using SdpPtr = std::unique_ptr<GstSDPMessage, SdpMessageFree>;

// Throws PlatformError (a SyntaxError) for text that is no description, or one
// without a media section.
SdpPtr parseSdp(const QString &sdp);

// What a remote description's a=ssrc lines announce: each SSRC (media and
// retransmission alike) with the mid and kind of its section.
struct AnnouncedSsrc {
    QString mid;
    bool video = false;
};
std::map<quint32, AnnouncedSsrc> announcedSsrcsOf(const GstSDPMessage *message);

// Every a=fingerprint of a description, at session and media level.
QList<Fingerprint> fingerprintsOf(const GstSDPMessage *message);

// The description as SDP text; empty for none.
QString descriptionText(const GstWebRTCSessionDescription *description);

} // namespace corvane::webrtc
