#pragma once

// The network filter's measurement update for one base and one observable:
// the innovation work record, the prefit screen, the chi-square test with
// one-at-a-time isolation of cycle slips (carrier) or outliers (code), and
// the simple and Joseph covariance updates.

#include "vrs/vrs_design.h"
#include "vrs/vrs_sat_set.h"
#include "vrs/vrs_state_space.h"
#include "vrs/vrs_tmatrix.h"

struct IsolationParams;

using VrsDesignMatrix = Tmatrix<kVrsMaxRows, kVrsMaxStates>;
using VrsRowVector = Tvector<kVrsMaxRows>;

// Both prefit thresholds stand for this range: metres for codes, L1 cycles
// for carriers.
inline constexpr double kVrsPrefitLimitMetres = 10000.0;

// Observation kinds of an update.
enum VrsObsType : int { kVrsL1Code = 0, kVrsL1Carrier = 1, kVrsL2Code = 2, kVrsL2Carrier = 3 };

// 99 % quantiles of the chi-square distribution for 1..19 degrees of
// freedom, times the squared inflation.
class Chi2Table {
public:
    static constexpr int kEntries = 19;
    explicit Chi2Table(double thresholdInflating);
    // Entry dof - 1 for 1..19, the last entry for anything else.
    double ForDof(int dof) const;

private:
    double entry_[kEntries];
};

// One update's innovation terms.  The pool blocks are taken in the order
// Dinv, HP, R and given back in reverse.
struct UpdateWork {
    UpdateWork(VrsDesignMatrix& design, VrsRowVector& innovation);

    // R = variances; HP = H P; Dinv = (HP H' + R)^-1; valid when it inverted.
    void Prepare(const VrsStateCovariance& P, const double* variances);
    // Takes row i out of every part: the inverse of the innovation
    // covariance becomes that of the remaining rows (Schur complement), the
    // rows of H, HP, R, the innovation and variances go.
    void RemoveRow(unsigned i, VrsRowVector& variances);
    unsigned Rows() const { return H.nrows(); }

    static void LogRejection(int type, int svId, int base);

    bool valid = false;
    TsymMatrix<kVrsMaxRows, PoolStore> Dinv;
    Tmatrix<kVrsMaxRows, kVrsMaxStates, PoolStore> HP;
    TpoolVector<kVrsMaxRows> R;
    VrsDesignMatrix& H;
    VrsRowVector& residuals;
};

using VrsGain = Tmatrix<kVrsMaxStates, kVrsMaxRows, PoolStore>;
using VrsStateStep = TpoolVector<kVrsMaxStates>;

// K = HP' Dinv.
void ComputeGain(const UpdateWork& work, VrsGain& K);

// Screens, tests and isolates; see the result codes: -2 the innovation
// covariance did not invert, -1 the test failed (everything rejected), else
// the number of rejected observations (0 also when isolation is off).  obs
// and the work record keep only what was accepted.
int MeasurementUpdate(UpdateWork& work, VrsRowVector& variances, VrsSatSet& obs, const VrsSatSet& warned,
                      const IsolationParams& params, int type, int base);
// Moves every remaining observation out.
void RejectAll(UpdateWork& work, VrsRowVector& variances, VrsSatSet& obs, VrsSatSet& rejected, int type, int base);

// dx = K v and p = (I - K H) p (I - K H)' + K R K', the form that keeps p
// symmetric and positive whatever the rounding of K.
void JosephUpdate(const UpdateWork& work, VrsStateStep& dx, VrsStateCovariance& p);
// dx = K v and p -= K HP, with K from ComputeGain.
void SimpleUpdate(const UpdateWork& work, const VrsGain& K, VrsStateStep& dx, VrsStateCovariance& p);
