#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <array>
#include <optional>

class HolletModel;
class QDialog;
class WorkspaceView;

// The six sheets of the workspace window. Each opens, built afresh, when its view state turns
// true, window-modal over the window; its own dismissal sets the state back to false, and a state
// set to false from elsewhere closes it.
class WorkspaceSheets : public QObject
{
    Q_OBJECT
public:
    enum class Sheet { feedback, connections, history, original, recovery, properties };
    static constexpr std::array<Sheet, 6> all{Sheet::feedback, Sheet::connections,
                                              Sheet::history,  Sheet::original,
                                              Sheet::recovery, Sheet::properties};

    explicit WorkspaceSheets(WorkspaceView *view);

    // The sheet shown for a state, if any.
    QDialog *sheet(Sheet sheet) const;
    // The page whose sources the sources sheet edits: the open page, else the selection.
    static std::optional<QString> sourcesNodeID(const HolletModel &model);

private:
    QDialog *make(Sheet sheet);
    bool state(Sheet sheet) const;
    void setState(Sheet sheet, bool value);
    void stateChanged(Sheet sheet);
    void holletChanged();

    WorkspaceView *m_view;
    HolletModel *m_model;
    std::array<QPointer<QDialog>, 6> m_open;
    std::optional<QString> m_holletID;
};
