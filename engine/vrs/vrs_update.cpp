/*
 * Runs a Kalman measurement update for one observation type, screening out bad satellites before
 * the state is touched. Prepare forms HP and the inverse innovation covariance, then
 * MeasurementUpdate rejects rows by prefit size, warnings and a chi-square test on postfit
 * residuals. SimpleUpdate or JosephUpdate afterwards turns the surviving rows into a state step
 * and a new covariance. The shared state is the UpdateWork, the variances and the satellite set:
 * row i of each belongs to the i-th satellite in obs, so all of them must shrink together.
 */
#include "vrs/vrs_update.h"

#include <algorithm>
#include <cmath>

#include "vrs/vrs_filt.h"
#include "vrs/vrs_log.h"
#include "foundation/constants.h"

namespace {

// Indexed by degrees of freedom minus one, so 6.6348 is the 99% point for one degree of freedom.
constexpr float kChi2Quantiles99[Chi2Table::kEntries] = {
    6.6348f,  9.2103f,  11.3448f, 13.2767f, 15.0862f, 16.8118f, 18.4753f, 20.0902f, 21.6659f, 23.2092f,
    24.7249f, 26.2169f, 27.6882f, 29.1412f, 30.5779f, 31.9999f, 33.4086f, 34.8053f, 36.1908f,
};

constexpr double kL1Wavelength = gnss::kLambdaL1ByPeriod;
constexpr double kPrefitLimitMetres = kVrsPrefitLimitMetres;

const char* const kTypeNames[4] = {"code1 outlier", "carr1 cycle slip", "code2  outlier", "carr2 cycle slip"};

bool IsCarrier(int type) { return type == kVrsL1Carrier || type == kVrsL2Carrier; }

// Carrier residuals are compared in cycles, so the metre limit is divided by a wavelength; the L1
// value serves both carriers.
double PrefitLimit(int type) { return IsCarrier(type) ? kPrefitLimitMetres / kL1Wavelength : kPrefitLimitMetres; }

// The member of obs at row position i.
int MemberAt(const VrsSatSet& obs, unsigned i)
{
    // Inverse of Ordinal: with satellites 3, 7 and 12 in obs, position 1 gives 7. A position past
    // the last member gives -1.
    unsigned k = 0;
    for (int s = 0; s < kVrsSatCount; ++s)
        if (obs.Contains(s) && k++ == i) return s;
    return -1;
}

void Reject(UpdateWork& work, VrsRowVector& variances, VrsSatSet& obs, VrsSatSet& rejected, int s)
{
    // The row must go first, because Ordinal needs s to be still in obs. Later satellites then
    // move up one row.
    work.RemoveRow(static_cast<unsigned>(obs.Ordinal(s)), variances);
    obs.Remove(s);
    rejected.Insert(s);
}

// Postfit residuals r = v - H K v and their sum of normalised squares.
double PostfitTest(const UpdateWork& work, const VrsRowVector& variances, VrsRowVector& r)
{
    // The gain is recomputed on each call, since every rejection changes Dinv and the row count.
    VrsGain K(0, 0);
    ComputeGain(work, K);
    VrsStateStep dx(0);
    dx.SetProduct(K, work.residuals);
    r.Resize(work.residuals.dim());
    r = work.residuals;
    r.SubtractProduct(work.H, dx);
    double t = 0.0;
    for (unsigned j = 0; j < r.dim(); ++j) t += r[j] * r[j] / variances[j];
    return t;
}

// The row of the largest normalised residual; on ties the lower satellite.
unsigned WorstRow(const VrsRowVector& r, const VrsRowVector& variances)
{
    unsigned worst = 0;
    double largest = -10000.0;
    for (unsigned j = 0; j < r.dim(); ++j) {
        const double q = r[j] * r[j] / variances[j];
        if (q > largest) {
            largest = q;
            worst = j;
        }
    }
    return worst;
}

void PrefitScreen(UpdateWork& work, VrsRowVector& variances, VrsSatSet& obs, VrsSatSet& rejected, int type,
                  int base)
{
    const double limit = PrefitLimit(type);
    for (int s = 0; s < kVrsSatCount; ++s) {
        if (!obs.Contains(s)) continue;
        // The ordinal is looked up afresh for each satellite because an earlier rejection shifts
        // the rows below it.
        if (!(std::fabs(work.residuals[static_cast<unsigned>(obs.Ordinal(s))]) > limit)) continue;
        Reject(work, variances, obs, rejected, s);
        VrsLogMessage(VrsFormat("\n[%2d (rec %d): %s]", s, base,
                                IsCarrier(type) ? "PREFIT_CARR_RESID_TRESHOLD" : "PREFIT_CODE_RESID_TRESHOLD"),
                      false);
        UpdateWork::LogRejection(type, s, base);
    }
}

// Isolation of the worst rows while the test fails; false when it still fails.
bool Isolate(UpdateWork& work, VrsRowVector& variances, VrsSatSet& obs, VrsSatSet& rejected,
             const IsolationParams& params, const Chi2Table& chi2, int dof, int type, int base)
{
    VrsRowVector r(0);
    double t = PostfitTest(work, variances, r);
    // Without spare degrees of freedom there is nothing to test, so the rows are accepted as they
    // are.
    if (!(dof > 0 && t > chi2.ForDof(dof))) return true;
    // Each rejection costs one degree of freedom, and the cap keeps at least one. With dof 3 and
    // maxIsolate 5, c starts at 2, so at most two rows go and the last test uses dof 1.
    for (int c = std::min(dof - 1, params.maxIsolate); c > 0 && t >= chi2.ForDof(dof); --c, --dof) {
        const int s = MemberAt(obs, WorstRow(r, variances));
        Reject(work, variances, obs, rejected, s);
        UpdateWork::LogRejection(type, s, base);
        t = PostfitTest(work, variances, r);
    }
    return t < chi2.ForDof(dof);
}

// HP = H P, skipping the zero entries of H: a row touches a handful of the
// states (ambiguity, ionosphere, orbit, base terms), so this is the cost of a
// few rows of P rather than of all of them.
void SparseRowsTimesCovariance(const VrsDesignMatrix& H, const VrsStateCovariance& P,
                               Tmatrix<kVrsMaxRows, kVrsMaxStates, PoolStore>& HP)
{
    const unsigned m = H.nrows(), n = H.ncols();
    HP.Resize(m, n);
    // The products below are accumulated, so old contents must be cleared.
    std::fill(HP.begin(), HP.begin() + static_cast<std::ptrdiff_t>(m) * n, 0.0);
    for (unsigned i = 0; i < m; ++i) {
        double* out = HP[i];
        for (unsigned k = 0; k < n; ++k) {
            const double h = H(i, k);
            if (h == 0.0) continue;
            const double* rowK = P[k];
            // Only the lower triangle of P is read: row k supplies columns up to k, and the rest
            // come from column k by symmetry.
            for (unsigned j = 0; j <= k; ++j) out[j] += h * rowK[j];
            for (unsigned j = k + 1; j < n; ++j) out[j] += h * P[j][k];
        }
    }
}

} // namespace

