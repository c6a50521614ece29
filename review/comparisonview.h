#pragma once

#include <QWidget>

class QButtonGroup;
class QListView;
class QPlainTextEdit;
class QVBoxLayout;

// Two versions of one text: their line comparison or either one whole, chosen by the "Show"
// picker. It has no scroll bar of its own: it is as tall as its content and scrolls with the view
// that embeds it.
class ComparisonView : public QWidget
{
    Q_OBJECT

public:
    ComparisonView(const QString &before, const QString &after, bool currentAndSubmitted,
                   QWidget *parent = nullptr);

    // "diff", "before" or "after"; a new view starts at "diff".
    QString mode() const;
    void setMode(const QString &mode);

private:
    void showPane();

    QString m_before;
    QString m_after;
    QString m_mode;
    QStringList m_labels;
    QButtonGroup *m_picker = nullptr;
    QVBoxLayout *m_layout = nullptr;
    QListView *m_diff = nullptr;
    QPlainTextEdit *m_beforeText = nullptr;
    QPlainTextEdit *m_afterText = nullptr;
};
