#pragma once

#include <QLineEdit>

class HolletModel;

// The search box of the toolbar, bound to the model's search text: typing only changes the text,
// Return searches, and a field that becomes empty empties the results through the model's search,
// so that an answer still on its way cannot bring them back.
class KnowledgeSearchField : public QLineEdit
{
    Q_OBJECT
public:
    static inline const QString label = QStringLiteral("Search knowledge");
    static constexpr int idealWidth = 300;
    static constexpr int idealHeight = 28;

    explicit KnowledgeSearchField(HolletModel *model, QWidget *parent = nullptr);

    QSize sizeHint() const override { return {idealWidth, idealHeight}; }

private:
    void edited(const QString &text);
    void search();
    void showModelText();

    HolletModel *m_model;
};
