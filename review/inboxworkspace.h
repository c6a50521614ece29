#pragma once

#include <QString>

struct ReviewItem;

// The review inbox.
class InboxWorkspace
{
public:
    // How a proposal was decided, for its list row and header: "Accepted by you", … or, for an
    // undecided proposal or a kind of decision this version does not know, its state capitalized.
    static QString decision(const ReviewItem &item);
};
