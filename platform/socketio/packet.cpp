/*
 * Converts between wire bytes and packet structs for two nested protocols. The engineio half
 * handles single packets, polling bodies and the opening handshake; the sio half handles the
 * Socket.IO packet carried as the text of an Engine.IO Message. Parsers check type, sizes and
 * shape before returning, and throw at the first violation, so a caller never receives a
 * half-filled packet. Encoders check nothing and write the fields as they are given.
 */
#include "platform/socketio/packet.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

#include <climits>
#include <cmath>

namespace corvane::socketio {

namespace {

// Accepts ASCII digits only and works for negative char values too, for which std::isdigit is
// undefined.
bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// A byte named in an error message: printable ASCII as itself, anything else as hex,
// so hostile input cannot put control characters into our logs.
QString describeByte(char c)
{
    // Without the cast, bytes from 0x80 up would be negative wherever char is signed. A newline
    // comes out as 0x0a.
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte < 0x7f)
        return QStringLiteral("'%1'").arg(QLatin1Char(c));
    return QStringLiteral("0x%1").arg(byte, 2, 16, QLatin1Char('0'));
}

// Any JSON value, scalars included (QJsonDocument alone takes only objects and arrays).
// Wrapped in brackets, one value yields an array of exactly one element; text holding
// several values or trailing garbage does not.
QJsonValue parseJsonValue(const QByteArray &text)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson('[' + text + ']', &error);
    if (error.error != QJsonParseError::NoError)
        throw PacketError(QStringLiteral("invalid JSON: ") + error.errorString());
    // Empty text gives "[]" with no element and "1,2" gives two, so both are refused below.
    const QJsonArray wrapper = document.array();
    if (wrapper.size() != 1)
        throw PacketError(QStringLiteral("invalid JSON: not exactly one value"));
    return wrapper.first();
}

QByteArray encodeJsonValue(const QJsonValue &value)
{
    if (value.isObject())
        return QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact);
    if (value.isArray())
        return QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact);
    // QJsonDocument cannot hold a bare scalar, so it is written as a one-element array and the
    // brackets are cut off: true becomes [true], then true.
    const QByteArray wrapped = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    return wrapped.mid(1, wrapped.size() - 2);
}

// A timer interval from the handshake: positive, whole milliseconds, within what a QTimer takes.
int handshakeInterval(const QJsonObject &object, const QString &key)
{
    const QJsonValue value = object.value(key);
    if (!value.isDouble())
        throw PacketError(QStringLiteral("handshake without a numeric \"%1\"").arg(key));
    const double ms = value.toDouble();
    // Anything below 1 would be cut to 0 by the conversion to int.
    if (!std::isfinite(ms) || ms < 1)
        throw PacketError(QStringLiteral("handshake \"%1\" is not a positive time").arg(key));
    // Fractions are dropped, so 25000.7 gives 25000. Larger values are capped first, because
    // converting a double outside the range of int is undefined.
    return ms >= double(INT_MAX) ? INT_MAX : int(ms);
}

} // namespace

