#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QMetaType>
#include <QString>

namespace corvane {

// A room as the room service reports it. Times are in the local time zone.
class MeetingRoom {
    Q_GADGET
    Q_PROPERTY(QString roomId READ roomId CONSTANT)
    Q_PROPERTY(QDateTime createdAt READ createdAt CONSTANT)
    Q_PROPERTY(QDateTime expiresAt READ expiresAt CONSTANT)

public:
    MeetingRoom() = default;
    MeetingRoom(QString roomId, QDateTime createdAt, QDateTime expiresAt);

    // Throws DataTypeError for a key of the wrong JSON type and RangeError for a time
    // that no date-time can hold.
    static MeetingRoom fromMap(const QJsonObject &map);

    const QString &roomId() const { return _roomId; }
    const QDateTime &createdAt() const { return _createdAt; }
    const QDateTime &expiresAt() const { return _expiresAt; }

    bool operator==(const MeetingRoom &other) const = default;

private:
    QString _roomId;
    QDateTime _createdAt;
    QDateTime _expiresAt;
};

} // namespace corvane

Q_DECLARE_METATYPE(corvane::MeetingRoom)
