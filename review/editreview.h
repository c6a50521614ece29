#pragma once

#include "reviewrecords.h"

#include <optional>

// The walk through an edit plan's ranges, shared by the edit review and the three-way review.
namespace EditReview {

// The first undecided range, or 0 when every range is decided.
int firstUndecided(const ReviewEditPlan &plan);

// Where the focus goes once a mark at `index` stored `reply`: the first undecided range after
// `index`, else the first undecided one; none when every range is decided (the focus stays).
std::optional<int> focusAfterMark(const ReviewEditPlan &reply, int index);

} // namespace EditReview
