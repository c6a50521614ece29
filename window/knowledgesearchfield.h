#pragma once

#include <QLineEdit>

class HolletModel;

// The search box of the toolbar, bound to the model's search text: typing only changes the text
// (emptying it also empties the results); Return searches.
class KnowledgeSearchField : public QLineEdit
{
    Q_OBJECT
public:
    static inline const QString label = QStringLiteral("Search knowledge");

    explicit KnowledgeSearchField(HolletModel *model, QWidget *parent = nullptr);

private:
    void edited(const QString &text);
    void search();
    void showModelText();

    HolletModel *m_model;
};
