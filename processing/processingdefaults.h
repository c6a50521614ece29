#pragma once

// The panel of defaults for future documents, shown in the processing workspace's settings popup.
// It shows the state the workspace hands it and reports edits; saving is the workspace's.

#include "processing/processingrecords.h"

#include <QWidget>

#include <optional>

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;

// The picker of local processors (no agent); document layout only while it can run here.
QComboBox *makeLocalPicker(bool documentLayout, QWidget *parent = nullptr);

class ProcessingDefaultsPanel : public QWidget
{
    Q_OBJECT
public:
    explicit ProcessingDefaultsPanel(bool documentLayout, QWidget *parent = nullptr);

    // Fills the controls without reporting an edit.
    void show(const ProcessingSettings &settings, bool saving,
              const std::optional<QString> &settingsError);
    using QWidget::show;

signals:
    // A person changed a control: the whole new value.
    void edited(const ProcessingSettings &settings);
    void reloadRequested();

private:
    void report();

    ProcessingSettings m_settings;
    QWidget *m_controls;
    QComboBox *m_mode;
    QWidget *m_processorRow;
    QComboBox *m_processor;
    QCheckBox *m_review;
    QLabel *m_waiting;
    QWidget *m_reviewBox;
    QLabel *m_error;
    QPushButton *m_reload;
    QLabel *m_status;
};
