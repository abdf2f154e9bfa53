#pragma once

// The "SITE INFORMATION" text (S-file) of the raw file set.

struct ObsHeader;
class MetStore;

// 0 written, 9 the file cannot be opened, 31 a write failed.
int WriteSiteFile(const MetStore& store, const char* path, const ObsHeader* header);
