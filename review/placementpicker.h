#pragma once

#include "core/reviewrecords.h"

#include <QDialog>
#include <QStringList>

#include <functional>
#include <optional>

class QLabel;
class QLineEdit;
class QListView;
class QPlainTextEdit;
class QPushButton;
class QToolButton;
class PlacementLines;

// A sheet in which the reviewer says where a proposed passage belongs on the current page:
// before a line, or in place of a range of lines, shown 1-based. It hands the chosen location to
// `select` and closes; it sends nothing itself.
class PlacementPicker : public QDialog
{
    Q_OBJECT

public:
    PlacementPicker(QStringList lines, ReviewPlacement initial, QStringList proposed,
                    std::function<void(ReviewPlacement)> select, QWidget *parent = nullptr);

    // The location the fields and the mode describe; none when they describe none.
    std::optional<ReviewPlacement> location() const;

    // A whole number written in full as an optional sign and ASCII digits, within 64 bits.
    static std::optional<qint64> lineNumber(QStringView text);

    bool insertMode() const { return m_insert; }
    void setInsertMode(bool insert);

protected:
    void showEvent(QShowEvent *event) override;

private:
    void fill();
    void render();
    void centre();
    void acceptLocation();

    QStringList m_lines;
    ReviewPlacement m_initial;
    QStringList m_proposed;
    std::function<void(ReviewPlacement)> m_select;
    bool m_insert = true;
    bool m_filled = false;

    QToolButton *m_insertButton;
    QToolButton *m_replaceButton;
    QLabel *m_startLabel;
    QLineEdit *m_start;
    QWidget *m_endField;
    QLineEdit *m_end;
    PlacementLines *m_rows;
    QListView *m_list;
    QPlainTextEdit *m_preview;
    QPushButton *m_accept;
};
