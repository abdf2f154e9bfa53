#pragma once

// Observation models of one station, run on the rows of its epoch that
// belong to a set of usable satellites; every engine runs them per station.

#include <cstdint>
#include <optional>

#include "filter/arena_matrix.h"
#include "filter/satellite_tables.h"
#include "filter/sv_set.h"
#include "input/station_position.h"
#include "models/epoch_block.h"

class AuxDataServerBase;
class GpsTime;

// Where a station's ionospheric delay came from.
enum IonoSource : int { kIonoBroadcast = 0, kIonoIonex = 1, kIonoSbas = 2 };

// The station's slant delay (m on L1) of a satellite: IONEX when loaded and
// answering, else SBAS, else the broadcast model (seconds = its time of
// day argument); broadcast receives the broadcast delay in every case.
double StationIonoDelay(AuxDataServerBase& services, const GpsTime& t, double seconds, const StationPosition& station,
                        double elevation, double azimuth, double* broadcast, int* source);
// A slot's carrier frequencies (Hz) and the ionosphere factor of its second
// code: a GLONASS slot's of its channel, known false when the table has no
// usable channel for it (channel 0 is taken, and its carriers cannot be
// corrected).
struct SlotCarriers {
    double f1 = 0.0, f2 = 0.0, gamma = 0.0;
    bool known = true;
};
SlotCarriers CarriersOfSlot(int slot, const GlonassChannelTable* channels);

// Removes a slant delay (m on L1) from a row: from both codes (gamma times
// on L2), added to the carriers (cycles of f1 and f2) of the sets holding
// the row's slot.
void CorrectIonosphere(const EpochBlock& block, EpochSatRow& row, double delay, double f1, double f2, double gamma);

// Per usable row: the geometric range from the station (the modelled
// range) and the unit line of sight; with antenna services (the station's
// antenna is known, station 1 of the services), the row's L1 - L2 antenna
// offset difference, satellite side included for products of the
// satellite's centre of mass.
void ComputeGeometry(EpochBlock& block, const StationPosition& station, const SvSet& usable,
                     AuxDataServerBase* antennaServices);

// The carrier wind-up of each satellite slot in cycles, continuous over the
// run: the model answers one epoch's angle within half a turn, and a jump
// of a whole turn would read as a slip of both carriers.
struct WindUpTrack {
    static constexpr int kSlots = 128;
    double cycles[kSlots] = {};
    bool known[kSlots] = {};
};

// Takes each usable row's wind-up (station 1 of the services, the row's
// satellite position) off its carriers, in cycles of each band.  An epoch
// the model cannot answer (sun on the satellite's vertical) keeps the
// slot's last value.
void ApplyPhaseWindUp(EpochBlock& block, const SvSet& usable, AuxDataServerBase& services, WindUpTrack& track);

// The satellite of this slot has an antenna record of its own (type 2: its
// offsets and attitude), which the conventional values give way to.
bool HasOwnSatelliteAntenna(AuxDataServerBase& services, int slot);

// Moves each usable GLONASS row's modelled range to the satellite's antenna
// when the run holds no antenna record for it: the conventional GLONASS-M
// offset of 0.545 m against the body's x axis (the products are of the
// centre of mass), under the nominal attitude the wind-up assumes too.
void ApplyConventionalGlonassOffset(EpochBlock& block, const SvSet& usable, AuxDataServerBase& services);

// The Earth's turn during the signal's flight (Sagnac term): each row's
// modelled range grows by (x_sat y_sta - y_sat x_sta) * omega / c.
void ApplySagnac(EpochBlock& block, const StationPosition& station, const SvSet& usable);

// Zenith delays (m) of the station's models: the standard-atmosphere dry
// delay at the height above the geoid, and the Hopfield wet delay for 293 K,
// 10 hPa and a 12000 m wet layer.
double DryZenithDelay(AuxDataServerBase& services, const StationPosition& station);
double WetZenithDelay(AuxDataServerBase& services, const StationPosition& station);

// Maps the zenith delays to each row (Chao): the dry part goes into the
// modelled range, the wet part into the row's wet delay and, with
// wetCompensation, into the range as well.
// Given the day of the year (1 January = 1), the factors are Niell's and come
// from each row's elevation above the ellipsoid (set by the ionosphere step)
// rather than Chao's from the geocentric vertical the services' mapping takes,
// which tilts by up to 0.19 degrees and moves a low satellite's delay by a
// decimetre; Chao's own factor is a further 5 cm off at 7 degrees and 19 cm at
// 5, where an absolute troposphere meets it.
void ApplyTroposphere(EpochBlock& block, const StationPosition& station, const SvSet& usable, double dryZenith,
                      double wetZenith, bool wetCompensation, AuxDataServerBase& services,
                      std::optional<double> niellDayOfYear = std::nullopt);

// A common jump of whole milliseconds in the code residuals (m) repaired:
// the clock state x[clockIndex] (L1 cycles) and the station's clock term
// (m) move by the jump, with one line to trace.  The jump in ms, 0 for none.
int RepairClockJump(const double* residuals, int count, ArenaVector& x, int clockIndex, double& clock,
                    void (*trace)(const char*));

// PDOP of line-of-sight rows (three doubles each) with a clock column;
// 200 when fewer than four rows or the normal matrix does not invert.
double ComputePdop(const double (*lineOfSight)[3], int count);

// |nowMs − sinceMs| in ms of the GPS week, taken across the week boundary.
std::uint32_t ElapsedMs(std::int32_t nowMs, std::int32_t sinceMs);
