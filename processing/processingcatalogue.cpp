/*
 * Maps processor ids and queue states to the words people read, by exact comparison and without
 * any stored state. What happens to an unknown value differs: a processor name comes back
 * unchanged, a state is capitalized, and a description is empty.
 */
#include "processing/processingcatalogue.h"

#include "core/text.h"

QString processorName(const QString &processor)
{
    if (processor == u"apple-basic")
        return QStringLiteral("Local Text");
    if (processor == u"apple-documents")
        return QStringLiteral("Local Document Layout");
    if (processor == u"agent")
        return QStringLiteral("Agent");
    // Tested before the fallback, which would otherwise return a blank name.
    if (processor.isEmpty())
        return QStringLiteral("—");
    return processor;
}

QString processingState(const QString &state)
{
    if (state == u"pending")
        return QStringLiteral("Pending");
    if (state == u"running")
        return QStringLiteral("Processing");
    if (state == u"review")
        return QStringLiteral("Awaiting review");
    if (state == u"applied")
        return QStringLiteral("Applied");
    if (state == u"stale")
        return QStringLiteral("Source changed");
    // Three of the listed states, "failed", "discarded" and "cancelled", have no branch above and
    // get their labels here, as in "failed" → "Failed".
    return Text::capitalized(state);
}

namespace ProcessingCatalogue {

QStringList processors()
{
    // An id added here also needs a branch in processorName and in description; without them it
    // shows as the raw id with no description.
    return {QStringLiteral("apple-basic"), QStringLiteral("apple-documents"),
            QStringLiteral("agent")};
}

QString description(const QString &processor)
{
    if (processor == u"apple-basic")
        return QStringLiteral(
            "Uses text stored in the PDF, with OCR by Tesseract to read scanned pages. Runs "
            "locally on this computer. Table structure may be lost.");
    if (processor == u"apple-documents")
        return QStringLiteral(
            "Recognizes text and document layout, including tables, with Tesseract and "
            "Leptonica. Runs locally on this computer when Tesseract’s English and German "
            "language data are installed. Compare results on your documents; accuracy "
            "varies.");
    if (processor == u"agent")
        return QStringLiteral(
            "A connected agent can claim queued documents and submit their text. You must ask "
            "the agent to process them; queuing does not start an agent. Its connection "
            "controls access and review.");
    return {};
}

QString helpCaption()
{
    return QStringLiteral("Local Text and Local Document Layout are Corvel’s names for the "
                          "processing it runs on this computer with poppler, Tesseract and "
                          "Leptonica.");
}

QStringList states()
{
    // A state whose label is more than its capitalized id needs its own branch in processingState,
    // as "review" has.
    return {QStringLiteral("pending"),   QStringLiteral("running"), QStringLiteral("review"),
            QStringLiteral("applied"),   QStringLiteral("failed"),  QStringLiteral("discarded"),
            QStringLiteral("cancelled"), QStringLiteral("stale")};
}

bool cancellable(const QString &state)
{
    // A job in "review" or any later outcome gives false, and so does an unknown state.
    return state == u"pending" || state == u"running";
}

} // namespace ProcessingCatalogue
