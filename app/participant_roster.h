#pragma once

#include "models/participant.h"

#include <QAbstractListModel>
#include <QList>
#include <QtQml/qqmlregistration.h>

#include <memory>

namespace corvane {

// The meeting's participants in the order they became known, the local user first.
// Owns the records; tiles and sheets bind to the records themselves, and the model
// reports every change of a record as a change of its row.
class ParticipantRoster : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The roster belongs to the meeting screen")
    Q_PROPERTY(int count READ count NOTIFY countChanged)
    // Rows are only ever added or removed, so the list changes exactly when the count does.
    Q_PROPERTY(QList<corvane::Participant *> entries READ entries NOTIFY countChanged)

public:
    enum Role { ParticipantRole = Qt::UserRole + 1 };

    explicit ParticipantRoster(QObject *parent = nullptr);
    ~ParticipantRoster() override;

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    int count() const { return int(_entries.size()); }
    const QList<Participant *> &entries() const { return _entries; }
    // The first entry with this id, or null.
    Participant *find(const QString &socketId) const;
    qsizetype indexOf(const QString &socketId) const;

    // Takes ownership: entries are the roster's children.
    void append(Participant *participant);
    // Hands the entry at `index` over to the caller.
    std::unique_ptr<Participant> takeAt(qsizetype index);

signals:
    void countChanged();
    // Any field of any entry changed.
    void participantChanged(corvane::Participant *participant);

private:
    QList<Participant *> _entries;
};

} // namespace corvane
