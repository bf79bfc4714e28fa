/*
 * Offers the participants to views as a flat list model and passes a record's changes on as
 * changes of its row. The list holds raw pointers; ownership lies in Qt's parent link, which
 * append sets and takeAt undoes. Both wrap the list change in the model's begin and end calls and
 * announce the new count afterwards, when rows and list agree again.
 */
#include "app/participant_roster.h"

namespace corvane {

ParticipantRoster::ParticipantRoster(QObject *parent) : QAbstractListModel(parent) {}

ParticipantRoster::~ParticipantRoster() = default;

int ParticipantRoster::rowCount(const QModelIndex &parent) const
{
    // A flat list has no rows below a valid parent.
    return parent.isValid() ? 0 : count();
}

QVariant ParticipantRoster::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid) ||
        (role != ParticipantRole && role != Qt::DisplayRole))
        return {};
    Participant *participant = _entries.at(index.row());
    return role == ParticipantRole ? QVariant::fromValue(participant) : QVariant(participant->name());
}

QHash<int, QByteArray> ParticipantRoster::roleNames() const
{
    return {{ParticipantRole, "participant"}, {Qt::DisplayRole, "display"}};
}

Participant *ParticipantRoster::find(const QString &socketId) const
{
    const qsizetype index = indexOf(socketId);
    return index < 0 ? nullptr : _entries.at(index);
}

qsizetype ParticipantRoster::indexOf(const QString &socketId) const
{
    for (qsizetype i = 0; i < _entries.size(); ++i) {
        if (_entries.at(i)->socketId() == socketId)
            return i;
    }
    return -1;
}

void ParticipantRoster::append(Participant *participant)
{
    participant->setParent(this);
    beginInsertRows({}, count(), count());
    _entries.append(participant);
    endInsertRows();
    connect(participant, &Participant::changed, this, [this, participant] {
        // Looked up at each change, because removing an earlier entry shifts the rows.
        const qsizetype row = _entries.indexOf(participant);
        if (row >= 0)
            emit dataChanged(index(int(row)), index(int(row)), {ParticipantRole, Qt::DisplayRole});
        emit participantChanged(participant);
    });
    emit countChanged();
}

std::unique_ptr<Participant> ParticipantRoster::takeAt(qsizetype index)
{
    beginRemoveRows({}, int(index), int(index));
    std::unique_ptr<Participant> participant(_entries.takeAt(index));
    endRemoveRows();
    // Cuts the connection made in append, so that later changes of the record no longer reach the
    // roster.
    QObject::disconnect(participant.get(), nullptr, this, nullptr);
    // Without a parent, the record belongs to the returned unique_ptr alone and is not deleted a
    // second time with the roster.
    participant->setParent(nullptr);
    emit countChanged();
    return participant;
}

} // namespace corvane