Chi2Table::Chi2Table(double thresholdInflating)
{
    // The factor is squared because the statistic is a sum of squares: inflating by 2 raises
    // 6.6348 to 26.5392.
    for (int i = 0; i < kEntries; ++i) entry_[i] = thresholdInflating * thresholdInflating * kChi2Quantiles99[i];
}

double Chi2Table::ForDof(int dof) const
{
    // The unsigned cast makes dof 0 or below wrap to a huge index, so it gets the last entry, as
    // does a dof beyond the table.
    const unsigned index = static_cast<unsigned>(dof - 1);
    return index < static_cast<unsigned>(kEntries) ? entry_[index] : entry_[kEntries - 1];
}

UpdateWork::UpdateWork(VrsDesignMatrix& design, VrsRowVector& innovation)
    : Dinv(0), HP(0, 0), R(0), H(design), residuals(innovation)
{
}

// H must be filled before this call. Dinv becomes the inverse of H P H' + R, and valid records
// whether the inversion succeeded.
void UpdateWork::Prepare(const VrsStateCovariance& P, const double* variances)
{
    R.Resize(H.nrows());
    R.CopyFrom(variances);
    SparseRowsTimesCovariance(H, P, HP);
    Dinv.SetProductTransposed(HP, H);
    for (unsigned i = 0; i < R.dim(); ++i) Dinv(i, i) += R[i];
    valid = Dinv.Invert();
}

void UpdateWork::RemoveRow(unsigned i, VrsRowVector& variances)
{
    const unsigned m = Dinv.dim();
    const double pivot = Dinv(i, i);
    if (pivot > 0.0) {
        // Downdates the inverse to that of the matrix without row and column i, avoiding a new
        // inversion. For [[2,1],[1,2]] the inverse has 2/3 on the diagonal and -1/3 off it;
        // dropping one row leaves 2/3 - (1/9)/(2/3) = 1/2, the inverse of the remaining 2. Row and
        // column i stay unmodified in the loop because the other entries still read them.
        for (unsigned a = 0; a < m; ++a)
            for (unsigned b = 0; b <= a; ++b)
                if (a != i && b != i) Dinv(a, b) -= Dinv(a, i) * Dinv(b, i) / pivot;
    }
    Dinv.RemoveRowColumn(i);
    H.RemoveRow(i);
    HP.RemoveRow(i);
    R.RemoveAt(i);
    residuals.RemoveAt(i);
    variances.RemoveAt(i);
}

void UpdateWork::LogRejection(int type, int svId, int base)
{
    const char* name = type >= 0 && type < 4 ? kTypeNames[type] : "";
    VrsLogMessage(VrsFormat("\n[%s : %2d (rec: %2d) ]", name, svId, base), true);
}

