#pragma once

// The ION-file of the raw file set: the whole 74-byte records of the store.

class IonUtcStore;

// False for an empty store (no file made) or a file that cannot be created
// or written completely.
bool WriteIonFile(const IonUtcStore& store, const char* path);
