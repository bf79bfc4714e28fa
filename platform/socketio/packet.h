#pragma once

#include "platform/async/errors.h"

#include <QByteArray>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QStringList>

// Wire formats of Engine.IO v4 and Socket.IO v5. Pure functions: parsers throw
// PacketError on malformed input and never touch connection state, so the transport
// code can drop one bad packet and carry on.
namespace corvane::socketio {

// Input from the network that does not follow the protocol.
class PacketError : public Error {
public:
    using Error::Error;
};

namespace engineio {

enum class PacketType { Open = 0, Close = 1, Ping = 2, Pong = 3, Message = 4, Upgrade = 5, Noop = 6 };

struct Packet {
    PacketType type = PacketType::Message;
    QByteArray data;     // UTF-8 text after the type digit, or the raw bytes of a binary message
    bool binary = false; // only Message packets are ever binary

    bool operator==(const Packet &other) const = default;
};

// Separates the packets of an HTTP long-polling body.
inline constexpr char recordSeparator = '\x1e';

// One text packet: a WebSocket text frame or one record of a polling body. A record
// "b<base64>" is a binary message. maxPayload > 0 refuses anything longer.
Packet parsePacket(const QByteArray &text, qint64 maxPayload = 0);
// The text form; binary messages become "b<base64>" (the polling encoding).
QByteArray encodePacket(const Packet &packet);

// The records of a polling body, not yet parsed, so one bad record costs only itself.
QList<QByteArray> splitPayload(const QByteArray &payload);
QByteArray encodePayload(const QList<Packet> &packets);

// The JSON body of the open packet.
struct Handshake {
    QString sid;
    QStringList upgrades;
    int pingIntervalMs = 0;
    int pingTimeoutMs = 0;
    qint64 maxPayload = 0; // 0: the server named no limit
};
Handshake parseHandshake(const QByteArray &json);

} // namespace engineio

namespace sio {

enum class PacketType { Connect = 0, Disconnect = 1, Event = 2, Ack = 3, ConnectError = 4, BinaryEvent = 5, BinaryAck = 6 };

struct Packet {
    PacketType type = PacketType::Event;
    QString nsp = QStringLiteral("/");
    qint64 id = -1;                          // acknowledgement id; -1 for none
    QJsonValue data{QJsonValue::Undefined}; // Undefined when the packet carries none
    int attachments = 0;                     // binary packets only

    bool operator==(const Packet &other) const = default;
};

// Ack ids stay within what a JavaScript number holds exactly, as the server's are.
inline constexpr qint64 maxAckId = 9007199254740991LL;
// The npm parser's own limit; a header naming more is hostile, not just unsupported.
inline constexpr int maxAttachments = 10;

// The payload of an Engine.IO message packet. Checks the shape each type requires.
Packet parsePacket(const QByteArray &text);
QByteArray encodePacket(const Packet &packet);

} // namespace sio

} // namespace corvane::socketio