namespace engineio {

Packet parsePacket(const QByteArray &text, qint64 maxPayload)
{
    if (text.isEmpty())
        throw PacketError(QStringLiteral("empty Engine.IO packet"));
    // The limit applies to the text as received, type digit or base64 included, not to the decoded
    // data.
    if (maxPayload > 0 && text.size() > maxPayload)
        throw PacketError(QStringLiteral("Engine.IO packet of %1 bytes exceeds the limit of %2 bytes")
                              .arg(text.size())
                              .arg(maxPayload));
    const char first = text.front();
    // The "b" form has no type digit; it always stands for a Message.
    if (first == 'b') {
        // Without the abort option, Qt would skip invalid characters and return altered data.
        auto decoded = QByteArray::fromBase64Encoding(text.mid(1), QByteArray::AbortOnBase64DecodingErrors);
        if (!decoded)
            throw PacketError(QStringLiteral("binary Engine.IO packet with invalid base64"));
        return Packet{PacketType::Message, std::move(*decoded), true};
    }
    if (first < '0' || first > '6')
        throw PacketError(QStringLiteral("unknown Engine.IO packet type %1").arg(describeByte(first)));
    // "4hello" becomes a Message with the data "hello".
    return Packet{PacketType(first - '0'), text.mid(1), false};
}

QByteArray encodePacket(const Packet &packet)
{
    // The type is not written in this form, so a binary packet has to be a Message to survive the
    // round trip.
    if (packet.binary)
        return 'b' + packet.data.toBase64();
    return char('0' + int(packet.type)) + packet.data;
}

QList<QByteArray> splitPayload(const QByteArray &payload)
{
    // An empty payload, or a doubled or trailing separator, yields an empty record, which
    // parsePacket() refuses.
    return payload.split(recordSeparator);
}

QByteArray encodePayload(const QList<Packet> &packets)
{
    QByteArray payload;
    for (const Packet &packet : packets) {
        // An encoded packet has at least one byte, so an empty payload here means that this is the
        // first packet.
        if (!payload.isEmpty())
            payload += recordSeparator;
        payload += encodePacket(packet);
    }
    return payload;
}

Handshake parseHandshake(const QByteArray &json)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError)
        throw PacketError(QStringLiteral("handshake is not JSON: ") + error.errorString());
    if (!document.isObject())
        throw PacketError(QStringLiteral("handshake is not a JSON object"));
    const QJsonObject object = document.object();

    Handshake handshake;
    // toString() gives an empty string for a missing or non-text value, so the check below covers
    // these as well.
    handshake.sid = object.value(QLatin1String("sid")).toString();
    if (handshake.sid.isEmpty())
        throw PacketError(QStringLiteral("handshake without a session id"));

    const QJsonValue upgrades = object.value(QLatin1String("upgrades"));
    // The list may be missing, which leaves no upgrades, but a value of another type is refused.
    if (!upgrades.isUndefined()) {
        if (!upgrades.isArray())
            throw PacketError(QStringLiteral("handshake \"upgrades\" is not an array"));
        for (const QJsonValue &upgrade : upgrades.toArray())
            handshake.upgrades.append(upgrade.toString());
    }

    handshake.pingIntervalMs = handshakeInterval(object, QStringLiteral("pingInterval"));
    handshake.pingTimeoutMs = handshakeInterval(object, QStringLiteral("pingTimeout"));

    const QJsonValue maxPayload = object.value(QLatin1String("maxPayload"));
    if (!maxPayload.isUndefined()) {
        const double bytes = maxPayload.toDouble(-1);
        if (!maxPayload.isDouble() || !std::isfinite(bytes) || bytes < 0)
            throw PacketError(QStringLiteral("handshake \"maxPayload\" is not a byte count"));
        // The cap sits just below 2^63, about 9.22e18, beyond which the conversion to qint64 would
        // be undefined.
        handshake.maxPayload = bytes >= 9.0e18 ? LLONG_MAX : qint64(bytes);
    }
    return handshake;
}

} // namespace engineio

