#pragma once

#include <QToolBar>

class HolletModel;
class KnowledgeSearchField;
class QComboBox;
class QHBoxLayout;
class QToolButton;
class WorkspaceView;

// The window's fixed toolbar: leading, the workspace picker and the menu to create or open a
// workspace; trailing, "Send Feedback" and the search field. Below 1,100 wide (compact) the
// picker and the field are narrower; both are made anew when that flips.
class WorkspaceToolbar : public QToolBar
{
    Q_OBJECT
public:
    static constexpr qreal compactBelow = 1100;
    static constexpr int pickerWidth = 180;
    static constexpr int compactPickerWidth = 140;
    static constexpr int fieldWidth = 300;
    static constexpr int compactFieldWidth = 200;
    static constexpr int fieldHeight = 28;
    static inline const QString pickerName = QStringLiteral("Workspace");
    static inline const QString menuHelp = QStringLiteral("New or open workspace");
    static inline const QString feedbackLabel = QStringLiteral("Send Feedback");

    explicit WorkspaceToolbar(WorkspaceView *view);

    bool isCompact() const { return m_compact; }
    // None without a workspace in the snapshot.
    QComboBox *picker() const { return m_picker; }
    QToolButton *workspaceMenu() const { return m_menu; }
    QToolButton *feedbackButton() const { return m_feedback; }
    KnowledgeSearchField *searchField() const { return m_field; }

private:
    void widthChanged();
    void buildNavigation();
    void buildSearchField();
    void fillPicker();

    WorkspaceView *m_view;
    HolletModel *m_model;
    bool m_compact;
    QWidget *m_navigation = nullptr;
    QHBoxLayout *m_trailingLayout = nullptr;
    QComboBox *m_picker = nullptr;
    QToolButton *m_menu = nullptr;
    QToolButton *m_feedback = nullptr;
    KnowledgeSearchField *m_field = nullptr;
    QAction *m_navigationAction = nullptr;
};
