#pragma once

// What an input held that the observation records cannot: counted by the
// readers as they deliver epochs, so that a conversion can say what it left
// out instead of passing over it in silence.

#include <cstdint>
#include <string>
#include <vector>

#include "nep/export.h"

// Records and header lines of one file of a set that were refused whole
// because a field was not a number (NaN or infinity text, an overflow, no
// number at all): nothing of them was kept and no 0 stands in their place.
struct RefusedRecords {
    std::string file;          // as the set names it
    std::string recordKind;    // "navigation records", "meteorological records"
    int64_t records = 0;
    std::string firstRecord;   // satellite and time, "G05 2010-07-01 02:00:00"
    int64_t headerLines = 0;
    std::string firstHeaderLine;   // its label, "ION ALPHA"
};

struct DroppedData {
    // Satellite-epochs beyond the satellites an epoch holds (GPS kept first).
    int64_t overCapacity = 0;
    // Satellite-epochs of systems the records do not hold (Galileo, BeiDou,
    // QZSS, IRNSS).
    int64_t systemNotHeld = 0;
    // Satellite-epochs of a held system that cannot be read: a number outside
    // the system's range, or a system without observation types.
    int64_t numberNotHeld = 0;
    // Values of kept satellites beyond the signals a satellite record holds.
    int64_t values = 0;
    // Epochs at the time of the epoch before them: a receiver or a merge that
    // wrote one epoch twice.  Only the first is kept.
    int64_t duplicatedEpochs = 0;
    // Codes and phases taken as missing because no receiver measures them:
    // not a finite number, or beyond what an observation field holds.
    int64_t unmeasurable = 0;
    // Files with refused records or header lines, as the input's last read
    // of each found them; not summed by the operators below, which count
    // numbers only.
    std::vector<RefusedRecords> refused;

    int64_t SatelliteEpochs() const { return overCapacity + systemNotHeld + numberNotHeld; }
    bool Any() const
    {
        return SatelliteEpochs() != 0 || values != 0 || duplicatedEpochs != 0 || unmeasurable != 0;
    }

    DroppedData& operator+=(const DroppedData& o)
    {
        overCapacity += o.overCapacity;
        systemNotHeld += o.systemNotHeld;
        numberNotHeld += o.numberNotHeld;
        values += o.values;
        duplicatedEpochs += o.duplicatedEpochs;
        unmeasurable += o.unmeasurable;
        return *this;
    }
    DroppedData operator-(const DroppedData& o) const
    {
        DroppedData d = *this;
        d.overCapacity -= o.overCapacity;
        d.systemNotHeld -= o.systemNotHeld;
        d.numberNotHeld -= o.numberNotHeld;
        d.values -= o.values;
        d.duplicatedEpochs -= o.duplicatedEpochs;
        d.unmeasurable -= o.unmeasurable;
        return d;
    }
};

// Implemented beside FormatFile by the file objects whose readers count what
// they drop; asked for apart from FormatFile, whose operations stay as they are.
class NEP_API DroppedDataSource {
public:
    // Totals since the input was named.
    virtual DroppedData GetDroppedData() const = 0;

protected:
    ~DroppedDataSource() = default;
};
