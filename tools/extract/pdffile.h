#pragma once

#include <poppler-document.h>

#include <string>

// Opens the PDF at path, or answers null when it cannot be read as one. Only a regular file is
// handed to poppler: a FIFO or a device named by the request would block the helper or have
// effects of its own when opened.
poppler::document *openPdf(const std::string &path);
