#pragma once

#include "core/records.h"
#include "core/snapshot.h"
#include "core/sourcerecords.h"

#include <QPointer>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <optional>

class HolletModel;
class Properties;
class PropertyChips;
class QGridLayout;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QToolButton;
class QVBoxLayout;

// The properties bar of one node (its title, description, tags and aliases) above the page. Every
// edit becomes the node's property draft in the model; the only request of its own loads the
// node's further properties and their error. Keyed by the node id: another node, another bar.
class NativePropertiesBar : public QWidget
{
    Q_OBJECT
public:
    NativePropertiesBar(HolletModel *model, QString nodeID, QWidget *parent = nullptr);

    const QString &nodeID() const { return m_nodeID; }
    // The node in the current workspace, deleted or not; none without it.
    std::optional<HolletNode> node() const;
    // What the fields show: the draft, else the saved properties, else only the title.
    DocumentProperties values() const;
    // The node's further properties.
    Properties *properties() const { return m_properties; }

    // The label of one row of the grid.
    static QLabel *propertyLabel(const QString &text);

    QLineEdit *titleField() const { return m_title; }
    QPlainTextEdit *descriptionField() const { return m_description; }
    PropertyChips *tags() const { return m_tags; }
    PropertyChips *aliases() const { return m_aliases; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void showModel();
    void updateDetailsView();
    void fitDescription();
    void edit(DocumentProperties values);

    QPointer<HolletModel> m_model;
    QString m_nodeID;
    Properties *m_properties;
    bool m_showing = false; // the fields are being set from the model, not typed

    QLineEdit *m_title;
    QPlainTextEdit *m_description;
    PropertyChips *m_tags;
    PropertyChips *m_aliases;
    QLabel *m_error;
    QToolButton *m_otherToggle;
    QWidget *m_other;
    bool m_otherOpen = false; // the disclosure of "Other properties"
    QGridLayout *m_otherRows;
    QWidget *m_saveErrorRow;
    QLabel *m_saveError;
};
