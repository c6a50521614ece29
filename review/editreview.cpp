#include "editreview.h"

namespace EditReview {

int firstUndecided(const ReviewEditPlan &plan)
{
    for (qsizetype i = 0; i < plan.choices.size(); ++i) {
        if (!plan.choices[i])
            return int(i);
    }
    return 0;
}

std::optional<int> focusAfterMark(const ReviewEditPlan &reply, int index)
{
    std::optional<int> first;
    for (qsizetype i = 0; i < reply.choices.size(); ++i) {
        if (reply.choices[i])
            continue;
        if (i > index)
            return int(i);
        if (!first)
            first = int(i);
    }
    return first;
}

} // namespace EditReview
