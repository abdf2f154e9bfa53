#pragma once

// The ION-file of the raw file set: the whole 74-byte records of the store.

class IonUtcStore;

// False for an empty store (no file made) or a file that cannot be created
// or written completely.
bool WriteIonFile(const IonUtcStore& store, const char* path);

// Whether the ION-file at path holds the store's records, record for record,
// with the same broadcast values.  The times a record was taken at are left
// out: receivers of one day take the same broadcast at different times.
// False for a file that cannot be read or is not a whole number of records.
bool IonFileHoldsStore(const IonUtcStore& store, const char* path);
