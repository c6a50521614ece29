#pragma once

#include "core/requeststate.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <QCoro/QCoroTask>

class HolletModel;

// The disk edits of the open workspace: reads one's disk text, and keeps it as a separate page,
// which then opens. Failures go to the model's error line. RecoveryView renders it.
class Recovery : public QObject
{
    Q_OBJECT
public:
    explicit Recovery(HolletModel *model, QObject *parent = nullptr);

    bool recovering() const { return m_keep.busy; }

    // Reads a disk edit's text; only the newest read's reply is told (textRead).
    void read(const QString &id);
    // Drops the reply of the read running.
    void forgetRead() { m_read.next(); }
    // Keeps the disk edit as a page, which the model then selects; one press while a recovery
    // runs sends nothing.
    QCoro::Task<> keepAsPage(QString id);

signals:
    void textRead(const QString &id, const QString &body);
    // The page was made and chosen.
    void recovered();

private:
    QCoro::Task<> readTask(QString id, qint64 generation);

    QPointer<HolletModel> m_model;
    // generation: the reads'.
    RequestState m_read;
    // busy: a recovery runs.
    RequestState m_keep;
};
