#pragma once

// Whether the local document-layout processor can run on this computer: the same question the
// extraction helper asks before it runs it (its engine is built in and the recognition models are
// installed), answered from the same code.
namespace DocumentLayout {

bool available();

} // namespace DocumentLayout