namespace sio {

// Reads from left to right with i as the cursor: type digit, attachment count and "-" for binary
// types, namespace up to a comma, acknowledgement id, then JSON. For example, 51-/admin,7["file"]
// is a BinaryEvent with 1 attachment, namespace /admin, id 7 and the data ["file"]. The namespace,
// the id and the JSON may each be absent; the switch at the end decides which types may lack a
// payload or an id.
Packet parsePacket(const QByteArray &text)
{
    const qsizetype size = text.size();
    if (size == 0)
        throw PacketError(QStringLiteral("empty Socket.IO packet"));
    if (text[0] < '0' || text[0] > '6')
        throw PacketError(QStringLiteral("unknown Socket.IO packet type %1").arg(describeByte(text[0])));

    Packet packet;
    packet.type = PacketType(text[0] - '0');
    qsizetype i = 1;

    if (packet.type == PacketType::BinaryEvent || packet.type == PacketType::BinaryAck) {
        const qsizetype start = i;
        while (i < size && isDigit(text[i]))
            ++i;
        const qsizetype digits = i - start;
        if (digits == 0 || i == size || text[i] != '-')
            throw PacketError(QStringLiteral("binary Socket.IO packet without an attachment count"));
        // The digit count is tested first, so toInt() sees at most three digits and cannot
        // overflow.
        if (digits > 3 || text.mid(start, digits).toInt() > maxAttachments)
            throw PacketError(QStringLiteral("binary Socket.IO packet announces too many attachments"));
        packet.attachments = text.mid(start, digits).toInt();
        if (packet.attachments < 1)
            throw PacketError(QStringLiteral("binary Socket.IO packet without attachments"));
        ++i;
    }

    if (i < size && text[i] == '/') {
        const qsizetype comma = text.indexOf(',', i);
        // Without a comma the namespace takes the rest of the text, and neither id nor payload
        // follows.
        const qsizetype end = comma < 0 ? size : comma;
        packet.nsp = QString::fromUtf8(text.mid(i, end - i));
        i = comma < 0 ? size : comma + 1;
    }

    // Digits at this point are read as the id, so a payload that is a bare number is not
    // recognised as data.
    if (i < size && isDigit(text[i])) {
        const qsizetype start = i;
        while (i < size && isDigit(text[i]))
            ++i;
        // Sixteen digits always fit a qint64; the limit itself has sixteen.
        bool ok = false;
        // With seventeen digits or more, ok stays false and the packet is refused without
        // converting them.
        const qint64 id = i - start <= 16 ? text.mid(start, i - start).toLongLong(&ok) : -1;
        if (!ok || id > maxAckId)
            throw PacketError(QStringLiteral("Socket.IO acknowledgement id out of range"));
        packet.id = id;
    }

    if (i < size)
        packet.data = parseJsonValue(text.mid(i));

    const QJsonValue &data = packet.data;
    // The checks run after all fields are read, because an acknowledgement needs both its id and
    // its data.
    switch (packet.type) {
    case PacketType::Connect:
        if (!data.isUndefined() && !data.isObject())
            throw PacketError(QStringLiteral("Socket.IO CONNECT payload is not an object"));
        break;
    case PacketType::Disconnect:
        if (!data.isUndefined())
            throw PacketError(QStringLiteral("Socket.IO DISCONNECT with a payload"));
        break;
    case PacketType::ConnectError:
        if (!data.isUndefined() && !data.isObject() && !data.isString())
            throw PacketError(QStringLiteral("Socket.IO CONNECT_ERROR payload is neither an object nor a text"));
        break;
    case PacketType::Event:
    case PacketType::BinaryEvent:
        if (!data.isArray())
            throw PacketError(QStringLiteral("Socket.IO EVENT payload is not an array"));
        // at(0) on an empty array gives Undefined, so an event with no elements fails here too.
        if (!data.toArray().at(0).isString())
            throw PacketError(QStringLiteral("Socket.IO EVENT without an event name"));
        break;
    case PacketType::Ack:
    case PacketType::BinaryAck:
        // A parsed id cannot be negative, so this finds the default -1 of a packet without one.
        if (packet.id < 0)
            throw PacketError(QStringLiteral("Socket.IO ACK without an id"));
        if (!data.isArray())
            throw PacketError(QStringLiteral("Socket.IO ACK payload is not an array"));
        break;
    }
    return packet;
}

// Writes the fields in the order parsePacket() reads them. An Event with id 12 and the data ["hi"]
// in the default namespace becomes 212["hi"].
QByteArray encodePacket(const Packet &packet)
{
    QByteArray text(1, char('0' + int(packet.type)));
    if (packet.type == PacketType::BinaryEvent || packet.type == PacketType::BinaryAck)
        text += QByteArray::number(packet.attachments) + '-';
    // The default namespace is left out; another one needs its comma even when nothing follows, to
    // mark where it ends.
    if (!packet.nsp.isEmpty() && packet.nsp != QLatin1String("/"))
        text += packet.nsp.toUtf8() + ',';
    if (packet.id >= 0)
        text += QByteArray::number(packet.id);
    if (!packet.data.isUndefined())
        text += encodeJsonValue(packet.data);
    return text;
}

} // namespace sio

} // namespace corvane::socketio
