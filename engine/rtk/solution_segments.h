#pragma once

// Per-epoch bookkeeping of the smoothing passes: solution segments (stretches
// of epochs of one status with the filter states saved at their ends) and
// static periods (stretches in which the antenna stands still, with their
// information-weighted mean position).

#include <cstdint>
#include <cstdio>
#include <vector>

#include "nep/gps_time.h"
#include "rtk/pass_records.h"

class KfState;

// The solver's live bias filters a segment end takes snapshots of; a null
// filter is not taken (the files carry no navigation data of that system).
struct SegmentBiasSources {
    const WaasBiasFilter* sbas = nullptr;
    const GlnBiasFilter* glnCodeL1 = nullptr;
    const GlnBiasFilter* glnCodeL2 = nullptr;
    const GlnCarrBiasFilter* glnCarrL1 = nullptr;
    const GlnCarrBiasFilter* glnCarrL2 = nullptr;
};

// What one epoch's segment update works with.
struct SegmentContext {
    bool increasing = true;       // forward pass
    bool formSegment = false;     // a second (backup) state is kept
    bool replaying = false;       // compare.bin is being rewritten
    double stabilityTime = 30.0;  // s
    // The smoothed-state file; states are written only when writable.
    std::FILE* stateFile = nullptr;
    bool writable = false;
    // The engine's state blocks of the latest epoch (second with formSegment).
    KfState* latest = nullptr;
    KfState* latestBackup = nullptr;
    SegmentBiasSources biases;
};

class SolutionSegmentBook {
public:
    // The epoch of status at t with its working copy and backup;
    // initialised: the epoch's state came from the stored pass.  False when
    // a state could not be written or read back (the bookkeeping went on).
    bool Update(const GpsTime& t, int status, const KfState& working, const KfState& backup, bool initialised,
                const SegmentContext& context);
    // Empties the pass's list and the current segment (a pass starts).
    void StartPass();

    SolutionSegment current;
    std::vector<SolutionSegment> segments;  // this pass
    std::vector<SolutionSegment> finished;  // the previous pass's
    SolutionSegment replayed;               // the finished segment being replayed
    uint8_t lastEpochInitialised = 0;

private:
    bool UpdateNormal(const GpsTime& t, int status, const KfState& working, const KfState& backup, bool initialised,
                      const SegmentContext& context);
    bool UpdateReplayed(const GpsTime& t, const KfState& working, const KfState& backup,
                        const SegmentContext& context);
    // Applies the stability rule to the current segment ending before a
    // change to status.
    void RelabelShort(int status, double stabilityTime);
    // Closes the current segment (saving the states of its latest epoch)
    // and files it into the list.  False when a write failed.
    bool CloseCurrent(const SegmentContext& context);
    // The file position of the latest states written now; -1 on failure.
    int32_t WriteLatest(const SegmentContext& context);
};

struct StaticPeriod {
    GpsTime start;
    uint8_t moving = 1;
    double sums[3] = {0, 0, 0};         // information-weighted N·p
    double mean[3] = {0, 0, 0};         // m; after closing the weighted solution
    double information[6] = {};         // xx, yy, zz, xy, yz, xz
    int32_t count = 0;
};

// Static periods of the second pass.  Covariances come as in a compare.bin
// record: xx, xy, xz, yy, yz, zz (m²).
class StaticPeriodList {
public:
    struct Epoch {
        GpsTime time;
        double position[3];
        double covariance[6];
    };
    // threshold: m/s of movement and m from the running mean;
    // unitFactor: closing keeps the covariance unscaled.
    void Update(const Epoch& previous, const Epoch& current, double threshold, bool unitFactor);
    // Closes the last period as movement starts after previousTime: a long
    // enough period gets its weighted mean and covariance (true); a short
    // one is dropped, or becomes a marker when it is the only record.
    bool CloseLast(const GpsTime& previousTime, bool unitFactor);

    std::vector<StaticPeriod> periods;
};
