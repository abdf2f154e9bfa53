#pragma once

// Global ionosphere maps (IONEX) of the services facade.  The store's life
// cycle (created empty, Clear, IsLoaded) is here; the maps, the file loading
// and the delay and bias queries are added with the IONEX reader.

#include <cstdint>

class IonexStore {
public:
    IonexStore() = default;
    IonexStore(const IonexStore&) = delete;
    IonexStore& operator=(const IonexStore&) = delete;

    // A map block has been stored.
    bool IsLoaded() const { return loaded; }
    // Drops every map; the object stays usable.
    void Clear()
    {
        currentIndex = -1;
        loaded = false;
    }

    int32_t currentIndex = -1;   // map last selected, -1 none
    bool loaded = false;
};
