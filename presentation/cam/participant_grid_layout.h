#pragma once

#include "models/participant.h"

#include <QList>
#include <QObject>
#include <QVariantList>

namespace corvane {

// The rows of an even participant grid: the wanted column count, kept sensible for the
// participants at hand, and the participants cut into rows of that length. The last
// row is filled up with empty entries so that its tiles keep the width of those above.
class ParticipantGridLayout : public QObject {
    Q_OBJECT
    Q_PROPERTY(QList<corvane::Participant *> participants READ participants WRITE setParticipants
                   NOTIFY participantsChanged)
    // What the grid's owner asks for the space at hand; any integer.
    Q_PROPERTY(int requestedColumns READ requestedColumns WRITE setRequestedColumns NOTIFY requestedColumnsChanged)
    Q_PROPERTY(int count READ count NOTIFY layoutChanged)
    Q_PROPERTY(int columns READ columns NOTIFY layoutChanged)
    // One list per row, each holding `columns` entries: a Participant, or null for a filler.
    Q_PROPERTY(QVariantList rows READ rows NOTIFY layoutChanged)

public:
    using Row = QList<Participant *>;

    explicit ParticipantGridLayout(QObject *parent = nullptr);

    // The requested count, lowered to the number of participants and raised to 1.
    static int columnCount(int requested, qsizetype participantCount);
    // Consecutive rows of exactly `columns` entries in the given order, the last one
    // padded with nullptr; ceil(n / columns) rows. `columns` below 1 counts as 1.
    static QList<Row> buildRows(const QList<Participant *> &participants, int columns);

    const QList<Participant *> &participants() const { return _participants; }
    void setParticipants(const QList<Participant *> &participants);
    int requestedColumns() const { return _requestedColumns; }
    void setRequestedColumns(int requested);

    int count() const { return static_cast<int>(_participants.size()); }
    int columns() const { return columnCount(_requestedColumns, _participants.size()); }
    QVariantList rows() const;

signals:
    void participantsChanged();
    void requestedColumnsChanged();
    void layoutChanged();

private:
    QList<Participant *> _participants;
    int _requestedColumns = 1;
};

} // namespace corvane
