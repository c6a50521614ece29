#pragma once

#include <QString>

#include <QCoro/QCoroTask>

// The steps a collaborator of the model waits for and that only the model can take, since they
// touch its snapshot, its selection or its editor. Everything else a collaborator has to say it
// says with a signal, which the model connects.
class ModelSteps
{
public:
    // Re-reads the snapshot; never fails.
    virtual QCoro::Task<> refresh() = 0;
    // After a creation: the refresh that shows the new node, then its selection.
    virtual QCoro::Task<> refreshAndSelect(QString id) = 0;
    // The editor hands over the batch it still holds; false when the model went away meanwhile.
    virtual QCoro::Task<bool> flushEditor() = 0;
    // Writes the drafts recovery file now and waits until it is on disk or failed (a failure is
    // reported as any recovery write's).
    virtual QCoro::Task<> journalDrafts() = 0;

protected:
    ~ModelSteps() = default;
};
