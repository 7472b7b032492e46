// The lists pkgstore hands across its boundary: built from C++ values,
// freed only by pkgstore. Every node and text is allocated here; a list that
// cannot be built completely is freed again before the failure goes on.
#pragma once

#include <string>
#include <vector>

#include "database.h"
#include "zym/pkgstore.h"

namespace zym::pkgstore {

ExtractedFileEntry* newExtractedList(const std::vector<std::string>& paths);
// Frees every node (deleting its file first when deleteFiles) and the head.
void freeExtractedList(ExtractedFileEntry* head, bool deleteFiles);

FeasibleFwEntry* newFeasibleList(const std::vector<FoundVersion>& versions);
void freeFeasibleList(FeasibleFwEntry* head);

}  // namespace zym::pkgstore
