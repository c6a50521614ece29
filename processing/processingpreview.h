#pragma once

#include <QDialog>
#include <QString>

#include <optional>

class HolletModel;

// The trial sheet: runs processors on one document, compares their text with the original pages
// and lets the user keep a result.
class ProcessingPreview : public QDialog
{
    Q_OBJECT
public:
    ProcessingPreview(HolletModel *model, QString nodeID, QString title,
                      std::optional<QString> initialCandidate, QWidget *parent = nullptr);
    ~ProcessingPreview() override;

private:
    HolletModel *m_model;
    QString m_nodeID;
    QString m_title;
    std::optional<QString> m_initialCandidate;
};
