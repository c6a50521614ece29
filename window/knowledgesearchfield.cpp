#include "window/knowledgesearchfield.h"

#include "model/holletmodel.h"

KnowledgeSearchField::KnowledgeSearchField(HolletModel *model, QWidget *parent)
    : QLineEdit(parent), m_model(model)
{
    setPlaceholderText(label);
    setAccessibleName(label);
    setClearButtonEnabled(true);
    // Takes whatever width the toolbar gives it.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    // textEdited (the user's typing and the clear button), not textChanged: the model's own
    // changes come back through showModelText and are no typing.
    connect(this, &QLineEdit::textEdited, this, &KnowledgeSearchField::edited);
    connect(this, &QLineEdit::returnPressed, this, &KnowledgeSearchField::search);
    connect(model, &HolletModel::searchChanged, this, &KnowledgeSearchField::showModelText);
    showModelText();
}

void KnowledgeSearchField::edited(const QString &text)
{
    m_model->setSearch(text);
    // The model's search of an empty text empties the results at once and supersedes any search
    // in flight; typing anything else leaves the results until the next search.
    if (m_model->search().isEmpty())
        m_model->performSearch();
}

void KnowledgeSearchField::search()
{
    m_model->setSearch(text());
    // An empty or blank text sends nothing and empties the results.
    m_model->performSearch();
}

void KnowledgeSearchField::showModelText()
{
    // Only a different text is set, so the caret stays where the user left it.
    if (text() != m_model->search())
        setText(m_model->search());
}