// K = (HP)' Dinv, which equals P H' Dinv because P is symmetric.
void ComputeGain(const UpdateWork& work, VrsGain& K)
{
    const unsigned n = work.HP.ncols(), m = work.HP.nrows();
    K.Resize(n, m);
    for (unsigned a = 0; a < n; ++a)
        for (unsigned j = 0; j < m; ++j) {
            double sum = 0.0;
            for (unsigned k = 0; k < m; ++k) sum += work.HP(k, a) * work.Dinv(k, j);
            K(a, j) = sum;
        }
}

void RejectAll(UpdateWork& work, VrsRowVector& variances, VrsSatSet& obs, VrsSatSet& rejected, int type, int base)
{
    while (!obs.Empty()) {
        const int s = MemberAt(obs, 0);
        Reject(work, variances, obs, rejected, s);
        UpdateWork::LogRejection(type, s, base);
    }
}

// Returns the number of rejected satellites, -1 when all were rejected, or -2 when the inverse is
// unusable, in which case obs is left untouched. The state and covariance are not changed here.
int MeasurementUpdate(UpdateWork& work, VrsRowVector& variances, VrsSatSet& obs, const VrsSatSet& warned,
                      const IsolationParams& params, int type, int base)
{
    if (!work.valid) return -2;
    VrsSatSet rejected;
    PrefitScreen(work, variances, obs, rejected, type, base);
    // A negative maxIsolate ends the work after the prefit screen, and the result is 0 whatever
    // that screen removed.
    if (params.maxIsolate < 0) return 0;
    int dof = obs.Count() - params.numberOfFreeParam;
    // Too few rows for a postfit test: an untouched set is accepted, but one prefit rejection
    // discards the rest as well.
    if (dof < 1) {
        if (rejected.Empty()) return 0;
        RejectAll(work, variances, obs, rejected, type, base);
        return -1;
    }
    const Chi2Table chi2(params.thresholdInflating);
    if (params.trustWarningsInGuard) {
        dof -= warned.Count();
        if (dof < 0) {
            RejectAll(work, variances, obs, rejected, type, base);
            return -1;
        }
        for (int s = 0; s < kVrsSatCount; ++s) {
            // The prefit screen may already have removed a warned satellite, which then has no row
            // to reject.
            if (!obs.Contains(s) || !warned.Contains(s)) continue;
            Reject(work, variances, obs, rejected, s);
            UpdateWork::LogRejection(type, s, base);
        }
    }
    if (!Isolate(work, variances, obs, rejected, params, chi2, dof, type, base)) {
        RejectAll(work, variances, obs, rejected, type, base);
        return -1;
    }
    return rejected.Count();
}

// P - K HP holds only for the optimal gain, so K must come from ComputeGain on this work after the
// last rejection. HP was formed from the old covariance, so p can be overwritten in place.
void SimpleUpdate(const UpdateWork& work, const VrsGain& K, VrsStateStep& dx, VrsStateCovariance& p)
{
    dx.SetProduct(K, work.residuals);
    const unsigned n = p.dim(), m = work.HP.nrows();
    for (unsigned a = 0; a < n; ++a)
        for (unsigned b = 0; b <= a; ++b) {
            double sum = 0.0;
            for (unsigned j = 0; j < m; ++j) sum += K(a, j) * work.HP(j, b);
            p(a, b) -= sum;
        }
}

void JosephUpdate(const UpdateWork& work, VrsStateStep& dx, VrsStateCovariance& p)
{
    VrsGain K(0, 0);
    ComputeGain(work, K);
    dx.SetProduct(K, work.residuals);
    // (I - KH) P (I - KH)' + K R K' = P - K HP - (K HP)' + K (H P H' + R) K',
    // with H P H' + R formed afresh rather than taken from the inverse.
    const unsigned n = p.dim(), m = work.HP.nrows();
    TsymMatrix<kVrsMaxRows, PoolStore> S(0);
    S.SetProductTransposed(work.HP, work.H);
    for (unsigned j = 0; j < m; ++j) S(j, j) += work.R[j];
    Tmatrix<kVrsMaxStates, kVrsMaxRows, PoolStore> KS(n, m);
    for (unsigned a = 0; a < n; ++a)
        for (unsigned j = 0; j < m; ++j) {
            double sum = 0.0;
            for (unsigned k = 0; k < m; ++k) sum += K(a, k) * S(k, j);
            KS(a, j) = sum;
        }
    for (unsigned a = 0; a < n; ++a)
        for (unsigned b = 0; b <= a; ++b) {
            double sum = 0.0;
            // With an exact gain this agrees with SimpleUpdate: for P = 4, H = 1, R = 1, K is 0.8
            // and S is 5, giving 4 - 3.2 - 3.2 + 3.2 = 0.8. Writing the lower triangle alone keeps
            // p symmetric.
            for (unsigned j = 0; j < m; ++j)
                sum += -K(a, j) * work.HP(j, b) - K(b, j) * work.HP(j, a) + KS(a, j) * K(b, j);
            p(a, b) += sum;
        }
}
