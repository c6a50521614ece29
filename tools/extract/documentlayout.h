#pragma once

#include "documentrecognizer.h"

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace extract {

inline constexpr const char *layoutWarning =
        "Document text orders blocks top-to-bottom; check multi-column reading order. Merged "
        "table cells are retained in JSON; Markdown does not represent spans.";

// The Markdown of a table: an empty header row and its separator (when it has columns), then
// one line per row; a merged cell shows its text once, in its top-left position.
std::string tableMarkdown(const RecognizedTable &table);

// One page object of the layout result, built from the recognizer's observations: paragraphs
// (those centred inside a table dropped), tables as Markdown, or the whole text of a container
// that has neither; blocks in reading order (top edge, then left edge).
nlohmann::json buildLayoutPage(int number, const std::vector<DocumentObservation> &observations);

// The settings the recognizer ran with.
nlohmann::json layoutConfiguration();

// The document-layout "extract": opens the PDF at the path again and recognizes every page
// drawn at most 2,400 pixels and 3 pixels a point. Every failure throws; none brings a
// sentence of its own to the answer.
nlohmann::json extractDocuments(const std::string &path, DocumentRecognizer &recognizer,
                                const std::string &systemVersion);

} // namespace extract
