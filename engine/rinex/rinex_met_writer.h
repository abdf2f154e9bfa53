#pragma once

// The RINEX 2 meteorological file, written from a store of met records.

struct ObsHeader;
class MetStore;

// 0 written (or nothing to write: an empty store makes no file), 21 the file
// exists or cannot be created, 31 a line could not be written completely.
int WriteRinexMetFile(const MetStore& store, const char* path, const ObsHeader* header);
