// The one check of a scan's file type and compression, made before anything
// is sent to a scanner (and before a scan job is made).
#pragma once

#include "WsxImaging/FileTypes.h"

#include <string>

namespace wsxscanning
{
/// The type identifier the scanner writes the pages as. Throws the standard
/// invalid-argument error for an unknown file type and WsxException -14 for
/// a pair of file type and compression the storage cannot write.
std::string scanFileTypeIdentifier(FileType fileType, Compression compression);
} // namespace wsxscanning
