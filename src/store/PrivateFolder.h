#pragma once
// Folders that hold the seller's pages, cookies or data are for the
// seller's eyes only.

#include <QString>

namespace store {

// Creates the folder (and its parents) when missing and takes every group
// and other permission away from it, also from a folder made earlier with
// wider ones. False when the folder is missing afterwards or stays open to
// others.
bool makePrivateFolder(const QString &path);

} // namespace store
