/*
 * Cuts the participants into equal rows for QML. Columns and rows are computed at each read from
 * the list and the requested count, so the setters only store their input and signal what it
 * affects.
 */
#include "presentation/cam/participant_grid_layout.h"

#include <algorithm>

namespace corvane {

ParticipantGridLayout::ParticipantGridLayout(QObject *parent) : QObject(parent) {}

int ParticipantGridLayout::columnCount(int requested, qsizetype participantCount)
{
    // Compared as qsizetype before narrowing. 4 requested for 3 participants gives 3; no
    // participants gives 0, raised to 1 below.
    const int fewest = static_cast<int>(std::min<qsizetype>(requested, participantCount));
    return std::max(fewest, 1);
}

QList<ParticipantGridLayout::Row> ParticipantGridLayout::buildRows(const QList<Participant *> &participants,
                                                                   int columns)
{
    const qsizetype width = std::max(columns, 1);
    QList<Row> rows;
    for (qsizetype start = 0; start < participants.size(); start += width) {
        Row row = participants.mid(start, width);
        // Five participants in 3 columns: the second mid() returns 2 entries, and this adds one
        // nullptr.
        row.resize(width, nullptr);
        rows.append(row);
    }
    return rows;
}

void ParticipantGridLayout::setParticipants(const QList<Participant *> &participants)
{
    if (_participants == participants)
        return;
    _participants = participants;
    emit participantsChanged();
    emit layoutChanged();
}

void ParticipantGridLayout::setRequestedColumns(int requested)
{
    if (_requestedColumns == requested)
        return;
    // Going from 5 to 6 requested with 3 participants keeps 3 columns, so the rows need no
    // rebuild.
    const int before = columns();
    _requestedColumns = requested;
    emit requestedColumnsChanged();
    if (columns() != before)
        emit layoutChanged();
}

QVariantList ParticipantGridLayout::rows() const
{
    QVariantList rows;
    for (const Row &row : buildRows(_participants, columns())) {
        QVariantList entries;
        for (Participant *participant : row)
            entries.append(participant ? QVariant::fromValue(participant) : QVariant::fromValue<QObject *>(nullptr));
        // Wrapped so the row stays one nested list; appending the bare list would splice its
        // entries into rows.
        rows.append(QVariant(entries));
    }
    return rows;
}

} // namespace corvane
