#pragma once

#include <QPointer>
#include <QScrollArea>
#include <QStringList>

class QHBoxLayout;
class QLineEdit;
class QToolButton;

// The chip editor of one list property (tags or aliases): one editable chip per value, a remove
// button on each, and a field for a new value. It shows the list it is given and reports every
// change as the whole new list; the owner decides what is kept.
class PropertyChips : public QScrollArea
{
    Q_OBJECT
public:
    static constexpr int maximumAdded = 100;      // the add path stops at this many values
    static constexpr int maximumCharacters = 240; // user-perceived characters of a new value
    static constexpr int minimumChipWidth = 24;
    static constexpr int maximumChipWidth = 220;

    // label: the singular noun of the texts ("tag", "alias").
    explicit PropertyChips(QString label, QWidget *parent = nullptr);

    const QString &label() const { return m_label; }
    const QStringList &values() const { return m_values; }
    // Shows values; a chip's text is set only when it differs, so typing keeps its cursor.
    void setValues(const QStringList &values);

    bool adding() const { return m_adding; }
    void setAdding(bool adding);
    QString newValue() const;
    void setNewValue(const QString &text);
    // Appends the trimmed new value unless it is empty, longer than 240 characters or the list
    // already holds more than 99 values; true when appended.
    bool add();

    // The width of a chip's field for its stored text.
    static int chipWidth(const QString &text);
    // The number of user-perceived characters (grapheme clusters) of text.
    static int characterCount(const QString &text);

signals:
    // The whole list after a change made here.
    void valuesEdited(const QStringList &values);

private:
    QString capitalized() const;
    void rebuildChips();
    void edit(QStringList values);
    void updateAddControl();

    QString m_label;
    QStringList m_values;
    bool m_adding = false;
    QWidget *m_chips;
    QHBoxLayout *m_row;
    QList<QLineEdit *> m_fields;
    QToolButton *m_add;
    QWidget *m_newRow;
    QLineEdit *m_new;
};
